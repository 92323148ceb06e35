#include "platform/qt_keychain_backend.h"
#include "session/core/secret_store.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/event_loop_stall.h"
#include "support/fake_secret_service.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Location = SecretStore::Location;
using namespace std::chrono_literals;

// How late the keyring answers: waited for on the window's thread, a stall of seconds.
constexpr auto slowAnswer = 3s;

// The key store of a real desktop (QtKeychain through libsecret) against a Secret Service on a
// bus of the test's own that holds its answers, as while an unlock prompt waits.
class KeyStoreStallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(secrets.isRunning()) << secrets.failure().toStdString();
        fixture.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
        fixture.keychainInUse = &keyring;
    }
    // Whatever a test leaves held is answered before the next one uses the keyring.
    void TearDown() override { secrets.releaseCalls(); }

    support::FakeSecretService& secrets = support::FakeSecretService::ofThisProcess();
    support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", secrets.address()};
    support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    QtKeychainBackend keyring;
    support::ViewModelFixture fixture;
};

// The window's view model is built without a word from the keyring, and its stored keys load
// while the event loop keeps turning; they arrive all the same.
TEST_F(KeyStoreStallTest, StoredKeysLoadFromASlowKeyringWhileTheEventLoopTurns)
{
    secrets.put(SecretStore::service(), Location::openAI().account, "sk-stored");
    secrets.put(SecretStore::service(), Location::google().account, "AIza-stored");
    const int answeredBefore = secrets.heldCallsAnswered();
    // Nothing is answered until the view model is built: one that waited for the keyring would
    // come back only at the key store's limit, with no answer, stalled for seconds.
    secrets.holdCalls();

    support::EventLoopStallMeter meter;
    auto viewModel = fixture.makeViewModel();
    EXPECT_EQ(secrets.heldCallsAnswered(), answeredBefore);
    EXPECT_TRUE(viewModel->isLoadingStoredKey());
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-env"));
    secrets.holdCallsFor(slowAnswer);
    support::awaitTask(viewModel->loadStoredKey());

    EXPECT_GT(secrets.heldCallsAnswered(), answeredBefore) << "the keys did not come through the held keyring";
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    EXPECT_FALSE(viewModel->isLoadingStoredKey());
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-stored"));
    EXPECT_EQ(viewModel->settings().googleAPIKey, QStringLiteral("AIza-stored"));
    EXPECT_EQ(viewModel->persistedGoogleKey(), QStringLiteral("AIza-stored"));
    EXPECT_EQ(viewModel->openAIKeyPlace(), SecretStore::Place::keyring);
}

// Saves return at once; the keys reach the slow keyring behind them, in the order saved.
TEST_F(KeyStoreStallTest, SavedKeysReachASlowKeyringInOrderWhileTheEventLoopTurns)
{
    auto viewModel = fixture.makeViewModel();
    support::awaitTask(viewModel->loadStoredKey());
    const int answeredBefore = secrets.heldCallsAnswered();
    secrets.holdCallsFor(slowAnswer);

    support::EventLoopStallMeter meter;
    for (const QString& key : {QStringLiteral("sk-first"), QStringLiteral("sk-second")}) {
        viewModel->editSettings([&key](TranslatorSettings& settings) { settings.apiKey = key; });
        viewModel->saveSettings();
    }
    EXPECT_TRUE(viewModel->settingsPersistence().isBusyWithKeys());
    support::awaitTask(viewModel->settingsPersistence().keysSettled());

    EXPECT_GT(secrets.heldCallsAnswered(), answeredBefore) << "the keys did not go through the held keyring";
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    EXPECT_EQ(secrets.secret(SecretStore::service(), Location::openAI().account), QByteArray("sk-second"));
    EXPECT_EQ(viewModel->persistedAPIKey(), QStringLiteral("sk-second"));
    EXPECT_EQ(viewModel->openAIKeyPlace(), SecretStore::Place::keyring);
    EXPECT_FALSE(viewModel->lastError());
}

} // namespace

#include "platform/qt_keychain_backend.h"

#include "support/fake_secret_service.h"
#include "support/private_keyring.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString service = QStringLiteral("app.aurelin.Aurelin");
const QString account = QStringLiteral("google-cloud-api-key");
// The tests share the process's keyring; each works on an account of its own.
const QString otherAccount = QStringLiteral("dazidevo-zor-api-key");

// The keyring of the test process's own on a bus of its own, kept for the life of the process
// as libsecret keeps its bus; the desktop variables are cleared so that QtKeychain goes to the
// Secret Service as it does on any desktop without a wallet of its own.
support::PrivateKeyring& processKeyring()
{
    static auto* keyring = [] {
        auto* made = new support::PrivateKeyring;
        made->keepUntilExit();
        return made;
    }();
    return *keyring;
}

class QtKeychainBackendTest : public ::testing::Test {
protected:
    support::PrivateKeyring& keyring = processKeyring();
    support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", keyring.address()};
    support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    QtKeychainBackend backend;
};

// One item through its whole life in a real keyring: added, read back, changed, deleted.
TEST_F(QtKeychainBackendTest, StoresReadsChangesAndDeletesAnItem)
{
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();

    const QByteArray key = QStringLiteral("AIza-键-0").toUtf8();
    ASSERT_EQ(backend.add(service, account, key).status, keychain_status::success);
    KeychainReply read = backend.read(service, account);
    EXPECT_EQ(read.status, keychain_status::success);
    EXPECT_EQ(read.data, key);

    ASSERT_EQ(backend.update(service, account, "AIza-1").status, keychain_status::success);
    EXPECT_EQ(backend.read(service, account).data, QByteArray("AIza-1"));
    // Another account of the same service is a separate item.
    EXPECT_EQ(backend.read(service, QStringLiteral("gemini-api-key")).status, keychain_status::itemNotFound);

    ASSERT_EQ(backend.remove(service, account).status, keychain_status::success);
    read = backend.read(service, account);
    EXPECT_EQ(read.status, keychain_status::itemNotFound);
    EXPECT_TRUE(read.data.isEmpty());
}

// A missing item: reading, changing and deleting it all report it as missing; a change does not
// create it.
TEST_F(QtKeychainBackendTest, AMissingItemIsReportedAsMissing)
{
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();

    EXPECT_EQ(backend.read(service, otherAccount).status, keychain_status::itemNotFound);
    const KeychainReply update = backend.update(service, otherAccount, "AIza-1");
    EXPECT_EQ(update.status, keychain_status::itemNotFound);
    EXPECT_FALSE(update.message.isEmpty());
    EXPECT_EQ(backend.read(service, otherAccount).status, keychain_status::itemNotFound);
    EXPECT_EQ(backend.remove(service, otherAccount).status, keychain_status::itemNotFound);
}

// A keyring that does not answer within the limit gives no answer, which is not "no item"; while
// that call is still out, a later call gives up at once instead of queueing behind it for its
// whole limit; once it has ended the keyring is used again. Against a Secret Service on a bus of
// the test's own that holds every call until the test lets it answer.
TEST(QtKeychainBackendLimitTest, ACallPastItsLimitGivesNoAnswerAndHoldsUpNoOther)
{
    using namespace std::chrono_literals;
    support::FakeSecretService& secrets = support::FakeSecretService::ofThisProcess();
    ASSERT_TRUE(secrets.isRunning()) << secrets.failure().toStdString();
    const support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", secrets.address()};
    const support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    const support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    QtKeychainBackend impatient(1s);
    // Longer than the test waits for the later call: queued behind the stalled one, it would
    // still be waiting when the test gives up on it.
    QtKeychainBackend patient(120s);
    const int answeredBefore = secrets.heldCallsAnswered();
    QElapsedTimer elapsed;
    elapsed.start();
    secrets.holdCalls();

    const KeychainReply late = impatient.read(service, account);
    EXPECT_EQ(late.status, keychain_status::noAnswer);
    EXPECT_FALSE(late.message.isEmpty());
    EXPECT_GE(elapsed.elapsed(), 1000);

    // A later call, from a thread of its own as the key store's callers make them, is answered
    // while the stalled call is still held.
    std::future<KeychainReply> later =
        std::async(std::launch::async, [&patient] { return patient.add(service, account, "AIza-1"); });
    const bool answeredWhileHeld =
        support::waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(answeredWhileHeld) << "a later call queued behind the one still out";
    EXPECT_EQ(secrets.heldCallsAnswered(), answeredBefore) << "the keyring answered a held call";
    secrets.releaseCalls();
    EXPECT_EQ(later.get().status, keychain_status::noAnswer);

    EXPECT_TRUE(support::waitUntil([&] { return impatient.read(service, account).status == keychain_status::itemNotFound; }));
    EXPECT_GT(secrets.heldCallsAnswered(), answeredBefore);
    EXPECT_EQ(impatient.add(service, account, "AIza-2").status, keychain_status::success);
    EXPECT_EQ(secrets.secret(service, account), QByteArray("AIza-2"));
}

} // namespace

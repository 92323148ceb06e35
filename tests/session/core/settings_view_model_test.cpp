#include "session/core/settings_persistence.h"

#include "base/user_defaults.h"
#include "session/core/secret_store.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/disk_flush_faults.h"
#include "support/in_memory_keychain.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>


using namespace aurelin;
namespace support = aurelin::testing;
using Field = TranslatorViewModel::Field;
using Location = SecretStore::Location;
using Operation = support::InMemoryKeychain::Operation;

namespace {

// The view model's settings and keys against a defaults file and a key store of the test's own.
class SettingsViewModelTest : public ::testing::Test {
protected:
    void reachKeychain() { fixture.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1")); }
    // A view model as the window has it once its keys have loaded.
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> loadedViewModel()
    {
        auto viewModel = fixture.makeViewModel();
        support::awaitTask(viewModel->loadStoredKey());
        return viewModel;
    }
    // Saves, and waits until the key store has taken what the save gave it.
    static void saveAndSettle(TranslatorViewModel& viewModel)
    {
        viewModel.saveSettings();
        support::awaitTask(viewModel.settingsPersistence().keysSettled());
    }
    [[nodiscard]] QJsonObject storedDefaults() const
    {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    [[nodiscard]] QByteArray defaultsBytes() const
    {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] QList<support::InMemoryKeychain::Call> callsFor(const Location& location) const
    {
        QList<support::InMemoryKeychain::Call> calls;
        for (const auto& call : fixture.keychain.calls()) {
            if (call.account == location.account) {
                calls.append(call);
            }
        }
        return calls;
    }
    [[nodiscard]] static int announcements(const QSignalSpy& spy, Field field)
    {
        int count = 0;
        for (const QList<QVariant>& arguments : spy) {
            count += arguments.at(0).value<Field>() == field ? 1 : 0;
        }
        return count;
    }

    support::ViewModelFixture fixture;
};

// A save writes exactly its own keys and those of the coach setup, practice history and model
// table, and announces the settings even when nothing changed.
TEST_F(SettingsViewModelTest, ASaveWritesItsKeysAndAlwaysAnnouncesTheSettings)
{
    UserDefaults& defaults = fixture.temp.defaults();
    defaults.setString(QStringLiteral("conversation_scene"), QStringLiteral("coach"));
    defaults.setString(QStringLiteral("openai_api_key"), QStringLiteral("sk-legacy"));
    defaults.setDouble(QStringLiteral("chunk_seconds"), 12);
    auto viewModel = loadedViewModel();
    EXPECT_EQ(viewModel->settings().chunkSeconds, 8.0);
    QSignalSpy spy(viewModel.get(), &TranslatorViewModel::changed);

    saveAndSettle(*viewModel);

    EXPECT_EQ(announcements(spy, Field::settings), 1);
    QStringList expected{
        "capture_mode", "recognition_language", "target_language", "perspective", "live_engine", "caption_text_size",
        "skin", "refine_sentences", "separate_channels", "show_furigana", "rate_realtime_minute", "rate_input_million",
        "rate_output_million", "repair_source", "learn_glossary", "running_summary", "context_repair",
        "name_from_calendar", "google_ja_voice", "google_zh_voice", "openai_ja_voice", "openai_zh_voice",
        "speech_rate", "speech_vendor", "local_asr_policy", "glossary", "chunk_seconds",
        // the coach setup, the practice history and the model table
        "coach_mode", "coach_scene", "coach_register", "coach_readings", "coach_aloud", "coach_depth",
        "coach_practice_history", "model_preferences",
        // there before, and left alone
        "conversation_scene"};
    expected.sort();
    QStringList keys = storedDefaults().keys();
    keys.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("chunk_seconds")).toDouble(), 8.0);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("conversation_scene")).toString(), QStringLiteral("coach"));
    // Under the test runner the keyring is not reached: the older builds' key went to the key
    // file, and the defaults no longer hold it.
    EXPECT_TRUE(fixture.keychain.calls().isEmpty());
    EXPECT_EQ(fixture.supportFile(QStringLiteral("openai.key")), QByteArray("sk-legacy"));
}

// A settings file the disk refuses to take reaches the debug log with the system's words, the
// setting still holds, and the file keeps what it held before.
TEST_F(SettingsViewModelTest, ASettingsWriteTheDiskRefusesReachesTheDebugLog)
{
    const auto viewModel = loadedViewModel();
    viewModel->setPerspective(Perspective::solo);
    ASSERT_TRUE(fixture.temp.defaults().waitForPendingWrites());
    {
        support::DiskFlushFaults faults;
        faults.fail(support::DiskFlushFaults::endingWith(QStringLiteral("/defaults.json")));
        viewModel->setPerspective(Perspective::shared);
        ASSERT_TRUE(support::waitUntil([&] { return !support::debugEntries(*viewModel, QStringLiteral("settings_write_failed")).empty(); }));
    }
    const std::vector<DebugEvent> failed = support::debugEntries(*viewModel, QStringLiteral("settings_write_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().level, DebugEvent::Level::error);
    EXPECT_EQ(failed.front().details, QStringLiteral("Input/output error"));
    EXPECT_EQ(viewModel->settings().perspective, Perspective::shared);
    EXPECT_EQ(fixture.temp.reopenDefaults().string(QStringLiteral("perspective")), QStringLiteral("solo"));
}

TEST_F(SettingsViewModelTest, ARevalidationWorkerSavesNothing)
{
    fixture.temp.defaults().setString(QStringLiteral("skin"), QStringLiteral("night"));
    const QByteArray before = defaultsBytes();
    TranslatorSettings settings;
    settings.skin = Skin::pine;
    settings.zorAPIKey = QStringLiteral("zor-1");
    auto worker = fixture.makeWorker(settings, fixture.temp.path(QStringLiteral("worker")));
    worker->saveSettings();
    EXPECT_EQ(defaultsBytes(), before);
    EXPECT_FALSE(QFile::exists(QDir(fixture.supportFolder()).filePath(QStringLiteral("zor.key"))));
}

// While the stored keys are loading, a save writes the defaults at once and leaves the key store
// alone; once they have loaded, it writes the keys the user changed in the meantime, and only
// those: the environment's OpenAI key never replaces a stored one that way.
TEST_F(SettingsViewModelTest, ASaveWhileTheKeysLoadWritesTheChangedKeysOnceTheyHaveLoaded)
{
    reachKeychain();
    fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
    fixture.keychain.put(SecretStore::service(), Location::openAI().account, "sk-stored");
    auto viewModel = fixture.makeViewModel();
    ASSERT_TRUE(viewModel->isLoadingStoredKey());
    viewModel->editSettings([](TranslatorSettings& settings) { settings.zorAPIKey = QStringLiteral("zor-new"); });
    viewModel->saveSettings();
    EXPECT_TRUE(fixture.keychain.calls().isEmpty());
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("speech_vendor"))) << "the vendor waits for the Google key";
    EXPECT_TRUE(storedDefaults().contains(QStringLiteral("chunk_seconds")));

    support::awaitTask(viewModel->loadStoredKey());
    support::awaitTask(viewModel->settingsPersistence().keysSettled());
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-stored"));
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-stored"));
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::zor().account), QByteArray("zor-new"));
    EXPECT_EQ(viewModel->persistedZorKey(), QStringLiteral("zor-new"));
    for (const auto& call : callsFor(Location::openAI())) {
        EXPECT_EQ(call.operation, Operation::read);
    }
}

TEST_F(SettingsViewModelTest, SecondaryKeysAreWrittenOnlyWhenTheyChange)
{
    reachKeychain();
    fixture.keychain.put(SecretStore::service(), Location::google().account, "AIza-old");
    auto viewModel = loadedViewModel();
    ASSERT_EQ(viewModel->persistedGoogleKey(), QStringLiteral("AIza-old"));
    fixture.keychain.clearCalls();

    // Unchanged keys and a never-stored empty key make no key-store call.
    saveAndSettle(*viewModel);
    EXPECT_TRUE(fixture.keychain.calls().isEmpty());

    // Clearing the stored Google key deletes it; the cache becomes empty text.
    viewModel->editSettings([](TranslatorSettings& settings) { settings.googleAPIKey.clear(); });
    saveAndSettle(*viewModel);
    EXPECT_FALSE(fixture.keychain.item(SecretStore::service(), Location::google().account));
    EXPECT_EQ(viewModel->persistedGoogleKey(), QString());
    EXPECT_TRUE(callsFor(Location::gemini()).isEmpty());
    EXPECT_FALSE(viewModel->hasGoogleKey());
}

// Without the keyring (under the test runner) a new Zor key goes to its key file in the key-file
// folder and counts as saved.
TEST_F(SettingsViewModelTest, WithoutTheKeyringANewKeyGoesToItsKeyFile)
{
    auto viewModel = loadedViewModel();
    viewModel->editSettings([](TranslatorSettings& settings) { settings.zorAPIKey = QStringLiteral("zor-1"); });
    saveAndSettle(*viewModel);
    QFile file(QDir(fixture.supportFolder()).filePath(QStringLiteral("zor.key")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("zor-1"));
    EXPECT_EQ(viewModel->persistedZorKey(), QStringLiteral("zor-1"));
    EXPECT_TRUE(viewModel->hasZorKey());
    EXPECT_FALSE(viewModel->lastError());
    EXPECT_TRUE(fixture.keychain.calls().isEmpty());
    // The next launch reads it back.
    EXPECT_EQ(loadedViewModel()->settings().zorAPIKey, QStringLiteral("zor-1"));
}

// A key neither the keyring nor a key file can take: reported with its vendor's text and code,
// the cache keeps the old value, and the next save tries again.
TEST_F(SettingsViewModelTest, AFailedKeyWriteIsReportedAndRetried)
{
    struct Case {
        Location location;
        std::function<void(TranslatorSettings&)> change;
        std::function<std::optional<QString>(const TranslatorViewModel&)> cache;
        QString lastError;
        QString title;
        QString details;
        QString code;
    };
    const std::vector<Case> cases{
        {Location::google(), [](TranslatorSettings& s) { s.googleAPIKey = QStringLiteral("new"); },
         [](const TranslatorViewModel& vm) { return vm.persistedGoogleKey(); },
         QStringLiteral("Google Key 没能保存下来，现在用的还是上一把。"), QStringLiteral("Google Key 写入失败"),
         QStringLiteral("OSStatus: -25293"), QStringLiteral("google_key_write_failed")},
        {Location::gemini(), [](TranslatorSettings& s) { s.geminiAPIKey = QStringLiteral("new"); },
         [](const TranslatorViewModel& vm) { return vm.persistedGeminiKey(); },
         QStringLiteral("Gemini Key 没能保存下来，现在用的还是上一把。"), QStringLiteral("Gemini Key 写入失败"),
         QStringLiteral("OSStatus: -25293"), QStringLiteral("gemini_key_write_failed")},
        {Location::zor(), [](TranslatorSettings& s) { s.zorAPIKey = QStringLiteral("new"); },
         [](const TranslatorViewModel& vm) { return vm.persistedZorKey(); },
         QStringLiteral("Zor Key 没能保存下来，现在用的还是上一把。"), QStringLiteral("Zor Key 写入失败"),
         QStringLiteral("OSStatus: -25293"), QStringLiteral("zor_key_write_failed")},
        {Location::openAI(), [](TranslatorSettings& s) { s.apiKey = QStringLiteral("new"); },
         [](const TranslatorViewModel& vm) { return vm.persistedAPIKey(); },
         QStringLiteral("API Key 无法写入密钥环，这次改动没有保存。"), QStringLiteral("API Key 写入密钥环失败"),
         QStringLiteral("OSStatus: -25293 — locked"), QStringLiteral("keychain_write_failed")},
    };
    reachKeychain();
    // The key files cannot be written either: a plain file holds the key-file folder's place.
    QFile occupied(fixture.supportFolder());
    ASSERT_TRUE(occupied.open(QIODevice::WriteOnly));
    occupied.close();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.code.toStdString());
        fixture.keychain.clearFailures();
        fixture.keychain.put(row.location.service, row.location.account, "old");
        auto viewModel = loadedViewModel();
        ASSERT_EQ(row.cache(*viewModel), QStringLiteral("old"));
        fixture.keychain.failAll(Operation::update, keychain_status::failed, QStringLiteral("locked"));
        fixture.keychain.failAll(Operation::add, keychain_status::failed, QStringLiteral("locked"));
        viewModel->editSettings(row.change);

        saveAndSettle(*viewModel);
        EXPECT_EQ(viewModel->lastError(), row.lastError);
        ASSERT_FALSE(viewModel->debugEvents().isEmpty());
        const DebugEvent& entry = viewModel->debugEvents().front();
        EXPECT_EQ(entry.level, DebugEvent::Level::error);
        EXPECT_EQ(entry.category, DebugEvent::Category::app);
        EXPECT_EQ(entry.title, row.title);
        EXPECT_EQ(entry.details, row.details);
        EXPECT_EQ(entry.code, row.code);
        EXPECT_EQ(row.cache(*viewModel), QStringLiteral("old"));
        // The rest of the save still happened.
        EXPECT_TRUE(storedDefaults().contains(QStringLiteral("chunk_seconds")));

        fixture.keychain.clearFailures();
        fixture.keychain.clearCalls();
        saveAndSettle(*viewModel);
        EXPECT_EQ(fixture.keychain.item(row.location.service, row.location.account), QByteArray("new"));
        EXPECT_EQ(row.cache(*viewModel), QStringLiteral("new"));
    }
}

TEST_F(SettingsViewModelTest, TheStoredOpenAIKeyReplacesTheEnvironmentsOnce)
{
    reachKeychain();
    fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
    fixture.keychain.put(SecretStore::service(), Location::openAI().account, "sk-stored");
    fixture.temp.defaults().setString(QStringLiteral("openai_api_key"), QStringLiteral("sk-legacy"));
    auto viewModel = fixture.makeViewModel();
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-env"));

    support::awaitTask(viewModel->loadStoredKey());
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-stored"));
    EXPECT_EQ(viewModel->persistedAPIKey(), QStringLiteral("sk-stored"));
    EXPECT_FALSE(viewModel->isLoadingStoredKey());
    // The older builds' defaults key is gone and was not stored.
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("openai_api_key")));
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-stored"));

    // A second call reads nothing.
    fixture.keychain.clearCalls();
    support::awaitTask(viewModel->loadStoredKey());
    EXPECT_TRUE(fixture.keychain.calls().isEmpty());
}

TEST_F(SettingsViewModelTest, WithNoStoredKeyTheEnvironmentsKeyIsStoredByTheNextSave)
{
    reachKeychain();
    fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
    auto viewModel = loadedViewModel();
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-env"));
    EXPECT_EQ(viewModel->persistedAPIKey(), QString());

    saveAndSettle(*viewModel);
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-env"));
    EXPECT_EQ(viewModel->persistedAPIKey(), QStringLiteral("sk-env"));
}

// A keyring that does not say what it holds (no answer in time, out of reach, locked) is not
// "no key": the environment's OpenAI key stays in use but is never saved over the stored one, and
// the older builds' key stays in the defaults for the next launch. A key the user then types is
// saved.
TEST_F(SettingsViewModelTest, AKeyTheKeyringDidNotAnswerForIsNotOverwritten)
{
    for (const qint32 status : {keychain_status::noAnswer, keychain_status::notAvailable, keychain_status::failed}) {
        SCOPED_TRACE(status);
        support::ViewModelFixture each;
        each.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        each.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
        each.keychain.put(SecretStore::service(), Location::openAI().account, "sk-stored");
        each.temp.defaults().setString(QStringLiteral("openai_api_key"), QStringLiteral("sk-legacy"));
        each.keychain.failAll(Operation::read, status, QStringLiteral("no word from the keyring"));
        auto viewModel = each.makeViewModel();
        support::awaitTask(viewModel->loadStoredKey());
        EXPECT_FALSE(viewModel->isLoadingStoredKey());
        EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-env"));
        EXPECT_EQ(viewModel->openAIKeyPlace(), SecretStore::Place::unknown);
        const auto unanswered = support::debugEntries(*viewModel, QStringLiteral("keychain_read_failed"));
        ASSERT_EQ(unanswered.size(), 1u);
        EXPECT_EQ(unanswered.front().level, DebugEvent::Level::warning);
        EXPECT_TRUE(unanswered.front().details.contains(QStringLiteral("openai-api-key-v2: OSStatus: %1").arg(status)))
            << unanswered.front().details.toStdString();
        EXPECT_TRUE(each.temp.reopenDefaults().contains(QStringLiteral("openai_api_key")));

        // The keyring answers again; saves leave the stored key alone.
        each.keychain.clearFailures();
        each.keychain.clearCalls();
        viewModel->saveSettings();
        viewModel->setCounterpartLanguage(RecognitionLanguage::japanese);
        support::awaitTask(viewModel->settingsPersistence().keysSettled());
        EXPECT_TRUE(each.keychain.calls().isEmpty());
        EXPECT_EQ(each.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-stored"));
        EXPECT_FALSE(viewModel->lastError());

        viewModel->editSettings([](TranslatorSettings& settings) { settings.apiKey = QStringLiteral("sk-typed"); });
        saveAndSettle(*viewModel);
        EXPECT_EQ(each.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-typed"));
        EXPECT_EQ(viewModel->persistedAPIKey(), QStringLiteral("sk-typed"));
        EXPECT_EQ(viewModel->openAIKeyPlace(), SecretStore::Place::keyring);
    }
}

// Keys the user types while the stored ones are still loading are theirs: the loaded keys do
// not replace them, and a save made meanwhile stores the typed keys once the load has ended.
// Keys left alone take the stored value.
TEST_F(SettingsViewModelTest, KeysTypedWhileTheStoredOnesLoadWin)
{
    reachKeychain();
    fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-env"));
    for (const auto& [location, value] : {std::pair{Location::openAI(), "sk-stored"}, std::pair{Location::google(), "AIza-stored"},
                                          std::pair{Location::gemini(), "gemini-stored"}}) {
        fixture.keychain.put(location.service, location.account, value);
    }
    auto viewModel = fixture.makeViewModel();
    fixture.keychain.holdCalls();
    QCoro::Task<> loading = viewModel->loadStoredKey();
    ASSERT_TRUE(support::waitUntil([&] { return fixture.keychain.heldCalls() == 1; })) << "the load reached the keyring";

    viewModel->editSettings([](TranslatorSettings& settings) {
        settings.apiKey = QStringLiteral("sk-typed");
        settings.geminiAPIKey = QStringLiteral("gemini-typed");
    });
    viewModel->saveSettings();
    EXPECT_TRUE(viewModel->isLoadingStoredKey());
    EXPECT_TRUE(storedDefaults().contains(QStringLiteral("chunk_seconds"))) << "the defaults did not wait";

    fixture.keychain.releaseCalls();
    support::awaitTask(std::move(loading));
    EXPECT_EQ(viewModel->settings().apiKey, QStringLiteral("sk-typed"));
    EXPECT_EQ(viewModel->settings().geminiAPIKey, QStringLiteral("gemini-typed"));
    EXPECT_EQ(viewModel->settings().googleAPIKey, QStringLiteral("AIza-stored"));
    support::awaitTask(viewModel->settingsPersistence().keysSettled());
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::openAI().account), QByteArray("sk-typed"));
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::gemini().account), QByteArray("gemini-typed"));
    EXPECT_EQ(fixture.keychain.item(SecretStore::service(), Location::google().account), QByteArray("AIza-stored"));
    EXPECT_EQ(viewModel->persistedAPIKey(), QStringLiteral("sk-typed"));
    EXPECT_EQ(viewModel->persistedGoogleKey(), QStringLiteral("AIza-stored"));
    for (const auto& call : callsFor(Location::google())) {
        EXPECT_EQ(call.operation, Operation::read);
    }
}

// A save returns before the key store has answered; saves reach it one after another in the
// order they were made, and the cache follows the last.
TEST_F(SettingsViewModelTest, SavesReachTheKeyStoreInTheBackgroundInTheirOrder)
{
    reachKeychain();
    auto viewModel = loadedViewModel();
    fixture.keychain.clearCalls();
    fixture.keychain.holdCalls();
    for (const QString& key : {QStringLiteral("zor-1"), QStringLiteral("zor-2")}) {
        viewModel->editSettings([&key](TranslatorSettings& settings) { settings.zorAPIKey = key; });
        viewModel->saveSettings();
    }
    viewModel->saveSettings(); // zor-2 is on its way already: no third write
    ASSERT_TRUE(support::waitUntil([&] { return fixture.keychain.heldCalls() == 1; }));
    EXPECT_TRUE(viewModel->settingsPersistence().isBusyWithKeys());
    EXPECT_EQ(viewModel->persistedZorKey(), std::nullopt);

    fixture.keychain.releaseCalls();
    support::awaitTask(viewModel->settingsPersistence().keysSettled());
    EXPECT_FALSE(viewModel->settingsPersistence().isBusyWithKeys());
    const Location zor = Location::zor();
    const QList<support::InMemoryKeychain::Call> expected{
        {Operation::update, zor.service, zor.account, "zor-1"}, {Operation::add, zor.service, zor.account, "zor-1"},
        {Operation::update, zor.service, zor.account, "zor-2"}};
    EXPECT_EQ(fixture.keychain.calls(), expected);
    EXPECT_EQ(fixture.keychain.item(zor.service, zor.account), QByteArray("zor-2"));
    EXPECT_EQ(viewModel->persistedZorKey(), QStringLiteral("zor-2"));
}

// With no vendor chosen the teacher's voice is Google's when a Google key is stored; the load
// decides that, and a save made before it does not fix the vendor early.
TEST_F(SettingsViewModelTest, AnUnchosenSpeechVendorFollowsTheLoadedGoogleKey)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool googleKey;
        SpeechVendor vendor;
    };
    for (const Case& row : {Case{"no choice, a Google key", std::nullopt, true, SpeechVendor::google},
                            Case{"no choice, no Google key", std::nullopt, false, SpeechVendor::openAI},
                            Case{"OpenAI chosen", QStringLiteral("openAI"), true, SpeechVendor::openAI}}) {
        SCOPED_TRACE(row.name);
        support::ViewModelFixture each;
        each.processEnvironment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
        if (row.stored) {
            each.temp.defaults().setString(QStringLiteral("speech_vendor"), *row.stored);
        }
        if (row.googleKey) {
            each.keychain.put(SecretStore::service(), Location::google().account, "AIza-1");
        }
        auto viewModel = each.makeViewModel();
        viewModel->saveSettings();
        support::awaitTask(viewModel->loadStoredKey());
        EXPECT_EQ(viewModel->settings().speechVendor, row.vendor);
        saveAndSettle(*viewModel);
        EXPECT_EQ(each.temp.reopenDefaults().enumeration<SpeechVendor>(QStringLiteral("speech_vendor")), row.vendor);
    }
}

TEST_F(SettingsViewModelTest, SmallSettersSaveOnlyOnChange)
{
    auto viewModel = loadedViewModel();
    viewModel->editSettings([](TranslatorSettings& settings) { settings.captionTextSize = CaptionTextSize::large; });
    viewModel->saveSettings();
    const QByteArray saved = defaultsBytes();
    QSignalSpy spy(viewModel.get(), &TranslatorViewModel::changed);

    viewModel->adjustCaptionTextSize(+1);
    viewModel->setCounterpartLanguage(RecognitionLanguage::auto_);
    viewModel->setPerspective(Perspective::shared);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(defaultsBytes(), saved);

    viewModel->adjustCaptionTextSize(-1);
    EXPECT_EQ(viewModel->settings().captionTextSize, CaptionTextSize::medium);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("caption_text_size")).toString(), QStringLiteral("medium"));
    viewModel->adjustCaptionTextSize(-5);
    EXPECT_EQ(viewModel->settings().captionTextSize, CaptionTextSize::small);
    const QByteArray atSmall = defaultsBytes();
    viewModel->adjustCaptionTextSize(-1);
    EXPECT_EQ(defaultsBytes(), atSmall);

    EXPECT_TRUE(viewModel->translatesThisConversation());
    viewModel->setCounterpartLanguage(RecognitionLanguage::chinese);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("recognition_language")).toString(), QStringLiteral("chinese"));
    EXPECT_FALSE(viewModel->translatesThisConversation());
    viewModel->setPerspective(Perspective::solo);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("perspective")).toString(), QStringLiteral("solo"));
    EXPECT_EQ(viewModel->perspective(), Perspective::solo);
    EXPECT_EQ(viewModel->counterpartLanguage(), RecognitionLanguage::chinese);
}

TEST_F(SettingsViewModelTest, KeyPresenceIgnoresBlanksAndThePracticeIsRemembered)
{
    auto viewModel = loadedViewModel();
    viewModel->editSettings([](TranslatorSettings& settings) {
        settings.googleAPIKey = QStringLiteral(" \n\u3000");
        settings.geminiAPIKey = QStringLiteral(" g ");
        settings.coach.topic = QStringLiteral("  面试  ");
        settings.coach.material = QStringLiteral("自我介绍");
    });
    EXPECT_FALSE(viewModel->hasGoogleKey());
    EXPECT_TRUE(viewModel->hasGeminiKey());
    EXPECT_FALSE(viewModel->hasZorKey());

    viewModel->rememberCoachPractice();
    EXPECT_EQ(viewModel->coachPracticeHistory().topics, QStringList{QStringLiteral("面试")});
    EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(fixture.temp.reopenDefaults()).materials,
              QStringList{QStringLiteral("自我介绍")});
}

} // namespace

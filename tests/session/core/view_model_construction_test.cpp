/*
 * Checks what the view model reads when it is built and what it saves when the application quits.
 * Stored defaults and support files are put in place first, because construction is when they are
 * read; the tests then look at the mode, the settings, the launch entry and the voice list. The
 * quit tests pass an AppLifecycle in through the environment, emit its signals, and read the files
 * and the reopened defaults to see what was written.
 */
#include "base/uuid_text.h"
#include "records/coach_practice_history.h"
#include "records/coach_setup.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/core/voice_catalogue.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

using namespace aurelin;

namespace {

class ViewModelConstructionTest : public ::testing::Test {
protected:
    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    // Returns the raw bytes of the defaults file, or an empty array if it cannot be opened.
    [[nodiscard]] QByteArray defaultsFile() const
    {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Returns the first entry with this title, or null. The pointer leads into the view model's
    // own list, so it must not be used after the list changes or the view model is gone.
    [[nodiscard]] static const DebugEvent* entryTitled(const TranslatorViewModel& vm, const QString& title)
    {
        const auto& events = vm.debugEvents();
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const DebugEvent& event) { return event.title == title; });
        return found == events.end() ? nullptr : &*found;
    }

    aurelin::testing::ViewModelFixture fixture;
};

TEST_F(ViewModelConstructionTest, TheStoredSceneGivesTheModeThroughItsSetter)
{
    struct Case {
        QString stored;
        AppMode mode;
        ConversationScene scene;
    };
    // An unknown scene such as "lecture" falls back to general and the interpret mode. So does
    // "Coach", because the stored text is matched with its case.
    const Case cases[] = {
        {QStringLiteral("coach"), AppMode::coach, ConversationScene::coach},
        {QStringLiteral("assist"), AppMode::assist, ConversationScene::assist},
        {QStringLiteral("general"), AppMode::interpret, ConversationScene::general},
        {QStringLiteral("lecture"), AppMode::interpret, ConversationScene::general},
        {QStringLiteral("Coach"), AppMode::interpret, ConversationScene::general},
    };
    // Each view model is destroyed at the end of its pass, before the next scene is stored, so no
    // two of them share the defaults.
    for (const Case& c : cases) {
        fixture.temp.defaults().setString(QStringLiteral("conversation_scene"), c.stored);
        const auto vm = fixture.makeViewModel();
        EXPECT_EQ(vm->mode(), c.mode) << c.stored.toStdString();
        EXPECT_EQ(vm->sceneToReturnTo(), c.scene) << c.stored.toStdString();
        EXPECT_EQ(vm->settings().activeMode, c.mode) << c.stored.toStdString();
    }
}

TEST_F(ViewModelConstructionTest, NothingButTheSceneIsWrittenToTheDefaults)
{
    UserDefaults& defaults = fixture.temp.defaults();
    defaults.setString(QStringLiteral("conversation_scene"), QStringLiteral("assist"));
    defaults.setString(QStringLiteral("capture_mode"), QStringLiteral("microphone"));
    defaults.setDouble(QStringLiteral("chunk_seconds"), 2.0);
    // Text that is no number must stay in the file as it is: reading it may not lead to a
    // corrected value being written back.
    defaults.setString(QStringLiteral("speech_rate"), QStringLiteral("not a number"));
    // Taken after the test's own writes, so a later difference can only come from building the
    // view model.
    const QByteArray before = defaultsFile();

    const auto vm = fixture.makeViewModel();

    EXPECT_EQ(defaultsFile(), before);
    // Shows that the stored values really were read; an unchanged file alone would also fit a view
    // model that ignored it.
    EXPECT_EQ(vm->settings().captureMode, AudioCaptureMode::microphone);
    EXPECT_EQ(vm->mode(), AppMode::assist);
}

TEST_F(ViewModelConstructionTest, TheLaunchEntryNamesCaptureLanguageEngineAndChunkLength)
{
    {
        // The block ends this view model's life before the defaults are changed for the second
        // one.
        const auto vm = fixture.makeViewModel();
        const DebugEvent* launch = entryTitled(*vm, QStringLiteral("应用启动"));
        ASSERT_NE(launch, nullptr);
        EXPECT_EQ(launch->level, DebugEvent::Level::info);
        EXPECT_EQ(launch->category, DebugEvent::Category::app);
        EXPECT_EQ(launch->code, std::nullopt);
        EXPECT_EQ(launch->details, QStringLiteral("captureMode: 电脑声音 + 麦克风, language: 自动, liveEngine: 实时同传, "
                                                  "chunkSeconds: 0.8"));
    }
    // Each of the four stored values differs from what the first entry showed, so a part of the
    // text that ignored its setting would stand out. The chunk length keeps one decimal: 2.0, not
    // 2.
    fixture.temp.defaults().setString(QStringLiteral("capture_mode"), QStringLiteral("systemAudio"));
    fixture.temp.defaults().setString(QStringLiteral("recognition_language"), QStringLiteral("japanese"));
    fixture.temp.defaults().setString(QStringLiteral("live_engine"), QStringLiteral("chunkedFallback"));
    fixture.temp.defaults().setDouble(QStringLiteral("chunk_seconds"), 2.0);
    const auto vm = fixture.makeViewModel();
    const DebugEvent* launch = entryTitled(*vm, QStringLiteral("应用启动"));
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->details,
              QStringLiteral("captureMode: 电脑声音, language: 日文, liveEngine: 兼容切片, chunkSeconds: 2.0"));

    // A revalidation worker reads, loads and logs nothing.
    const auto worker = fixture.makeWorker(TranslatorSettings{}, fixture.temp.path(QStringLiteral("worker")));
    EXPECT_TRUE(worker->debugEvents().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fixture.temp.path(QStringLiteral("worker"))));
}

TEST_F(ViewModelConstructionTest, TheVoiceCacheIsAdoptedOnlyWhenEveryVoiceReads)
{
    const QByteArray japanese = R"({"name":"ja-JP-Neural2-B","gender":"FEMALE","languageCodes":["ja-JP"]})";
    const QByteArray japaneseToo = R"({"name":"ja-JP-Standard-C","gender":"MALE","languageCodes":["ja-JP"]})";
    struct Case {
        // How many voices are expected under the Japanese key; 0 also demands that the whole map
        // is empty.
        const char* what;
        QByteArray file;
        std::size_t japaneseVoices;
    };
    const Case cases[] = {
        {"two voices", "[" + japanese + "," + japaneseToo + "]", 2},
        {"an empty list", "[]", 0},
        {"one voice without its name", "[" + japanese + R"(,{"gender":"MALE","languageCodes":[]}])", 0},
        {"a number among the voices", "[" + japanese + ",5]", 0},
        {"no list", "{}", 0},
        {"no JSON", "voices", 0},
    };
    for (const Case& c : cases) {
        // The file has to be there before the view model is made, since the cache is looked at
        // during construction.
        fixture.putSupportFile(QStringLiteral("google-voices.json"), c.file);
        const auto vm = fixture.makeViewModel();
        const auto& voices = vm->googleVoices();
        const auto found = voices.find(VoiceCatalogue::japaneseKey);
        EXPECT_EQ(found == voices.end() ? 0 : found->second.size(), c.japaneseVoices) << c.what;
        // A missing Japanese key is not enough here. In the cases with one readable voice and one
        // bad element, keeping the readable voice would be a partial adoption, so no key at all
        // may be present.
        if (c.japaneseVoices == 0) {
            EXPECT_TRUE(voices.empty()) << c.what;
        }
    }
}

TEST_F(ViewModelConstructionTest, QuittingSavesTheIndexThePracticeAndTheCoachSetupWhileTheViewModelLives)
{
    const auto lifecycle = std::make_shared<AppLifecycle>();
    // The environment is copied and given a lifecycle, so the test can send the quit signals
    // itself.
    ViewModelEnvironment environment = fixture.environment();
    environment.lifecycle = lifecycle;
    auto vm = std::make_unique<TranslatorViewModel>(environment);

    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("周会");
    vm->setRecordings(std::vector<RecordingEntry>{entry});
    vm->editSettings([](TranslatorSettings& settings) {
        settings.coach.topic = QStringLiteral("面试自我介绍");
        settings.coach.mode = CoachSetup::Mode::manual;
    });
    // Changing the recordings does not write the index at once. Its absence here ties the file
    // found below to the quit signal.
    ASSERT_FALSE(QFile::exists(path(QStringLiteral("recordings.json"))));

    // No event loop runs between this line and the checks, so the index, the practice topic and
    // the coach setup must be written before the signal returns.
    emit lifecycle->willTerminate();

    QFile index(path(QStringLiteral("recordings.json")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_TRUE(index.readAll().contains(uuidText(entry.id).toUtf8()));
    // Reopened from disk, so the checks see what was really stored and not values held in memory.
    const UserDefaults stored = fixture.temp.reopenDefaults();
    EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(stored).topics.front(), QStringLiteral("面试自我介绍"));
    EXPECT_EQ(CoachSetup::loadFromDefaults(stored).mode, CoachSetup::Mode::manual);

    // Once the view model is gone, neither signal does anything.
    vm.reset();
    aurelin::testing::waitForRetiredWorkers(); // its own last write lands before the file goes
    // Removing the file makes its later absence meaningful: if a handler still ran after the view
    // model's end, the index would be back.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("recordings.json"))));
    emit lifecycle->willTerminate();
    emit lifecycle->willExitForUpdate();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("recordings.json"))));
}

// The event loop may not turn again after the quit signal: a last write that fails is in the
// debug log file by the time the signal returns.
TEST_F(ViewModelConstructionTest, ALastWriteThatFailsAtQuitIsInTheDebugLogFile)
{
    const auto lifecycle = std::make_shared<AppLifecycle>();
    ViewModelEnvironment environment = fixture.environment();
    environment.lifecycle = lifecycle;
    const auto vm = std::make_unique<TranslatorViewModel>(environment);
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    vm->setRecordings(std::vector<RecordingEntry>{entry});
    // A directory under the index's name makes the write fail, whatever rights the user running
    // the test has.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("recordings.json")))); // a folder where the index goes

    emit lifecycle->willTerminate();

    QString logged;
    const QDir logs(path(QStringLiteral("logs")));
    // Gathers the text of the session logs while the view model is still alive, so the entry
    // cannot owe its place in the file to the destructor.
    for (const QString& name : logs.entryList({QStringLiteral("session-*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            logged += QString::fromUtf8(file.readAll());
        }
    }
    // The line has to carry the level, the category and the title together; the code in brackets
    // is checked separately.
    EXPECT_TRUE(logged.contains(QStringLiteral("[error] 应用 保存历史记录失败"))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("(recording_index_write_failed)"))) << logged.toStdString();
}

// The update's announcement begins the application's quit, which saves the same things without
// holding up the event loop.
TEST_F(ViewModelConstructionTest, LeavingForAnUpdateSavesTheSameWay)
{
    const auto lifecycle = std::make_shared<AppLifecycle>();
    ViewModelEnvironment environment = fixture.environment();
    environment.lifecycle = lifecycle;
    const auto vm = std::make_unique<TranslatorViewModel>(environment);
    vm->editSettings([](TranslatorSettings& settings) { settings.coach.topic = QStringLiteral("点餐"); });

    // Unlike willTerminate, this signal only starts the saving. The files may be checked once the
    // task awaited below has finished.
    emit lifecycle->willExitForUpdate();

    ASSERT_TRUE(vm->hasBegunQuitting());
    // Asking for the save again after quitting has begun must yield a task that can be awaited and
    // reports success.
    EXPECT_TRUE(aurelin::testing::awaitTask(vm->finishAndSaveBeforeQuit()));
    // No recordings were set in this test, so an index file is written even when there is nothing
    // to list.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("recordings.json"))));
    EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(fixture.temp.reopenDefaults()).topics.front(),
              QStringLiteral("点餐"));
}

} // namespace

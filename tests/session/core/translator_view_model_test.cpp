/*
 * Pins down the view model's basic contract: which setters and editors announce a change, what a
 * new view model or revalidation worker starts with, how derived values follow their fields, and
 * how client debug records reach it. Each test builds its own fixture, which supplies the clock,
 * the endpoints, the defaults and the support folder, and then makes the view model from it.
 * Setters and editors report through the changed signal, which carries the field; forwarded
 * records wait for the event loop instead.
 */
#include "session/core/translator_view_model.h"

#include "clients/google/google_speech_client.h"
#include "clients/local/local_model_transcription_client.h"
#include "clients/openai_client.h"
#include "clients/zor/zor_client.h"
#include "session/view_model_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace aurelin;
using Field = TranslatorViewModel::Field;

namespace {

// Reads the field out of each recorded signal and keeps the order of emission, so a comparison
// also catches repeated or reordered announcements.
std::vector<Field> announced(const QSignalSpy& spy)
{
    std::vector<Field> fields;
    for (const auto& arguments : spy) {
        fields.push_back(arguments.at(0).value<Field>());
    }
    return fields;
}

// Gives every sample the meter's total as its amount. Two meters made with the same total and
// number of samples therefore differ in their sample times alone.
ThroughputMeter meter(qint64 total, std::vector<Date> sampleTimes)
{
    ThroughputMeter result;
    result.totalBytes = total;
    for (const Date at : sampleTimes) {
        result.samples.push_back({at, total});
    }
    return result;
}

TEST(TranslatorViewModelTest, AnnouncesEachFieldByItsObservationClass)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    const Date t0 = fixture.clock.now();

    struct Case {
        const char* what;
        std::function<void(TranslatorViewModel&)> act;
        std::vector<Field> expected;
    };
    // The cases run in this order on one view model and build on each other: the second meter is
    // compared with the first, and the checks after the loop read what the cases left behind. The
    // expected lists show three kinds of field: announced when the value differs, announced on
    // every assignment even if equal, and not announced at all.
    const Case cases[] = {
        {"equal status text", [](auto& m) { m.setStatusText(QStringLiteral("准备就绪")); }, {}},
        {"new status text", [](auto& m) { m.setStatusText(QStringLiteral("正在连接")); }, {Field::statusText}},
        {"absent error again", [](auto& m) { m.setLastError(std::nullopt); }, {}},
        {"absent question again", [](auto& m) { m.setLatestSuggestionQuestion(std::nullopt); },
         {Field::latestSuggestionQuestion}},
        {"absent journal again", [](auto& m) { m.setJournal(nullptr); }, {Field::journal}},
        {"absent connection again", [](auto& m) { m.setRealtimeClient(nullptr); }, {Field::realtimeClient}},
        {"empty wake-up gates again", [](auto& m) { m.setWakeups(PerChannel<ChannelWakeup>()); }, {Field::wakeups}},
        {"same transcript holder", [](auto& m) { m.setLiveTranscript(m.liveTranscript()); }, {}},
        {"new transcript holder", [](auto& m) { m.setLiveTranscript(makePlaceholderLiveTranscript()); },
         {Field::liveTranscript}},
        {"settings edited to the same value",
         [](auto& m) { m.editSettings([](TranslatorSettings& s) { s.activeMode = AppMode::interpret; }); },
         {Field::settings}},
        {"equal whole settings", [](auto& m) { m.setSettings(TranslatorSettings(m.settings())); }, {}},
        {"settings equal only canonically",
         [](auto& m) {
             // The copy is taken before the edit, then given the same letter as a base character
             // plus a combining mark. Its code units differ from the composed form, but the two
             // are canonically equal.
             TranslatorSettings decomposed = m.settings();
             decomposed.glossary = QStringLiteral("が").normalized(QString::NormalizationForm_D);
             // This edit accounts for the single announcement expected, since editing announces
             // even an unchanged value. The setSettings() call after it must add none, or the list
             // would hold the field twice.
             m.editSettings([](TranslatorSettings& s) { s.glossary = QStringLiteral("が"); });
             m.setSettings(decomposed);
         },
         {Field::settings}},
        {"first meter", [t0](auto& m) { m.setChannelMeters(PerChannel<ThroughputMeter>{{CaptureChannel::system, meter(4800, {t0})}}); },
         {Field::channelMeters}},
        {"meter of the same total and count, later sample",
         [t0](auto& m) {
             // Only the sample time moves, by one second. Total and sample count stay the same, so
             // the meters count as equal and nothing is announced.
             m.setChannelMeters(PerChannel<ThroughputMeter>{{CaptureChannel::system, meter(4800, {t0 + 1.0})}});
         },
         {}},
        {"mode assigned its value", [](auto& m) { m.setMode(AppMode::interpret); }, {}},
        {"another mode (its steps edit the settings and clear the answer question first)",
         [](auto& m) { m.setMode(AppMode::coach); },
         {Field::settings, Field::latestSuggestionQuestion, Field::mode}},
        {"task changed in place", [](auto& m) { m.editDurationTask([](TaskHandle& task) { task.cancel(); }); },
         {Field::durationTask}},
        {"map cleared in place", [](auto& m) { m.editChannelPeaks([](auto& peaks) { peaks.clear(); }); },
         {Field::channelPeaks}},
        {"plain field", [](auto& m) { m.setPersistedAPIKey(QStringLiteral("sk-test")); }, {}},
        {"plain field edited", [](auto& m) { m.editIndexSaveGeneration([](qint64& g) { ++g; }); }, {}},
    };
    for (const Case& c : cases) {
        // A fresh spy for each case keeps the announcements of earlier cases out of the
        // comparison.
        QSignalSpy each(vm.get(), &TranslatorViewModel::changed);
        c.act(*vm);
        EXPECT_EQ(announced(each), c.expected) << c.what;
    }

    // An equal value is stored all the same: the later meter replaced the earlier one.
    EXPECT_EQ(vm->channelMeters().at(CaptureChannel::system).samples.front().at, t0 + 1.0);
    // Fields that announce nothing must still take their values: the key assigned above, and the
    // generation raised from 0 to 1.
    EXPECT_EQ(vm->persistedAPIKey(), QStringLiteral("sk-test"));
    EXPECT_EQ(vm->indexSaveGeneration(), 1);
    EXPECT_EQ(vm->mode(), AppMode::coach);
}

TEST(TranslatorViewModelTest, EditorsPassTheirResultOnAndObserveReachesOneField)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    int statusChanges = 0;
    // Declared last, so it is destroyed first, ahead of the counter that the callback captures by
    // reference and ahead of the view model.
    QObject context;
    vm->observe(Field::statusText, &context, [&] { ++statusChanges; });

    // The editor hands back what the callable returns. The list already holds the system channel,
    // so adding the microphone makes 2.
    const qsizetype count = vm->editActiveChannels([](std::vector<CaptureChannel>& channels) {
        channels.push_back(CaptureChannel::microphone);
        return qsizetype(channels.size());
    });
    EXPECT_EQ(count, 2);
    // Three assignments but one call expected: the error is another field, and the second status
    // text equals the first.
    vm->setLastError(QStringLiteral("出错了"));
    vm->setStatusText(QStringLiteral("处理失败"));
    vm->setStatusText(QStringLiteral("处理失败"));
    EXPECT_EQ(statusChanges, 1);
}

TEST(TranslatorViewModelTest, StartsWithTheInitialValuesAndTheFixturesServices)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();

    EXPECT_EQ(vm->statusText(), QStringLiteral("准备就绪"));
    EXPECT_EQ(vm->inputDiagnostics(),
              (InputDiagnosticsReport{InputDiagnosticsReport::Status::unchecked, QStringLiteral("未检查"), {}, {}}));
    // A new view model already has the system channel active, which other tests rely on when they
    // append to the list.
    EXPECT_EQ(vm->activeChannels(), std::vector<CaptureChannel>{CaptureChannel::system});
    // Loading counts as under way from construction on; no stored key has been delivered yet.
    EXPECT_TRUE(vm->isLoadingStoredKey());
    EXPECT_EQ(vm->mode(), AppMode::interpret);
    EXPECT_EQ(vm->replyLanguageInUse(), ReplyLanguage::Resolved::japanese);
    EXPECT_EQ(vm->activeLiveEngine(), LiveInterpretationEngine::realtimeTranslation);
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
    EXPECT_EQ(vm->sceneToReturnTo(), ConversationScene::general);
    EXPECT_FALSE(vm->isRevalidationWorker());
    EXPECT_FALSE(vm->durationTask().isActive());
    // Exactly one entry, the launch record. The forwarding test takes the entries present at
    // launch as its starting count.
    ASSERT_EQ(vm->debugEvents().size(), 1);
    EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("应用启动"));
    EXPECT_EQ(vm->settings(), TranslatorSettings());

    // The default support folder, created with the library's folders when the index is read.
    EXPECT_EQ(vm->supportDirectory(), fixture.supportFolder());
    EXPECT_TRUE(QFileInfo(fixture.supportFolder() + QStringLiteral("/Recordings")).isDir());

    // The placeholder transcript: shared routing, and the segmenter's 0.6 s / 2.6 s waits and
    // 48-character cap.
    LiveTranscriptSession& transcript = *vm->liveTranscript();
    TranslationRouter::Config routing;
    routing.perspective = Perspective::shared;
    routing.repairsSource = false;
    routing.repairGraceSeconds = 2.0;
    EXPECT_EQ(transcript.routing(), routing);
    const Date now = fixture.clock.now();
    using Kind = TranscriptSegmenter::DeltaKind;
    // The full stop at the end selects the short wait: 0.6 s with punctuation as the reason. The
    // microphone text below has no closing mark and gets 2.6 s with idle as the reason.
    EXPECT_EQ(transcript.ingest(QStringLiteral("你好。"), Kind::source, CaptureChannel::system, now, std::nullopt),
              (TranscriptSegmenter::Directive{0.6, BoundaryReason::punctuation}));
    EXPECT_EQ(transcript.ingest(QStringLiteral("我们"), Kind::source, CaptureChannel::microphone, now, std::nullopt),
              (TranscriptSegmenter::Directive{2.6, BoundaryReason::idle}));
    // Counts closed sentences on the microphone alone, so the punctuated sentence on the system
    // channel cannot disturb the cap check.
    const auto closedOnMicrophone = [&] {
        qsizetype closed = 0;
        for (const Sentence& sentence : transcript.snapshot().sentences) {
            closed += sentence.channel == CaptureChannel::microphone && sentence.isClosed ? 1 : 0;
        }
        return closed;
    };
    // The microphone already holds two characters from the call above: 2 + 45 = 47, one short of
    // the cap. The next single character makes 48.
    transcript.ingest(QString(45, QChar(u'字')), Kind::source, CaptureChannel::microphone, now, std::nullopt);
    EXPECT_EQ(closedOnMicrophone(), 0); // 47 characters
    transcript.ingest(QStringLiteral("字"), Kind::source, CaptureChannel::microphone, now, std::nullopt);
    EXPECT_EQ(closedOnMicrophone(), 1); // the 48th closes the sentence

    // Each client must show the address built from the fixture's endpoints, which proves that the
    // environment was passed through to it.
    EXPECT_EQ(vm->client().baseURL(), fixture.endpoints.openAI.url());
    EXPECT_EQ(vm->localTranscriber().endpoint(), fixture.endpoints.localTranscription.url(u"audio/transcriptions"));
    EXPECT_EQ(vm->googleSpeech().endpoint(), fixture.endpoints.googleTextToSpeech.url(u"text:synthesize"));
    EXPECT_EQ(vm->zor().endpoint(), fixture.endpoints.zor.url(u"systemone"));
    EXPECT_EQ(vm->environment().endpoints, fixture.endpoints);
}

TEST(TranslatorViewModelTest, WorkerRunsOnItsSettingsInInterpretModeAndTouchesNothingStored)
{
    aurelin::testing::ViewModelFixture fixture;
    // A stored coach scene would put an ordinary view model into coach mode. The worker must come
    // up in interpret mode despite this and despite the coach mode in its given settings.
    fixture.temp.defaults().setString(QStringLiteral("conversation_scene"), QStringLiteral("coach"));
    // Takes the file's bytes before the worker exists. A file that cannot be opened reads as
    // empty, so the assertion below makes sure that there is real content to compare.
    const QByteArray defaultsBefore = [&] {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(defaultsBefore.isEmpty());

    TranslatorSettings given;
    given.activeMode = AppMode::coach;
    given.glossary = QStringLiteral("佐藤");
    given.apiKey = QStringLiteral("sk-worker");
    const QString folder = fixture.temp.path(QStringLiteral("revalidations/run"));
    const auto worker = fixture.makeWorker(given, folder);

    // The active mode is the one setting the worker may change; the glossary and the API key have
    // to arrive as given.
    TranslatorSettings expected = given;
    expected.activeMode = AppMode::interpret;
    EXPECT_EQ(worker->settings(), expected);
    EXPECT_TRUE(worker->isRevalidationWorker());
    EXPECT_EQ(worker->mode(), AppMode::interpret);
    EXPECT_TRUE(worker->isLoadingStoredKey());
    EXPECT_EQ(worker->persistedGoogleKey(), std::nullopt);
    EXPECT_EQ(worker->supportDirectory(), folder);
    EXPECT_TRUE(worker->debugEvents().isEmpty());

    // Read while the worker is still alive, and compared byte for byte, so even a rewrite with the
    // same meaning but another layout would fail.
    QFile defaults(fixture.temp.defaultsPath());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_EQ(defaults.readAll(), defaultsBefore);
    // Construction must create neither the worker's own folder nor the ordinary support folder,
    // although supportDirectory() already names the former.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(fixture.supportFolder()));
}

TEST(TranslatorViewModelTest, DerivedValuesFollowTheirFields)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();

    EXPECT_FALSE(vm->isSessionActive());
    const std::vector<std::function<void(TranslatorViewModel&, bool)>> flags = {
        [](auto& m, bool on) { m.setIsLiveInterpreting(on); },
        [](auto& m, bool on) { m.setIsManualRecording(on); },
        [](auto& m, bool on) { m.setIsCoachSession(on); },
    };
    // Each flag is switched off again before the next one goes on, so every one of them has to
    // activate the session by itself.
    for (const auto& flag : flags) {
        flag(*vm, true);
        EXPECT_TRUE(vm->isSessionActive());
        flag(*vm, false);
        EXPECT_FALSE(vm->isSessionActive());
    }

    RecordingEntry first;
    first.id = QUuid::createUuid();
    first.title = QStringLiteral("第一条");
    RecordingEntry second = first;
    second.id = QUuid::createUuid();
    second.title = QStringLiteral("第二条");
    // Copied from the second entry, so it has the same id and differs in title; the title then
    // tells which of the two was found.
    RecordingEntry duplicate = second;
    duplicate.title = QStringLiteral("重复");
    vm->setRecordings(std::vector<RecordingEntry>{first, second, duplicate});

    EXPECT_EQ(vm->selectedRecording(), nullptr);
    vm->setSelectedRecordingID(second.id);
    ASSERT_NE(vm->selectedRecording(), nullptr);
    EXPECT_EQ(vm->selectedRecording()->title, QStringLiteral("第二条")); // the first match
    // An id that matches no recording gives null, just as having no selection does, so callers
    // must check the pointer in both cases.
    vm->setSelectedRecordingID(QUuid::createUuid());
    EXPECT_EQ(vm->selectedRecording(), nullptr);
}

TEST(TranslatorViewModelTest, ForwardedClientRecordsArriveOnTheEventLoopWhileTheViewModelLives)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    const DebugCallback forward = vm->debugForwarder();
    const OpenAIDebugLog record{DebugEvent::Level::warning, DebugEvent::Category::translation,
                                QStringLiteral("翻译请求失败"), QStringLiteral("HTTP 500"),
                                QStringLiteral("translation_failed")};

    const qsizetype launchEntries = vm->debugEvents().size();
    // Calling the forwarder only queues the record. The count must stay the same until
    // processEvents() runs, even though the call comes from the same thread.
    forward(record);
    EXPECT_EQ(vm->debugEvents().size(), launchEntries);
    QCoreApplication::processEvents();
    ASSERT_EQ(vm->debugEvents().size(), launchEntries + 1);
    // The launch entry was there first, so finding the record at the front shows that the newest
    // entry leads the list.
    const DebugEvent& event = vm->debugEvents().front();
    EXPECT_EQ(event.level, record.level);
    EXPECT_EQ(event.category, record.category);
    EXPECT_EQ(event.title, record.title);
    EXPECT_EQ(event.details, record.details);
    EXPECT_EQ(event.code, record.code);
    EXPECT_EQ(event.timestamp, fixture.clock.now());

    // Gone before its records are delivered, or before they are sent: nothing arrives anywhere.
    aurelin::testing::ViewModelFixture other;
    auto doomed = other.makeViewModel();
    const DebugCallback late = doomed->debugForwarder();
    // The first record is queued while the view model lives and is still undelivered when it is
    // destroyed; the second is sent after that. The forwarder must outlive its view model without
    // touching it.
    late(record);
    doomed.reset();
    late(record);
    QCoreApplication::processEvents();
    const QDir logs(other.supportFolder() + QStringLiteral("/logs"));
    // With the view model gone, its log files are the place left to look. A logs folder that does
    // not exist gives an empty list, which also means that nothing arrived.
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile log(logs.filePath(name));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_FALSE(QString::fromUtf8(log.readAll()).contains(record.title)) << name.toStdString();
    }
}

} // namespace

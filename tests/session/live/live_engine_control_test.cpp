/*
 * Exercises the parts of the live engine that need no network stream: new recording entries, the
 * session clock and its billing, the capture switches, the wording of failures and the level
 * meter. Tests put a fresh view model into some state through its setters, call the engine or a
 * view model query, and read the outcome back from that same view model. Engine and tests
 * therefore meet in this shared state, in a clock that moves only when a test advances it, and,
 * for the capture switches, in a defaults file on disk. Because time stands still between calls,
 * ticks and pending sleepers can be checked exactly.
 */
#include "session/live/live_engine.h"

#include "audio/capture/readiness.h"
#include "base/app_error.h"
#include "base/file_error.h"
#include "platform/pulse_error.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// The complete expected sentences for a refused microphone and a refused sound server. Both
// explainCaptureFailure and Readiness::permissionText are compared with them, so a new wording has
// to reach both places at once.
const QString microphoneDenied = QStringLiteral("没有「麦克风」权限，这个房间里的声音进不来。");
const QString soundServerDenied = QStringLiteral("没有「声音服务器」权限，电脑里的声音进不来。");

// An application error whose user text is its own description.
class DescribedError : public AppError {
public:
    // Lets a case choose the text that errorDescription returns, in English or Chinese. The plain
    // runtime_error cases cover the other route, where what() is all there is to go by.
    explicit DescribedError(QString text) : text_(std::move(text)) {}
    [[nodiscard]] QString errorDescription() const override { return text_; }

private:
    QString text_;
};

// GoogleTest constructs this class anew for each test, so settings, recordings and the clock's
// position do not carry over from one test to the next. Within a test they do, which the loops
// over cases rely on or work around.
class LiveEngineControlTest : public ::testing::Test {
protected:
    LiveEngineControlTest() : vm(fixture.makeViewModel()), live(vm->live()) {}

    // A listed recording made the active one, started `ago` seconds before now.
    QUuid activeRecording(double ago = 0)
    {
        // The active id has to match the listed entry, because stopping the clock stores its
        // result only when a recording is active. A positive `ago` puts the start into the past:
        // with 10, the first tick half a second later reads 10.5.
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.createdAt = fixture.clock.now();
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
        vm->setActiveRecordingID(entry.id);
        vm->setActiveRecordingStartedAt(Date{fixture.clock.now().seconds - ago});
        return entry.id;
    }
    [[nodiscard]] const RecordingEntry& recording(const QUuid& id) const
    {
        // The id must be in the list, since the search result is dereferenced without a check.
        // Tests look the entry up after the engine call, so they see what that call wrote.
        return *std::find_if(vm->recordings().begin(), vm->recordings().end(),
                             [&](const RecordingEntry& e) { return e.id == id; });
    }
    [[nodiscard]] QJsonObject storedDefaults() const
    {
        // Reads the file itself and not the settings in memory, so a value found here was really
        // written. A file that cannot be opened gives an empty object, whose missing keys read as
        // empty strings and fail a comparison with a mode's raw value.
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    void setCaptureMode(AudioCaptureMode mode)
    {
        vm->editSettings([&](TranslatorSettings& settings) { settings.captureMode = mode; });
    }

    // The declaration order matters: members are initialised from top to bottom, the view model is
    // made by the fixture, and the engine reference is taken from the view model. Destruction runs
    // the other way, so the fixture outlives the view model.
    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    LiveEngine& live;
};

// --- new recordings ---------------------------------------------------------------------------

TEST_F(LiveEngineControlTest, ANewRecordingTakesItsLabelCaptureAndClockTitleFromTheSession)
{
    // The title shows local wall-clock time, so the zone has to be pinned for the expected 14:20
    // to hold on machines in other zones.
    const support::ScopedEnvironment zone("TZ", "Asia/Shanghai");
    const QLocale savedLocale;
    // With an English default locale, the Chinese date in the title can only come from the
    // engine's own formatting. The default is process-wide, which is why the old one is saved
    // first and put back at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The clock's seconds count from 1 January 2001 UTC: 731312430 + 978307200 = 1709619630 in
    // Unix time, which is 06:20:30 UTC. Subtracting the current value turns the absolute target
    // into the step that advance expects.
    fixture.clock.advance(731312430 - fixture.clock.now().seconds); // 5 March 2024, 14:20:30 in Shanghai
    vm->editSettings([](TranslatorSettings& settings) {
        settings.captureMode = AudioCaptureMode::mixed;
        settings.recognitionLanguage = RecognitionLanguage::japanese;
    });

    struct Case {
        RecordingKind kind;
        AppMode mode;
        ConversationScene scene;
        SessionLabel label;
        AudioCaptureMode capture;
        QString title;
    };
    using K = RecordingKind;
    using M = AppMode;
    using S = ConversationScene;
    using L = SessionLabel;
    using C = AudioCaptureMode;
    // A manual recording takes the record label whatever the mode. A live one takes the label of
    // its mode, except that record mode defers to the scene to return to, with general becoming
    // interpret. Capture does not depend on the kind: coach mode, or record mode with the coach
    // scene, narrows the configured mixed input to the microphone.
    const Case cases[] = {
        {K::live, M::record, S::coach, L::coach, C::microphone, QStringLiteral("陪练 · 3月5日 14:20")},
        {K::live, M::record, S::assist, L::assist, C::mixed, QStringLiteral("助答 · 3月5日 14:20")},
        {K::live, M::record, S::general, L::interpret, C::mixed, QStringLiteral("同传 · 3月5日 14:20")},
        {K::live, M::interpret, S::coach, L::interpret, C::mixed, QStringLiteral("同传 · 3月5日 14:20")},
        {K::live, M::assist, S::general, L::assist, C::mixed, QStringLiteral("助答 · 3月5日 14:20")},
        {K::live, M::coach, S::general, L::coach, C::microphone, QStringLiteral("陪练 · 3月5日 14:20")},
        {K::manual, M::interpret, S::general, L::record, C::mixed, QStringLiteral("录音 · 3月5日 14:20")},
        {K::manual, M::assist, S::assist, L::record, C::mixed, QStringLiteral("录音 · 3月5日 14:20")},
        {K::manual, M::record, S::coach, L::record, C::microphone, QStringLiteral("录音 · 3月5日 14:20")},
        {K::manual, M::coach, S::general, L::record, C::microphone, QStringLiteral("录音 · 3月5日 14:20")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.title + QStringLiteral(" / ") + toRaw(c.mode) + QStringLiteral(" / ") + toRaw(c.scene)));
        vm->setMode(c.mode);
        vm->setSceneToReturnTo(c.scene);
        // The status is handed in by the caller, so the two kinds use different values to show
        // that makeRecording passes it through unchanged.
        const RecordingStatus status = c.kind == K::live ? RecordingStatus::recording : RecordingStatus::ready;
        const RecordingEntry made = live.makeRecording(c.kind, status);

        // Comparing whole entries also catches a field that makeRecording sets by accident, which
        // checks field by field would miss. Only the id is copied from the result, as it is
        // random; it is checked for null separately.
        RecordingEntry expected; // every field the table leaves at its default
        expected.id = made.id;
        expected.title = c.title;
        expected.createdAt = fixture.clock.now();
        expected.updatedAt = fixture.clock.now();
        expected.kind = c.kind;
        expected.mode = c.label;
        expected.captureMode = c.capture;
        expected.language = RecognitionLanguage::japanese;
        expected.status = status;
        expected.titleIsAuto = true;
        EXPECT_FALSE(made.id.isNull());
        EXPECT_EQ(made, expected);
        // The same rule must answer both questions: the input stored in the entry and the input
        // the engine would open now.
        EXPECT_EQ(live.effectiveCaptureMode(), c.capture);
    }
    // Both entries are made at the same clock instant with the same settings, so only the id can
    // tell them apart.
    EXPECT_NE(live.makeRecording(K::live, RecordingStatus::recording).id,
              live.makeRecording(K::live, RecordingStatus::recording).id);
    QLocale::setDefault(savedLocale);
}

// --- the session clock ------------------------------------------------------------------------

TEST_F(LiveEngineControlTest, TheClockFollowsTheStartAndBillsStreamedAudioOnlyWhileLiveAndUnpaused)
{
    // The recording began ten seconds ago, yet the display stays at 0 until the first tick. Ticks
    // come every half second and compute now minus start, so the first one shows 10 + 0.5.
    const QUuid id = activeRecording(10);
    vm->setIsLiveInterpreting(true);
    live.updateInputLevel(0.0, true); // the recorder delivers: no stop for missing audio
    live.startDurationTimer(id);
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);

    // At 0.4 s no tick has run, so both the display and the 1.5 unbilled seconds are untouched.
    // The further 0.1 s completes the interval, and that one tick moves the seconds into the
    // session's usage and the recording's usage and empties the counter.
    vm->setUnbilledAudioSeconds(1.5);
    fixture.clock.advance(0.4);
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
    EXPECT_EQ(vm->unbilledAudioSeconds(), 1.5);
    fixture.clock.advance(0.1);
    EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 10.5);
    EXPECT_EQ(vm->unbilledAudioSeconds(), 0.0);
    EXPECT_DOUBLE_EQ(vm->liveUsage().realtimeSeconds, 1.5);
    EXPECT_DOUBLE_EQ(recording(id).usage.realtimeSeconds, 1.5);
    EXPECT_FALSE(vm->pendingSaveTask().isActive()); // the running session's own writes carry it

    // Paused: the clock goes on, the audio waits.
    vm->setIsLivePaused(true);
    // The waiting 2.0 seconds must neither be billed nor thrown away during the pause. The display
    // still moves on from 10.5 to 11.0, because it depends on the start time alone.
    vm->setUnbilledAudioSeconds(2.0);
    fixture.clock.advance(0.5);
    EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 11.0);
    EXPECT_EQ(vm->unbilledAudioSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(vm->liveUsage().realtimeSeconds, 1.5);

    // Not live (a manual recording): nothing is billed either.
    vm->setIsLivePaused(false);
    vm->setIsLiveInterpreting(false);
    fixture.clock.advance(0.5);
    EXPECT_EQ(vm->unbilledAudioSeconds(), 2.0);

    // Once the session is live again, the next tick bills what had been waiting: 1.5 + 2.0 = 3.5.
    // Four half-second ticks have now passed, two of them without billing, so the display reads 10
    // + 2 = 12.
    vm->setIsLiveInterpreting(true);
    fixture.clock.advance(0.5);
    EXPECT_DOUBLE_EQ(vm->liveUsage().realtimeSeconds, 3.5);
    EXPECT_DOUBLE_EQ(recording(id).usage.realtimeSeconds, 3.5);
    EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 12.0);
}

TEST_F(LiveEngineControlTest, ASecondStartLeavesOneClockCountingFromNowWithoutAStart)
{
    // No start time is set here, so each call counts from its own moment. After the second start
    // the display goes back to 0 and then reads 0.5, not 1.0.
    live.startDurationTimer(QUuid::createUuid());
    fixture.clock.advance(0.5);
    EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 0.5);
    live.startDurationTimer(QUuid::createUuid());
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
    // A single sleeper means that the first timer's wait was cancelled. Were it still pending, two
    // loops would tick and streamed audio could be handled by both.
    EXPECT_EQ(fixture.clock.pendingSleepers(), 1u);
    fixture.clock.advance(0.5);
    EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 0.5);
    EXPECT_EQ(fixture.clock.pendingSleepers(), 1u);
}

TEST_F(LiveEngineControlTest, StoppingTheClockStoresDurationAndLevelsAndSchedulesASave)
{
    // Started 30 seconds ago and run for one more, the recording must end with a duration of 31.
    // The level figures are set directly on the view model, since stopping only copies them into
    // the entry.
    const QUuid id = activeRecording(30);
    live.startDurationTimer(id);
    fixture.clock.advance(1.0);
    vm->setLevelPeak(0.8);
    vm->setLevelAverage(0.3);
    vm->setLevelSampleCount(12);
    live.stopDurationTimer();

    const RecordingEntry& entry = recording(id);
    EXPECT_DOUBLE_EQ(entry.duration, 31.0);
    EXPECT_EQ(entry.peakLevel, 0.8);
    EXPECT_EQ(entry.averageLevel, 0.3);
    EXPECT_EQ(entry.levelSampleCount, 12);
    EXPECT_EQ(entry.updatedAt, fixture.clock.now());
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
    EXPECT_FALSE(vm->durationTask().isActive());
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
    EXPECT_EQ(fixture.clock.pendingSleepers(), 1u); // only the deferred save waits
}

TEST_F(LiveEngineControlTest, StoppingTheClockWithoutAnActiveRecordingOnlyResetsTheClock)
{
    // The listed entry is the one the timer was started for, but it is not active. Comparing the
    // whole list shows that the id given to startDurationTimer is not enough to get a duration
    // stored.
    RecordingEntry other;
    other.id = QUuid::createUuid();
    vm->setRecordings(std::vector<RecordingEntry>{other});
    vm->setActiveRecordingStartedAt(fixture.clock.now());
    live.startDurationTimer(other.id);
    fixture.clock.advance(1.0);
    live.stopDurationTimer();
    EXPECT_EQ(vm->recordings(), std::vector<RecordingEntry>{other});
    EXPECT_FALSE(vm->durationTask().isActive());
    EXPECT_FALSE(vm->pendingSaveTask().isActive());
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
    // No sleeper at all is left, in contrast to the stop with an active recording, where the
    // deferred save still waits.
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
}

TEST_F(LiveEngineControlTest, ResettingTheLevelStatisticsZeroesMeterAndStatistics)
{
    // All four values start away from zero, so a reset that forgets one of them is noticed.
    vm->setInputLevel(0.4);
    vm->setLevelPeak(0.9);
    vm->setLevelAverage(0.2);
    vm->setLevelSampleCount(7);
    live.resetLevelStats();
    EXPECT_EQ(vm->inputLevel(), 0.0);
    EXPECT_EQ(vm->levelPeak(), 0.0);
    EXPECT_EQ(vm->levelAverage(), 0.0);
    EXPECT_EQ(vm->levelSampleCount(), 0);
}

// --- capture switches -------------------------------------------------------------------------

TEST_F(LiveEngineControlTest, CaptureSwitchesSetTheModeAndAChangeResetsTheCheckAndIsSaved)
{
    // The two reports differ in every field. An unchanged mode must keep the first one whole, and
    // a real change must replace it whole, including the optional code, which becomes empty.
    const InputDiagnosticsReport checked{InputDiagnosticsReport::Status::available, QStringLiteral("麦克风可用"),
                                         QStringLiteral("声道：1"), QStringLiteral("microphone_available")};
    const InputDiagnosticsReport unchecked{InputDiagnosticsReport::Status::unchecked, QStringLiteral("未检查"), {},
                                           std::nullopt};
    struct Case {
        AudioCaptureMode from;
        bool system;
        bool microphone;
        AudioCaptureMode to;
    };
    using C = AudioCaptureMode;
    // The flags are in the order system, microphone. Switching both off would leave no input, so
    // the first case expects the mode to stay as it was; the last case asks for what is already
    // set. Both count as no change.
    const Case cases[] = {
        {C::microphone, false, false, C::microphone}, {C::microphone, true, true, C::mixed},
        {C::mixed, true, false, C::systemAudio},      {C::systemAudio, false, true, C::microphone},
        {C::mixed, true, true, C::mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(toRaw(c.from) + QStringLiteral(" -> ") + toRaw(c.to)));
        setCaptureMode(c.from);
        vm->setInputDiagnostics(checked);
        // Earlier cases leave a file behind. It is removed after the setup and just before the
        // call, so a file found afterwards was written by setCaptureSources.
        QFile::remove(fixture.temp.defaultsPath());
        live.setCaptureSources(c.system, c.microphone);
        EXPECT_EQ(vm->settings().captureMode, c.to);
        if (c.to == c.from) {
            EXPECT_EQ(vm->inputDiagnostics(), checked);
            EXPECT_FALSE(QFile::exists(fixture.temp.defaultsPath()));
        } else {
            EXPECT_EQ(vm->inputDiagnostics(), unchecked);
            EXPECT_EQ(storedDefaults().value(QStringLiteral("capture_mode")).toString(), toRaw(c.to));
        }
    }
}

TEST_F(LiveEngineControlTest, TheSwitchPropertiesReadAndWriteTheirSideOfTheMode)
{
    setCaptureMode(AudioCaptureMode::microphone);
    EXPECT_FALSE(vm->capturesSystemAudio());
    EXPECT_TRUE(vm->capturesMicrophone());
    // Each setter changes its own side and keeps the other: microphone plus system gives mixed,
    // and mixed without the microphone gives systemAudio.
    vm->setCapturesSystemAudio(true);
    EXPECT_EQ(vm->settings().captureMode, AudioCaptureMode::mixed);
    EXPECT_TRUE(vm->capturesSystemAudio());
    EXPECT_TRUE(vm->capturesMicrophone());
    vm->setCapturesMicrophone(false);
    EXPECT_EQ(vm->settings().captureMode, AudioCaptureMode::systemAudio);
    EXPECT_FALSE(vm->capturesMicrophone());
    vm->setCapturesSystemAudio(false); // the only source stays on
    EXPECT_EQ(vm->settings().captureMode, AudioCaptureMode::systemAudio);
    // The microphone has to come on first. The mode is then mixed, and the same call that was
    // ignored two lines earlier can now take the system side away.
    vm->setCapturesMicrophone(true);
    vm->setCapturesSystemAudio(false);
    EXPECT_EQ(vm->settings().captureMode, AudioCaptureMode::microphone);
}

// --- what the views read ----------------------------------------------------------------------

TEST_F(LiveEngineControlTest, TheSessionButtonNeedsAKeyOutsideRecordModeAndNoBusyWork)
{
    // Only the missing key holds this back: the switch to record mode, which needs none, is enough
    // to turn the answer to true.
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
    vm->setMode(AppMode::record);
    EXPECT_TRUE(vm->canStartSessionIgnoringMaterial());
    vm->setIsStoppingManualRecording(true);
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
    vm->setIsStoppingManualRecording(false);

    vm->setMode(AppMode::assist);
    // A key of nothing but white space counts as no key, so the session stays blocked until real
    // text is entered.
    vm->editSettings([](TranslatorSettings& settings) { settings.apiKey = QStringLiteral(" \n"); });
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
    vm->editSettings([](TranslatorSettings& settings) { settings.apiKey = QStringLiteral("sk-test"); });
    EXPECT_TRUE(vm->canStartSessionIgnoringMaterial());
    vm->setIsLiveInterpreting(true); // the same button stops it
    // The active id alone would block the button, as it does once the live flag is cleared below.
    // While the session is live the answer must stay true, or the user could not stop it.
    vm->setActiveRecordingID(QUuid::createUuid());
    EXPECT_TRUE(vm->canStartSessionIgnoringMaterial());
    vm->setIsLiveInterpreting(false); // still being finished
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
    vm->setActiveRecordingID(std::nullopt);
    vm->setIsTranscribingSelectedRecording(true);
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
    vm->setIsTranscribingSelectedRecording(false);
    vm->setIsStartingSession(true);
    EXPECT_FALSE(vm->canStartSessionIgnoringMaterial());
}

TEST_F(LiveEngineControlTest, OnlyAssistModeIsBlockedByABlankBackground)
{
    // The note has text and is passed to setNote with true, which is enough to lift the block.
    // Each mode is tried with an empty library first and then with this note, so a result cannot
    // come from the previous round.
    MaterialNote note;
    note.id = QUuid::createUuid();
    note.title = QStringLiteral("背景");
    note.text = QStringLiteral("我们是一家做餐具的公司。");
    for (const AppMode mode : {AppMode::interpret, AppMode::record, AppMode::assist, AppMode::coach}) {
        SCOPED_TRACE(qPrintable(toRaw(mode)));
        vm->setMode(mode);
        vm->setLibrary(PrompterLibrary{});
        EXPECT_EQ(vm->assistBlockedForMissingMaterial(), mode == AppMode::assist);
        PrompterLibrary library;
        library.notes.push_back(note);
        library.setNote(note.id, true);
        vm->setLibrary(library);
        EXPECT_FALSE(vm->assistBlockedForMissingMaterial());
    }
}

TEST_F(LiveEngineControlTest, OnAirBadgeAndViewingModeFollowTheSession)
{
    const QUuid id = QUuid::createUuid();
    // In the initial mode, which is not record, a session counts as on air from the moment it is
    // starting, but only for the active recording's id.
    vm->setActiveRecordingID(id);
    vm->setIsStartingSession(true);
    EXPECT_TRUE(vm->isLiveSessionOnAir());
    EXPECT_TRUE(vm->isLiveOnAir(id));
    EXPECT_FALSE(vm->isLiveOnAir(QUuid::createUuid()));
    vm->setMode(AppMode::record); // a manual recording starting is not on air
    EXPECT_FALSE(vm->isLiveOnAir(id));
    EXPECT_EQ(vm->activeEngineBadge(), std::nullopt);
    vm->setIsStartingSession(false);
    // The mode is still record here. A session that is already live counts as on air regardless,
    // and the badge then names the engine in use.
    vm->setIsLiveInterpreting(true);
    EXPECT_TRUE(vm->isLiveOnAir(id));
    EXPECT_EQ(vm->activeEngineBadge(), QStringLiteral("实时"));
    vm->setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback);
    EXPECT_EQ(vm->activeEngineBadge(), QStringLiteral("切片"));

    // The selected recording's label shows only while nothing runs or starts.
    RecordingEntry selected;
    // The selected entry carries the coach label while the mode is record, so the two sources of
    // the answer can be told apart. A running or starting session gives the mode's label, an idle
    // one the selection's, and no selection falls back to the mode.
    selected.id = QUuid::createUuid();
    selected.mode = SessionLabel::coach;
    vm->setRecordings(std::vector<RecordingEntry>{selected});
    vm->setSelectedRecordingID(selected.id);
    EXPECT_EQ(vm->viewingMode(), SessionLabel::record);
    vm->setIsLiveInterpreting(false);
    EXPECT_EQ(vm->viewingMode(), SessionLabel::coach);
    vm->setIsStartingSession(true);
    vm->setMode(AppMode::assist);
    EXPECT_EQ(vm->viewingMode(), SessionLabel::assist);
    vm->setIsStartingSession(false);
    vm->setSelectedRecordingID(std::nullopt);
    EXPECT_EQ(vm->viewingMode(), SessionLabel::assist);
}

// --- capture failures -------------------------------------------------------------------------

TEST_F(LiveEngineControlTest, APermissionDenialBecomesTheSentenceOfTheEffectiveInput)
{
    // The errors are held by pointer to the base class. This keeps their real types, which decide
    // how the failure is explained; storing them by value would cut them down to std::exception.
    struct Case {
        AppMode mode;
        AudioCaptureMode capture;
        std::shared_ptr<const std::exception> error;
        QString expected;
    };
    using C = AudioCaptureMode;
    const auto described = [](const char16_t* text) { return std::make_shared<DescribedError>(QString::fromUtf16(text)); };
    const auto plain = [](const char* text) { return std::make_shared<std::runtime_error>(text); };
    const auto platform = [](const PlatformError& error) { return std::make_shared<PlatformError>(error); };
    const QString other = QStringLiteral("录音失败：找不到可用的输入设备。");
    // Denials are recognised by their wording in English and Chinese. Mixed and system input then
    // name the sound server, microphone input the microphone. Coach mode with a mixed setting
    // expects the microphone sentence, because the effective input counts and not the configured
    // one. Other described errors keep their own text.
    const Case cases[] = {
        {AppMode::interpret, C::mixed, described(u"Access permission was denied"), soundServerDenied},
        {AppMode::interpret, C::systemAudio, plain("not permitted"), soundServerDenied},
        {AppMode::interpret, C::microphone, described(u"用户拒绝了访问"), microphoneDenied},
        {AppMode::coach, C::mixed, plain("permission"), microphoneDenied},
        {AppMode::interpret, C::mixed, described(u"录音失败：找不到可用的输入设备。"), other},
        // The sound server's own failures: a refused access is the input's permission, a refused
        // connection is told in Chinese, its English kept for the log.
        {AppMode::interpret, C::systemAudio, platform(soundServerError(PA_ERR_ACCESS)), soundServerDenied},
        {AppMode::interpret, C::microphone, platform(soundServerError(PA_ERR_CONNECTIONREFUSED)),
         QStringLiteral("连不上声音服务器，请确认 PipeWire 或 PulseAudio 正在运行。")},
        // A chunk file the file system refuses is no refused input, whatever its words.
        {AppMode::interpret, C::microphone,
         platform(PlatformError::file(FileError::unwritable(QStringLiteral("/chunks/vlm-1.wav"), qt_error_string(EACCES)))),
         QStringLiteral("未能写入文件“vlm-1.wav”，因为没有权限。")},
        // A foreign exception's English never reaches the user.
        {AppMode::interpret, C::microphone, plain("Connection refused"), QStringLiteral("出现了意外的错误。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error->what());
        // Mode and capture setting have to be in place before the call, since the sentence depends
        // on the effective input at that moment.
        vm->setMode(c.mode);
        setCaptureMode(c.capture);
        EXPECT_EQ(live.explainCaptureFailure(*c.error), c.expected);
    }
    // The same sentences the input check gives.
    EXPECT_EQ(Readiness::permissionText(Readiness::Step::microphone), microphoneDenied);
    EXPECT_EQ(Readiness::permissionText(Readiness::Step::systemAudio), soundServerDenied);
}

// --- the level meter --------------------------------------------------------------------------

TEST_F(LiveEngineControlTest, TheMeterMovesOnLargerStepsAndOnSilence)
{
    // The shown value carries over from step to step. 0.51 and 0.514 are too close to the shown
    // 0.5 to move it, while 0.53 is 0.03 away and does. Values outside the range are clamped, 1.7
    // to 1 and -0.3 to 0, and tiny levels after silence leave the meter at 0.
    const std::pair<double, double> steps[] = {{0.5, 0.5},   {0.51, 0.5}, {0.514, 0.5}, {0.53, 0.53},
                                               {0.0, 0.0},   {0.01, 0.0}, {1.7, 1.0},   {-0.3, 0.0},
                                               {0.002, 0.0}};
    for (const auto& [level, shown] : steps) {
        live.updateInputLevel(level, false);
        EXPECT_DOUBLE_EQ(vm->inputLevel(), shown) << level;
    }
}

TEST_F(LiveEngineControlTest, OnlyAudibleLevelsOfARealtimeSessionMoveTheLastAudibleTimeAndTheAnchor)
{
    live.updateInputLevel(0.5, false); // no session
    EXPECT_EQ(vm->lastAudibleAt(), std::nullopt);

    vm->setIsLiveInterpreting(true);
    // The bound is exclusive: 0.02 still counts as silence and 0.021 is the first audible level.
    // The second argument plays no part in this, as audible levels move the time with either
    // value.
    live.updateInputLevel(0.02, false);
    EXPECT_EQ(vm->lastAudibleAt(), std::nullopt);
    EXPECT_EQ(vm->realtimeSpeechAnchorAt(), std::nullopt);

    const Date first = fixture.clock.now();
    live.updateInputLevel(0.021, false);
    EXPECT_EQ(vm->lastAudibleAt(), first);
    EXPECT_EQ(vm->realtimeSpeechAnchorAt(), first);
    // Later sound moves the last audible time but not the anchor, which keeps the moment of the
    // first audible level.
    fixture.clock.advance(2);
    live.updateInputLevel(0.4, true);
    EXPECT_EQ(vm->lastAudibleAt(), fixture.clock.now());
    EXPECT_EQ(vm->realtimeSpeechAnchorAt(), first);

    // With the chunked engine even a loud 0.9 leaves the last audible time where the realtime
    // engine put it.
    vm->setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback);
    const Date before = fixture.clock.now();
    fixture.clock.advance(2);
    live.updateInputLevel(0.9, true);
    EXPECT_EQ(vm->lastAudibleAt(), before);
}

TEST_F(LiveEngineControlTest, StatisticsCountOnlyTrackedLevelsOfARunningRecording)
{
    // Two calls that must not count: a tracked level while nothing runs, and an untracked one
    // during a manual recording.
    live.updateInputLevel(0.7, true); // nothing runs
    vm->setIsManualRecording(true);
    live.updateInputLevel(0.9, false); // not tracked
    EXPECT_EQ(vm->levelSampleCount(), 0);
    EXPECT_EQ(vm->levelPeak(), 0.0);

    for (const double level : {0.2, 0.4, 0.9}) {
        live.updateInputLevel(level, true);
    }
    // The average is kept over all samples: (0.2 + 0.4 + 0.9) / 3 = 0.5.
    EXPECT_EQ(vm->levelSampleCount(), 3);
    EXPECT_DOUBLE_EQ(vm->levelPeak(), 0.9);
    EXPECT_DOUBLE_EQ(vm->levelAverage(), 0.5);

    // Going from a manual to a live recording does not reset the figures, so the fourth sample
    // joins the first three. Clamped to 1.0 it gives (1.5 + 1.0) / 4 = 0.625; unclamped it would
    // give 0.75.
    vm->setIsManualRecording(false);
    vm->setIsLiveInterpreting(true);
    live.updateInputLevel(1.5, true); // clamped before it counts
    EXPECT_EQ(vm->levelSampleCount(), 4);
    EXPECT_DOUBLE_EQ(vm->levelPeak(), 1.0);
    EXPECT_DOUBLE_EQ(vm->levelAverage(), 0.625);
}

} // namespace

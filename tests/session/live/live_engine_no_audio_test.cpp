#include "session/live/live_engine.h"

#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "session/view_model_fixture.h"
#include "support/clock_pump.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString noAudioCode = QStringLiteral("capture_delivered_no_audio");

// A sound server of the test's own whose only input is a source that delivers nothing: it is
// suspended, as a muted or taken-over input leaves it.
class NoAudioSoundTest : public ::testing::Test {
protected:
    NoAudioSoundTest()
        : server({QStringLiteral("module-null-source source_name=aurelin_still_room rate=48000")},
                 QStringLiteral("aurelin_still_room"))
    {
    }

    // Suspends the input; false when the server would not.
    [[nodiscard]] bool suspendInput()
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + QString::fromUtf8(server.address()),
                                              QStringLiteral("suspend-source"), QStringLiteral("aurelin_still_room"),
                                              QStringLiteral("1")});
        return pactl.waitForFinished(30000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }

    support::PrivateSoundServer server;
};

// A manual recording from an input that delivers no buffer is stopped on the first tick more
// than 8 s after its start, and not processed afterwards. The clock runs with real time here (the
// test takes those 8 s): only real time shows that the suspended input delivers nothing.
TEST_F(NoAudioSoundTest, AManualRecordingFromASilentInputIsStoppedWithoutProcessing)
{
    if (!server.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    ASSERT_TRUE(suspendInput());
    support::ScopedEnvironment address("PULSE_SERVER", server.address());
    support::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    vm->setMode(AppMode::record);
    vm->editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
    std::vector<std::optional<QString>> errors;
    vm->observe(TranslatorViewModel::Field::lastError, vm.get(), [&] { errors.push_back(vm->lastError()); });

    support::ClockPump pump(fixture.clock);
    vm->toggleSession();
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isStartingSession(); }));
    ASSERT_TRUE(vm->isManualRecording());
    const Date started = *vm->activeRecordingStartedAt();
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isManualRecording() || vm->levelSampleCount() > 0; }));
    EXPECT_EQ(vm->levelSampleCount(), 0) << "the suspended input delivered sound";
    EXPECT_GT(fixture.clock.now().secondsSince(started), 8.0);

    const auto stopped = support::debugEntries(*vm, noAudioCode);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped.front().details, QStringLiteral("captureMode: 麦克风，levelSampleCount: 0"));
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        std::optional(QStringLiteral("没有收到任何声音，已停止。多半是「麦克风」没有声音送进来——"
                                                     "请在系统的声音设置里确认这个输入没有被静音、挂起或被其他程序占用。"))),
              errors.end());

    ASSERT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID() && !vm->isStoppingManualRecording(); }));
    EXPECT_FALSE(vm->isTranscribingSelectedRecording());
    EXPECT_FALSE(vm->processManualRecordingAfterSaving());
    EXPECT_EQ(support::debugEntries(*vm, noAudioCode).size(), 1u);
}

// A live interpretation from the same input is stopped on the same tick and saved as usual,
// while its connections to the services work.
TEST_F(NoAudioSoundTest, ALiveSessionFromASilentInputIsStoppedAndSaved)
{
    if (!server.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    ASSERT_TRUE(suspendInput());
    support::ScopedEnvironment address("PULSE_SERVER", server.address());
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    vm.editSettings([](TranslatorSettings& settings) {
        settings.captureMode = AudioCaptureMode::microphone;
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
    });
    std::vector<std::optional<QString>> errors;
    vm.observe(TranslatorViewModel::Field::lastError, &vm, [&] { errors.push_back(vm.lastError()); });

    support::ClockPump pump(harness.fixture.clock);
    vm.toggleSession();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.isStartingSession(); }));
    ASSERT_TRUE(vm.isLiveInterpreting());
    const QUuid id = *vm.activeRecordingID();
    const Date started = *vm.activeRecordingStartedAt();
    ASSERT_TRUE(support::waitUntil([&] { return !vm.isLiveInterpreting() || vm.levelSampleCount() > 0; }));
    EXPECT_EQ(vm.levelSampleCount(), 0) << "the suspended input delivered sound";
    EXPECT_GT(harness.fixture.clock.now().secondsSince(started), 8.0);
    EXPECT_EQ(support::debugEntries(vm, noAudioCode).size(), 1u);
    const QString message = QStringLiteral("没有收到任何声音，已停止。多半是「麦克风」没有声音送进来——"
                                           "请在系统的声音设置里确认这个输入没有被静音、挂起或被其他程序占用。");
    EXPECT_NE(std::find(errors.begin(), errors.end(), std::optional(message)), errors.end());

    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }));
    EXPECT_EQ(vm.statusText(), QStringLiteral("同声传译已保存到历史"));
    EXPECT_NE(support::recordingWithID(vm, id).status, RecordingStatus::recording);
    EXPECT_EQ(support::debugEntries(vm, noAudioCode).size(), 1u);

    // The connections' goodbyes wait on the clock: they end before it goes.
    pump.stop();
    harness.fixture.clock.advance(OpenAIRealtimeTranslationClient::closeWaitSeconds + 0.5);
    support::runQueuedCalls();
}

// The same input delivering silence is no missing input: its levels count, and nothing stops.
TEST_F(NoAudioSoundTest, ARecordingWhoseInputDeliversSilenceGoesOn)
{
    if (!server.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment address("PULSE_SERVER", server.address());
    support::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    vm->setMode(AppMode::record);
    vm->editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });

    vm->toggleSession();
    ASSERT_TRUE(support::waitUntil([&] { return !vm->isStartingSession(); }));
    ASSERT_TRUE(vm->isManualRecording());
    ASSERT_TRUE(support::waitUntil([&] { return vm->levelSampleCount() > 0; }));
    EXPECT_EQ(vm->levelPeak(), 0.0);
    for (int tick = 0; tick < 40; ++tick) {
        fixture.clock.advance(0.5);
    }
    EXPECT_TRUE(vm->isManualRecording());
    EXPECT_EQ(support::debugEntries(*vm, noAudioCode).size(), 0u);
    EXPECT_EQ(vm->lastError(), std::nullopt);

    vm->live().stopManualRecording(false);
    ASSERT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID() && !vm->isStoppingManualRecording(); }));
}

} // namespace

#include "session/live/live_engine.h"

#include "platform/desktop_sound_settings_opener.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;
namespace support = aurelin::testing;
using Step = Readiness::Step;
using Pane = SoundSettingsOpener::Pane;
using Status = InputDiagnosticsReport::Status;

namespace {

// A server of the test's own whose only sink feeds the microphone: the room is heard, the
// computer's sound is not.
std::unique_ptr<support::PrivateSoundServer> serverWithoutComputersSound()
{
    return std::make_unique<support::PrivateSoundServer>(
        QStringList{QStringLiteral("module-null-sink sink_name=virtual_microphone rate=48000")},
        QStringLiteral("virtual_microphone.monitor"));
}

class InputDiagnosticsTest : public ::testing::Test {
protected:
    InputDiagnosticsTest() : vm(fixture.makeViewModel()), live(vm->live()) { vm->setLastError(QStringLiteral("earlier")); }

    void setCapture(AudioCaptureMode mode)
    {
        vm->editSettings([&](TranslatorSettings& settings) { settings.captureMode = mode; });
    }
    // Runs the check and waits for its report.
    InputDiagnosticsReport diagnose()
    {
        vm->runInputDiagnostics();
        EXPECT_EQ(vm->inputDiagnostics().status, Status::checking);
        EXPECT_TRUE(support::waitUntil([&] { return vm->inputDiagnostics().status != Status::checking; }));
        return vm->inputDiagnostics();
    }
    [[nodiscard]] std::vector<Pane> opened()
    {
        fixture.soundSettings->opened.clear();
        support::awaitTask(live.openInputPrivacySettings());
        return fixture.soundSettings->opened;
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    LiveEngine& live;
};

// The microphone on the test sound server: the check saves the settings, says it is checking,
// and ends available with one success entry; lastError stays.
TEST_F(InputDiagnosticsTest, AWorkingMicrophonePasses)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    setCapture(AudioCaptureMode::microphone);
    vm->runInputDiagnostics();
    EXPECT_EQ(vm->inputDiagnostics(),
              (InputDiagnosticsReport{Status::checking, QStringLiteral("正在检查麦克风"), QString(), std::nullopt}));
    ASSERT_FALSE(vm->debugEvents().empty());
    EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("开始输入诊断"));
    EXPECT_EQ(vm->debugEvents().front().details, QStringLiteral("input: 麦克风"));
    QFile defaults(fixture.temp.defaultsPath());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(defaults.readAll()).object().value(QStringLiteral("capture_mode")).toString(),
              QStringLiteral("microphone"));

    ASSERT_TRUE(support::waitUntil([&] { return vm->inputDiagnostics().status != Status::checking; }));
    EXPECT_EQ(vm->inputDiagnostics().status, Status::available);
    EXPECT_EQ(vm->inputDiagnostics().title, QStringLiteral("麦克风 可用"));
    const DebugEvent& passed = vm->debugEvents().front();
    EXPECT_EQ(passed.level, DebugEvent::Level::success);
    EXPECT_EQ(passed.title, QStringLiteral("麦克风诊断通过"));
    EXPECT_EQ(passed.details, vm->inputDiagnostics().details);
    EXPECT_EQ(passed.code, std::nullopt);
    EXPECT_EQ(vm->lastError(), QStringLiteral("earlier"));
}

// Coach mode records only the room, yet the check answers for the setting: both inputs.
TEST_F(InputDiagnosticsTest, CoachModeStillChecksBothInputsOfTheSetting)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    vm->setMode(AppMode::coach);
    setCapture(AudioCaptureMode::mixed);
    const InputDiagnosticsReport report = diagnose();
    EXPECT_EQ(report.status, Status::available);
    EXPECT_EQ(report.title, QStringLiteral("系统声音 + 麦克风 可用"));
    EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("电脑声音 + 麦克风诊断通过"));
}

// One input of two missing: a warning and the degradation, lastError left alone.
TEST_F(InputDiagnosticsTest, MixedWithoutTheComputersSoundWarnsAndKeepsLastError)
{
    const auto own = serverWithoutComputersSound();
    if (!own->isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own->address());
    setCapture(AudioCaptureMode::mixed);
    const InputDiagnosticsReport report = diagnose();
    EXPECT_EQ(report.status, Status::unavailable);
    EXPECT_EQ(report.title, QStringLiteral("仅麦克风可用"));
    const DebugEvent& warned = vm->debugEvents().front();
    EXPECT_EQ(warned.level, DebugEvent::Level::warning);
    EXPECT_EQ(warned.title, QStringLiteral("电脑声音 + 麦克风诊断：仅麦克风可用"));
    EXPECT_EQ(warned.details, report.details);
    EXPECT_EQ(warned.code, QStringLiteral("mixed_system_unavailable"));
    EXPECT_EQ(vm->lastError(), QStringLiteral("earlier"));
}

// Nothing works: an error entry, and lastError gives both failures.
TEST_F(InputDiagnosticsTest, AnUnreachableServerFailsBothInputsIntoLastError)
{
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    setCapture(AudioCaptureMode::mixed);
    const InputDiagnosticsReport report = diagnose();
    EXPECT_EQ(report.status, Status::unavailable);
    const Readiness::Probe system = support::awaitTask(Readiness::probe(Step::systemAudio));
    const Readiness::Probe microphone = support::awaitTask(Readiness::probe(Step::microphone));
    ASSERT_TRUE(system.failure && microphone.failure);
    EXPECT_EQ(vm->lastError(), *system.failure + QStringLiteral("；") + *microphone.failure);
    const DebugEvent& failed = vm->debugEvents().front();
    EXPECT_EQ(failed.level, DebugEvent::Level::error);
    EXPECT_EQ(failed.title, QStringLiteral("电脑声音 + 麦克风诊断：") + report.title);
    EXPECT_EQ(failed.code, QStringLiteral("mixed_unavailable"));
}

// --- the sound settings ------------------------------------------------------------------------

// Everything works: the page of the mode's first input opens.
TEST_F(InputDiagnosticsTest, WithEveryInputWorkingTheFirstInputsPageOpens)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const std::pair<AudioCaptureMode, Pane> cases[] = {
        {AudioCaptureMode::mixed, Pane::outputDevices},
        {AudioCaptureMode::systemAudio, Pane::outputDevices},
        {AudioCaptureMode::microphone, Pane::inputDevices},
    };
    for (const auto& [mode, pane] : cases) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        setCapture(mode);
        EXPECT_EQ(opened(), std::vector<Pane>{pane});
    }
}

// A server without any sink or source: mixed points at the computer's sound, which it asks
// about first; coach mode records only the room and points at the microphone.
TEST_F(InputDiagnosticsTest, TheFirstMissingInputOfTheEffectiveModeDecides)
{
    support::PrivateSoundServer own(QStringList{});
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own.address());
    setCapture(AudioCaptureMode::mixed);
    EXPECT_EQ(opened(), std::vector<Pane>{Pane::outputDevices});
    vm->setMode(AppMode::coach);
    EXPECT_EQ(opened(), std::vector<Pane>{Pane::inputDevices});
}

// Without a settings program to start (none given, or none on an empty PATH) the button does not
// do nothing silently: the user reads which program to install, and the debug log keeps the PATH
// looked through. A program that opens takes the line away.
TEST_F(InputDiagnosticsTest, WithoutASettingsProgramTheUserReadsWhichToInstall)
{
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    support::ScopedEnvironment path("PATH", QByteArray());
    const struct {
        const char* name;
        std::shared_ptr<SoundSettingsOpener> program;
    } cases[] = {
        {"no opener", nullptr},
        {"nothing on the PATH", std::make_shared<DesktopSoundSettingsOpener>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.soundSettings.reset();
        fixture.settingsProgram = c.program;
        vm = fixture.makeViewModel();
        setCapture(AudioCaptureMode::microphone);
        support::awaitTask(vm->live().openInputPrivacySettings());
        EXPECT_EQ(vm->soundSettingsNotice(), SoundSettingsOpener::missingProgramText());
        const auto missing = support::debugEntries(*vm, QStringLiteral("sound_settings_missing"));
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_EQ(missing.front().level, DebugEvent::Level::warning);
        EXPECT_EQ(missing.front().details, QStringLiteral("PATH: "));
    }

    fixture.soundSettings = std::make_shared<support::RecordingSoundSettingsOpener>();
    fixture.settingsProgram.reset();
    vm = fixture.makeViewModel();
    setCapture(AudioCaptureMode::microphone);
    vm->setSoundSettingsNotice(SoundSettingsOpener::missingProgramText());
    support::awaitTask(vm->live().openInputPrivacySettings());
    EXPECT_EQ(fixture.soundSettings->opened, std::vector<Pane>{Pane::inputDevices});
    EXPECT_EQ(vm->soundSettingsNotice(), std::nullopt);
    EXPECT_TRUE(support::debugEntries(*vm, QStringLiteral("sound_settings_missing")).empty());
}

// Which step needs the user, with the sound server's answers scripted (a server cannot be made
// to hide its microphone while showing the computer's sound: a sink's monitor is always there).
TEST(StepNeedingAttentionTest, TheFirstFailingStepElseTheFirst)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> answers;
        Step expected;
        std::size_t asked;
    };
    const std::vector<Case> cases{
        {"computer's sound missing", {Step::systemAudio, Step::microphone}, {false, true}, Step::systemAudio, 1},
        {"microphone missing", {Step::systemAudio, Step::microphone}, {true, false}, Step::microphone, 2},
        {"both missing", {Step::systemAudio, Step::microphone}, {false, false}, Step::systemAudio, 1},
        {"both working", {Step::systemAudio, Step::microphone}, {true, true}, Step::systemAudio, 2},
        {"microphone alone working", {Step::microphone}, {true}, Step::microphone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> asked;
        const LiveEngine::StepCheck check = [&](Step step) -> QCoro::Task<bool> {
            const bool answer = c.answers[asked.size()];
            asked.push_back(step);
            co_return answer;
        };
        EXPECT_EQ(support::awaitTask(LiveEngine::stepNeedingAttention(c.steps, check)), c.expected);
        EXPECT_EQ(asked.size(), c.asked);
    }
}

} // namespace

/*
 * Pins down how the audio inputs and the API key are named, probed, requested and summed up for
 * the user. The first three tests feed fixed values to plain functions and need no sound server;
 * the later ones await asynchronous probes and requests against a server. Apart from the test on
 * the ordinary test server, these choose their server through PULSE_SERVER, which has to be set
 * before the probe starts. The strings at the top serve both as sample input for the report and as
 * expected results of the live probes.
 */
#include "audio/capture/readiness.h"

#include "support/await_task.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Step = Readiness::Step;
using Probe = Readiness::Probe;
using Status = InputDiagnosticsReport::Status;

// The text ends in the number of capturable outputs, so the live probe below matches only while
// the test server offers exactly one that counts.
const QString systemWorks = QStringLiteral("可捕获音频输出：1");
// The live microphone probe must report this very format, two channels at 48000 Hz, so changing
// the test server's default source means changing this text.
const QString microphoneWorks = QStringLiteral("声道：2，采样率：48000 Hz");
const QString noSoundServerPermission = QStringLiteral("没有「声音服务器」权限，电脑里的声音进不来。");

// A probe counts as working because its failure is nullopt, not because it has a detail; the
// detail may be empty.
Probe works(Step step, const QString& detail)
{
    return Probe{step, detail, std::nullopt};
}

Probe fails(Step step, const QString& failure)
{
    return Probe{step, {}, failure};
}

TEST(ReadinessTest, NamesEveryStepAndTheStepsOfEachMode)
{
    // Compares the whole array, so adding, removing or reordering a step shows up here.
    EXPECT_EQ(allCases<Step>(), (std::array{Step::apiKey, Step::microphone, Step::systemAudio}));
    struct Case {
        Step step;
        const char* id;
        const char* label;
        // Codes differ from ids, such as "system" against "systemAudio", and reappear as the
        // prefix of failure codes such as "system_preflight_failed".
        const char* code;
    };
    for (const Case& c : {Case{Step::apiKey, "apiKey", "API Key", "api_key"}, Case{Step::microphone, "microphone", "麦克风", "microphone"},
                          Case{Step::systemAudio, "systemAudio", "系统声音", "system"}}) {
        EXPECT_EQ(Readiness::id(c.step), QString::fromUtf8(c.id));
        EXPECT_EQ(Readiness::label(c.step), QString::fromUtf8(c.label));
        EXPECT_EQ(Readiness::codeName(c.step), QString::fromUtf8(c.code));
        // The id must also lead back to its step.
        EXPECT_EQ(fromRaw<Step>(QString::fromUtf8(c.id)), c.step);
    }
    // Order matters: system audio comes before the microphone, the same order in which the report
    // joins their details.
    EXPECT_EQ(Readiness::steps(AudioCaptureMode::mixed), (std::vector{Step::systemAudio, Step::microphone}));
    EXPECT_EQ(Readiness::steps(AudioCaptureMode::systemAudio), (std::vector{Step::systemAudio}));
    EXPECT_EQ(Readiness::steps(AudioCaptureMode::microphone), (std::vector{Step::microphone}));
}

TEST(ReadinessTest, FoldsTheProbesIntoOneReport)
{
    struct Case {
        const char* name;
        AudioCaptureMode mode;
        std::vector<Probe> probes;
        InputDiagnosticsReport expected;
    };
    // One failing input makes a mixed report unavailable even though the headline names the input
    // that still works, with the failure text in parentheses. Two failures "a" and "b" join to
    // "a；b". An empty detail is dropped along with its separator, leaving only the microphone's
    // text. With no probes nothing has failed, so the status is available and the headline is "
    // 可用", its leading space following an empty list of labels.
    const std::vector<Case> cases{
        {"mixed, both working", AudioCaptureMode::mixed,
         {works(Step::systemAudio, systemWorks), works(Step::microphone, microphoneWorks)},
         {Status::available, QStringLiteral("系统声音 + 麦克风 可用"), systemWorks + QStringLiteral("；") + microphoneWorks, std::nullopt}},
        {"mixed, no access to the sound server's playback", AudioCaptureMode::mixed,
         {fails(Step::systemAudio, noSoundServerPermission), works(Step::microphone, microphoneWorks)},
         {Status::unavailable, QStringLiteral("仅麦克风可用"),
          QStringLiteral("系统声音不可用，电脑声音 + 麦克风会降级为仅麦克风。（") + noSoundServerPermission + QStringLiteral("）"),
          QStringLiteral("mixed_system_unavailable")}},
        {"mixed, the microphone failing", AudioCaptureMode::mixed,
         {works(Step::systemAudio, systemWorks), fails(Step::microphone, QStringLiteral("没有可用的麦克风输入设备。"))},
         {Status::unavailable, QStringLiteral("仅系统声音可用"),
          QStringLiteral("麦克风不可用，电脑声音 + 麦克风会降级为仅系统声音。（没有可用的麦克风输入设备。）"),
          QStringLiteral("mixed_microphone_unavailable")}},
        {"mixed, both failing", AudioCaptureMode::mixed,
         {fails(Step::systemAudio, QStringLiteral("a")), fails(Step::microphone, QStringLiteral("b"))},
         {Status::unavailable, QStringLiteral("系统声音 + 麦克风 都不可用"), QStringLiteral("a；b"), QStringLiteral("mixed_unavailable")}},
        {"microphone failing", AudioCaptureMode::microphone, {fails(Step::microphone, QStringLiteral("没有可用的麦克风输入设备。"))},
         {Status::unavailable, QStringLiteral("麦克风 不可用"), QStringLiteral("没有可用的麦克风输入设备。"),
          QStringLiteral("microphone_preflight_failed")}},
        {"computer's sound failing", AudioCaptureMode::systemAudio, {fails(Step::systemAudio, QStringLiteral("Connection refused"))},
         {Status::unavailable, QStringLiteral("系统声音 不可用"), QStringLiteral("Connection refused"), QStringLiteral("system_preflight_failed")}},
        {"a working probe without detail adds none", AudioCaptureMode::mixed,
         {works(Step::systemAudio, {}), works(Step::microphone, microphoneWorks)},
         {Status::available, QStringLiteral("系统声音 + 麦克风 可用"), microphoneWorks, std::nullopt}},
        {"no probes", AudioCaptureMode::microphone, {}, {Status::available, QStringLiteral(" 可用"), {}, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Readiness::report(c.mode, c.probes), c.expected) << c.name;
    }
}

TEST(ReadinessTest, RecognisesARefusedPermissionByItsWords)
{
    // English words match in either case, as "NOT PERMITTED" and "DECLINED" show, but "TCC"
    // matches only in capitals. "refused" alone is not a denial, otherwise "Connection refused"
    // would be taken for a missing permission.
    const std::vector<std::pair<const char*, bool>> cases{
        {"Operation NOT PERMITTED", true}, {"Access denied", true},       {"The user DECLINED", true},
        {"permission missing", true},      {"麦克风权限", true},         {"用户拒绝了", true},
        {"TCC refused", true},             {"tcc refused", false},       {"Connection refused", false},
        {"没有可用的麦克风输入设备。", false}, {"", false},
    };
    for (const auto& [text, denial] : cases) {
        EXPECT_EQ(Readiness::isPermissionDenial(QString::fromUtf8(text)), denial) << text;
    }
}

// The probes on the test sound server: the microphone's format, the computer's sinks (the
// microphone's own sink left out), and an API key that this check never sees.
TEST(ReadinessTest, ProbesAndRequestsOnAReachableServer)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    // Whole probes are compared, so step, detail and the absent failure must all agree.
    EXPECT_EQ(support::awaitTask(Readiness::probe(Step::microphone)), works(Step::microphone, microphoneWorks));
    EXPECT_EQ(support::awaitTask(Readiness::probe(Step::systemAudio)), works(Step::systemAudio, systemWorks));
    EXPECT_EQ(support::awaitTask(Readiness::probe(Step::apiKey)), fails(Step::apiKey, QStringLiteral("未填写")));
    EXPECT_TRUE(support::awaitTask(Readiness::request(Step::microphone)));
    EXPECT_TRUE(support::awaitTask(Readiness::request(Step::systemAudio)));
    EXPECT_FALSE(support::awaitTask(Readiness::request(Step::apiKey)));
}

TEST(ReadinessTest, AnUnreachableServerFailsBothProbesWithoutCallingItAPermission)
{
    // A fresh directory holds no socket called "no-server", so connecting to that path has to
    // fail.
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    // The microphone step gives the same text for an unreachable server as for a missing input
    // device.
    EXPECT_EQ(support::awaitTask(Readiness::probe(Step::microphone)),
              fails(Step::microphone, QStringLiteral("没有可用的麦克风输入设备。")));
    const Probe system = support::awaitTask(Readiness::probe(Step::systemAudio));
    // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(system.failure);
    EXPECT_FALSE(system.failure->isEmpty());
    // The exact wording of the connection error is left open; it only has to be present and differ
    // from the permission message.
    EXPECT_NE(*system.failure, noSoundServerPermission);
    EXPECT_FALSE(support::awaitTask(Readiness::request(Step::microphone)));
    EXPECT_FALSE(support::awaitTask(Readiness::request(Step::systemAudio)));
}

// Servers of the test's own: one without any sink, and one whose only sink feeds the microphone
// (its monitor is the default source), which is not the computer's sound.
TEST(ReadinessTest, AServerWithoutAMonitorableSinkHasNoComputersSound)
{
    struct Case {
        const char* name;
        QStringList modules;
        QString defaultSource;
        // Whether the microphone probe is expected to succeed on this server.
        bool microphone;
    };
    // PulseAudio gives every null sink a monitor source named after it, here
    // "virtual_microphone.monitor". Making that the default source turns the sink into the
    // microphone's feed, so it no longer counts as an output to capture.
    const std::vector<Case> cases{
        {"no sink", {}, {}, false},
        {"only the microphone's sink",
         {QStringLiteral("module-null-sink sink_name=virtual_microphone rate=48000")},
         QStringLiteral("virtual_microphone.monitor"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::PrivateSoundServer own(c.modules, c.defaultSource);
        // Skipping returns from the whole test, so the remaining cases are not run either.
        if (!own.isRunning()) {
            GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
        }
        // Declared after the server, so it is destroyed first, while the server object still
        // exists.
        support::ScopedEnvironment server("PULSE_SERVER", own.address());
        EXPECT_EQ(support::awaitTask(Readiness::probe(Step::systemAudio)),
                  fails(Step::systemAudio, QStringLiteral("录音失败：找不到可捕获的音频输出。")));
        EXPECT_FALSE(support::awaitTask(Readiness::request(Step::systemAudio)));
        // The two inputs are judged separately: in the second case the microphone works although
        // system audio has just failed on the same server.
        EXPECT_EQ(!support::awaitTask(Readiness::probe(Step::microphone)).failure.has_value(), c.microphone);
    }
}

} // namespace

// A recording process killed at a random moment (a crash, a power cut, an out-of-memory kill):
// what its recorder wrote is on disk, and launch recovery makes a playable chunk of it that
// reaches to within two seconds of the kill.

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "audio/files/live_audio_recovery.h"
#include "base/clock.h"
#include "base/scratch_space.h"
#include "base/uuid_text.h"
#include "records/enumerations.h"
#include "support/await_task.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const char* const modeVariable = "AURELIN_KILLED_RECORDER_MODE";
const char* const folderVariable = "AURELIN_KILLED_RECORDER_FOLDER";
const char* const recordingMarker = "AURELIN-RECORDING";
constexpr int rounds = 20;
constexpr double tolerance = 2.0; // seconds of sound a kill may cost

// Each mode's tone of its own: the system and mixed tests run side by side on the speaker sink.
struct Mode {
    AudioCaptureMode mode;
    double frequency;
    QString sink;
};

Mode modeOf(AudioCaptureMode mode)
{
    switch (mode) {
    case AudioCaptureMode::microphone:
        return {mode, 2750, support::microphoneSink};
    case AudioCaptureMode::systemAudio:
        return {mode, 2950, support::speakerSink};
    case AudioCaptureMode::mixed:
        break;
    }
    return {AudioCaptureMode::mixed, 3300, support::speakerSink};
}

std::unique_ptr<ChunkRecorder> recorderFor(AudioCaptureMode mode, Clock& clock)
{
    switch (mode) {
    case AudioCaptureMode::microphone:
        return std::make_unique<AudioChunkRecorder>(clock);
    case AudioCaptureMode::systemAudio:
        return std::make_unique<SystemAudioChunkRecorder>(clock);
    case AudioCaptureMode::mixed:
        break;
    }
    return std::make_unique<MixedAudioChunkRecorder>(clock);
}

// The child: records into the capture folder it is given, as a session does, until it is killed.
// Run only by the test below, in a process of its own.
TEST(KilledRecorderChild, DISABLED_RecordsUntilKilled)
{
    const QString mode = qEnvironmentVariable(modeVariable);
    const QString folder = qEnvironmentVariable(folderVariable);
    if (mode.isEmpty() || folder.isEmpty()) {
        GTEST_SKIP() << "started by KilledRecorderTest only";
    }
    // Held as a running instance holds its scratch folder.
    const auto hold = FileHold::take(QDir(folder).filePath(QStringLiteral("../") + QLatin1String(ScratchSpace::holdFileName)));
    ASSERT_TRUE(hold);
    SystemClock clock; // the mixed recorder drains on it in real time
    const std::unique_ptr<ChunkRecorder> recorder = recorderFor(*fromRaw<AudioCaptureMode>(mode), clock);
    ChunkRecorder::Request request;
    request.chunkSeconds = 3600;
    request.chunkFolder = folder;
    (void)support::awaitTask(recorder->start(std::move(request)));
    ASSERT_TRUE(recorder->isRunning());
    std::printf("%s\n", recordingMarker);
    std::fflush(stdout);
    (void)support::waitUntil([] { return false; }, 120000);
}

// Where the tone is first heard in the decoded chunk (0.05 s blocks), in seconds.
std::optional<double> toneStart(const support::DecodedAudio& sound, double frequency)
{
    const std::vector<float> channel = sound.channel(0);
    const auto block = std::size_t(sound.sampleRate / 20);
    for (std::size_t at = 0; at + block <= channel.size(); at += block) {
        if (support::toneAmplitude(std::span<const float>(channel.data() + at, block), sound.sampleRate, frequency) > 0.05) {
            return double(at) / sound.sampleRate;
        }
    }
    return std::nullopt;
}

class KilledRecorderTest : public ::testing::TestWithParam<AudioCaptureMode> {};

// 20 rounds: a child records through the real recorder, a tone starts at a known moment, the
// child is killed at a random one. Launch recovery adopts the chunk, and its sound from the
// tone's start reaches to within two seconds of the kill. (About a minute: each round records
// for up to three seconds of real sound.)
TEST_P(KilledRecorderTest, TheChunkOfAKilledRecorderPlaysToWithinTwoSecondsOfTheKill)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const Mode mode = modeOf(GetParam());
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir support;
        const QUuid recordingID = QUuid::createUuid();
        const QString capture = support.filePath(QStringLiteral("tmp/instance/capture-") + uuidText(recordingID));
        const QString recordings = support.filePath(QStringLiteral("Recordings"));
        ASSERT_TRUE(QDir().mkpath(capture));
        ASSERT_TRUE(QDir().mkpath(recordings));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(modeVariable), toRaw(mode.mode));
        environment.insert(QString::fromLatin1(folderVariable), capture);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KilledRecorderChild.DISABLED_RecordsUntilKilled"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        QByteArray said;
        ASSERT_TRUE(support::waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                return said.contains(recordingMarker) || child.state() == QProcess::NotRunning;
            },
            20000));
        ASSERT_TRUE(said.contains(recordingMarker)) << said.toStdString() << child.readAllStandardError().toStdString();
        EXPECT_TRUE(FileHold::isHeld(support.filePath(QStringLiteral("tmp/instance/.held"))));

        QElapsedTimer sinceTone;
        sinceTone.start();
        support::TonePlayer tone(mode.sink, mode.frequency);
        ASSERT_TRUE(tone.isPlaying());
        const qint64 killAfterMs = 1500 + QRandomGenerator::global()->bounded(1500);
        (void)support::waitUntil([&] { return sinceTone.elapsed() >= killAfterMs; }, 10000);
        ::kill(pid_t(child.processId()), SIGKILL);
        const double killedAt = double(sinceTone.elapsed()) / 1000;
        ASSERT_TRUE(child.waitForFinished(10000));

        // The launch after it: the instance is gone, its chunk joins the recording's copies.
        EXPECT_FALSE(FileHold::isHeld(support.filePath(QStringLiteral("tmp/instance/.held"))));
        EXPECT_EQ(LiveAudioRecovery::adoptCaptureFolder(capture, recordingID, recordings), 1);
        const QStringList chunks = LiveAudioRecovery::chunks(recordings).value(recordingID);
        ASSERT_EQ(chunks.size(), 1);
        const std::optional<support::DecodedAudio> sound = support::decodeAudioFile(chunks.front());
        ASSERT_TRUE(sound);
        const std::optional<double> started = toneStart(*sound, mode.frequency);
        ASSERT_TRUE(started) << "recorded " << sound->seconds() << " s, killed after " << killedAt << " s";
        // The tone began at the earliest when its player did: what follows its start in the chunk
        // covers the time up to the kill, less what the kill cost.
        const double heard = sound->seconds() - *started;
        EXPECT_GE(heard, killedAt - tolerance) << "killed after " << killedAt << " s";
        EXPECT_LE(heard, killedAt + 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCaptureMode, KilledRecorderTest,
                         ::testing::Values(AudioCaptureMode::microphone, AudioCaptureMode::systemAudio,
                                           AudioCaptureMode::mixed),
                         [](const ::testing::TestParamInfo<AudioCaptureMode>& info) {
                             return toRaw(info.param).toStdString();
                         });

} // namespace

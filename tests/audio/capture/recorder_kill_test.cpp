// A recording process killed at a random moment (a crash, an out-of-memory kill): what its
// recorder wrote is on disk, and launch recovery makes a playable chunk of it that reaches to
// within two seconds of the kill.

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "audio/files/live_audio_recovery.h"
#include "base/clock.h"
#include "base/scratch_space.h"
#include "base/uuid_text.h"
#include "records/enumerations.h"
#include "support/await_task.h"
#include "support/child_handle.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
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

// Seconds on the machine's monotonic clock, the same in every process.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The child: records into the capture folder it is given, as a session does, until it is killed.
// It tells when the chunk's first sample was heard.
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
    auto firstSound = std::make_shared<std::atomic<double>>(0.0);
    SystemClock clock; // the mixed recorder drains on it in real time
    const std::unique_ptr<ChunkRecorder> recorder = recorderFor(*fromRaw<AudioCaptureMode>(mode), clock);
    ChunkRecorder::Request request;
    request.chunkSeconds = 3600;
    request.chunkFolder = folder;
    // The first buffer of realtime PCM (24 kHz 16-bit mono) holds the chunk's first sample: it was
    // heard as long before its arrival as the buffer lasts (the mix's first drain may carry more
    // than one side's buffer).
    request.onRealtimePCM = [firstSound](const QByteArray& pcm) {
        double unset = 0.0;
        firstSound->compare_exchange_strong(unset, monotonicSeconds() - double(pcm.size()) / 48000);
    };
    (void)support::awaitTask(recorder->start(std::move(request)));
    ASSERT_TRUE(recorder->isRunning());
    ASSERT_TRUE(support::waitUntil([&] { return firstSound->load() > 0; }));
    std::printf("%s %.6f\n", recordingMarker, firstSound->load());
    std::fflush(stdout);
    (void)support::waitUntil([] { return false; }, 120000);
}

// The tone's amplitude in the best 0.1 s block of a stretch of the decoded chunk.
double toneIn(const support::DecodedAudio& sound, double frequency, double from, double seconds)
{
    const std::vector<float> channel = sound.channel(0);
    const auto first = std::min(channel.size(), std::size_t(std::max(0.0, from) * sound.sampleRate));
    const auto count = std::min(channel.size() - first, std::size_t(seconds * sound.sampleRate));
    return support::bestToneAmplitude(std::span<const float>(channel.data() + first, count), sound.sampleRate, frequency);
}

class KilledRecorderTest : public ::testing::TestWithParam<AudioCaptureMode> {};

// 20 rounds: while a known tone plays, a child records it through the real recorder and is
// killed at a random moment. Launch recovery adopts the chunk, whose sound, counted from the
// moment the child heard its first sample, reaches to within two seconds of the kill. (About a
// minute: each round records for one to two and a half seconds of real sound.)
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
        // Long enough to outlast a child that is slow to start on a busy machine.
        support::TonePlayer tone(mode.sink, mode.frequency, 0.1, 60);
        ASSERT_TRUE(tone.isPlaying());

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
        const auto told = [&] {
            const qsizetype at = said.indexOf(recordingMarker);
            return at >= 0 && said.indexOf('\n', at) > at;
        };
        ASSERT_TRUE(support::waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                return told() || child.state() == QProcess::NotRunning;
            }));
        ASSERT_TRUE(told()) << said.toStdString() << child.readAllStandardError().toStdString();
        const support::ChildHandle handle(child);
        const qsizetype marker = said.indexOf(recordingMarker) + qsizetype(std::strlen(recordingMarker));
        const double firstSound = said.mid(marker, said.indexOf('\n', marker) - marker).trimmed().toDouble();
        ASSERT_GT(firstSound, 0);
        EXPECT_TRUE(FileHold::isHeld(support.filePath(QStringLiteral("tmp/instance/.held"))));

        const double killAfter = 1.0 + QRandomGenerator::global()->bounded(1.5);
        (void)support::waitUntil([&] { return monotonicSeconds() - firstSound >= killAfter; });
        if (!handle.signal(SIGKILL)) {
            child.waitForFinished(30000);
            FAIL() << "the child ended before its kill (" << (child.exitStatus() == QProcess::CrashExit ? "signal " : "status ")
                   << child.exitCode() << "): " << child.readAllStandardError().toStdString();
        }
        const double killedAt = monotonicSeconds() - firstSound;
        ASSERT_TRUE(child.waitForFinished(30000));

        // The launch after it: the instance is gone, its chunk joins the recording's copies.
        EXPECT_FALSE(FileHold::isHeld(support.filePath(QStringLiteral("tmp/instance/.held"))));
        EXPECT_EQ(LiveAudioRecovery::adoptCaptureFolder(capture, recordingID, recordings), 1);
        const QStringList chunks = LiveAudioRecovery::chunks(recordings).value(recordingID);
        ASSERT_EQ(chunks.size(), 1);
        const std::optional<support::DecodedAudio> sound = support::decodeAudioFile(chunks.front());
        ASSERT_TRUE(sound);
        const double heard = sound->seconds();
        // Real sound up to the chunk's end: the tone is in its last half second.
        EXPECT_GT(toneIn(*sound, mode.frequency, heard - 0.5, 0.5), 0.05) << "recorded " << heard << " s";
        EXPECT_GE(heard, killedAt - tolerance) << "killed after " << killedAt << " s";
        // And no more than was heard: a chunk mended to more than its file held would show here.
        // (What the sound server had buffered when the capture began comes at once, and a busy
        // machine may be late to date the first buffer: a second and a half covers both.)
        EXPECT_LE(heard, killedAt + 1.5) << "killed after " << killedAt << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(EachCaptureMode, KilledRecorderTest,
                         ::testing::Values(AudioCaptureMode::microphone, AudioCaptureMode::systemAudio,
                                           AudioCaptureMode::mixed),
                         [](const ::testing::TestParamInfo<AudioCaptureMode>& info) {
                             return toRaw(info.param).toStdString();
                         });

} // namespace

#include "audio/capture/audio_chunk_recorder.h"

#include "base/support_paths.h"
#include "platform/platform_error.h"
#include "records/translator_error.h"
#include "support/await_task.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

constexpr double toneFrequency = 440;
constexpr double toneAmplitude = 0.1;

// Everything a recorder hands over, with the thread it came on.
struct Received {
    std::vector<double> levels;
    std::vector<QString> chunks;
    bool mainThreadOnly = true; // levels and chunks

    std::mutex lock; // realtime PCM arrives on the capture queue's thread
    QByteArray pcm;
    bool pcmOffMainThread = true;

    AudioChunkRecorder::LevelHandler onLevel()
    {
        return [this](double level) {
            mainThreadOnly = mainThreadOnly && QThread::currentThread() == QCoreApplication::instance()->thread();
            levels.push_back(level);
        };
    }
    AudioChunkRecorder::ChunkHandler onChunk()
    {
        return [this](const QString& path) {
            mainThreadOnly = mainThreadOnly && QThread::currentThread() == QCoreApplication::instance()->thread();
            chunks.push_back(path);
        };
    }
    AudioChunkRecorder::PCMHandler onPCM()
    {
        return [this](const QByteArray& bytes) {
            std::lock_guard guard(lock);
            pcmOffMainThread = pcmOffMainThread && QThread::currentThread() != QCoreApplication::instance()->thread();
            pcm += bytes;
        };
    }
    qsizetype pcmBytes()
    {
        std::lock_guard guard(lock);
        return pcm.size();
    }
    [[nodiscard]] double maximumLevel() const { return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end()); }
    // The tone's amplitude in the last 0.1 s of realtime PCM.
    double recentTone(double frequency)
    {
        std::lock_guard guard(lock);
        return pcm.size() < 4800 ? 0 : support::toneAmplitude(support::floatsOfRealtimePcm(pcm.right(4800)), 24000, frequency);
    }
};

class AudioChunkRecorderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    [[nodiscard]] QStringList chunkFiles(const QString& folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    }
};

// The main road: a tone in the room gives meter levels on the main thread, realtime PCM at 24 kHz
// mono carrying the tone, and chunk files in the source's own format. The chunk timer runs on a
// manual clock moved on as sound comes, so a machine that runs late makes chunks longer, never
// shorter. It runs on real sound for about 1 s.
TEST_F(AudioChunkRecorderTest, ATonePlayedIntoTheMicrophoneGivesLevelsPcmAndRotatingChunks)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer tone(support::microphoneSink, toneFrequency, toneAmplitude);
    ASSERT_TRUE(tone.isPlaying());
    ManualClock clock;
    AudioChunkRecorder recorder(clock, dir.path());
    Received received;

    support::awaitTask(recorder.start(0.5, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_TRUE(recorder.isRunning());
    // The tone reaches the sink a moment after the player starts; chunks begun after that hold it
    // throughout. The next closes once half a second more has been captured (24000 bytes of PCM).
    ASSERT_TRUE(support::waitUntil([&] { return received.recentTone(toneFrequency) > 0.08; }));
    // A rotation is queued behind the sound handled before it, so what realtime PCM brought
    // between the first turn of the clock and the second chunk's arrival bounds the chunk between.
    const qsizetype pcmAtFirstTurn = received.pcmBytes();
    clock.advance(0.5);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 1; }));
    const std::size_t firstWholeToneChunk = 1;
    const qsizetype pcmAtRotation = received.pcmBytes();
    ASSERT_TRUE(support::waitUntil([&] { return received.pcmBytes() >= pcmAtRotation + 24000; }));
    clock.advance(0.5);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 2; }));
    // Two frames at 48 kHz for each two-byte sample at 24 kHz: one frame per byte.
    const auto mostFramesBetweenRotations = static_cast<std::size_t>(received.pcmBytes() - pcmAtFirstTurn);
    const std::optional<QString> last = support::awaitTask(recorder.stop(true));
    EXPECT_FALSE(recorder.isRunning());
    ASSERT_TRUE(last);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == firstWholeToneChunk + 2; }));
    EXPECT_EQ(received.chunks.back(), *last);
    EXPECT_TRUE(received.mainThreadOnly);
    EXPECT_GT(received.maximumLevel(), 0.4); // a tone of 0.1 meters about 0.57

    std::size_t pcmSamples = 0;
    {
        std::lock_guard guard(received.lock);
        EXPECT_TRUE(received.pcmOffMainThread);
        pcmSamples = static_cast<std::size_t>(received.pcm.size() / 2);
        const std::vector<float> samples = support::floatsOfRealtimePcm(received.pcm.right(24000)); // the last 0.5 s
        EXPECT_NEAR(support::bestToneAmplitude(samples, 24000, toneFrequency), toneAmplitude, 0.02);
    }

    const QRegularExpression name(QStringLiteral("^vlm-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
    std::size_t chunkFrames = 0;
    for (std::size_t i = 0; i < received.chunks.size(); ++i) {
        const QFileInfo info(received.chunks[i]);
        EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        const auto audio = support::decodeAudioFile(received.chunks[i]);
        ASSERT_TRUE(audio) << i;
        EXPECT_EQ(audio->sampleRate, 48000);
        EXPECT_EQ(audio->channels, 2);
        chunkFrames += audio->frames();
        if (i + 1 == received.chunks.size()) {
            continue; // the stop's chunk: whatever came after the last rotation
        }
        if (i >= firstWholeToneChunk) {
            // The half second captured between the rotations, and what was on its way then.
            EXPECT_GE(audio->frames(), 24000u - 1) << i;
            EXPECT_LE(audio->frames(), mostFramesBetweenRotations + 2) << i;
            EXPECT_NEAR(support::bestToneAmplitude(audio->channel(0), 48000, toneFrequency), toneAmplitude, 0.02) << i;
        }
    }
    // Realtime PCM has one sample for every two frames captured, whatever lengths the buffers had.
    EXPECT_NEAR(static_cast<double>(chunkFrames), 2.0 * static_cast<double>(pcmSamples), 1);
    EXPECT_EQ(chunkFiles(dir.path()).size(), received.chunks.size());
}

// The recorder contract: a start while running changes nothing, callbacks included; a stop
// while idle returns nothing; a stop without emitting still returns the last chunk. Chunks
// without a named folder go to the private temporary folder.
TEST_F(AudioChunkRecorderTest, StartWhileRunningChangesNothingAndStopAlwaysReturnsTheLastChunk)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.path().toUtf8());
    ManualClock clock;
    AudioChunkRecorder recorder(clock);
    Received first;
    Received second;

    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    support::awaitTask(recorder.start(3600, first.onLevel(), first.onChunk(), first.onPCM()));
    support::awaitTask(recorder.start(1, second.onLevel(), second.onChunk(), second.onPCM(), false));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_TRUE(recorder.produceChunkFiles());
    ASSERT_TRUE(support::waitUntil([&] { return first.levels.size() >= 2 && first.pcmBytes() > 0; }));

    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    EXPECT_EQ(QFileInfo(*last).absolutePath(), privateTempFolder());
    EXPECT_TRUE(QFileInfo::exists(*last));
    QCoreApplication::processEvents(); // a queued onChunk would run here
    EXPECT_TRUE(first.chunks.empty());
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);

    EXPECT_TRUE(second.levels.empty());
    EXPECT_TRUE(second.chunks.empty());
    EXPECT_EQ(second.pcmBytes(), 0);
}

TEST_F(AudioChunkRecorderTest, PcmOnlyModeWritesNoFileAndItsStopReturnsNothing)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    ManualClock clock;
    AudioChunkRecorder recorder(clock, dir.path());
    Received received;

    support::awaitTask(recorder.start(0.1, received.onLevel(), received.onChunk(), received.onPCM(), false));
    EXPECT_FALSE(recorder.produceChunkFiles());
    clock.advance(1);
    ASSERT_TRUE(support::waitUntil([&] { return received.pcmBytes() >= 9600 && !received.levels.empty(); }));
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.chunks.empty());
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
}

TEST_F(AudioChunkRecorderTest, AnUnreachableSoundServerMeansNoMicrophoneAndLeavesNothingRunning)
{
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    ManualClock clock;
    AudioChunkRecorder recorder(clock, dir.path());
    Received received;

    try {
        support::awaitTask(recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM()));
        ADD_FAILURE() << "started without a sound server";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.errorCase(), TranslatorError::Case::microphoneUnavailable);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("没有可用的麦克风输入设备。"));
    }
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
    EXPECT_THROW(support::awaitTask(AudioChunkRecorder::preflight()), TranslatorError);
}

TEST_F(AudioChunkRecorderTest, PreflightReportsTheDefaultSourcesFormat)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    EXPECT_EQ(support::awaitTask(AudioChunkRecorder::preflight()), (MicrophonePreflightResult{2, 48000}));
}

// A start that fails after reaching the server (here at the first chunk file) rolls back: no
// connection, no record stream, no timer; and the recorder can start again afterwards.
TEST_F(AudioChunkRecorderTest, AStartThatFailsPartWayLeavesNothingRunning)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const int clientsBefore = support::soundServerObjectsOfThisProcess(QStringLiteral("clients"));
    ASSERT_GE(clientsBefore, 0);
    const QString folder = dir.filePath(QStringLiteral("not-yet"));
    ManualClock clock;
    AudioChunkRecorder recorder(clock, folder);
    Received received;

    try {
        support::awaitTask(recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM()));
        ADD_FAILURE() << "started without a chunk folder";
    } catch (const PlatformError& error) {
        // The user reads the cause in Chinese; the path stays in the log's detail.
        EXPECT_TRUE(error.errorDescription().endsWith(QStringLiteral("，因为文件夹已不存在。"))) << error.what();
        EXPECT_FALSE(error.errorDescription().contains(folder));
        EXPECT_TRUE(error.systemDetail().startsWith(folder)) << error.systemDetail().toStdString();
    }
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("clients")), clientsBefore);
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    ASSERT_TRUE(QDir().mkpath(folder));
    support::awaitTask(recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 1);
    EXPECT_TRUE(support::awaitTask(recorder.stop(false)));
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("clients")), clientsBefore);
}

// A stop while the start still waits for the server ends the start quietly; a second start in
// that time does nothing.
TEST_F(AudioChunkRecorderTest, AStopDuringTheStartEndsItWithNothingRunning)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const int clientsBefore = support::soundServerObjectsOfThisProcess(QStringLiteral("clients"));
    ManualClock clock;
    AudioChunkRecorder recorder(clock, dir.path());
    Received received;

    QCoro::Task<> starting = recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM());
    support::awaitTask(recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    support::awaitTask(std::move(starting));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("clients")), clientsBefore);
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A chunk that cannot be opened at a rotation is tried again at the next buffer, so recording
// resumes as soon as the folder is back instead of at the next rotation (an hour later in a
// plain recording). The chunk closed by that rotation is still handed over.
TEST_F(AudioChunkRecorderTest, AChunkThatCannotBeOpenedIsTriedAgainAtTheNextBuffer)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString folder = dir.filePath(QStringLiteral("chunks"));
    const QString away = dir.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ManualClock clock;
    AudioChunkRecorder recorder(clock, folder);
    Received received;

    support::awaitTask(recorder.start(3600, received.onLevel(), received.onChunk(), received.onPCM()));
    ASSERT_TRUE(support::waitUntil([&] { return received.levels.size() >= 2; }));
    ASSERT_TRUE(QDir().rename(folder, away));
    clock.advance(3600);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 1; }));
    const std::size_t levelsWithoutChunk = received.levels.size();
    ASSERT_TRUE(support::waitUntil([&] { return received.levels.size() >= levelsWithoutChunk + 2; }));
    EXPECT_TRUE(chunkFiles(away).size() == 1);

    ASSERT_TRUE(QDir().rename(away, folder));
    ASSERT_TRUE(support::waitUntil([&] { return chunkFiles(folder).size() == 2; }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    EXPECT_NE(*last, received.chunks.front());
    for (const QString& chunk : {received.chunks.front(), *last}) {
        const auto audio = support::decodeAudioFile(chunk);
        ASSERT_TRUE(audio) << chunk.toStdString();
        EXPECT_GT(audio->frames(), 0u) << chunk.toStdString();
    }
}

TEST_F(AudioChunkRecorderTest, DestroyingARunningRecorderEndsTheCapture)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    ManualClock clock;
    Received received;
    {
        AudioChunkRecorder recorder(clock, dir.path());
        support::awaitTask(recorder.start(1, received.onLevel(), received.onChunk(), received.onPCM()));
        ASSERT_TRUE(support::waitUntil([&] { return !received.levels.empty(); }));
    }
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
    const std::size_t levels = received.levels.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(received.levels.size(), levels);
    clock.advance(1);
    EXPECT_TRUE(received.chunks.empty());
}

} // namespace

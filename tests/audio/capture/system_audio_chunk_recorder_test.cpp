#include "audio/capture/system_audio_chunk_recorder.h"

#include "base/support_paths.h"
#include "platform/audio_file_decoder.h"
#include "platform/platform_error.h"
#include "records/translator_error.h"
#include "support/await_task.h"
#include "support/own_tone_player.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "platform/ffmpeg_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// Tones of this file's own, far from every other test's: the computer plays the first, this
// process the second. The tones of the other tests here are not measured and kept low.
constexpr double playedFrequency = 1000;
constexpr double ownFrequency = 1300;
constexpr double systemAudioChunkRecorderToneAmplitude = 0.1;

// Everything a recorder hands over, with the thread it came on.
struct SystemAudioChunkRecorderReceived {
    std::vector<double> levels;
    std::vector<QString> chunks;
    bool mainThreadOnly = true; // levels and chunks

    std::mutex lock; // realtime PCM arrives on the capture queue's thread
    QByteArray pcm;
    bool pcmOffMainThread = true;

    static bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

    SystemAudioChunkRecorder::LevelHandler onLevel()
    {
        return [this](double level) {
            mainThreadOnly = mainThreadOnly && onMainThread();
            levels.push_back(level);
        };
    }
    SystemAudioChunkRecorder::ChunkHandler onChunk()
    {
        return [this](const QString& path) {
            mainThreadOnly = mainThreadOnly && onMainThread();
            chunks.push_back(path);
        };
    }
    SystemAudioChunkRecorder::PCMHandler onPCM()
    {
        return [this](const QByteArray& bytes) {
            std::lock_guard guard(lock);
            pcmOffMainThread = pcmOffMainThread && !onMainThread();
            pcm += bytes;
        };
    }
    qsizetype pcmBytes()
    {
        std::lock_guard guard(lock);
        return pcm.size();
    }
    [[nodiscard]] double lastLevel() const { return levels.empty() ? 0 : levels.back(); }
    // The tone's amplitude in the last 0.1 s of realtime PCM.
    double recentTone(double frequency)
    {
        std::lock_guard guard(lock);
        return pcm.size() < 4800 ? 0 : support::toneAmplitude(support::floatsOfRealtimePcm(pcm.right(4800)), 24000, frequency);
    }
};

// A decoded chunk, one vector per channel, and where its track starts.
struct Chunk {
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;
    double startSeconds = -1;

    [[nodiscard]] std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

Chunk readChunk(const QString& path)
{
    Chunk chunk;
    auto decoder = AudioFileDecoder::open(path);
    chunk.sampleRate = decoder->sampleRate();
    chunk.channels.resize(static_cast<std::size_t>(decoder->channels()));
    PlanarAudioBuffer block;
    while (decoder->read(block, 4800)) {
        for (int c = 0; c < block.channelCount(); ++c) {
            auto& channel = chunk.channels[static_cast<std::size_t>(c)];
            channel.insert(channel.end(), block.channel(c).begin(), block.channel(c).end());
        }
    }
    AVFormatContext* opened = nullptr;
    if (ffmpeg::avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) == 0) {
        if (ffmpeg::avformat_find_stream_info(opened, nullptr) >= 0 && opened->nb_streams > 0) {
            const AVStream* stream = opened->streams[0];
            chunk.startSeconds = static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
        }
        ffmpeg::avformat_close_input(&opened);
    }
    return chunk;
}

class SystemAudioChunkRecorderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    [[nodiscard]] QStringList chunkFiles(const QString& folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.m4a")}, QDir::Files, QDir::Name);
    }
};

// The main road: a tone the computer plays gives meter levels on the main thread, realtime PCM
// carrying it, and M4A chunks at 48 kHz stereo, each starting at time 0 and together holding
// every buffer captured; a tone this process plays at the same time is in none of it. The chunk
// timer runs on a manual clock, moved on once half a second more has been captured, so a machine
// that runs late makes chunks longer, never shorter. Real sound flows for about 1.5 s.
TEST_F(SystemAudioChunkRecorderTest, TheComputersSoundWithoutOursGivesLevelsPcmAndGaplessChunks)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::OwnTonePlayer own(support::speakerSink, ownFrequency, systemAudioChunkRecorderToneAmplitude);
    support::TonePlayer played(support::speakerSink, playedFrequency, systemAudioChunkRecorderToneAmplitude);
    ASSERT_TRUE(played.isPlaying());
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, dir.path());
    SystemAudioChunkRecorderReceived received;
    // Half a second more realtime PCM (24000 bytes) after the last rotation; then, with `rotate`,
    // the chunk timer's turn.
    const auto halfASecondMore = [&](bool rotate) {
        const qsizetype from = received.pcmBytes();
        const std::size_t chunks = received.chunks.size();
        if (!support::waitUntil([&] { return received.pcmBytes() >= from + 24000; })) {
            return false;
        }
        if (!rotate) {
            return true;
        }
        clock.advance(0.5);
        return support::waitUntil([&] { return received.chunks.size() == chunks + 1; });
    };

    support::awaitTask(recorder.start(0.5, 256, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_EQ(recorder.minimumChunkBytes(), 256);
    // Chunks begun once the tone is heard hold it throughout. Heard means this tone: a level
    // could come from the tones other tests play on the same sink while this one still starts.
    ASSERT_TRUE(support::waitUntil([&] { return received.recentTone(playedFrequency) > 0.08; }));
    // The realtime PCM (a byte of it for each frame captured) when the rotation that begins the
    // next chunk is asked for, and when that chunk has come: it holds no more than came between.
    const qsizetype beforeRotation = received.pcmBytes();
    clock.advance(0.5);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 1; }));
    const std::size_t firstWholeToneChunk = 1;
    ASSERT_TRUE(halfASecondMore(true));
    const qsizetype whenTheNextCame = received.pcmBytes();
    ASSERT_TRUE(halfASecondMore(false));
    const std::optional<QString> last = support::awaitTask(recorder.stop(true));
    EXPECT_FALSE(recorder.isRunning());
    ASSERT_TRUE(last);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == firstWholeToneChunk + 2; }));
    EXPECT_EQ(received.chunks.back(), *last);
    EXPECT_TRUE(received.mainThreadOnly);

    std::size_t pcmSamples = 0;
    {
        std::lock_guard guard(received.lock);
        EXPECT_TRUE(received.pcmOffMainThread);
        pcmSamples = static_cast<std::size_t>(received.pcm.size() / 2);
        const std::vector<float> samples = support::floatsOfRealtimePcm(received.pcm.right(12000)); // the last 0.25 s
        EXPECT_NEAR(support::bestToneAmplitude(samples, 24000, playedFrequency), systemAudioChunkRecorderToneAmplitude, 0.02);
        EXPECT_LT(support::toneAmplitude(samples, 24000, ownFrequency), 0.005);
    }

    const QRegularExpression name(
        QStringLiteral("^vlm-system-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"));
    std::size_t chunkFrames = 0;
    std::vector<float> wholeTone; // the chunks that hold the tone throughout, back to back
    for (std::size_t i = 0; i < received.chunks.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "chunk " << i);
        const QFileInfo info(received.chunks[i]);
        EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        const Chunk chunk = readChunk(received.chunks[i]);
        EXPECT_EQ(chunk.sampleRate, 48000);
        ASSERT_EQ(chunk.channels.size(), 2u);
        EXPECT_EQ(chunk.startSeconds, 0);
        chunkFrames += chunk.frames();
        if (i < firstWholeToneChunk) {
            continue; // the chunk before the tone: whatever came in its time
        }
        wholeTone.insert(wholeTone.end(), chunk.channels[0].begin(), chunk.channels[0].end());
        for (const auto& channel : chunk.channels) {
            EXPECT_NEAR(support::bestToneAmplitude(channel, 48000, playedFrequency), systemAudioChunkRecorderToneAmplitude, 0.02);
            EXPECT_LT(support::toneAmplitude(channel, 48000, ownFrequency), 0.005);
        }
        if (i + 1 < received.chunks.size()) {
            // Closed by the timer: the half second captured between the rotations, and what was
            // on its way then (on a loaded machine the rotation can come well after it was asked
            // for), within a buffer.
            EXPECT_GE(chunk.frames(), 24000u - 1);
            EXPECT_LE(chunk.frames(), std::size_t(whenTheNextCame - beforeRotation) + 4800u);
        }
    }
    // Back to back, those chunks play the tone without a moment of silence, across their join too.
    EXPECT_EQ(support::silentGaps(wholeTone, 48000, systemAudioChunkRecorderToneAmplitude / 10), 0) << wholeTone.size() << " frames";
    // Realtime PCM has one sample for every two frames captured, whatever lengths the buffers had
    // (a rotation cuts one short): the chunks lost none, and neither did the PCM.
    EXPECT_NEAR(static_cast<double>(chunkFrames), 2.0 * static_cast<double>(pcmSamples), 1);
    EXPECT_EQ(chunkFiles(dir.path()).size(), received.chunks.size());
}

// The recorder contract: a start while running changes nothing, callbacks included; a stop
// while idle returns nothing; a stop without emitting still returns the last chunk. Chunks
// without a named folder go to the private temporary folder.
TEST_F(SystemAudioChunkRecorderTest, StartWhileRunningChangesNothingAndStopAlwaysReturnsTheLastChunk)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.path().toUtf8());
    support::TonePlayer played(support::speakerSink, 330, systemAudioChunkRecorderToneAmplitude);
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock);
    EXPECT_EQ(recorder.minimumChunkBytes(), 4096);
    SystemAudioChunkRecorderReceived first;
    SystemAudioChunkRecorderReceived second;

    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    support::awaitTask(recorder.start(3600, 256, first.onLevel(), first.onChunk(), first.onPCM()));
    support::awaitTask(recorder.start(1, 0, second.onLevel(), second.onChunk(), second.onPCM(), false));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_TRUE(recorder.produceChunkFiles());
    EXPECT_EQ(recorder.minimumChunkBytes(), 256);
    ASSERT_TRUE(support::waitUntil([&] { return first.lastLevel() > 0.4 && first.pcmBytes() > 0; }));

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

// A chunk no larger than the minimum is deleted, reported as level 0 and not handed over: at a
// rotation and at the stop alike.
TEST_F(SystemAudioChunkRecorderTest, ChunksAtOrBelowTheMinimumAreDeletedAndReportedAsLevelZero)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer played(support::speakerSink, 370, systemAudioChunkRecorderToneAmplitude);
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, dir.path());
    SystemAudioChunkRecorderReceived received;

    support::awaitTask(recorder.start(1, 1'000'000'000, received.onLevel(), received.onChunk(), received.onPCM()));
    ASSERT_TRUE(support::waitUntil([&] { return received.lastLevel() > 0.4; }));
    ASSERT_EQ(chunkFiles(dir.path()).size(), 1);
    const QString firstChunk = dir.filePath(chunkFiles(dir.path()).front());
    const std::size_t heard = received.levels.size();
    clock.advance(1);
    ASSERT_TRUE(support::waitUntil([&] { return !QFileInfo::exists(firstChunk); }));
    ASSERT_TRUE(support::waitUntil([&] {
        return std::find(received.levels.begin() + static_cast<std::ptrdiff_t>(heard), received.levels.end(), 0.0)
               != received.levels.end();
    }));
    EXPECT_EQ(chunkFiles(dir.path()).size(), 1); // the next chunk, open
    // A level after that 0 comes from a buffer written into the next chunk: a chunk that holds no
    // sound at all would be deleted at the stop without a level.
    const auto rotationZero = std::find(received.levels.begin() + static_cast<std::ptrdiff_t>(heard), received.levels.end(), 0.0)
                              - received.levels.begin();
    ASSERT_TRUE(support::waitUntil([&] {
        return std::any_of(received.levels.begin() + rotationZero + 1, received.levels.end(), [](double level) { return level > 0; });
    }));

    const std::size_t beforeStop = received.levels.size();
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    ASSERT_TRUE(support::waitUntil([&] { return received.levels.size() > beforeStop && received.lastLevel() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.chunks.empty());
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
}

TEST_F(SystemAudioChunkRecorderTest, PcmOnlyModeWritesNoFileAndItsStopReturnsNothing)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, dir.path());
    SystemAudioChunkRecorderReceived received;

    support::awaitTask(recorder.start(0.1, 256, received.onLevel(), received.onChunk(), received.onPCM(), false));
    EXPECT_FALSE(recorder.produceChunkFiles());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    ASSERT_TRUE(support::waitUntil([&] { return received.pcmBytes() >= 9600 && !received.levels.empty(); }));
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.chunks.empty());
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
}

// No sound server: the start fails with the server's words and leaves nothing running.
TEST_F(SystemAudioChunkRecorderTest, AnUnreachableSoundServerFailsTheStartWithTheServersWords)
{
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, dir.path());
    SystemAudioChunkRecorderReceived received;

    EXPECT_THROW(support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM())),
                 PlatformError);
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
    EXPECT_THROW(support::awaitTask(SystemAudioChunkRecorder::shareableContent()), PlatformError);
}

TEST_F(SystemAudioChunkRecorderTest, TheShareableContentIsTheDefaultSinkAmongTheComputersSinks)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const SystemAudioShareableContent content = support::awaitTask(SystemAudioChunkRecorder::shareableContent());
    EXPECT_EQ(content.defaultSink.name, support::speakerSink);
    EXPECT_EQ(content.defaultSink.monitorSourceName, support::speakerSink + QStringLiteral(".monitor"));
    ASSERT_EQ(content.sinks.size(), 1u);
    EXPECT_EQ(content.sinks.front(), content.defaultSink);
    EXPECT_EQ(content.defaultSourceName, support::microphoneSink + QStringLiteral(".monitor"));
}

// A start that fails after reaching the server (here at the first chunk file) rolls back: no
// connection, no record stream, no timer; and the recorder can start again afterwards.
TEST_F(SystemAudioChunkRecorderTest, AStartThatFailsPartWayLeavesNothingRunning)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const int clientsBefore = support::soundServerObjectsOfThisProcess(QStringLiteral("clients"));
    ASSERT_GE(clientsBefore, 0);
    const QString folder = dir.filePath(QStringLiteral("not-yet"));
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, folder);
    SystemAudioChunkRecorderReceived received;

    try {
        support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM()));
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
    support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_GE(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 1);
    support::awaitTask(recorder.stop(false));
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("clients")), clientsBefore);
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
}

// A stop while the start still waits for the server ends the start quietly; a second start in
// that time does nothing.
TEST_F(SystemAudioChunkRecorderTest, AStopDuringTheStartEndsItWithNothingRunning)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const int clientsBefore = support::soundServerObjectsOfThisProcess(QStringLiteral("clients"));
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, dir.path());
    SystemAudioChunkRecorderReceived received;

    QCoro::Task<> starting = recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM());
    support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM()));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    support::awaitTask(std::move(starting));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("clients")), clientsBefore);
    EXPECT_TRUE(chunkFiles(dir.path()).isEmpty());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A chunk that cannot be opened at a rotation is tried again at the next buffer, so recording
// resumes as soon as the folder is back; the chunk closed by that rotation is still handed over.
TEST_F(SystemAudioChunkRecorderTest, AChunkThatCannotBeOpenedIsTriedAgainAtTheNextBuffer)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString folder = dir.filePath(QStringLiteral("chunks"));
    const QString away = dir.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().mkpath(folder));
    support::TonePlayer played(support::speakerSink, 410, systemAudioChunkRecorderToneAmplitude);
    ManualClock clock;
    SystemAudioChunkRecorder recorder(clock, folder);
    SystemAudioChunkRecorderReceived received;

    support::awaitTask(recorder.start(3600, 256, received.onLevel(), received.onChunk(), received.onPCM()));
    ASSERT_TRUE(support::waitUntil([&] { return received.lastLevel() > 0.4; }));
    ASSERT_TRUE(QDir().rename(folder, away));
    clock.advance(3600);
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 1; }));
    ASSERT_TRUE(QDir().rename(away, folder));
    ASSERT_TRUE(support::waitUntil([&] { return chunkFiles(folder).size() == 2; }));
    const std::size_t pcmBefore = static_cast<std::size_t>(received.pcmBytes());
    ASSERT_TRUE(support::waitUntil([&] { return static_cast<std::size_t>(received.pcmBytes()) > pcmBefore + 4800; }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    EXPECT_NE(*last, QDir(folder).filePath(QFileInfo(received.chunks.front()).fileName()));
    EXPECT_GT(readChunk(*last).frames(), 0u);
    EXPECT_GT(readChunk(QDir(folder).filePath(QFileInfo(received.chunks.front()).fileName())).frames(), 0u);
}

TEST_F(SystemAudioChunkRecorderTest, DestroyingARunningRecorderEndsTheCapture)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    ManualClock clock;
    SystemAudioChunkRecorderReceived received;
    {
        SystemAudioChunkRecorder recorder(clock, dir.path());
        support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.onPCM()));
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

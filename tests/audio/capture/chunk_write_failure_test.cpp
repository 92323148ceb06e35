// A disk that fills up while a recorder writes: each recorder stops writing at the first refused
// write, says so once with the system's reason, and hands over what the chunk holds.

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "base/clock.h"
#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

struct Failures {
    std::vector<ChunkRecorder::WriteFailure> seen;
    bool mainThreadOnly = true;

    ChunkRecorder::WriteFailureHandler handler()
    {
        return [this](const ChunkRecorder::WriteFailure& failure) {
            mainThreadOnly = mainThreadOnly && QThread::currentThread() == QCoreApplication::instance()->thread();
            seen.push_back(failure);
        };
    }
};

// A tone of this file's own on the computer's sound, so that its AAC chunk fills at its rate
// (silence encodes to next to nothing).
constexpr double chunkWriteFailureToneFrequency = 2450;

struct Case {
    const char* name;
    std::function<std::unique_ptr<ChunkRecorder>(Clock&, const QString&)> make;
    rlim_t limit;                       // bytes a chunk file may reach
    double bytesPerSecond;              // of a WAV chunk's sound, for its expected length
    std::optional<double> headerBytes;  // a WAV chunk's header: its length follows the limit exactly
};

// The disk fills up during a capture: the first refused write is reported once, on the main
// thread, with the system's error number; no chunk file is written after it; the stop hands over
// the chunk, which plays up to the failure.
TEST(ChunkWriteFailureTest, EachRecorderStopsWritingAtAFullDiskAndKeepsWhatItWrote)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer tone(support::speakerSink, chunkWriteFailureToneFrequency);
    ASSERT_TRUE(tone.isPlaying());
    const Case cases[] = {
        {"microphone", [](Clock& clock, const QString& folder) { return std::make_unique<AudioChunkRecorder>(clock, folder); },
         300'000, 48000.0 * 2 * 4, 58},
        {"computer's sound",
         [](Clock& clock, const QString& folder) { return std::make_unique<SystemAudioChunkRecorder>(clock, folder); },
         24'000, 0, std::nullopt},
        {"mixed", [](Clock& clock, const QString& folder) { return std::make_unique<MixedAudioChunkRecorder>(clock, folder); },
         80'000, 24000.0 * 2, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ManualClock clock;
        std::unique_ptr<ChunkRecorder> recorder = c.make(clock, dir.path());
        Failures failures;
        std::vector<QString> chunks;
        ChunkRecorder::Request request;
        request.chunkSeconds = 3600;
        request.onChunk = [&](const QString& chunk) { chunks.push_back(chunk); };
        request.onWriteFailure = failures.handler();
        std::optional<QString> last;
        {
            const support::FileSizeLimit limit(c.limit);
            (void)support::awaitTask(recorder->start(std::move(request)));
            ASSERT_TRUE(recorder->isRunning());
            // The mixed recorder drains on its clock; the others write as sound comes.
            ASSERT_TRUE(support::waitUntil(
                [&] {
                    clock.advance(MixedAudioChunkRecorder::drainSeconds);
                    return !failures.seen.empty();
                }));
            // Sound keeps coming for a while: nothing more is written, nothing more reported.
            const QStringList before = QDir(dir.path()).entryList(QDir::Files);
            for (int i = 0; i < 20; ++i) {
                clock.advance(MixedAudioChunkRecorder::drainSeconds);
                support::runQueuedCalls();
            }
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
            last = support::awaitTask(recorder->stop(false));
        }
        ASSERT_EQ(failures.seen.size(), 1u);
        EXPECT_TRUE(failures.mainThreadOnly);
        EXPECT_EQ(failures.seen.front().errorNumber, EFBIG);
        EXPECT_FALSE(failures.seen.front().systemMessage.isEmpty());
        ASSERT_TRUE(last);
        EXPECT_EQ(failures.seen.front().file, *last);
        EXPECT_TRUE(chunks.empty());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(*last).fileName()});

        const auto sound = support::decodeAudioFile(*last);
        ASSERT_TRUE(sound);
        if (c.headerBytes) {
            // Every whole frame up to the limit.
            EXPECT_NEAR(sound->seconds(), (double(c.limit) - *c.headerBytes) / c.bytesPerSecond, 0.01);
        } else {
            // Its whole fragments: at least one, within the limit.
            EXPECT_GE(sound->seconds(), 0.45);
            EXPECT_LE(QFileInfo(*last).size(), qint64(c.limit));
        }
    }
}

} // namespace

#include "audio/files/audio_speech_timeline.h"

#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "support/sound_files.h"
#include "support/await_task.h"
#include "support/slow_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>

using namespace aurelin;
namespace support = aurelin::testing;
using Format = PcmBufferView::SampleFormat;

namespace {

// One loud sample in a silent file; a value of 0 stands for none.
struct Click {
    std::size_t frame = 0;
    int channel = 0;
    float value = 0;
};

// The tenths a file holds speech in, and its length: clicks and thresholds in float WAV files.
TEST(AudioSpeechTimelineTest, TheTenthsWhosePeakReachesOnePercentOnAnyChannel)
{
    struct Case {
        const char* name;
        double seconds;
        int sampleRate;
        int channels;
        std::array<Click, 2> clicks; // an array: GCC 12 misreads nested vectors in this table
        std::set<int> tenths;
    };
    const std::vector<Case> cases{
        {"silence", 3.0, 48000, 1, {}, {}},
        {"a click at 1.25 s", 3.0, 48000, 1, {Click{60000, 0, 0.5f}}, {12}},
        {"a negative click", 3.0, 48000, 1, {Click{60000, 0, -0.5f}}, {12}},
        {"a short last block", 1.05, 48000, 1, {Click{50399, 0, 0.2f}}, {10}},
        {"exactly one percent", 1.0, 48000, 1, {Click{100, 0, 0.01f}}, {0}},
        {"just below one percent", 1.0, 48000, 1, {Click{100, 0, 0.0099f}}, {}},
        {"the second channel alone", 1.0, 48000, 2, {Click{4800 * 3 + 7, 1, 0.3f}, Click{4800 * 8, 1, -0.02f}}, {3, 8}},
        {"block edges", 1.0, 48000, 1, {Click{4799, 0, 0.5f}, Click{4800, 0, 0.5f}}, {0, 1}},
        {"tenths that are not quite tenths", 1.0, 11025, 1, {Click{1102 * 9, 0, 0.5f}}, {9}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".wav"));
        const auto frames = static_cast<std::size_t>(std::lround(c.seconds * c.sampleRate));
        test::Channels channels(static_cast<std::size_t>(c.channels), std::vector<float>(frames, 0.0f));
        for (const Click& click : c.clicks) {
            if (click.value != 0) {
                channels[static_cast<std::size_t>(click.channel)][click.frame] = click.value;
            }
        }
        test::writeWav(path, channels, c.sampleRate, Format::float32);

        const AudioSpeechTimeline::Result result = support::awaitTask(AudioSpeechTimeline::speechTenths(path));
        EXPECT_EQ(result.tenths, c.tenths);
        EXPECT_DOUBLE_EQ(result.seconds, c.seconds);
    }
}

// 16-bit files count a sample of 328 (0.01001 of full scale) and not one of 327; an empty file
// is no error.
TEST(AudioSpeechTimelineTest, SixteenBitSamplesAndEmptyFiles)
{
    QTemporaryDir dir;
    const QString loud = dir.filePath(QStringLiteral("loud.wav"));
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    std::vector<float> samples(24000, 0.0f);
    samples[100] = 327.0f / 32767.0f;
    samples[2400 * 5 + 1] = 328.0f / 32767.0f;
    samples[2400 * 7] = -1.0f;
    test::writeWav(loud, {samples}, 24000, Format::int16);
    test::writeWav(empty, {std::vector<float>{}}, 24000, Format::int16);

    EXPECT_EQ(support::awaitTask(AudioSpeechTimeline::speechTenths(loud)), (AudioSpeechTimeline::Result{{5, 7}, 1.0}));
    EXPECT_EQ(support::awaitTask(AudioSpeechTimeline::speechTenths(empty)), (AudioSpeechTimeline::Result{{}, 0.0}));
}

// The decode runs off the main thread, whose loop stays free; failures reach the caller as the
// platform's error.
TEST(AudioSpeechTimelineTest, ReadsOffTheMainThreadAndThrowsForAFileItCannotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    test::writeWav(path, {test::sine(300, 0.5, 48000, 20)}, 48000, Format::float32);
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    const AudioSpeechTimeline::Result result = support::awaitTask(AudioSpeechTimeline::speechTenths(path));
    ticker.stop();
    EXPECT_EQ(result.tenths.size(), 200u);
    EXPECT_GT(turns, 0);

    const QString garbage = dir.filePath(QStringLiteral("garbage.wav"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'x'));
    file.close();
    for (const QString& unreadable : {dir.filePath(QStringLiteral("missing.wav")), garbage}) {
        SCOPED_TRACE(unreadable.toStdString());
        EXPECT_THROW(support::awaitTask(AudioSpeechTimeline::speechTenths(unreadable)), PlatformError);
    }
}

// A read no longer wanted stops at its next block instead of decoding the rest of the file: an
// hour of MP3 cancelled at once ends in CancelledError, not in a timeline.
TEST(AudioSpeechTimelineTest, ACancelledReadStopsWithoutATimeline)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.mp3"));
    ASSERT_TRUE(support::writeHeaderlessMp3(path, 3600));
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "cancelled before the read" : "cancelled while it reads");
        const CancelToken token;
        if (before) {
            token.cancel();
        }
        QCoro::Task<AudioSpeechTimeline::Result> reading = AudioSpeechTimeline::speechTenths(path, token);
        token.cancel();
        EXPECT_THROW(support::awaitTask(std::move(reading)), CancelledError);
    }
}

} // namespace

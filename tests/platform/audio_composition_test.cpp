/*
 * Checks how sounds placed on tracks are mixed, by writing small files into a temporary folder,
 * inserting them in a composition and draining an AudioCompositionReader built from it. Places and
 * lengths are in ticks of 1/600 s and the output is 48 kHz stereo, so a tick is 80 frames. Each
 * test completes its composition before it builds the reader, then reads blocks until read()
 * returns false. Loudness is judged over 10 ms windows, exact placement by single samples. The
 * last test also follows open decoders and heap bytes through an hour of output.
 */
#include "platform/audio_composition.h"

#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "support/sound_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime; GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace aurelin;

namespace {

constexpr int audioCompositionRate = 48000;
// In frames: 480 / 48000 s. This is also six ticks of 80 frames, so a place given in whole
// hundredths of a second falls on a window's edge.
constexpr std::int64_t window = 480; // 10 ms

struct Mix {
    std::vector<float> left;
    std::vector<float> right;
};

// Drains the reader, so it serves one call per reader. The same block is reused for each read and
// its samples are copied out before the next one overwrites them.
Mix readAll(AudioCompositionReader& reader, std::size_t blockFrames = 4800)
{
    Mix mix;
    PlanarAudioBuffer block;
    while (reader.read(block, blockFrames)) {
        mix.left.insert(mix.left.end(), block.channel(0).begin(), block.channel(0).end());
        mix.right.insert(mix.right.end(), block.channel(1).begin(), block.channel(1).end());
    }
    return mix;
}

// The caller keeps from + count within the samples and count above zero, as neither is checked
// here. A sine of amplitude 0.5 gives about 0.35 over whole periods.
double rms(const std::vector<float>& samples, std::int64_t from, std::int64_t count)
{
    double sum = 0;
    for (std::int64_t i = from; i < from + count; ++i) {
        sum += static_cast<double>(samples[static_cast<std::size_t>(i)]) * samples[static_cast<std::size_t>(i)];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// Whether every whole 10 ms window inside [from, to) seconds is loud, or every one is silent.
::testing::AssertionResult windowsAre(const std::vector<float>& samples, double from, double to, bool loud)
{
    // Rounding the start up and the end down drops windows that straddle a boundary, which would
    // be part loud and part silent. From 0.5 to 0.7 s this gives windows 50 to 69.
    const auto first = static_cast<std::int64_t>(std::ceil(from * audioCompositionRate / window));
    const auto last = static_cast<std::int64_t>(std::floor(to * audioCompositionRate / window));
    for (std::int64_t w = first; w < last; ++w) {
        const double level = rms(samples, w * window, window);
        // The two limits lie far apart on purpose: a level between 1e-4 and 0.1 counts as neither
        // loud nor silent and fails both ways.
        if (loud ? level < 0.1 : level > 1e-4) {
            return ::testing::AssertionFailure() << "window at " << static_cast<double>(w * window) / audioCompositionRate << " s has RMS " << level;
        }
    }
    return ::testing::AssertionSuccess();
}

// Decodes to the rate and channel count of the mix, so that its samples can be compared with the
// mix one for one.
std::vector<float> decodeLeft(const QString& path)
{
    auto decoder = AudioFileDecoder::open(path, {audioCompositionRate, 2});
    std::vector<float> samples;
    PlanarAudioBuffer block;
    while (decoder->read(block, 4800)) {
        samples.insert(samples.end(), block.channel(0).begin(), block.channel(0).end());
    }
    return samples;
}

#if !defined(__SANITIZE_ADDRESS__)
std::size_t peakResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the highest resident size since the process started, so whatever ran earlier in
        // the same process counts too. The label is six characters long; stoul skips the blanks
        // after it and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}
#endif

// Bytes the process holds on its heap: allocated and not yet freed. Unlike the resident size it
// leaves out what an instrumented build keeps for itself (freed memory AddressSanitizer holds back,
// its shadow of every byte), so a bound on it means the same in every build.
std::size_t heldHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // mallinfo2 counts in size_t, where the older mallinfo counts in int and wraps on large heaps.
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped on their own and appear only in hblkhd, so the arenas' uordblks
    // alone would miss big audio buffers.
    return info.uordblks + info.hblkhd;
#endif
}

class AudioCompositionTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST(MediaTicksTest, RoundsSecondsToTheNearestTick)
{
    // 0.0008 s is 0.48 tick and goes down to 0, 0.0009 s is 0.54 tick and goes up to 1. Truncating
    // would give 0 for both.
    const struct {
        double seconds;
        std::int64_t ticks;
    } cases[] = {{0, 0}, {1, 600}, {0.72, 432}, {0.48, 288}, {0.0008, 0}, {0.0009, 1}, {-0.5, -300}, {3600, 2'160'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(mediaTicks(c.seconds), c.ticks) << c.seconds;
    }
    EXPECT_EQ(AudioCompositionReader::framesPerTick, 80);
}

TEST(AudioCompositionValueTest, VolumeAndDurationFollowTheirSteps)
{
    AudioComposition composition;
    EXPECT_EQ(composition.duration(), 0);
    const std::size_t first = composition.addTrack();
    const std::size_t second = composition.addTrack();
    // The numbers are source start, length and place, in ticks. This one ends at 300 + 600 = 900,
    // the next at 1200 + 240 = 1440, which is the later end and so the duration.
    composition.track(first).insert({QStringLiteral("a.wav"), 0, 600, 300});
    composition.track(second).insert({QStringLiteral("b.wav"), 120, 240, 1200});
    composition.track(second).insert({QStringLiteral("c.wav"), 0, 0, 9000}); // empty: no end
    EXPECT_EQ(composition.duration(), 1440);

    AudioComposition::Track& track = composition.track(first);
    EXPECT_EQ(track.volumeAt(0), 1.0);
    track.setVolume(500, 0.0);
    track.setVolume(100, 0.5); // added later, earlier in time
    track.setVolume(500, 0.25);
    // A step holds from its own tick until the next one, and before the first step the volume is
    // 1. Tick 99 is still at 1, tick 100 already at 0.5, and at 500 the second value set there has
    // replaced the first.
    const struct {
        std::int64_t at;
        double volume;
    } cases[] = {{99, 1.0}, {100, 0.5}, {499, 0.5}, {500, 0.25}, {100000, 0.25}};
    for (const auto& c : cases) {
        EXPECT_EQ(track.volumeAt(c.at), c.volume) << c.at;
    }
}

TEST_F(AudioCompositionTest, MixesTracksAtTheirPlacesAndVolumesToTheFrame)
{
    const QString first = file(QStringLiteral("first.wav"));
    const QString second = file(QStringLiteral("second.wav"));
    // Float samples keep the file free of integer rounding. The file has one channel, which the
    // mix must carry equally on left and right.
    test::writeWav(first, {test::sine(440, 0.5, audioCompositionRate, 1.0)}, audioCompositionRate, PcmBufferView::SampleFormat::float32);
    test::writeWav(second, {test::sine(660, 0.5, audioCompositionRate, 1.0)}, audioCompositionRate, PcmBufferView::SampleFormat::float32);

    AudioComposition composition;
    const std::size_t a = composition.addTrack();
    const std::size_t b = composition.addTrack();
    composition.track(a).insert({first, 0, mediaTicks(1.0), mediaTicks(0.5)});
    composition.track(a).setVolume(mediaTicks(0.7), 0.0);
    composition.track(a).setVolume(mediaTicks(0.9), 1.0);
    composition.track(b).insert({second, 0, mediaTicks(1.0), mediaTicks(2.0)});
    EXPECT_EQ(composition.duration(), mediaTicks(3.0));

    // Blocks of an odd length, so no placement falls on a block's edge by chance.
    AudioCompositionReader reader(composition);
    EXPECT_EQ(reader.totalFrames(), 3 * audioCompositionRate);
    // With blocks of 1234 frames, the first tone's start at frame 24000 is 554 frames into the
    // twentieth block, so the reader has to begin a sound in the middle of a block.
    const Mix mix = readAll(reader, 1234);
    ASSERT_EQ(mix.left.size(), static_cast<std::size_t>(3 * audioCompositionRate));
    EXPECT_EQ(mix.left, mix.right);

    // The first tone lasts from 0.5 to 1.5 s and is muted from 0.7 to 0.9 s; nothing is placed
    // between 1.5 and 2.0 s, and the second tone fills the last second.
    const struct {
        double from;
        double to;
        bool loud;
    } spans[] = {{0, 0.5, false}, {0.5, 0.7, true}, {0.7, 0.9, false}, {0.9, 1.5, true},
                 {1.5, 2.0, false}, {2.0, 3.0, true}};
    for (const auto& span : spans) {
        EXPECT_TRUE(windowsAre(mix.left, span.from, span.to, span.loud)) << span.from << " to " << span.to;
    }

    const std::vector<float> tone = decodeLeft(first);
    // These 9600 frames are the 0.2 s before the mute. Equality is exact, so neither full volume
    // nor the other, still silent track may alter a sample.
    for (std::size_t i = 0; i < 9600; ++i) {
        ASSERT_EQ(mix.left[24000 + i], tone[i]) << "frame " << 24000 + i;
    }
    EXPECT_EQ(mix.left[23999], 0.0f);
    // After the silenced span the tone goes on where it was, not where it stopped.
    for (std::size_t i = 0; i < 4800; ++i) {
        // Frame 43200 is 0.9 s, and 43200 - 24000 = 19200 frames into the file: the muted part of
        // the source is passed over in step with the mix.
        ASSERT_EQ(mix.left[43200 + i], tone[19200 + i]) << "frame " << 43200 + i;
    }
}

TEST_F(AudioCompositionTest, StartsAnInsertionAtItsSourceStart)
{
    const QString path = file(QStringLiteral("late.wav"));
    // A sine of amplitude 0 is a quarter second of silence ahead of the tone. If the source start
    // were ignored, that silence would be heard at 1.0 s and the loud windows would fail.
    std::vector<float> samples = test::sine(0, 0, audioCompositionRate, 0.25);
    const std::vector<float> tone = test::sine(500, 0.5, audioCompositionRate, 0.75);
    samples.insert(samples.end(), tone.begin(), tone.end());
    test::writeWav(path, {samples}, audioCompositionRate, PcmBufferView::SampleFormat::float32);

    AudioComposition composition;
    composition.track(composition.addTrack()).insert({path, mediaTicks(0.25), mediaTicks(0.5), mediaTicks(1.0)});
    AudioCompositionReader reader(composition);
    const Mix mix = readAll(reader);
    ASSERT_EQ(mix.left.size(), static_cast<std::size_t>(1.5 * audioCompositionRate));
    EXPECT_TRUE(windowsAre(mix.left, 0, 1.0, false));
    EXPECT_TRUE(windowsAre(mix.left, 1.0, 1.5, true));
    EXPECT_EQ(mix.left[48000], 0.0f); // the sine's first sample
    // Together with the line above this fixes the start to one frame: a frame too early would put
    // a nonzero sample at 48000, a frame too late would put the sine's zero at 48001.
    EXPECT_NE(mix.left[48001], 0.0f);
}

TEST_F(AudioCompositionTest, AFileShorterThanItsInsertionLeavesSilence)
{
    const QString path = file(QStringLiteral("short.wav"));
    test::writeWav(path, {test::sine(500, 0.5, audioCompositionRate, 0.5)}, audioCompositionRate);
    AudioComposition composition;
    // The insertion asks for 2 s of a file that lasts 0.5 s. The length of the mix follows the
    // insertion, and the end of the file is no error.
    composition.track(composition.addTrack()).insert({path, 0, mediaTicks(2.0), 0});
    AudioCompositionReader reader(composition);
    const Mix mix = readAll(reader);
    ASSERT_EQ(mix.left.size(), static_cast<std::size_t>(2 * audioCompositionRate));
    EXPECT_TRUE(windowsAre(mix.left, 0, 0.5, true));
    EXPECT_TRUE(windowsAre(mix.left, 0.5, 2.0, false));
}

TEST_F(AudioCompositionTest, OfTwoStepsAtOneTickTheLaterWins)
{
    const QString path = file(QStringLiteral("tone.wav"));
    test::writeWav(path, {test::sine(500, 0.5, audioCompositionRate, 1.0)}, audioCompositionRate);
    // Both orders are tried, so a rule that took the louder or the quieter of the two steps would
    // fail one of them.
    const struct {
        double firstVolume;
        double secondVolume;
        bool loud;
    } cases[] = {{0.0, 1.0, true}, {1.0, 0.0, false}};
    for (const auto& c : cases) {
        AudioComposition composition;
        const std::size_t track = composition.addTrack();
        composition.track(track).insert({path, 0, mediaTicks(1.0), 0});
        composition.track(track).setVolume(mediaTicks(0.5), c.firstVolume);
        composition.track(track).setVolume(mediaTicks(0.5), c.secondVolume);
        AudioCompositionReader reader(composition);
        const Mix mix = readAll(reader);
        EXPECT_TRUE(windowsAre(mix.left, 0, 0.5, true));
        EXPECT_TRUE(windowsAre(mix.left, 0.5, 1.0, c.loud)) << c.firstVolume << " then " << c.secondVolume;
    }
}

TEST_F(AudioCompositionTest, FailuresOfFilesAndCancellationReachTheCaller)
{
    const QString text = file(QStringLiteral("words.txt"));
    {
        QFile out(text);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("nothing but words here, no sound at all\n");
    }
    const QString tone = file(QStringLiteral("tone.wav"));
    test::writeWav(tone, {test::sine(500, 0.5, audioCompositionRate, 1.0)}, audioCompositionRate);

    // The reader is built and drained in one call, so the expectations hold whether the error
    // comes from the constructor or from a read.
    const auto readComposition = [](const QString& path, std::int64_t position, CancelToken token) {
        AudioComposition composition;
        composition.track(composition.addTrack()).insert({path, 0, mediaTicks(1.0), position});
        AudioCompositionReader reader(composition, token);
        readAll(reader);
    };
    EXPECT_THROW(readComposition(file(QStringLiteral("absent.wav")), 0, {}), PlatformError);
    EXPECT_THROW(readComposition(text, 0, {}), PlatformError);
    // The file is opened only when its place is reached.
    AudioComposition later;
    later.track(later.addTrack()).insert({file(QStringLiteral("absent.wav")), 0, mediaTicks(1.0), mediaTicks(1.0)});
    AudioCompositionReader laterReader(later);
    PlanarAudioBuffer block;
    // This reads frames 0 to 23999, short of the insertion at frame 48000. The second read would
    // cover 24000 to 71999 and so has to open the absent file.
    EXPECT_TRUE(laterReader.read(block, audioCompositionRate / 2));
    EXPECT_EQ(laterReader.openDecoders(), 0);
    EXPECT_THROW(laterReader.read(block, audioCompositionRate), PlatformError);

    CancelToken cancelled;
    // Cancelled before the reader exists, and on a readable file, so that CancelledError is the
    // only failure to expect.
    cancelled.cancel();
    EXPECT_THROW(readComposition(tone, 0, cancelled), CancelledError);
}

// An hour is read through to show that files come and go with their insertions: a second or
// two of mixing, and memory that does not grow with the length.
TEST_F(AudioCompositionTest, AnHourWithTwentyInsertionsKeepsFewFilesOpenAndLittleInMemory)
{
    const QString path = file(QStringLiteral("tone.wav"));
    test::writeWav(path, {test::sine(500, 0.5, audioCompositionRate, 30.0)}, audioCompositionRate);
    AudioComposition composition;
    std::vector<std::pair<int, int>> spans; // whole seconds
    for (int i = 0; i < 20; ++i) {
        // Pairs start every 360 s, the second of a pair 20 s after the first, so they overlap for
        // 10 s: 0 and 20, 360 and 380, and so on. The last insertion goes to 3570 instead, to end
        // exactly at the hour.
        const int position = i == 19 ? 3570 : (i / 2) * 360 + (i % 2) * 20;
        const std::size_t track = composition.addTrack();
        composition.track(track).insert({path, 0, mediaTicks(30), mediaTicks(position)});
        spans.emplace_back(position, position + 30);
    }
    ASSERT_EQ(composition.duration(), mediaTicks(3600));

    const std::size_t heldBefore = heldHeapBytes();
    // Starting from the level before the reader exists keeps the unsigned difference below from
    // going under zero.
    std::size_t mostHeld = heldBefore;
    AudioCompositionReader reader(composition);
    PlanarAudioBuffer block;
    int second = 0;
    // Each block is one second, so the block count is also the time in seconds that the spans are
    // compared with.
    while (reader.read(block, audioCompositionRate)) {
        mostHeld = std::max(mostHeld, heldHeapBytes());
        ASSERT_EQ(block.frames(), static_cast<std::size_t>(audioCompositionRate));
        bool sounding = false;
        for (const auto& [from, to] : spans) {
            sounding = sounding || (second >= from && second < to);
        }
        // Where two insertions overlap, their 20 s offset is 10000 whole periods of 500 Hz. The
        // tones add in phase and cannot cancel to a false silence.
        const double level = rms(block.channel(0), 0, audioCompositionRate);
        ASSERT_EQ(level > 0.1, sounding) << "second " << second << " RMS " << level;
        ++second;
    }
    EXPECT_EQ(second, 3600);
    // Two is the number of insertions that overlap within a pair. A reader that kept finished
    // files open would climb towards twenty.
    EXPECT_EQ(reader.mostOpenDecoders(), 2);
    EXPECT_EQ(reader.openDecoders(), 0);
    // An hour of decoded stereo would be over a gigabyte; the reader holds a few blocks at a time.
    EXPECT_LT(mostHeld - heldBefore, std::size_t(16) << 20) << "held at most " << (mostHeld - heldBefore) << " bytes more";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakResidentKilobytes(), 100u * 1024u);
#endif
}

} // namespace

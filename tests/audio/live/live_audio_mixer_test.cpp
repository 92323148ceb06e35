#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/realtime_pcm.h"
#include "base/text.h"

#include "support/pcm_buffers.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

using namespace aurelin;
using test::realtimePcm;
using test::samplesOf;

namespace {

// The two channels of a stereo block.
std::pair<std::vector<qint16>, std::vector<qint16>> channelsOf(const LiveAudioMixer::Output& block)
{
    const std::vector<qint16> frames = samplesOf(block.stereo);
    std::pair<std::vector<qint16>, std::vector<qint16>> sides;
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
        sides.first.push_back(frames[i]);
        sides.second.push_back(frames[i + 1]);
    }
    return sides;
}

// Both sides bring their first half second of silence in fragments of 20 ms, captured together,
// as a session begins: their places are settled and drained, and what follows is drained as it
// comes.
void begin(LiveAudioMixer& mixer, ManualClock& clock)
{
    constexpr qsizetype fragment = 480;
    static_assert(LiveAudioMixer::settleSamples % fragment == 0);
    for (qsizetype at = 0; at < LiveAudioMixer::settleSamples; at += fragment) {
        clock.advance(double(fragment) / realtime_pcm::sampleRate);
        mixer.appendSystem(realtimePcm(0, fragment), 0);
        mixer.appendMicrophone(realtimePcm(0, fragment), 0);
    }
    const auto block = mixer.drain(false);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(samplesOf(block->mono), std::vector<qint16>(LiveAudioMixer::settleSamples, 0));
    EXPECT_EQ(samplesOf(block->live), std::vector<qint16>(LiveAudioMixer::settleSamples, 0));
}

TEST(LiveAudioMixerTest, BothSidesExpectedDrainTheirCommonLength)
{
    ManualClock clock;
    LiveAudioMixer mixer(clock);
    begin(mixer, clock);
    mixer.appendSystem(realtimePcm(100, 400), 0);
    mixer.appendMicrophone(realtimePcm(-30, 400), 0);
    mixer.appendSystem(realtimePcm(100, 600), 0);

    const auto block = mixer.drain(false);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(samplesOf(block->mono), std::vector<qint16>(400, 70));
    EXPECT_EQ(samplesOf(block->live), std::vector<qint16>(400, 70));
    EXPECT_EQ(channelsOf(*block), std::make_pair(std::vector<qint16>(400, 100), std::vector<qint16>(400, -30)));

    // 600 system samples are left: too few to stop waiting for the microphone.
    EXPECT_FALSE(mixer.drain(false).has_value());
    const auto rest = mixer.drain(true);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(samplesOf(rest->mono), std::vector<qint16>(600, 100));
    EXPECT_EQ(samplesOf(rest->live), std::vector<qint16>(600, 100));
    EXPECT_FALSE(mixer.drain(true).has_value());
}

// The live stream waits a second (and a drain) for a side that stalls, then goes on without it
// and waits for it no more until it delivers again; the recording waits 2 s, then pads it there; the
// late samples that come after are kept wherever the recording has not passed their time, and
// those of time the live stream has sent are dropped there; both counts are kept.
TEST(LiveAudioMixerTest, TheLiveStreamWaitsASecondForALateSideAndTheRecordingLonger)
{
    ManualClock clock;
    LiveAudioMixer mixer(clock);
    begin(mixer, clock);
    constexpr qsizetype wait = LiveAudioMixer::liveStallSamples + LiveAudioMixer::drainSamples;

    // The microphone stalls: wait - 1 samples of the computer's wait, the next is sent alone.
    mixer.appendSystem(realtimePcm(5, wait - 1), 0);
    EXPECT_FALSE(mixer.drain(false).has_value());
    mixer.appendSystem(realtimePcm({6}), 0);
    const auto padded = mixer.drain(false);
    ASSERT_TRUE(padded.has_value());
    EXPECT_TRUE(padded->mono.isEmpty());
    EXPECT_EQ(samplesOf(padded->live).size(), std::size_t(wait));
    EXPECT_EQ(samplesOf(padded->live).back(), 6);

    // Its stalled sound comes at once: the recording takes it in its place, the live stream has
    // sent its time already and takes only what is new.
    mixer.appendMicrophone(realtimePcm(9, wait + 100), 0);
    mixer.appendSystem(realtimePcm(5, 100), 0);
    const auto caughtUp = mixer.drain(false);
    ASSERT_TRUE(caughtUp.has_value());
    EXPECT_EQ(channelsOf(*caughtUp).second, std::vector<qint16>(wait + 100, 9));
    EXPECT_EQ(samplesOf(caughtUp->mono).size(), std::size_t(wait + 100));
    EXPECT_EQ(samplesOf(caughtUp->live), std::vector<qint16>(100, 14));
    EXPECT_EQ(mixer.droppedLiveSamples(), (LiveAudioMixer::Dropped{0, wait}));

    // A microphone that stops: the recording pads it once the computer is 2 s ahead; the live
    // stream pads it after its wait and then takes the computer's sound as it comes.
    mixer.appendSystem(realtimePcm(5, LiveAudioMixer::recordingWaitSamples), 0);
    const auto waited = mixer.drain(false);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->mono.isEmpty());
    EXPECT_EQ(samplesOf(waited->live), std::vector<qint16>(LiveAudioMixer::recordingWaitSamples, 5));
    mixer.appendSystem(realtimePcm(5, 50), 0);
    const auto gone = mixer.drain(false);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(channelsOf(*gone), std::make_pair(std::vector<qint16>(50, 5), std::vector<qint16>(50, 0)));
    EXPECT_EQ(samplesOf(gone->live), std::vector<qint16>(50, 5));
    // Of what it brings now, the recording has passed the time of all but the last 10 samples:
    // those lie in their place, and the flush ends the rest with silence. The 50 left out are
    // counted, and all 60 for the live stream.
    mixer.appendMicrophone(realtimePcm(9, 60), 0);
    EXPECT_EQ(mixer.droppedSamples(), (LiveAudioMixer::Dropped{0, 50}));
    EXPECT_EQ(mixer.droppedLiveSamples(), (LiveAudioMixer::Dropped{0, wait + 60}));
    const auto flushed = mixer.drain(true);
    ASSERT_TRUE(flushed.has_value());
    std::vector<qint16> microphone(samplesOf(flushed->mono).size(), 0);
    std::fill_n(microphone.begin(), 10, qint16(9));
    EXPECT_EQ(channelsOf(*flushed).second, microphone);
}

// The warnings the debug log receives while it lives, from this thread.
class Warnings {
public:
    Warnings() { previous_ = qInstallMessageHandler(&Warnings::receive); }
    ~Warnings()
    {
        qInstallMessageHandler(previous_);
        received().clear();
    }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    [[nodiscard]] static QStringList& received()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void receive(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg) {
            received() << message;
        }
    }
    QtMessageHandler previous_ = nullptr;
};

// A delay that cannot be true (negative, not a number, longer than the 10 s a side holds) is left
// out: the fragment lies where it came, beside the other side's sound of that moment. The first
// one is said in the debug log, once.
TEST(LiveAudioMixerTest, ADelayThatCannotBeTrueIsLeftOutAndSaidOnce)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const double delay : {std::nan(""), -0.5, -infinity, 10.5, infinity, 1e300}) {
        SCOPED_TRACE(delay);
        const Warnings warnings;
        ManualClock clock;
        LiveAudioMixer mixer(clock);
        clock.advance(0.02);
        mixer.appendSystem(realtimePcm(1, 480), delay);
        mixer.appendMicrophone(realtimePcm(2, 480), 0);
        clock.advance(0.02);
        mixer.appendSystem(realtimePcm(1, 480), 0);
        mixer.appendMicrophone(realtimePcm(2, 480), delay);
        const auto block = mixer.drain(true);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(samplesOf(block->mono), std::vector<qint16>(960, 3));
        EXPECT_EQ(mixer.droppedSamples(), LiveAudioMixer::Dropped{});
        const QStringList said = Warnings::received().filter(QStringLiteral("mixed_capture_delay_not_believed"));
        ASSERT_EQ(said.size(), 1) << Warnings::received().join(u'\n').toStdString();
        EXPECT_TRUE(said.front().contains(QStringLiteral("system capture")));
        const QString value = QStringLiteral(" ") + text::formatDouble(delay) + QStringLiteral(" s ");
        EXPECT_TRUE(said.front().contains(value)) << said.front().toStdString();
    }
}

TEST(LiveAudioMixerTest, ASideThatIsNotExpectedIsDiscarded)
{
    struct Case {
        bool system;
        bool microphone;
        std::vector<qint16> mono;
    };
    const Case cases[] = {
        {true, false, std::vector<qint16>(50, 7)},
        {false, true, std::vector<qint16>(20, -3)},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        LiveAudioMixer mixer(clock);
        mixer.setExpected(c.system, c.microphone);
        for (int round = 0; round < 2; ++round) {
            mixer.appendSystem(realtimePcm(7, 50), 0);
            mixer.appendMicrophone(realtimePcm(-3, 20), 0);
            const auto block = mixer.drain(false);
            EXPECT_EQ(block ? samplesOf(block->mono) : std::vector<qint16>{}, c.mono);
        }
        EXPECT_FALSE(mixer.drain(true).has_value());
    }
}

TEST(LiveAudioMixerTest, SumsSaturateWithoutScaling)
{
    struct Case {
        std::vector<qint16> system;
        std::vector<qint16> microphone;
        std::vector<qint16> mixed;
    };
    const Case cases[] = {
        {{30000}, {10000}, {32767}},
        {{-30000}, {-10000}, {-32768}},
        {{100, -32768, 32767}, {-50, 32767, 1}, {50, -1, 32767}},
        {{1, 2, 3}, {}, {1, 2, 3}},
        {{}, {4}, {4}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiveAudioMixer::mix(c.system, c.microphone), c.mixed);
    }
}

// A side queues at most 10 s: beyond that its oldest samples are dropped, and the recording
// keeps their time as silence.
TEST(LiveAudioMixerTest, EachSideKeepsItsNewestTenSeconds)
{
    ManualClock clock;
    LiveAudioMixer mixer(clock);
    std::vector<qint16> samples(240'001);
    std::iota(samples.begin(), samples.end(), qint16(1)); // wraps; only the order matters
    mixer.appendSystem(realtimePcm(samples), 0);
    mixer.appendSystem(QByteArray(1, '\x01'), 0); // no whole sample: ignored
    const auto block = mixer.drain(true);
    ASSERT_TRUE(block.has_value());
    const std::vector<qint16> kept = samplesOf(block->mono);
    ASSERT_EQ(kept.size(), 240'001u);
    EXPECT_EQ(kept.front(), 0);
    EXPECT_EQ(kept[1], samples[1]);
    EXPECT_EQ(kept.back(), samples.back());
    EXPECT_EQ(mixer.droppedSamples(), (LiveAudioMixer::Dropped{1, 0}));
}

TEST(LiveAudioMixerTest, LevelOfRealtimePcm)
{
    struct Case {
        QByteArray pcm;
        double level;
    };
    const Case cases[] = {
        {QByteArray(), 0.0},
        {QByteArray(1, '\x7f'), 0.0},
        {realtimePcm(0, 480), 0.0},
        {realtimePcm(1000, 480), 8000.0 / 32767.0},
        {realtimePcm({1000, -1000}), 8000.0 / 32767.0},
        {realtimePcm(4096, 480), 1.0},
        {realtimePcm(-32768, 480), 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(LiveAudioMixer::level(c.pcm), c.level, 1e-9) << c.pcm.size();
    }
}

// Two capture threads append while a third drains, as in a live session: nothing is lost or
// doubled. Each side brings less than the recording's 2 s wait, however far one thread runs ahead.
TEST(LiveAudioMixerTest, ConcurrentAppendsAndDrainsKeepEverySample)
{
    ManualClock clock;
    LiveAudioMixer mixer(clock);
    constexpr int buffers = 200;
    constexpr int perBuffer = 200;
    static_assert(buffers * perBuffer < LiveAudioMixer::recordingWaitSamples);
    std::atomic<int> running{2};
    // All of both sides' sound was captured before the clock's now: each buffer has the rest of
    // its side queued behind it.
    const auto feed = [&](bool system, qint16 value) {
        for (int i = 0; i < buffers; ++i) {
            const double delay = double((buffers - 1 - i) * perBuffer) / realtime_pcm::sampleRate;
            system ? mixer.appendSystem(realtimePcm(value, perBuffer), delay)
                   : mixer.appendMicrophone(realtimePcm(value, perBuffer), delay);
        }
        --running;
    };
    std::thread systemThread(feed, true, qint16(1));
    std::thread microphoneThread(feed, false, qint16(2));

    std::size_t systemSamples = 0;
    std::size_t microphoneSamples = 0;
    const auto count = [&](const std::optional<LiveAudioMixer::Output>& block) {
        if (block) {
            const auto [system, microphone] = channelsOf(*block);
            systemSamples += static_cast<std::size_t>(std::count(system.begin(), system.end(), 1));
            microphoneSamples += static_cast<std::size_t>(std::count(microphone.begin(), microphone.end(), 2));
        }
    };
    while (running > 0) {
        count(mixer.drain(false));
    }
    systemThread.join();
    microphoneThread.join();
    count(mixer.drain(true));
    EXPECT_EQ(systemSamples, std::size_t(buffers * perBuffer));
    EXPECT_EQ(microphoneSamples, std::size_t(buffers * perBuffer));
}

} // namespace

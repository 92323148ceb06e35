#include "audio/capture/mixed_audio_chunk_recorder.h"

#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/realtime_pcm.h"
#include "base/support_paths.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_handles.h"
#include "records/translator_error.h"
#include "support/await_task.h"
#include "support/held_sound_connections.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

using namespace aurelin;
namespace support = aurelin::testing;
using Report = MixedAudioChunkRecorder::StartReport;

namespace {

// Tones of this file's own: the computer plays the first, the room the second; the second test
// on the shared sinks has tones of its own as well. Each lies well away from the sound other
// tests play there at the same time (see TonePlayer): a speech clip at 880 Hz read as a leak of
// up to 0.07 at 870 Hz.
constexpr double systemFrequency = 1150;
constexpr double microphoneFrequency = 1450;
constexpr double otherSystemFrequency = 1250;
constexpr double otherMicrophoneFrequency = 1550;
constexpr double lateSystemFrequency = 1350;
constexpr double lateMicrophoneFrequency = 1650;
constexpr double slowSystemFrequency = 2050;
constexpr double slowMicrophoneFrequency = 2750;
constexpr double amplitude = 0.1;
constexpr int rate = realtime_pcm::sampleRate;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Realtime PCM as it arrives on a capture or worker thread.
struct PcmStream {
    std::mutex lock;
    QByteArray bytes;
    bool offMainThread = true;

    MixedAudioChunkRecorder::PCMHandler handler()
    {
        return [this](const QByteArray& pcm) {
            std::lock_guard guard(lock);
            offMainThread = offMainThread && !onMainThread();
            bytes += pcm;
        };
    }
    QByteArray all()
    {
        std::lock_guard guard(lock);
        return bytes;
    }
    // The tone's amplitude in the best 0.1 s block of the last half second.
    double recentTone(double frequency)
    {
        const QByteArray recent = all().right(rate);
        return recent.size() < rate ? 0 : support::bestToneAmplitude(support::floatsOfRealtimePcm(recent), rate, frequency);
    }
};

// Everything a recorder hands over.
struct MixedAudioChunkRecorderReceived {
    std::vector<double> levels;
    std::vector<QString> chunks;
    bool mainThreadOnly = true;
    PcmStream mix;
    PcmStream system;
    PcmStream microphone;

    MixedAudioChunkRecorder::LevelHandler onLevel()
    {
        return [this](double level) {
            mainThreadOnly = mainThreadOnly && onMainThread();
            levels.push_back(level);
        };
    }
    MixedAudioChunkRecorder::ChunkHandler onChunk()
    {
        return [this](const QString& path) {
            mainThreadOnly = mainThreadOnly && onMainThread();
            chunks.push_back(path);
        };
    }
};

// The samples of a 24 kHz 16-bit WAV chunk as the mixed recorder writes it: one list per channel.
std::vector<QByteArray> chunkChannels(const QString& path, int channels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll().mid(44);
    std::vector<QByteArray> split(static_cast<std::size_t>(channels));
    for (qsizetype frame = 0; frame + 2 * channels <= data.size(); frame += 2 * channels) {
        for (int c = 0; c < channels; ++c) {
            split[static_cast<std::size_t>(c)] += data.mid(frame + 2 * c, 2);
        }
    }
    return split;
}

// The mixer places each side where its first buffer was captured, by the machine's time: a side
// whose stream started later lies after the other by as much (a busy machine makes that hundreds
// of milliseconds), never by more than the recording waits for a side.
constexpr qsizetype mostLead = LiveAudioMixer::recordingWaitSamples;

// How many samples of silence realtime PCM begins with.
qsizetype leadingSilence(const QByteArray& pcm)
{
    qsizetype silent = 0;
    while (silent < realtime_pcm::sampleCount(pcm) && realtime_pcm::sampleAt(pcm, silent) == 0) {
        ++silent;
    }
    return silent;
}

// The leading silence of a channel that then holds exactly `pcm`, or nothing when no such silence
// makes it so. Silence at the start of `pcm` is its own, not the lead's.
std::optional<qsizetype> leadBefore(const QByteArray& channel, const QByteArray& pcm)
{
    const qsizetype lead = leadingSilence(channel) - leadingSilence(pcm);
    if (lead < 0 || lead > mostLead || !channel.mid(2 * lead).startsWith(pcm)) {
        return std::nullopt;
    }
    return lead;
}

// The mono mix of two sides of realtime PCM, the first `systemLead` and the second
// `microphoneLead` samples later, as the recording holds it.
QByteArray mixedAfter(const QByteArray& system, qsizetype systemLead, const QByteArray& microphone, qsizetype microphoneLead)
{
    const auto placed = [](const QByteArray& pcm, qsizetype lead) {
        std::vector<qint16> samples(static_cast<std::size_t>(lead), 0);
        for (qsizetype i = 0; i < realtime_pcm::sampleCount(pcm); ++i) {
            samples.push_back(realtime_pcm::sampleAt(pcm, i));
        }
        return samples;
    };
    const std::vector<qint16> mixed = LiveAudioMixer::mix(placed(system, systemLead), placed(microphone, microphoneLead));
    QByteArray bytes(static_cast<qsizetype>(mixed.size()) * 2, Qt::Uninitialized);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        realtime_pcm::setSample(bytes.data(), static_cast<qsizetype>(i), mixed[i]);
    }
    return bytes;
}

// A microphone receiver that can hold the microphone's capture thread, as a busy machine does:
// meanwhile its sound waits in the capture's ring and then comes to the mixer late, all at once.
class HeldMicrophone {
public:
    explicit HeldMicrophone(PcmStream& stream) : receiver_(stream.handler()) {}

    MixedAudioChunkRecorder::PCMHandler handler()
    {
        return [this](const QByteArray& pcm) {
            receiver_(pcm);
            std::unique_lock guard(lock_);
            holding_ = hold_;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !hold_; });
            holding_ = false;
        };
    }
    void hold(bool held)
    {
        std::lock_guard guard(lock_);
        hold_ = held;
        changed_.notify_all();
    }
    [[nodiscard]] bool isHolding()
    {
        std::lock_guard guard(lock_);
        return holding_;
    }

private:
    MixedAudioChunkRecorder::PCMHandler receiver_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool holding_ = false;
};

// Fills a source with record streams up to the sound server's limit of 256 per source, so that
// no further one can be made there: a microphone that cannot be opened.
class FullSource {
public:
    explicit FullSource(const QString& source) : connection_(QStringLiteral("Aurelin test full source"))
    {
        support::awaitTask(connection_.connected());
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
        const QByteArray name = source.toUtf8();
        pulse::LoopLock lock(connection_.mainloop());
        for (int i = 0; i < 256; ++i) {
            pulse::StreamPtr stream(pa_stream_new(connection_.context(), "held", &spec, nullptr));
            // Corked: it counts against the limit without receiving any sound.
            pa_stream_connect_record(stream.get(), name.constData(), nullptr, PA_STREAM_START_CORKED);
            streams_.push_back(std::move(stream));
        }
    }
    ~FullSource()
    {
        pulse::LoopLock lock(connection_.mainloop());
        for (const auto& stream : streams_) {
            pa_stream_disconnect(stream.get());
        }
        streams_.clear();
    }
    FullSource(const FullSource&) = delete;
    FullSource& operator=(const FullSource&) = delete;

    [[nodiscard]] bool isFull() const
    {
        pulse::LoopLock lock(connection_.mainloop());
        return std::all_of(streams_.begin(), streams_.end(),
                           [](const auto& stream) { return pa_stream_get_state(stream.get()) == PA_STREAM_READY; });
    }

private:
    PulseConnection connection_;
    std::vector<pulse::StreamPtr> streams_;
};

// Moves the clock past the next drain; a little more than its period, as the clock's deadlines
// are sums of seconds that need not add up to the same double.
void drainOnce(ManualClock& clock)
{
    clock.advance(MixedAudioChunkRecorder::drainSeconds * 1.01);
}

class MixedAudioChunkRecorderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The drains and the chunk timer wait for the test; the mixer dates the real sound by the
    // machine's time, as it does in the app, so that both sides lie where they were heard.
    ManualClock clock{ManualClock::MachineMonotonic{}};

    [[nodiscard]] QStringList chunkFiles() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("*.wav"), QStringLiteral("*.m4a")}, QDir::Files);
    }
};

// Channels kept apart, as a live session with separate channels runs it: each side's PCM reaches
// its own receiver, and the chunk is a two-channel 24 kHz WAV whose left channel is exactly the
// computer's sound and whose right channel is exactly the microphone's. Real sound flows until
// both tones have been heard for half a second.
TEST_F(MixedAudioChunkRecorderTest, ChannelsKeptApartGiveTheComputerLeftAndTheRoomRight)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer computer(support::speakerSink, systemFrequency, amplitude);
    support::TonePlayer room(support::microphoneSink, microphoneFrequency, amplitude);
    ASSERT_TRUE(computer.isPlaying() && room.isPlaying());
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    const Report report = support::awaitTask(recorder.start(3600, 256, received.onLevel(), received.onChunk(), nullptr,
                                                            received.system.handler(), received.microphone.handler(), true));
    EXPECT_EQ(report, (Report{true, true, std::nullopt, std::nullopt}));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_TRUE(recorder.preserveRecordingChannels());
    ASSERT_TRUE(support::waitUntil([&] {
        return received.system.recentTone(systemFrequency) > 0.08 && received.microphone.recentTone(microphoneFrequency) > 0.08;
    }));
    EXPECT_LT(received.system.recentTone(microphoneFrequency), 0.005);
    EXPECT_LT(received.microphone.recentTone(systemFrequency), 0.005);

    const std::optional<QString> last = support::awaitTask(recorder.stop(true));
    EXPECT_FALSE(recorder.isRunning());
    ASSERT_TRUE(last);
    ASSERT_TRUE(support::waitUntil([&] { return !received.chunks.empty(); }));
    EXPECT_EQ(received.chunks, std::vector<QString>{*last});
    EXPECT_TRUE(received.mainThreadOnly);
    EXPECT_TRUE(received.system.offMainThread && received.microphone.offMainThread);
    EXPECT_TRUE(received.mix.all().isEmpty());
    EXPECT_FALSE(received.levels.empty());

    const QFileInfo info(*last);
    EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^vlm-mixed-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"))
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    const auto audio = support::decodeAudioFile(*last);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, rate);
    EXPECT_EQ(audio->channels, 2);
    // Each channel is that side's PCM from its start on; the flush pads the side that ends
    // first with silence at its end.
    const std::vector<QByteArray> sides = chunkChannels(*last, 2);
    ASSERT_EQ(sides.size(), 2u);
    const QByteArray system = received.system.all();
    const QByteArray microphone = received.microphone.all();
    const std::optional<qsizetype> systemLead = leadBefore(sides[0], system);
    const std::optional<qsizetype> microphoneLead = leadBefore(sides[1], microphone);
    ASSERT_TRUE(systemLead && microphoneLead) << "silence before: the system's channel " << leadingSilence(sides[0])
                                              << ", its sound " << leadingSilence(system) << "; the microphone's channel "
                                              << leadingSilence(sides[1]) << ", its sound " << leadingSilence(microphone);
    EXPECT_EQ(std::min(*systemLead, *microphoneLead), 0);
    const qsizetype systemEnd = 2 * *systemLead + system.size();
    const qsizetype microphoneEnd = 2 * *microphoneLead + microphone.size();
    EXPECT_EQ(sides[0].size(), std::max(systemEnd, microphoneEnd));
    EXPECT_EQ(sides[0].mid(systemEnd), QByteArray(sides[0].size() - systemEnd, '\0'));
    EXPECT_EQ(sides[1].mid(microphoneEnd), QByteArray(sides[1].size() - microphoneEnd, '\0'));
}

// The mono mix, as a live session with one mixed channel runs it: every drained block is the sum
// of both sides, handed on as realtime PCM and kept for the chunk, which rotates with the chunk
// timer; together the chunks hold exactly the sum of both sides, each from its start.
TEST_F(MixedAudioChunkRecorderTest, TheMonoMixSumsBothSidesIntoPcmAndRotatingChunks)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer computer(support::speakerSink, otherSystemFrequency, amplitude);
    support::TonePlayer room(support::microphoneSink, otherMicrophoneFrequency, amplitude);
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    const Report report = support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(),
                                                            received.mix.handler(), received.system.handler(),
                                                            received.microphone.handler(), false));
    EXPECT_EQ(report, (Report{true, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(clock.pendingSleepers(), 2u); // the drain and the chunk timer
    ASSERT_TRUE(support::waitUntil([&] {
        return received.system.recentTone(otherSystemFrequency) > 0.08 && received.microphone.recentTone(otherMicrophoneFrequency) > 0.08;
    }));
    drainOnce(clock);
    ASSERT_TRUE(support::waitUntil([&] { return received.mix.all().size() >= rate && !received.levels.empty(); }));
    EXPECT_NEAR(received.mix.recentTone(otherSystemFrequency), amplitude, 0.02);
    EXPECT_NEAR(received.mix.recentTone(otherMicrophoneFrequency), amplitude, 0.02);
    // The first block holds everything since the start, partly from before the tones reached the
    // sinks; a later one holds both throughout, and its level is that of both (one alone is 0.57).
    double level = received.levels.back();
    for (int drains = 0; drains < 10 && level <= 0.7; ++drains) {
        const qsizetype system = received.system.all().size();
        const qsizetype microphone = received.microphone.all().size();
        ASSERT_TRUE(support::waitUntil([&] {
            return received.system.all().size() >= system + 1920 && received.microphone.all().size() >= microphone + 1920;
        }));
        const std::size_t levels = received.levels.size();
        drainOnce(clock);
        ASSERT_TRUE(support::waitUntil([&] { return received.levels.size() > levels; }));
        level = received.levels.back();
    }
    // The chunk timer's second passes a drain at a time, with sound from both sides in each.
    for (int steps = 0; steps < 100 && received.chunks.empty(); ++steps) {
        const qsizetype system = received.system.all().size();
        const qsizetype microphone = received.microphone.all().size();
        ASSERT_TRUE(support::waitUntil([&] {
            return received.system.all().size() >= system + 1920 && received.microphone.all().size() >= microphone + 1920;
        }));
        drainOnce(clock);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(support::waitUntil([&] { return received.chunks.size() == 1; }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.chunks.size(), 1u);
    EXPECT_TRUE(received.mix.offMainThread);
    // Two tones of 0.1 give 0.8 (a root mean square of 0.1, times 8); other tests' tones on the
    // shared sinks may add to it.
    EXPECT_GT(level, 0.7);

    QByteArray chunked;
    for (const QString& chunk : {received.chunks.front(), *last}) {
        const auto audio = support::decodeAudioFile(chunk);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->sampleRate, rate);
        EXPECT_EQ(audio->channels, 1);
        chunked += chunkChannels(chunk, 1).front();
    }
    // The live stream may have gone on without a side that came late; the recording waited.
    const QByteArray system = received.system.all();
    const QByteArray microphone = received.microphone.all();
    // One side lies from the start; until the other begins, the mix is that side alone, so the
    // first sample where they differ is where the other side's first sound lies.
    const auto firstDifference = [&](const QByteArray& side) {
        qsizetype i = 0;
        const qsizetype common = std::min(realtime_pcm::sampleCount(chunked), realtime_pcm::sampleCount(side));
        while (i < common && realtime_pcm::sampleAt(chunked, i) == realtime_pcm::sampleAt(side, i)) {
            ++i;
        }
        return i;
    };
    bool found = false;
    const qsizetype microphoneLead = firstDifference(system) - leadingSilence(microphone);
    const qsizetype systemLead = firstDifference(microphone) - leadingSilence(system);
    for (const auto& [systemAt, microphoneAt] : {std::pair{qsizetype(0), microphoneLead}, std::pair{systemLead, qsizetype(0)}}) {
        found = found
                || (std::max(systemAt, microphoneAt) <= mostLead && std::min(systemAt, microphoneAt) >= 0
                    && chunked == mixedAfter(system, systemAt, microphone, microphoneAt));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(chunkFiles().size(), 2);
}

// The microphone comes late, after the computer's sound has gone on for a second and a half: the
// live stream goes on without it once it has waited a second, and the chunk waits for it, so each
// channel holds its side's PCM whole and in its place, without silence put in where it was late.
TEST_F(MixedAudioChunkRecorderTest, ALateMicrophoneIsWaitedForInTheChunkWhileTheLiveStreamGoesOn)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer computer(support::speakerSink, lateSystemFrequency, amplitude / 2);
    support::TonePlayer room(support::microphoneSink, lateMicrophoneFrequency, amplitude / 2);
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    HeldMicrophone microphone(received.microphone);
    MixedAudioChunkRecorder recorder(clock, dir.path());
    // A failed check still lets the capture thread go before the recorder joins it.
    const auto release = qScopeGuard([&] { microphone.hold(false); });

    support::awaitTask(recorder.start(3600, 256, received.onLevel(), received.onChunk(), received.mix.handler(),
                                      received.system.handler(), microphone.handler(), true));
    ASSERT_TRUE(support::waitUntil([&] {
        return received.system.recentTone(lateSystemFrequency) > 0.02 && received.microphone.recentTone(lateMicrophoneFrequency) > 0.02;
    }));
    microphone.hold(true);
    ASSERT_TRUE(support::waitUntil([&] { return microphone.isHolding(); }));
    const qsizetype heldAt = received.microphone.all().size();
    const qsizetype systemAt = received.system.all().size();
    ASSERT_TRUE(support::waitUntil([&] { return received.system.all().size() >= systemAt + 3 * rate; })); // 1.5 s
    // The first drain takes what both sides have; the second finds the microphone more than its
    // wait behind.
    for (int drains = 0; drains < 2; ++drains) {
        const std::size_t levels = received.levels.size();
        drainOnce(clock);
        ASSERT_TRUE(support::waitUntil([&] { return received.levels.size() > levels; }));
    }
    microphone.hold(false);
    ASSERT_TRUE(support::waitUntil([&] { return received.microphone.all().size() >= heldAt + rate; }));
    drainOnce(clock);
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);

    const std::vector<QByteArray> sides = chunkChannels(*last, 2);
    ASSERT_EQ(sides.size(), 2u);
    const QByteArray system = received.system.all();
    const QByteArray held = received.microphone.all();
    const std::optional<qsizetype> systemLead = leadBefore(sides[0], system);
    const std::optional<qsizetype> microphoneLead = leadBefore(sides[1], held);
    ASSERT_TRUE(systemLead && microphoneLead);
    // The live stream has the same length but not the microphone's late sound.
    const QByteArray recorded = mixedAfter(system, *systemLead, held, *microphoneLead);
    EXPECT_EQ(received.mix.all().size(), recorded.size());
    EXPECT_NE(received.mix.all(), recorded);
}

// The microphone's connection to the sound server held (a headset switching its profile) while
// the computer's sound goes through, from the start of the recorder on.
class MixedAudioChunkRecorderHeldMicrophoneTest : public MixedAudioChunkRecorderTest {
protected:
    support::TonePlayer computer{support::speakerSink, slowSystemFrequency, amplitude / 2};
    support::HeldSoundConnections held{1};
    const support::ScopedEnvironment server{"PULSE_SERVER", held.address()};
    const support::ScopedEnvironment config{"PULSE_CLIENTCONFIG", held.clientConfig()};
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder{clock, dir.path()};

    // A failed check still lets the microphone's start end before the recorder goes.
    void TearDown() override { held.release(); }

    // Starts the recorder; true once its microphone waits for the sound server and `mixed` holds,
    // drains running meanwhile.
    bool startHeld(QCoro::Task<Report>& starting, MixedAudioChunkRecorder::PCMHandler microphone, bool keepChannels,
                   const std::function<bool()>& mixed)
    {
        starting = recorder.start(3600, 256, received.onLevel(), received.onChunk(), received.mix.handler(),
                                  received.system.handler(), std::move(microphone), keepChannels);
        return held.isRunning() && support::waitUntil([&] { return held.connections() >= 2; })
               && support::waitUntil([&] {
                      drainOnce(clock);
                      return mixed();
                  });
    }
};

// The microphone's start waits for the sound server: the computer's sound is mixed and handed on
// while it waits, as it comes, not left to fill the 10 s a side may queue; the chunk holds all of
// it from its start, and the microphone's sound beside it from when that side began.
TEST_F(MixedAudioChunkRecorderHeldMicrophoneTest, AMicrophoneThatStartsSlowlyCostsTheComputersSoundNothing)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer room(support::microphoneSink, slowMicrophoneFrequency, amplitude / 2);
    QCoro::Task<Report> starting;
    // A second of the computer's sound while the microphone still starts: drained as it comes.
    ASSERT_TRUE(startHeld(starting, received.microphone.handler(), true, [&] {
        return received.system.all().size() >= 2 * rate && received.mix.all().size() >= rate;
    }));
    EXPECT_TRUE(received.microphone.all().isEmpty());
    EXPECT_FALSE(recorder.isRunning());
    held.release();
    const Report report = support::awaitTask(std::move(starting));
    EXPECT_EQ(report, (Report{true, true, std::nullopt, std::nullopt}));
    ASSERT_TRUE(support::waitUntil([&] {
        drainOnce(clock);
        return received.microphone.all().size() >= rate;
    }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);

    const std::vector<QByteArray> sides = chunkChannels(*last, 2);
    ASSERT_EQ(sides.size(), 2u);
    const QByteArray system = received.system.all();
    const QByteArray microphone = received.microphone.all();
    EXPECT_EQ(leadBefore(sides[0], system), qsizetype(0));
    const qsizetype microphoneLead = leadingSilence(sides[1]) - leadingSilence(microphone);
    EXPECT_GT(microphoneLead, 0);
    EXPECT_TRUE(sides[1].mid(2 * microphoneLead).startsWith(microphone));
}

// A stop while the microphone's start still waits, the computer's sound already in a chunk: the
// start ends with nothing running, and no chunk is left behind.
TEST_F(MixedAudioChunkRecorderHeldMicrophoneTest, AStopWhileTheMicrophoneStartsLeavesNoChunk)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    QCoro::Task<Report> starting;
    ASSERT_TRUE(startHeld(starting, nullptr, false, [&] { return !received.mix.all().isEmpty() && !chunkFiles().isEmpty(); }));
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    EXPECT_TRUE(chunkFiles().isEmpty());
    // The microphone's start, let through now, ends as a stopped one does.
    held.release();
    EXPECT_EQ(support::awaitTask(std::move(starting)), Report{});
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_TRUE(chunkFiles().isEmpty());
    EXPECT_TRUE(received.chunks.empty());
}

// The microphone cannot be opened (its source is full): the start reports why and the session
// runs on the computer's sound alone, which the mix then carries without waiting for the room.
// About 2.5 s: a sound server of its own, whose idle sink wakes only after a 2 s block.
TEST_F(MixedAudioChunkRecorderTest, AMissingMicrophoneLeavesTheComputersSoundAlone)
{
    support::PrivateSoundServer own({QStringLiteral("module-null-sink sink_name=aurelin_private_speaker rate=48000"),
                                     QStringLiteral("module-null-sink sink_name=aurelin_private_room rate=48000")},
                                    QStringLiteral("aurelin_private_room.monitor"));
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own.address());
    const FullSource full(QStringLiteral("aurelin_private_room.monitor"));
    ASSERT_TRUE(support::waitUntil([&] { return full.isFull(); }));
    support::TonePlayer computer(QStringLiteral("aurelin_private_speaker"), systemFrequency, amplitude);
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    const Report report = support::awaitTask(recorder.start(3600, 256, received.onLevel(), received.onChunk(),
                                                            received.mix.handler(), received.system.handler(),
                                                            received.microphone.handler(), false));
    EXPECT_TRUE(report.systemRunning);
    EXPECT_FALSE(report.microphoneRunning);
    EXPECT_EQ(report.systemError, std::nullopt);
    ASSERT_TRUE(report.microphoneError);
    EXPECT_FALSE(report.microphoneError->isEmpty());
    EXPECT_TRUE(recorder.isRunning());
    // The idle sink of a server of its own gives its first sound only after a block of up to
    // 2 s: a wait that sleeps between its looks, as spinning that long would starve the sound of
    // the tests running beside this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.system.all().isEmpty(); }));
    // One drain, and no other until the clock moves: were the room expected, it would hold what
    // is queued until a stall's worth had come (0.3 s), and the mix would stay empty. (A loaded
    // machine may deliver the idle sink's first block at once, longer than a stall: then that
    // run cannot tell the two apart, but it does not fail.)
    drainOnce(clock);
    ASSERT_TRUE(support::waitUntil([&] { return !received.mix.all().isEmpty(); }));
    ASSERT_TRUE(support::waitUntil([&] { return received.system.recentTone(systemFrequency) > 0.08; }));
    // Then drains until the tone is through: one is not always enough, as a busy machine may
    // deliver the idle sink's first block late, which the mix lays at its capture time with
    // silence before it.
    ASSERT_TRUE(support::waitUntil([&] {
        drainOnce(clock);
        return received.mix.recentTone(systemFrequency) > 0.08;
    }));
    EXPECT_TRUE(received.microphone.all().isEmpty());
    EXPECT_TRUE(support::awaitTask(recorder.stop(false)));
}

// The computer's sound cannot be captured (the server has no sink at all, only a microphone):
// the start reports the recorder's words, and the room alone is recorded, all of it.
TEST_F(MixedAudioChunkRecorderTest, AMissingComputersSoundLeavesTheRoomAlone)
{
    support::PrivateSoundServer own(
        {QStringLiteral("module-null-source source_name=aurelin_private_room rate=48000 max_latency_msec=20")},
        QStringLiteral("aurelin_private_room"));
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own.address());
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    const Report report = support::awaitTask(recorder.start(3600, 256, received.onLevel(), received.onChunk(),
                                                            received.mix.handler(), nullptr, received.microphone.handler(),
                                                            false));
    EXPECT_EQ(report, (Report{false, true, QStringLiteral("录音失败：找不到可捕获的音频输出。"), std::nullopt}));
    ASSERT_TRUE(support::waitUntil([&] { return !received.microphone.all().isEmpty(); }));
    drainOnce(clock);
    ASSERT_TRUE(support::waitUntil([&] { return !received.mix.all().isEmpty(); }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    EXPECT_EQ(received.mix.all(), received.microphone.all());
    EXPECT_EQ(chunkChannels(*last, 1).front(), received.mix.all());
}

// Neither side: the start fails with both reasons and leaves nothing running.
TEST_F(MixedAudioChunkRecorderTest, NeitherSideFailsTheStartWithBothReasons)
{
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    try {
        support::awaitTask(recorder.start(1, 256, received.onLevel(), received.onChunk(), received.mix.handler(), nullptr,
                                          nullptr, false));
        ADD_FAILURE() << "started without a sound server";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.errorCase(), TranslatorError::Case::recordingFailed);
        const QString prefix = QStringLiteral("系统声音和麦克风都不可用。系统：");
        const QString suffix = QStringLiteral("；麦克风：没有可用的麦克风输入设备。");
        EXPECT_TRUE(error.detail().startsWith(prefix) && error.detail().endsWith(suffix)) << error.what();
        EXPECT_GT(error.detail().size(), prefix.size() + suffix.size()); // the sound server's words
    }
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    EXPECT_TRUE(chunkFiles().isEmpty());
}

// The recorder's contract: a start while running reports both sides and changes nothing, the
// callbacks included; a stop while idle gives nothing; a final chunk no larger than the minimum
// is no file and, when emitted, level 0; chunks without a named folder go to the private
// temporary folder.
TEST_F(MixedAudioChunkRecorderTest, StartWhileRunningChangesNothingAndSmallChunksAreNoFiles)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.path().toUtf8());
    MixedAudioChunkRecorderReceived first;
    MixedAudioChunkRecorderReceived second;
    MixedAudioChunkRecorder recorder(clock);

    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    support::awaitTask(recorder.start(3600, 1'000'000'000, first.onLevel(), first.onChunk(), first.mix.handler(),
                                      first.system.handler(), first.microphone.handler(), false));
    const Report again = support::awaitTask(recorder.start(1, 0, second.onLevel(), second.onChunk(), second.mix.handler(),
                                                           second.system.handler(), second.microphone.handler(), true));
    EXPECT_EQ(again, (Report{true, true, std::nullopt, std::nullopt}));
    EXPECT_FALSE(recorder.preserveRecordingChannels());
    EXPECT_EQ(recorder.minimumChunkBytes(), 1'000'000'000);
    ASSERT_TRUE(support::waitUntil([&] { return first.system.all().size() > 4800 && first.microphone.all().size() > 4800; }));

    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    ASSERT_TRUE(support::waitUntil([&] { return !first.levels.empty() && first.levels.back() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(first.chunks.empty());
    EXPECT_TRUE(QDir(privateTempFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(second.levels.empty());
    EXPECT_TRUE(second.mix.all().isEmpty() && second.system.all().isEmpty() && second.microphone.all().isEmpty());

    // A stop without emitting still gives the last chunk, from the private temporary folder.
    support::awaitTask(recorder.start(3600, 256, first.onLevel(), first.onChunk(), nullptr, first.system.handler(),
                                      nullptr, true));
    const qsizetype heard = first.system.all().size();
    ASSERT_TRUE(support::waitUntil([&] { return first.system.all().size() > heard + 4800; }));
    const std::optional<QString> last = support::awaitTask(recorder.stop(false));
    ASSERT_TRUE(last);
    EXPECT_EQ(QFileInfo(*last).absolutePath(), privateTempFolder());
    EXPECT_EQ(QFile::permissions(*last), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                             | QFileDevice::WriteUser);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first.chunks.empty());
}

// A stop while the start still waits for the sound server ends it: no side keeps running.
TEST_F(MixedAudioChunkRecorderTest, AStopDuringTheStartEndsItWithNothingRunning)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    MixedAudioChunkRecorderReceived received; // outlives the recorder, whose threads call into it
    MixedAudioChunkRecorder recorder(clock, dir.path());

    QCoro::Task<Report> starting = recorder.start(1, 256, received.onLevel(), received.onChunk(), received.mix.handler(),
                                                  nullptr, nullptr, false);
    EXPECT_EQ(support::awaitTask(recorder.stop(true)), std::nullopt);
    EXPECT_EQ(support::awaitTask(std::move(starting)), Report{});
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
    EXPECT_TRUE(chunkFiles().isEmpty());
}

} // namespace

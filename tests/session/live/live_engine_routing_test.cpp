/*
 * Drives the live engine with small PCM buffers and checks where they end up: sent to a channel's
 * translation and source sockets, held, copied for review, metered, billed or dropped. The fixture
 * owns a harness of fake servers, a view model and a manual clock; a test sets view model state,
 * opens the connections it needs, then feeds buffers through consume. State on the view model can
 * be read as soon as consume or flush returns, while what a fake server received is waited for.
 * Whether connections open before or after the feeding decides between sending and holding, so
 * that order is part of the setup.
 */
#include "session/live/live_engine.h"

#include "audio/pcm/pcm16_resampler.h"
#include "session/live_session_harness.h"
#include "support/capture_channels.h"
#include "support/wait.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString translationAppend = QStringLiteral("session.input_audio_buffer.append");
const QString transcriptionAppend = QStringLiteral("input_audio_buffer.append");
using aurelin::testing::system;
using aurelin::testing::microphone;

// samples of realtime PCM, every one `value` (its sign alternating, so that a loud buffer is
// loud throughout).
QByteArray pcmOf(qsizetype samples, qint16 value)
{
    // Two bytes per sample, left uninitialized because the loop writes both; 480 samples give 960
    // bytes, which is 20 ms at the 48000 bytes per second used by the billing checks.
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples; ++i) {
        // Little-endian whatever the host. Negating and narrowing back is exact for the 0 and 8000
        // used here.
        qToLittleEndian<qint16>(i % 2 ? qint16(-value) : value, bytes.data() + 2 * i);
    }
    return bytes;
}

// A loud buffer whose first sample tells it apart from the others.
QByteArray stamped(int sequence, qsizetype samples = 480)
{
    // The stamp replaces the first sample, so samples must be at least 1. Stamps such as 1029 stay
    // below 8000, which leaves the peak of a longer buffer at 8000.
    QByteArray bytes = pcmOf(samples, 8000);
    qToLittleEndian<qint16>(qint16(1000 + sequence), bytes.data());
    return bytes;
}

const QByteArray quiet = pcmOf(480, 0);

class LiveEngineRoutingTest : public ::testing::Test {
protected:
    LiveEngineRoutingTest() : vm(*harness.vm), live(vm.live()) {}

    void consume(const QByteArray& pcm, CaptureChannel channel = system)
    {
        support::awaitTask(live.consumeRealtimePCM(pcm, channel));
    }
    void flush(CaptureChannel channel = system) { support::awaitTask(live.flushPendingPCM(channel)); }

    [[nodiscard]] int debugCount(const QString& code) const
    {
        return int(std::count_if(vm.debugEvents().begin(), vm.debugEvents().end(),
                                 [&](const DebugEvent& event) { return event.code == code; }));
    }
    // The payloads of the append messages one connection received, in arrival order, so tests can
    // compare them directly with the raw buffers fed in.
    [[nodiscard]] std::vector<QByteArray> translationAudio(int index)
    {
        return support::LiveSessionHarness::appendedAudio(harness.realtime.connection(index), translationAppend);
    }
    [[nodiscard]] std::vector<QByteArray> transcriptionAudio(int index)
    {
        return support::LiveSessionHarness::appendedAudio(harness.realtime.connection(index), transcriptionAppend);
    }

    // Declared before the two references because members are initialized in declaration order and
    // both references are taken from it.
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    LiveEngine& live;
};

TEST_F(LiveEngineRoutingTest, BuffersReachEverySocketOfTheirChannelInCaptureOrder)
{
    const int translation = harness.connectTranslation(system);
    const int transcription = harness.connectOpenAISource(system);
    const int gemini = harness.connectGeminiSource(system);
    // The microphone connections are there to catch audio crossing over to the wrong channel.
    const int otherTranslation = harness.connectTranslation(microphone);
    harness.connectOpenAISource(microphone);

    // Posted from a thread of their own, as a recorder does.
    const ChunkRecorder::PCMHandler handler = live.channelPCMHandler(system);
    std::vector<QByteArray> buffers;
    qsizetype bytes = 0;
    for (int i = 0; i < 30; ++i) {
        // Both stamp and length differ per buffer (960 bytes for the first, 1018 for the last), so
        // a swap, loss or merge shows up in the comparisons.
        buffers.push_back(stamped(i, 480 + i));
        bytes += buffers.back().size();
    }
    std::thread capture([&] {
        for (const QByteArray& buffer : buffers) {
            handler(buffer);
        }
    });
    capture.join();

    // Joining the thread says nothing about delivery, so the count is waited for first and the
    // content compared afterwards.
    ASSERT_TRUE(support::waitUntil([&] { return translationAudio(translation).size() == buffers.size(); }));
    std::vector<QJsonObject> expected;
    for (const QByteArray& buffer : buffers) {
        expected.push_back({{QStringLiteral("type"), translationAppend},
                            {QStringLiteral("audio"), QString::fromLatin1(buffer.toBase64())}});
    }
    // Compares entire messages, so an added or missing JSON field fails here, which a comparison
    // of the audio alone would let through.
    EXPECT_EQ(support::LiveSessionHarness::messagesOfType(harness.realtime.connection(translation), translationAppend),
              expected);
    ASSERT_TRUE(support::waitUntil([&] { return transcriptionAudio(transcription).size() == buffers.size(); }));
    EXPECT_EQ(transcriptionAudio(transcription), buffers);
    std::vector<QByteArray> resampled;
    for (const QByteArray& buffer : buffers) {
        // The Gemini stream gets 16 kHz audio, so the expectation is each buffer resampled on its
        // own. Rounding happens per buffer: 480 samples become 320, and 481 also become 320.
        resampled.push_back(PCM16Resampler::to16kFrom24k(buffer));
    }
    ASSERT_TRUE(support::waitUntil([&] {
        return support::LiveSessionHarness::geminiAudio(harness.gemini.live().connection(gemini)).size() == buffers.size();
    }));
    EXPECT_EQ(support::LiveSessionHarness::geminiAudio(harness.gemini.live().connection(gemini)), resampled);

    EXPECT_TRUE(translationAudio(otherTranslation).empty());
    // Audio is billed once per buffer, not per socket: the 30 buffers make 29670 bytes, about
    // 0.618 s, though three connections received them.
    EXPECT_DOUBLE_EQ(vm.unbilledAudioSeconds(), double(bytes) / 48000);
    EXPECT_TRUE(vm.pendingPCM().empty());
    EXPECT_TRUE(vm.witnesses().at(system).isObserving);
    EXPECT_EQ(vm.witnesses().at(system).lastSpeechAt, harness.fixture.clock.now());
    // The peak is the largest sample over full scale, 8000 / 32767 or about 0.244; the stamps are
    // too small to change it.
    EXPECT_NEAR(vm.channelPeaks().at(system), 8000.0 / 32767, 1e-6);
    EXPECT_EQ(vm.channelMeters().at(system).totalBytes, bytes);
}

// A second ChannelWakeup gets the same buffers in the same order, and what it releases is the
// expected first append. The test therefore does not depend on how much audio the gate keeps.
TEST_F(LiveEngineRoutingTest, AClosedGateKeepsTheAudioUntilItOpensWithAllOfItInOneAppend)
{
    const int translation = harness.connectTranslation(system);
    harness.connectOpenAISource(system);
    vm.setWakeups(PerChannel<ChannelWakeup>{{system, ChannelWakeup{}}});
    ChannelWakeup reference; // fed the same buffers, for what the gate should release

    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(reference.consider(quiet));
        consume(quiet);
    }
    // One loud buffer does not open the gate yet; the second one, below, does.
    ASSERT_FALSE(reference.consider(stamped(0)));
    consume(stamped(0));
    // Closed: measured, nothing sent, held or billed.
    EXPECT_EQ(vm.channelMeters().at(system).totalBytes, 4 * quiet.size());
    EXPECT_TRUE(vm.witnesses().at(system).isObserving);
    EXPECT_EQ(vm.witnesses().at(system).lastSpeechAt, harness.fixture.clock.now());
    EXPECT_GT(vm.channelPeaks().at(system), 0.2);
    EXPECT_TRUE(vm.pendingPCM().empty());
    EXPECT_EQ(vm.unbilledAudioSeconds(), 0.0);
    EXPECT_EQ(debugCount(QStringLiteral("channel_woken")), 0);

    // Moves time on so that the waking moment checked below differs from the time of the first
    // loud buffer.
    harness.fixture.clock.advance(1.5);
    const std::optional<QByteArray> released = reference.consider(stamped(1));
    ASSERT_TRUE(released);
    consume(stamped(1));
    consume(stamped(2));
    ASSERT_TRUE(support::waitUntil([&] { return translationAudio(translation).size() == 2; }));
    // The backlog arrives joined with the buffer that opened the gate, as one append; the next
    // buffer then travels alone.
    EXPECT_EQ(translationAudio(translation), (std::vector<QByteArray>{*released, stamped(2)}));
    EXPECT_EQ(debugCount(QStringLiteral("channel_woken")), 1);
    const auto woken = std::find_if(vm.debugEvents().begin(), vm.debugEvents().end(),
                                    [](const DebugEvent& event) { return event.code == QStringLiteral("channel_woken"); });
    EXPECT_EQ(woken->title, QStringLiteral("这一路开始说话，音频开始送"));
    EXPECT_EQ(woken->details, QStringLiteral("channel: system"));
    EXPECT_EQ(woken->level, DebugEvent::Level::info);
    EXPECT_EQ(woken->category, DebugEvent::Category::audio);
    EXPECT_EQ(vm.channelWokenAt().at(system), harness.fixture.clock.now());
    // Billing follows what is sent, so the released backlog counts in full although part of it was
    // captured before the gate opened.
    EXPECT_DOUBLE_EQ(vm.unbilledAudioSeconds(), double(released->size() + stamped(2).size()) / 48000);
}

TEST_F(LiveEngineRoutingTest, AudioIsHeldUntilTheChannelHasATranslationAndASourceClient)
{
    const int translation = harness.connectTranslation(system);
    // 10 s held while the channel has no source client: the newest 6 s stay.
    QByteArray all;
    for (int i = 0; i < 25; ++i) {
        const QByteArray buffer = stamped(i, 9600); // 0.4 s
        all += buffer;
        consume(buffer);
    }
    // 25 buffers of 19200 bytes make 480000; the cap of 288000 bytes is 6 s, here exactly the last
    // 15 buffers, 10 to 24.
    EXPECT_EQ(vm.pendingPCM().at(system), all.right(288'000));
    EXPECT_EQ(vm.unbilledAudioSeconds(), 0.0);
    EXPECT_TRUE(translationAudio(translation).empty());

    harness.connectOpenAISource(system);
    // Sends the held 6 s as a single append, bills them now rather than when they were captured,
    // and removes the channel's entry.
    flush();
    ASSERT_TRUE(support::waitUntil([&] { return translationAudio(translation).size() == 1; }));
    EXPECT_EQ(translationAudio(translation).front(), all.right(288'000));
    EXPECT_FALSE(vm.pendingPCM().contains(system));
    EXPECT_DOUBLE_EQ(vm.unbilledAudioSeconds(), 6.0);
    // Debug events are kept newest first, so front is the entry the flush just made.
    const DebugEvent& flushed = vm.debugEvents().front();
    EXPECT_EQ(flushed.title, QStringLiteral("补送握手期间的音频"));
    EXPECT_EQ(flushed.details, QStringLiteral("channel: system, 6s 左右"));
    EXPECT_EQ(flushed.code, QStringLiteral("handshake_audio_flushed"));
    EXPECT_EQ(flushed.level, DebugEvent::Level::info);
    EXPECT_EQ(flushed.category, DebugEvent::Category::audio);

    // Only the channel's own clients count.
    consume(stamped(1), microphone);
    EXPECT_EQ(vm.pendingPCM().at(microphone), stamped(1));
}

// A flush is content with one client: the microphone has a translation connection but no source
// stream, and its audio still goes out. The system channel has neither, so its audio is thrown
// away unbilled.
TEST_F(LiveEngineRoutingTest, AFlushNamesTheWholeSecondsAndWithoutAClientDiscardsSilently)
{
    harness.connectTranslation(microphone);
    live.holdUntilConnected(pcmOf(36'000, 0), microphone); // 1.5 s
    flush(microphone);
    // 72000 bytes are 1.5 s; the text gives whole seconds, cut down to 1, while the bill checked
    // below keeps the 1.5.
    EXPECT_EQ(vm.debugEvents().front().details, QStringLiteral("channel: microphone, 1s 左右"));

    live.holdUntilConnected(stamped(0), system); // the system channel has no client
    const auto entries = vm.debugEvents().size();
    flush(system);
    EXPECT_FALSE(vm.pendingPCM().contains(system));
    EXPECT_EQ(vm.debugEvents().size(), entries);
    EXPECT_EQ(vm.unbilledAudioSeconds(), 1.5);
    flush(system); // nothing held: nothing happens
    EXPECT_EQ(vm.debugEvents().size(), entries);
}

// A Gemini stream satisfies the need for a source client, so these buffers go out without being
// held although no OpenAI stream is open.
TEST_F(LiveEngineRoutingTest, GeminiGetsTwoThirdsOfTheSamplesAndNothingForATinyBuffer)
{
    const int translation = harness.connectTranslation(system);
    const int gemini = harness.connectGeminiSource(system);
    // One sample resamples to 2 * 1 / 3 = 0 samples in integer division, so Gemini gets no message
    // for it, while the translation still gets the 2 bytes.
    const QByteArray tiny = stamped(0, 1);
    consume(tiny);
    consume(stamped(1, 7));
    consume(stamped(2, 480));
    ASSERT_TRUE(support::waitUntil([&] { return translationAudio(translation).size() == 3; }));
    EXPECT_EQ(translationAudio(translation).front(), tiny);
    ASSERT_TRUE(support::waitUntil([&] {
        return support::LiveSessionHarness::geminiAudio(harness.gemini.live().connection(gemini)).size() == 2;
    }));
    const auto received = support::LiveSessionHarness::geminiAudio(harness.gemini.live().connection(gemini));
    // Index 0 is the seven-sample buffer, as the tiny one produced no message: 14 / 3 gives 4
    // samples, or 8 bytes.
    EXPECT_EQ(received[0].size(), 2 * (2 * 7 / 3));
    EXPECT_EQ(received[1].size(), 2 * 320);
}

// While a channel is in reconnectingSources, its OpenAI source audio goes to pendingSourcePCM, a
// store apart from pendingPCM, and the other streams carry on.
TEST_F(LiveEngineRoutingTest, AReconnectingSourceStreamHoldsItsAudioWhileGeminiStillListens)
{
    harness.connectTranslation(system);
    const int transcription = harness.connectOpenAISource(system);
    const int gemini = harness.connectGeminiSource(system);
    vm.setReconnectingSources(ChannelSet{system});
    QByteArray all;
    for (int i = 0; i < 20; ++i) {
        const QByteArray buffer = stamped(i, 9600);
        all += buffer;
        consume(buffer);
    }
    // 20 buffers are 8 s; the same 6 s cap keeps the last 15 of them.
    EXPECT_EQ(vm.pendingSourcePCM().at(system), all.right(288'000));
    ASSERT_TRUE(support::waitUntil([&] {
        return support::LiveSessionHarness::geminiAudio(harness.gemini.live().connection(gemini)).size() == 20;
    }));
    EXPECT_TRUE(transcriptionAudio(transcription).empty());
    // The full 8 s are billed, since holding audio for the source stream does not hold up the
    // translation.
    EXPECT_DOUBLE_EQ(vm.unbilledAudioSeconds(), 8.0);
}

TEST_F(LiveEngineRoutingTest, ReviewCopiesOnlyForTheTranscribeModelsWithRepairOn)
{
    struct Case {
        const char* model;
        bool repair;
        bool kept;
    };
    // A copy needs both repair switched on and a fitting model: gpt-transcribe fails here on the
    // switch, the last two on the model.
    const Case cases[] = {
        {"gpt-realtime-whisper", true, true},
        {"gpt-transcribe-2", true, true},
        {"gpt-transcribe", false, false},
        {"gpt-4o-transcribe", true, false},
        {"whisper-1", true, false},
    };
    for (const Case& c : cases) {
        TranslatorSettings settings = vm.settings();
        settings.repairSource = c.repair;
        settings.models.set(QString::fromUtf8(c.model), ModelJob::realtimeTranscribe, settings.activeMode);
        vm.setSettings(settings);
        // A fresh buffer per case, or a copy kept by an earlier case would still be found.
        vm.setSourceAudioBuffer(SourceAudioReviewBuffer{});
        consume(stamped(0));
        EXPECT_EQ(vm.sourceAudioBuffer().bytes.contains(system), c.kept) << c.model << c.repair;
    }
}

// After a fall back to the chunked engine no connection comes and no review follows: a buffer is
// still measured, but neither held nor copied.
TEST_F(LiveEngineRoutingTest, AfterAFallBackToTheChunkedEngineBuffersAreNeitherHeldNorCopied)
{
    TranslatorSettings settings = vm.settings();
    settings.repairSource = true;
    settings.models.set(QStringLiteral("gpt-transcribe"), ModelJob::realtimeTranscribe, settings.activeMode);
    vm.setSettings(settings);
    // Realtime runs first as the control: the same settings and buffer are held and copied there,
    // which shows that the engine alone makes the difference in the second pass.
    for (const LiveInterpretationEngine engine :
         {LiveInterpretationEngine::realtimeTranslation, LiveInterpretationEngine::chunkedFallback}) {
        const bool realtime = engine == LiveInterpretationEngine::realtimeTranslation;
        SCOPED_TRACE(realtime ? "realtime" : "chunked");
        vm.setActiveLiveEngine(engine);
        // The first pass leaves a copy, held audio and 960 metered bytes behind; without these
        // resets the second pass would find them.
        vm.setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm.setPendingPCM(PerChannel<QByteArray>{});
        vm.setChannelMeters(PerChannel<ThroughputMeter>{});
        consume(stamped(0));
        EXPECT_EQ(vm.pendingPCM().contains(system), realtime);
        EXPECT_EQ(vm.sourceAudioBuffer().bytes.contains(system), realtime);
        EXPECT_EQ(vm.channelMeters().at(system).totalBytes, 960);
    }
}

// Several paths are opened for the buffers first (repair copies, a gate, holding for lack of a
// source client), so untouched state afterwards means they were dropped at the front.
TEST_F(LiveEngineRoutingTest, WhileTheCoachSpeaksBuffersAreDroppedBeforeAnything)
{
    harness.connectTranslation(system);
    TranslatorSettings settings = vm.settings();
    settings.repairSource = true;
    settings.models.set(QStringLiteral("gpt-transcribe"), ModelJob::realtimeTranscribe, settings.activeMode);
    vm.setSettings(settings);
    vm.setWakeups(PerChannel<ChannelWakeup>{{system, ChannelWakeup{}}});
    vm.setIsCoachSpeaking(true);
    consume(stamped(0));
    consume(stamped(1));
    EXPECT_TRUE(vm.sourceAudioBuffer().bytes.empty());
    EXPECT_TRUE(vm.witnesses().empty());
    EXPECT_TRUE(vm.channelPeaks().empty());
    EXPECT_TRUE(vm.channelMeters().empty());
    // In the gate test a second loud buffer woke the channel; here neither buffer reached the
    // gate.
    EXPECT_FALSE(vm.wakeups().at(system).isAwake);
    EXPECT_TRUE(vm.pendingPCM().empty());

    vm.setIsCoachSpeaking(false);
    consume(QByteArray());
    EXPECT_EQ(vm.channelMeters().at(system).totalBytes, 0); // stored also for an empty buffer
    EXPECT_EQ(vm.channelPeaks().at(system), 0.0);
}

// For a revalidation worker consume itself raises the input level, without counting a level
// sample.
TEST_F(LiveEngineRoutingTest, TheRevalidationWorkerMetersItsOwnInput)
{
    vm.setIsRevalidationWorker(true);
    consume(stamped(0));
    EXPECT_GT(vm.inputLevel(), 0.0);
    EXPECT_EQ(vm.levelSampleCount(), 0);
}

TEST_F(LiveEngineRoutingTest, HealthOfEachChannel)
{
    using Health = LiveEngine::SourceHealth;
    // The settings are a copy, so a change has to be handed back with setSettings before health
    // can see it.
    TranslatorSettings settings = vm.settings();
    settings.captureMode = AudioCaptureMode::systemAudio;
    vm.setSettings(settings);
    EXPECT_EQ(live.health(microphone), Health::notCaptured);
    EXPECT_EQ(live.health(system), Health::waiting);
    settings.captureMode = AudioCaptureMode::microphone;
    vm.setSettings(settings);
    EXPECT_EQ(live.health(system), Health::notCaptured);

    settings.captureMode = AudioCaptureMode::mixed;
    vm.setSettings(settings);
    // Waiting ends strictly after 25 s: at 25.0 an unheard channel is still waiting, at 25.1 it is
    // silent.
    vm.setActiveSessionDuration(25.0);
    EXPECT_EQ(live.health(system), Health::waiting);
    vm.setActiveSessionDuration(25.1);
    EXPECT_EQ(live.health(system), Health::silent);
    EXPECT_FALSE(live.hasHeard(system));

    // Waking a channel is enough to count as heard, with no text needed, and it leaves the other
    // channel silent.
    live.noteChannelWoken(system);
    EXPECT_EQ(live.health(system), Health::heard);
    EXPECT_EQ(live.health(microphone), Health::silent);

    // A sentence with text counts as heard; a blank one does not.
    auto session = vm.liveTranscript();
    const auto ingest = [&](const QString& text, CaptureChannel channel) {
        session->ingest(text, TranscriptSegmenter::DeltaKind::source, channel, harness.fixture.clock.now(), std::nullopt);
    };
    ingest(QStringLiteral("  \n"), microphone);
    EXPECT_FALSE(live.hasHeard(microphone));
    ingest(QStringLiteral("你好"), system);
    EXPECT_FALSE(live.hasHeard(microphone));
    ingest(QStringLiteral("你好"), microphone);
    EXPECT_EQ(live.health(microphone), Health::heard);
}

TEST_F(LiveEngineRoutingTest, FirstResultBreakdownSpansFromTheAnchor)
{
    const Date anchor = harness.fixture.clock.now();
    EXPECT_EQ(live.firstResultBreakdown(microphone, anchor),
              QStringLiteral("anchor→开始送音频: —\nanchor→socket就绪: —\nchannel: microphone"));
    // Connected one second before the anchor: the span would be -1000 ms and is shown as 0ms. The
    // wake 0.842 s after the anchor gives 842ms.
    vm.setChannelConnectedAt(PerChannel<Date>{{microphone, anchor - 1}});
    harness.fixture.clock.advance(0.842);
    live.noteChannelWoken(microphone);
    EXPECT_EQ(live.firstResultBreakdown(microphone, anchor),
              QStringLiteral("anchor→开始送音频: 842ms\nanchor→socket就绪: 0ms\nchannel: microphone"));
}

TEST_F(LiveEngineRoutingTest, TheMixedStartReportNamesTheMissingSideAndClearsTheTracking)
{
    using Report = ChunkRecorder::StartReport;
    struct Case {
        const char* name;
        // Fields in order: system started, microphone started, then the error text of the system
        // side and that of the microphone side.
        Report report;
        std::optional<QString> title;
        QString details;
        // Present for one-sided starts and used below to tell them apart: with a code the event is
        // a warning and the tracking must be cleared.
        std::optional<QString> code;
        std::optional<QString> degraded;
    };
    const QString before = QStringLiteral("之前的说明");
    const Case cases[] = {
        {"both", {true, true, QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("混合采集已启动"),
         QStringLiteral("系统声音 + 麦克风 已混音"), std::nullopt, before},
        {"system only, no text", {true, false, std::nullopt, std::nullopt}, QStringLiteral("混合采集仅系统声音可用"),
         QStringLiteral("麦克风不可用：未知，已降级为仅系统声音。"), QStringLiteral("mixed_microphone_unavailable"),
         QStringLiteral("仅系统声音（麦克风不可用）")},
        {"system only", {true, false, std::nullopt, QStringLiteral("没有麦克风")}, QStringLiteral("混合采集仅系统声音可用"),
         QStringLiteral("麦克风不可用：没有麦克风，已降级为仅系统声音。"), QStringLiteral("mixed_microphone_unavailable"),
         QStringLiteral("仅系统声音（麦克风不可用）")},
        {"microphone only", {false, true, QStringLiteral("找不到可捕获的音频输出。"), std::nullopt},
         QStringLiteral("混合采集仅麦克风可用"), QStringLiteral("系统声音不可用：找不到可捕获的音频输出。，已降级为仅麦克风。"),
         QStringLiteral("mixed_system_unavailable"), QStringLiteral("仅麦克风（系统声音不可用）")},
        {"microphone only, no text", {false, true, std::nullopt, std::nullopt}, QStringLiteral("混合采集仅麦克风可用"),
         QStringLiteral("系统声音不可用：未知，已降级为仅麦克风。"), QStringLiteral("mixed_system_unavailable"),
         QStringLiteral("仅麦克风（系统声音不可用）")},
        {"neither", {false, false, QStringLiteral("x"), QStringLiteral("y")}, std::nullopt, {}, std::nullopt, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.setDebugEvents({});
        vm.setDegradedCapture(before);
        // What the report may clear is given a non-empty value first, otherwise finding it empty
        // afterwards would prove nothing.
        vm.setWakeups(PerChannel<ChannelWakeup>{{system, ChannelWakeup{}}, {microphone, ChannelWakeup{}}});
        vm.setWitnesses(PerChannel<SpeechWitness>{{system, SpeechWitness{std::nullopt, true}}});
        vm.setChannelPeaks(PerChannel<double>{{system, 0.5}});
        vm.setFuriganaDiscardsInARow(3);
        vm.setLongestAcceptedGap(4.5);
        vm.setSourceEventCounts(PerChannel<int>{{microphone, 2}});
        live.logMixedStartReport(c.report);
        EXPECT_EQ(vm.degradedCapture(), c.degraded);
        if (!c.title) {
            EXPECT_TRUE(vm.debugEvents().empty());
        } else {
            ASSERT_EQ(vm.debugEvents().size(), 1u);
            const DebugEvent& event = vm.debugEvents().front();
            EXPECT_EQ(event.title, *c.title);
            EXPECT_EQ(event.details, c.details);
            EXPECT_EQ(event.code, c.code);
            EXPECT_EQ(event.category, DebugEvent::Category::audio);
            EXPECT_EQ(event.level, c.code ? DebugEvent::Level::warning : DebugEvent::Level::success);
        }
        // A start with both sides or with neither leaves the tracking as it was; one missing side
        // resets it.
        const bool cleared = c.code.has_value();
        EXPECT_EQ(vm.wakeups().empty(), cleared);
        EXPECT_EQ(vm.witnesses().empty(), cleared);
        EXPECT_EQ(vm.channelPeaks().empty(), cleared);
        EXPECT_EQ(vm.sourceEventCounts().empty(), cleared);
        EXPECT_EQ(vm.furiganaDiscardsInARow(), cleared ? 0 : 3);
        EXPECT_EQ(vm.longestAcceptedGap(), cleared ? 0.0 : 4.5);
    }
}

// The one-sided report removes both gates, so a quiet buffer, which a closed gate kept back in the
// earlier test, is sent at once and no waking is logged.
TEST_F(LiveEngineRoutingTest, AfterAOneSidedStartTheFirstBufferPassesStraightOn)
{
    // The report comes before the connections open, as in a live start.
    vm.setWakeups(PerChannel<ChannelWakeup>{{system, ChannelWakeup{}}, {microphone, ChannelWakeup{}}});
    live.logMixedStartReport({false, true, QStringLiteral("找不到可捕获的音频输出。"), std::nullopt});
    const int translation = harness.connectTranslation(microphone);
    harness.connectOpenAISource(microphone);
    consume(quiet, microphone);
    ASSERT_TRUE(support::waitUntil([&] { return translationAudio(translation).size() == 1; }));
    EXPECT_EQ(translationAudio(translation).front(), quiet);
    EXPECT_EQ(debugCount(QStringLiteral("channel_woken")), 0);
}

} // namespace

/*
 * Checks the snapshot that liveMonitor() builds from the view model's fields. Each test puts
 * session flags, channels, meters, clients, counters or health states in through setters, then
 * compares the inputs and streams that come back, often as whole lists, so order, labels and notes
 * count as much as the numbers. No session is started for real: the flags and the channel list are
 * enough. Ages are exact because time comes from the fixture's clock.
 */
#include "session/core/translator_view_model.h"

#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "session/view_model_fixture.h"
#include "support/capture_channels.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace aurelin;
using Input = LiveMonitor::Input;
using Stream = LiveMonitor::Stream;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

// A view model with clients that never connect: the monitor only looks at whether they are there.
class LiveMonitorBuilderTest : public ::testing::Test {
protected:
    [[nodiscard]] std::shared_ptr<OpenAIRealtimeTranslationClient> translation()
    {
        return std::make_shared<OpenAIRealtimeTranslationClient>(fixture.endpoints.openAIRealtime, fixture.clock);
    }
    [[nodiscard]] std::shared_ptr<GeminiTranscriptionClient> gemini()
    {
        return std::make_shared<GeminiTranscriptionClient>(network, fixture.endpoints, fixture.clock);
    }
    [[nodiscard]] Date now() const { return fixture.clock.now(); }

    // The order of these members matters: vm is made from the fixture, and destruction runs
    // backwards, so the view model goes before the network manager and the fixture.
    aurelin::testing::ViewModelFixture fixture;
    QNetworkAccessManager network;
    std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
};

TEST_F(LiveMonitorBuilderTest, NothingWithoutASession)
{
    // Channels, a peak, a client, a pause and a start in progress are all set, yet the result must
    // equal a default monitor: none of them counts as a session.
    vm->setActiveChannels(std::vector{system, microphone});
    vm->setChannelPeaks(PerChannel<double>{{system, 0.5}});
    vm->setRealtimeClient(translation());
    vm->setIsLivePaused(true);
    vm->setIsStartingSession(true);
    EXPECT_EQ(vm->liveMonitor(), LiveMonitor{});

    // Any of the three sessions counts.
    vm->setIsManualRecording(true);
    // Two inputs although only the system channel has a peak: the rows follow the active channels,
    // not the peak map.
    EXPECT_EQ(vm->liveMonitor().inputs.size(), 2u);
    vm->setIsManualRecording(false);
    vm->setIsCoachSession(true);
    // Each channel has a translation row and a source row, so two channels give 2 x 2 = 4.
    EXPECT_EQ(vm->liveMonitor().streams.size(), 4u);

    // The coach flag is still on, so it is the empty channel list alone that brings back the
    // default monitor.
    vm->setActiveChannels(std::vector<CaptureChannel>{});
    EXPECT_EQ(vm->liveMonitor(), LiveMonitor{});
}

TEST_F(LiveMonitorBuilderTest, TwoChannelsInOrderWithTags)
{
    const Date t = now();
    ThroughputMeter systemMeter;
    // The sample amounts add up to 240000, so the 1000000 expected below has to come from
    // totalBytes.
    systemMeter.samples = {{t - 4.0, 96000}, {t - 2.0, 48000}, {t - 0.5, 96000}};
    systemMeter.totalBytes = 1000000;
    vm->setIsLiveInterpreting(true);
    vm->setActiveChannels(std::vector{system, microphone});
    vm->setChannelPeaks(PerChannel<double>{{system, 0.5}, {microphone, 0.25}});
    // The microphone's meter has no sample yet.
    vm->setChannelMeters(PerChannel<ThroughputMeter>{{system, systemMeter}, {microphone, ThroughputMeter{}}});
    // The system channel's client serves both of its rows. The microphone has none, which leaves
    // its translation row disconnected.
    vm->setRealtimeClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranslationClient>>{{system, translation()}});
    vm->setGeminiSourceClients(PerChannel<std::shared_ptr<GeminiTranscriptionClient>>{{microphone, gemini()}});
    vm->setTranslationEventCounts(PerChannel<int>{{system, 40}, {microphone, 2}});
    vm->setSourceEventCounts(PerChannel<int>{{system, 12}});
    vm->setLastTranslationEventAt(PerChannel<Date>{{system, t - 1.5}});
    // The microphone has a source event time but no source count, so its row shows a count of 0
    // together with an age.
    vm->setLastSourceEventAt(PerChannel<Date>{{system, t - 3.0}, {microphone, t - 20.0}});
    RealtimeStreamHealth degraded;
    degraded.stage = RealtimeStreamHealth::Stage::degraded;
    RealtimeStreamHealth rearmed;
    rearmed.stage = RealtimeStreamHealth::Stage::rearmed;
    vm->setStreamHealth(PerChannel<RealtimeStreamHealth>{{system, degraded}, {microphone, rearmed}});
    vm->setRotatingGeminiChannels(ChannelSet{system, microphone});
    // The replaced model is a third candidate for the system source's note and also gives way to
    // the degradation. The one-channel test shows its text when nothing outranks it.
    vm->setDegradedTranscribeModels(PerChannel<QString>{{system, QStringLiteral("gpt-4o-mini-transcribe")}});
    // The step adds 0.25 to each age: the last sample goes from 0.5 to 0.75, the system events
    // from 1.5 and 3.0 to 1.75 and 3.25, the microphone's from 20.0 to 20.25.
    fixture.clock.advance(0.25); // ages are measured when the monitor is built

    const LiveMonitor monitor = vm->liveMonitor();
    const std::vector<Input> inputs{
        {QStringLiteral("电脑声音"), 0.5, 48000, 1000000, 0.75},
        {QStringLiteral("麦克风"), 0.25, 0, 0, std::nullopt},
    };
    EXPECT_EQ(monitor.inputs, inputs);
    const std::vector<Stream> streams{
        {QStringLiteral("译文（电脑）"), QStringLiteral("OpenAI"), true, 40, 1.75, std::nullopt},
        // Degraded and rotating at once: only the degradation shows.
        {QStringLiteral("原文（电脑）"), QStringLiteral("OpenAI"), true, 12, 3.25, QStringLiteral("已降级：只显示译文")},
        // A Gemini source without any translation connection.
        {QStringLiteral("译文（麦克）"), QStringLiteral("OpenAI"), false, 2, std::nullopt, std::nullopt},
        {QStringLiteral("原文（麦克）"), QStringLiteral("Gemini"), true, 0, 20.25, QStringLiteral("正在轮转连接")},
    };
    EXPECT_EQ(monitor.streams, streams);
    // Of the four streams only the microphone's translation is unconnected, hence the one in the
    // headline.
    EXPECT_EQ(monitor.headline(), QStringLiteral("1 条连接已断开"));
}

TEST_F(LiveMonitorBuilderTest, OneChannelWithoutTags)
{
    vm->setIsLiveInterpreting(true);
    vm->setActiveChannels(std::vector{microphone});
    vm->setRealtimeClient(translation()); // the one connection of a one-channel session
    vm->setDegradedTranscribeModels(PerChannel<QString>{{microphone, QStringLiteral("whisper-1")}});

    const LiveMonitor monitor = vm->liveMonitor();
    ASSERT_EQ(monitor.inputs.size(), 1u);
    // A channel without a peak or a meter still gets its row, with zeros and no sample age.
    EXPECT_EQ(monitor.inputs[0], (Input{QStringLiteral("麦克风"), 0, 0, 0, std::nullopt}));
    const std::vector<Stream> streams{
        {QStringLiteral("译文"), QStringLiteral("OpenAI"), true, 0, std::nullopt, std::nullopt},
        // The single connection does not carry the source.
        {QStringLiteral("原文"), QStringLiteral("OpenAI"), false, 0, std::nullopt, QStringLiteral("已换用 whisper-1")},
    };
    EXPECT_EQ(monitor.streams, streams);

    // Moving the client from the single slot to the per-channel map is what connects the source
    // row; the translation row accepts either place.
    vm->setRealtimeClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranslationClient>>{{microphone, translation()}});
    vm->setRealtimeClient(nullptr);
    EXPECT_TRUE(vm->liveMonitor().streams[1].isConnected);
    EXPECT_TRUE(vm->liveMonitor().streams[0].isConnected);
}

} // namespace

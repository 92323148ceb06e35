/*
 * Checks the summary that a live session logs about source text arriving while nobody was
 * speaking. Each test sets the drop counts or the longest accepted gap directly on the view model,
 * calls reportUnheardDeltas on its live engine and reads back the debug entries. The outcome
 * depends on both values: drops give a warning, a gap alone gives information, and neither gives
 * no entry.
 */
#include "session/live/live_engine.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

class LiveEngineReportsTest : public ::testing::Test {
protected:
    LiveEngineReportsTest() : vm(fixture.makeViewModel()) {}

    [[nodiscard]] std::vector<DebugEvent> summaries() const
    {
        return support::debugEntries(*vm, QStringLiteral("unheard_delta_summary"));
    }

    // Declared before vm because members are built in this order and destroyed in reverse: the
    // fixture must exist to make the view model, and it outlives it.
    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
};

TEST_F(LiveEngineReportsTest, NothingDroppedButAKeptLateDeltaIsReportedAsInformation)
{
    vm->setLongestAcceptedGap(3.2);
    vm->live().reportUnheardDeltas();
    const auto entries = summaries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DebugEvent::Level::info);
    EXPECT_EQ(entries[0].category, DebugEvent::Category::transcription);
    EXPECT_EQ(entries[0].title, QStringLiteral("静音门本场没有丢弃任何原文"));
    EXPECT_EQ(entries[0].details, QStringLiteral("按声道: 无\n接受的原文里，距最近一次语音最久的一条: 3.2s\n"
                                                 "门限: 14s（见 SpeechWitness）"));
}

TEST_F(LiveEngineReportsTest, DropsAreAWarningListedPerChannelAndNotReset)
{
    // The title carries the sum, 12 + 3 = 15. The details list microphone before system although
    // system is given first here, and the gap, never set, reads 0.0s.
    vm->setUnheardDeltas(PerChannel<int>{{CaptureChannel::system, 12}, {CaptureChannel::microphone, 3}});
    vm->live().reportUnheardDeltas();
    vm->live().reportUnheardDeltas(); // a pause, then a stop: the totals twice
    const auto entries = summaries();
    ASSERT_EQ(entries.size(), 2u);
    // The id and timestamp are taken from the entry itself, so the comparison pins down only the
    // remaining fields.
    EXPECT_EQ(entries[0], (DebugEvent{entries[0].id, entries[0].timestamp, DebugEvent::Level::warning,
                                      DebugEvent::Category::transcription,
                                      QStringLiteral("本场丢弃了 15 条没人说话时返回的原文"),
                                      QStringLiteral("按声道: microphone: 3、system: 12\n"
                                                     "接受的原文里，距最近一次语音最久的一条: 0.0s\n"
                                                     "门限: 14s（见 SpeechWitness）"),
                                      QStringLiteral("unheard_delta_summary")}));
    EXPECT_EQ(entries[1].details, entries[0].details);
}

TEST_F(LiveEngineReportsTest, NoDropAndNoGapLogsNothing)
{
    // A channel that is present with a count of zero must be treated like no drops.
    vm->setUnheardDeltas(PerChannel<int>{{CaptureChannel::system, 0}});
    vm->live().reportUnheardDeltas();
    EXPECT_TRUE(summaries().empty());
}

} // namespace

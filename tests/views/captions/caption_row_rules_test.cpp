/*
 * Checks the rules that decide how a caption row looks: highlight, timestamp, turn label, spacing,
 * divider, mark badge and action column. Small builders make blocks with just the field a rule
 * reads, and tables of cases then run that rule and compare plain values, so no widget is created.
 * Rules about neighbours take a pointer to the previous block, null for the first row. Rules that
 * depend on the stream read CaptionStreamInputs, where leaving a callback unset is itself an input
 * that changes the answer.
 */
#include "views/captions/caption_row_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using Block = CaptionGrouping::CaptionBlock;

namespace {

// An absent channel is a case of its own, so the parameter is optional instead of having a default
// channel.
Block withChannel(std::optional<CaptureChannel> channel)
{
    Block block;
    block.translation = QStringLiteral("好的");
    block.channel = channel;
    return block;
}

// An absent offset must stay distinct from 0, which is a real position at the start of the
// recording.
Block withOffset(std::optional<double> offset)
{
    Block block;
    block.source = QStringLiteral("はい");
    block.startOffset = offset;
    return block;
}

Block withSentences(int count)
{
    Block block;
    block.source = QStringLiteral("はい");
    for (int i = 0; i < count; ++i) {
        // Each ID is random, so two blocks never share sentences; a count of 0 leaves the list
        // empty, which the action column test relies on.
        block.sentenceIDs.push_back(SentenceID{QUuid::createUuid()});
    }
    return block;
}

} // namespace

// Away from the live edge the index is the playback share times the count, rounded down and capped
// at the last block. 30 of 60 with 4 blocks gives 0.5 * 4 = 2; 14.99 gives 0.9993 and so 0; 70
// gives 4.67, capped to 3. A zero or negative duration gives 0. Infinity over 60 is capped like
// any late time, but infinity over infinity is not a number and yields no index.
TEST(CaptionRowRulesTest, HighlightFollowsTheLiveEdgeOrThePlaybackShare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        bool live;
        double time;
        double duration;
        int count;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {false, 10, 60, 0, std::nullopt}, // no blocks
        {true, -1, 0, 0, std::nullopt},
        {true, -1, 0, 5, 4},              // live: the newest
        {false, -1, 60, 5, std::nullopt}, // no playback position
        {false, nan, 60, 5, std::nullopt},
        {false, 3, 0, 5, 0},              // no duration
        {false, 3, -2, 5, 0},
        {false, 30, 60, 4, 2},
        {false, 70, 60, 4, 3}, // past the end
        {false, 0, 60, 4, 0},
        {false, 59.99, 60, 4, 3},
        {false, 14.99, 60, 4, 0},
        {false, 15, 60, 4, 1},
        {false, infinity, 60, 4, 3},
        {false, infinity, infinity, 4, std::nullopt}, // no place in the recording
    };
    for (const Case& c : cases) {
        // Fresh inputs for each case keep one row's values from leaking into the next.
        CaptionStreamInputs inputs;
        inputs.isLive = c.live;
        inputs.playbackTime = c.time;
        inputs.playbackDuration = c.duration;
        EXPECT_EQ(inputs.highlightIndex(c.count), c.expected)
            << "live " << c.live << " time " << c.time << " of " << c.duration << " with " << c.count;
    }
}

// Rounding to whole seconds comes before the split into minutes, so 59.5 becomes 60 and carries to
// 1:00 instead of showing 0:60. 3725 is 62 * 60 + 5, hence 62:05. Negative times are held at 0:00,
// and values that are not finite give an empty string.
TEST(CaptionRowRulesTest, TimestampRoundsHalvesUpAndNeverFoldsMinutesIntoHours)
{
    const std::pair<double, QString> cases[] = {
        {0, QStringLiteral("0:00")},        {59.5, QStringLiteral("1:00")},   {59.49, QStringLiteral("0:59")},
        {3725, QStringLiteral("62:05")},    {-3, QStringLiteral("0:00")},     {-0.4, QStringLiteral("0:00")},
        {0.5, QStringLiteral("0:01")},      {600, QStringLiteral("10:00")},   {36000, QStringLiteral("600:00")},
        {std::numeric_limits<double>::quiet_NaN(), QString()},
        {std::numeric_limits<double>::infinity(), QString()},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(CaptionRowRules::timestamp(seconds), expected) << seconds;
    }
}

TEST(CaptionRowRulesTest, TurnsLabelsAndSpacesFollowTheChannels)
{
    const std::vector<Block> blocks = {withChannel(CaptureChannel::system), withChannel(CaptureChannel::system),
                                       withChannel(CaptureChannel::microphone), withChannel(std::nullopt),
                                       withChannel(std::nullopt)};
    // The fourth row starts a turn because its channel disappears after the microphone, yet it has
    // no label: a label needs both a turn start and a channel.
    const bool turns[] = {true, false, true, true, false};
    const std::optional<QString> labels[] = {QStringLiteral("电脑"), std::nullopt, QStringLiteral("现场"),
                                             std::nullopt, std::nullopt};
    // The first row has no space above, a row that continues the turn has 12, and a row that
    // starts one has 34, labelled or not.
    const double spaces[] = {0, 12, 34, 34, 12};
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block* previous = i > 0 ? &blocks[i - 1] : nullptr;
        // The label and the space both take this result as an argument, so the three rules are
        // checked as a chain, the way a row combines them.
        const bool startsTurn = CaptionRowRules::startsTurn(previous, blocks[i]);
        EXPECT_EQ(startsTurn, turns[i]) << "row " << i;
        EXPECT_EQ(CaptionRowRules::turnLabel(blocks[i], startsTurn), labels[i]) << "row " << i;
        EXPECT_EQ(CaptionRowRules::spaceAbove(i == 0, startsTurn), spaces[i]) << "row " << i;
    }
    // A first block without a channel starts no turn; absent after present does.
    EXPECT_FALSE(CaptionRowRules::startsTurn(nullptr, withChannel(std::nullopt)));
    // Kept in a named variable because the rule takes the previous block by pointer, and the
    // address of a temporary cannot be taken.
    const Block microphone = withChannel(CaptureChannel::microphone);
    EXPECT_TRUE(CaptionRowRules::startsTurn(&microphone, withChannel(std::nullopt)));
}

// The divider's value is the current block's own offset, not the gap: 0 followed by 125 gives 125.
// The threshold is inclusive, and a missing offset on either side or a step backwards gives none.
TEST(CaptionRowRulesTest, DividersNeedBothOffsetsThirtySecondsApart)
{
    struct Case {
        std::optional<double> previous;
        std::optional<double> current;
        std::optional<double> divider;
    };
    const Case cases[] = {
        {10, 40, 40},                     // exactly 30 s
        {10, 39.9, std::nullopt},         // 29.9 s
        {0, 125, 125},
        {std::nullopt, 100, std::nullopt},
        {10, std::nullopt, std::nullopt},
        {100, 10, std::nullopt},          // going back in time
    };
    for (const Case& c : cases) {
        const Block previous = withOffset(c.previous);
        EXPECT_EQ(CaptionRowRules::dividerBefore(&previous, withOffset(c.current)), c.divider);
    }
    EXPECT_EQ(CaptionRowRules::dividerBefore(nullptr, withOffset(500)), std::nullopt) << "never before the first";
}

// A disposition other than automatic decides the badge alone, even when the skip callback says
// true. Automatic, or no disposition callback, lets the skip result decide, and without that
// callback there is no badge.
TEST(CaptionRowRulesTest, OneMarkAtMostWithTheDispositionBeforeTheJudgesSkip)
{
    using Tint = CaptionRowRules::MarkBadge::Tint;
    struct Case {
        std::optional<AssistCaptionDisposition> disposition; // absent: no callback
        std::optional<bool> skipped;                          // absent: no callback
        std::optional<CaptionRowRules::MarkBadge> expected;
    };
    const Case cases[] = {
        {AssistCaptionDisposition::mine, true, CaptionRowRules::MarkBadge{QStringLiteral("我说的"), Tint::accent}},
        {AssistCaptionDisposition::theirs, false, CaptionRowRules::MarkBadge{QStringLiteral("对方说的"), Tint::accent}},
        {AssistCaptionDisposition::blocked, true,
         CaptionRowRules::MarkBadge{QStringLiteral("不自动助答"), Tint::warning}},
        {AssistCaptionDisposition::automatic, true,
         CaptionRowRules::MarkBadge{QStringLiteral("Zor 跳过"), Tint::warning}},
        {AssistCaptionDisposition::automatic, false, std::nullopt},
        {std::nullopt, true, CaptionRowRules::MarkBadge{QStringLiteral("Zor 跳过"), Tint::warning}},
        {std::nullopt, std::nullopt, std::nullopt},
        {AssistCaptionDisposition::automatic, std::nullopt, std::nullopt},
    };
    const Block block = withSentences(2);
    for (const Case& c : cases) {
        CaptionStreamInputs inputs;
        std::vector<SentenceID> asked;
        if (c.disposition) {
            // The answer is copied into the lambda while the IDs are written to the local variable
            // by reference, so that variable has to outlive the call to markBadge.
            inputs.assistDisposition = [&, d = *c.disposition](const std::vector<SentenceID>& ids) {
                asked = ids;
                return d;
            };
        }
        if (c.skipped) {
            inputs.wasAutoAssistSkipped = [s = *c.skipped](const std::vector<SentenceID>&) { return s; };
        }
        EXPECT_EQ(CaptionRowRules::markBadge(block, inputs), c.expected);
        if (c.disposition) {
            // The variable starts empty and the block has two sentences, so this also fails if the
            // callback was never called.
            EXPECT_EQ(asked, block.sentenceIDs) << "asked with the block's sentences";
        }
    }
}

TEST(CaptionRowRulesTest, TheColumnWidensAndRowsGetActionsOnlyWithAssistCallbacks)
{
    const Block withIDs = withSentences(1);
    const Block withoutIDs = withSentences(0);
    CaptionStreamInputs none;
    // Playing from a sentence and reading a disposition are callbacks too, but neither offers an
    // action in the column, so the width stays 660.
    none.onPlayFromSentence = [](int, int) {};
    none.assistDisposition = [](const std::vector<SentenceID>&) { return AssistCaptionDisposition::mine; };
    EXPECT_EQ(none.columnWidth(), 660);
    EXPECT_FALSE(none.showsActionColumn(withIDs));

    CaptionStreamInputs assist;
    assist.onAssistFromCaption = [](SentenceID, bool) {};
    CaptionStreamInputs marks;
    marks.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
    // Either action callback is enough to widen the column by 36, from 660 to 696. The row must
    // still have sentence IDs, since both callbacks are given them.
    for (const CaptionStreamInputs* inputs : {&assist, &marks}) {
        EXPECT_EQ(inputs->columnWidth(), 696);
        EXPECT_TRUE(inputs->showsActionColumn(withIDs));
        EXPECT_FALSE(inputs->showsActionColumn(withoutIDs));
    }
}

/*
 * Exercises the functions that put recorded lines on a playback timeline: the fifteen-second
 * window of an offset, the one line to follow at a time, and the lines current in each channel. A
 * negative or non-finite offset leaves a line unplaced, and the later tests mix such lines in to
 * show that they are passed over. Lines are told apart by their ids, since many of them share an
 * offset on purpose.
 */
#include "revalidation/playback/revalidation_playback_timeline.h"

#include "base/uuid_text.h"
#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;

namespace {

using aurelin::testing::mic;
using aurelin::testing::sys;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Each call draws a fresh id, so two lines with the same offset and texts still differ in the
// comparisons below.
RevalidationLine line(double offset, std::optional<CaptureChannel> channel = sys)
{
    return RevalidationLine{QUuid::createUuid(), offset, channel, QStringLiteral("原文"), QStringLiteral("译文")};
}

// The side names the argument the line came from: "before" for the first list, "after" for the
// second.
QString anchor(const char* side, const RevalidationLine& of)
{
    return QLatin1String(side) + u'-' + uuidText(of.id);
}

TEST(RevalidationPlaybackTimelineTest, WindowsOfFifteenSeconds)
{
    // 75.4 / 15 is about 5.03, so window 5. Just below zero must give -1, where truncation toward
    // zero would give 0. The literal 9223372036854775807.0 rounds to 2^63 as a double, one more
    // than qint64 can hold, while 2^62 still fits.
    const std::pair<double, qint64> cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {14.999, 0},
        {15.0, 1},
        {75.4, 5},
        {-1.0, -1},
        {-0.001, -1},
        {nan, -1},
        {std::numeric_limits<double>::infinity(), -1},
        {1e300, -1},
        {15.0 * 9223372036854775807.0, -1}, // window 2^63
        {15.0 * 4611686018427387904.0, 4611686018427387904}, // window 2^62
    };
    for (const auto& [offset, window] : cases) {
        EXPECT_EQ(RevalidationPlaybackTimeline::window(offset), window) << offset;
        EXPECT_EQ(RevalidationPlaybackTimeline::isPlaced(line(offset)), window >= 0) << offset;
    }
}

TEST(RevalidationPlaybackTimelineTest, FollowsTheLatestStartedLineElseTheFirst)
{
    // The unplaced line stands first in its list, so falling back to the first line has to skip
    // it.
    const RevalidationLine leftEarly = line(2.0);
    const RevalidationLine rightEarly = line(2.0, mic);
    const RevalidationLine leftUnplaced = line(-1.0);
    const RevalidationLine rightLater = line(4.0);
    const RevalidationLine rightTwin = line(4.0);
    const std::vector<RevalidationLine> before = {leftUnplaced, leftEarly};
    const std::vector<RevalidationLine> after = {rightEarly};

    // A tie goes to the left run, both when started and before anything started.
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor(before, after, 5), anchor("before", leftEarly));
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor(before, after, 1), anchor("before", leftEarly));
    // No start compares as less than or equal to NaN, so this falls back just as time 1 does.
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor(before, after, nan), anchor("before", leftEarly));
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor({}, after, 1), anchor("after", rightEarly));
    // Exactly at a start is started; among equal starts the first in order wins.
    const std::vector<RevalidationLine> withLater = {rightEarly, rightLater, rightTwin};
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor(before, withLater, 4.0), anchor("after", rightLater));
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor(before, withLater, 3.999), anchor("before", leftEarly));
    // With the twins swapped the other one wins: list order decides, not the id.
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor({}, {rightTwin, rightLater}, 1), anchor("after", rightTwin));

    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor({leftUnplaced, line(nan)}, {line(-1.0)}, 5), std::nullopt);
    EXPECT_EQ(RevalidationPlaybackTimeline::followAnchor({}, {}, 5), std::nullopt);
}

TEST(RevalidationPlaybackTimelineTest, ActiveLinesAreEachChannelsLatestStarted)
{
    const RevalidationLine mic1 = line(1, mic);
    const RevalidationLine sys3 = line(3, sys);
    const RevalidationLine mic4 = line(4, mic);
    const RevalidationLine mic9 = line(9, mic);
    const RevalidationLine mic4Twin = line(4, mic);
    const RevalidationLine none2 = line(2, std::nullopt);
    const RevalidationLine unplaced = line(-1.0, mic);

    const auto ids = [](const std::vector<RevalidationLine>& lines) {
        std::vector<QUuid> result;
        for (const RevalidationLine& l : lines) {
            result.push_back(l.id);
        }
        return result;
    };
    struct Case {
        const char* name;
        std::vector<RevalidationLine> lines;
        double t;
        std::vector<QUuid> expected;
    };
    // With equal starts at time 5, the mic channel's latest start is 4 and both lines there stay.
    // The sys line keeps its place between them, so results follow the input order and are not
    // grouped by channel.
    const Case cases[] = {
        {"one per channel, in the given order", {mic1, mic4, mic9, sys3}, 5, {mic4.id, sys3.id}},
        {"equal starts in one channel", {mic4Twin, mic1, sys3, mic4}, 5, {mic4Twin.id, sys3.id, mic4.id}},
        {"nothing started yet", {mic1, sys3, mic4}, 0.5, {}},
        {"no channel is a group of its own", {none2, mic1, sys3, unplaced}, 2.5, {none2.id, mic1.id}},
        {"a start at t is started", {mic1, mic4}, 4, {mic4.id}},
        {"unplaced lines are never current", {unplaced, line(nan, mic)}, 100, {}},
        {"a time that is not a number starts nothing", {mic1, sys3}, nan, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(RevalidationPlaybackTimeline::activeLines(c.lines, c.t)), c.expected) << c.name;
    }
}

} // namespace

/*
 * Checks how a replay combines the full transcript log on disk with a log handed in by the caller,
 * and how caption sizes become scale factors. The fixture stores a full log under a temporary root
 * and asks for the merged result. Stored events come first and win by id, and given events with
 * unknown ids follow.
 */
#include "records/recording_replay_source.h"

#include "transcript/transcript_log_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
using Payload = TranscriptEvent::Payload;

namespace {

// Tests that need two events with one id copy an event and change its payload, since a copy keeps
// the id.
TranscriptEvent delta(double at, const QString& text)
{
    return TranscriptEvent::make(Date{787000000.0 + at}, CaptureChannel::system, Payload::sourceDelta(text));
}

// Events stay in the order given and are not sorted by date, which the order checks below rely on.
TranscriptEventLog logOf(std::initializer_list<TranscriptEvent> events)
{
    TranscriptEventLog log;
    for (const TranscriptEvent& event : events) {
        log.events.append(event);
    }
    return log;
}

class RecordingReplayLogStoreTest : public ::testing::Test {
protected:
    void storeFullLog(const TranscriptEventLog& log) const
    {
        ASSERT_TRUE(TranscriptLogStore::save(log, recordingID, dir.path()));
    }
    [[nodiscard]] std::optional<TranscriptEventLog> merged(const std::optional<TranscriptEventLog>& given) const
    {
        return RecordingReplayLogStore::load(recordingID, dir.path(), given);
    }

    QTemporaryDir dir;
    QUuid recordingID = QUuid::createUuid();
    TranscriptEvent a = delta(1, QStringLiteral("こんにちは"));
    TranscriptEvent b = delta(2, QStringLiteral("。"));
    TranscriptEvent c = delta(3, QStringLiteral("今日は"));
};

TEST_F(RecordingReplayLogStoreTest, WithoutAFullLogTheGivenLogIsTheAnswer)
{
    EXPECT_EQ(merged(std::nullopt), std::nullopt);
    const TranscriptEventLog compacted = logOf({a, c});
    EXPECT_EQ(merged(compacted), compacted);
}

TEST_F(RecordingReplayLogStoreTest, TheFullLogLeadsAndOnlyNewEventsFollowInTheirOrder)
{
    storeFullLog(logOf({a, b, c}));
    EXPECT_EQ(merged(std::nullopt), logOf({a, b, c}));

    // The compacted log merged b into a: same ids, different content; the full log wins.
    TranscriptEvent compactedA = a;
    // Only the payload changes, so the event still matches the stored one by id and is dropped in
    // favour of the stored text.
    compactedA.payload = Payload::sourceDelta(QStringLiteral("こんにちは。"));
    EXPECT_EQ(merged(logOf({compactedA, c})), logOf({a, b, c}));

    // Filed after the full log was written, and dated before its events: still after them.
    const TranscriptEvent late = delta(0.5, QStringLiteral("追加"));
    const TranscriptEvent later = delta(0.25, QStringLiteral("もう一つ"));
    EXPECT_EQ(merged(logOf({later, compactedA, late})), logOf({a, b, c, later, late}));

    // Two new events sharing one id are both kept.
    TranscriptEvent twin = late;
    // Ids are checked against the full log only, not against events already appended; otherwise
    // the second of this pair would be lost.
    twin.payload = Payload::sourceDelta(QStringLiteral("双子"));
    EXPECT_EQ(merged(logOf({late, twin})), logOf({a, b, c, late, twin}));
}

TEST(RecordingReplaySourceTest, CaptionSizesScaleTheCaptions)
{
    EXPECT_DOUBLE_EQ(RecordingReplaySource::captionTextScaleFor(CaptionTextSize::small), 0.85);
    // Medium is the neutral size, leaving captions unscaled.
    EXPECT_DOUBLE_EQ(RecordingReplaySource::captionTextScaleFor(CaptionTextSize::medium), 1.0);
    EXPECT_DOUBLE_EQ(RecordingReplaySource::captionTextScaleFor(CaptionTextSize::large), 1.25);
}

} // namespace

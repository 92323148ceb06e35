/*
 * Checks how a recording becomes a list of lines, with placedOffset deciding the times and
 * makeLines the content. A log that holds events is folded into one line per sentence; without a
 * log, or with one that has no events, the stored rows are used instead. The helpers build events
 * and rows relative to one shared origin, which is also handed to the calls under test. A time
 * that cannot be placed becomes -1, and its line is kept.
 */
#include "session/revalidation/revalidation_run.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;

namespace {

using Payload = TranscriptEvent::Payload;
// The finite offsets used here are multiples of 0.25, which a double adds to this value and takes
// off again without rounding, so exact equality works.
const Date origin{700000000.0};

TranscriptEvent at(double offset, CaptureChannel channel, Payload payload)
{
    return TranscriptEvent::make(origin + offset, channel, std::move(payload));
}

TranscriptSegment segment(double offset, QString source, QString translation)
{
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.startedAt = origin + offset;
    row.channel = CaptureChannel::microphone; // kept in memory only; a line from a row has none
    row.sourceText = std::move(source);
    row.translatedText = std::move(translation);
    return row;
}

TEST(RevalidationRunLinesTest, PlacesOffsetsUpTo30SecondsPastTheEnd)
{
    struct Case {
        double offset;
        double duration;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The upper limit is the duration, taken as at least 0, plus 30, and it is inclusive: for 60
    // s, 90 is placed and 91 is not. For -5 the limit stays 30, so 29 is placed, though -5 + 30
    // would have refused it. Times before the origin are refused, not raised to 0.
    const Case cases[] = {
        {0, 60, 0},       {12.5, 60, 12.5}, {89, 60, 89},  {90, 60, 90}, {91, 60, -1.0},
        {-0.25, 60, -1.0}, {30, 0, 30},      {30.5, 0, -1.0}, {29, -5, 29}, {31, -5, -1.0},
        {nan, 60, -1.0},  {std::numeric_limits<double>::infinity(), 60, -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RevalidationLine::placedOffset(origin + c.offset, origin, c.duration), c.expected)
            << c.offset << " in " << c.duration;
    }
}

TEST(RevalidationRunLinesTest, WithoutEventsEveryStoredRowIsALineWithoutChannel)
{
    RecordingEntry recording;
    recording.duration = 60;
    // The rows are out of time order and the lines must keep the stored order: the row at 91 s,
    // past the limit of 90, stays second.
    recording.segments = {segment(2, QStringLiteral("おはよう"), QStringLiteral("早上好")),
                          segment(91, QStringLiteral("遅い"), QString()), segment(89, QString(), QStringLiteral("迟"))};
    const std::optional<TranscriptEventLog> none;
    const std::optional<TranscriptEventLog> empty = TranscriptEventLog{};
    for (const auto& log : {none, empty}) {
        const std::vector<RevalidationLine> lines = RevalidationRun::makeLines(log, recording, origin);
        ASSERT_EQ(lines.size(), 3u);
        const double offsets[] = {2, -1.0, 89};
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].id, recording.segments[i].id);
            EXPECT_EQ(lines[i].offset, offsets[i]);
            EXPECT_EQ(lines[i].channel, std::nullopt);
            EXPECT_EQ(lines[i].source, recording.segments[i].sourceText);
            EXPECT_EQ(lines[i].translation, recording.segments[i].translatedText);
        }
    }
}

TEST(RevalidationRunLinesTest, OneLinePerSentenceOfTheFoldedLog)
{
    const QString family = QStringLiteral("👨‍👩‍👧");
    TranscriptEventLog log;
    // A correction filed while the sentence had 4 characters covers those 4 of the 6 it closes
    // with; the joined emoji counts once.
    const TranscriptEvent opening =
        at(2, CaptureChannel::system, Payload::sourceDelta(QStringLiteral("ab") + family + QStringLiteral("c")));
    // The revision comes before the close, so it has to name the open sentence by the id of its
    // first delta event; the close then carries the same id.
    const SentenceID corrected{opening.id};
    log.events.append(opening);
    log.events.append(at(2.5, CaptureChannel::system,
                         Payload::sourceRevised(corrected, QStringLiteral("XY"), SourceRevisionOrigin::repaired)));
    log.events.append(at(3, CaptureChannel::system, Payload::sourceDelta(QStringLiteral("de"))));
    log.events.append(at(3.5, CaptureChannel::system, Payload::sentenceClosed(corrected, BoundaryReason::punctuation)));

    // A delta carries no sentence id; this one enters the log with the close, and the line is
    // expected to have it.
    const SentenceID answered = SentenceID::make();
    log.events.append(at(4, CaptureChannel::microphone, Payload::sourceDelta(QStringLiteral("はい"))));
    log.events.append(at(4.5, CaptureChannel::microphone, Payload::sentenceClosed(answered, BoundaryReason::idle)));
    log.events.append(at(5, CaptureChannel::microphone,
                         Payload::sentenceTranslated(answered, QStringLiteral("临时一"), TranslationOrigin::provisional)));
    log.events.append(at(5.5, CaptureChannel::microphone,
                         Payload::sentenceTranslated(answered, QStringLiteral("临时二"), TranslationOrigin::provisional)));

    // Starts 31 s after the end of the 60 s recording.
    const SentenceID late = SentenceID::make();
    log.events.append(at(91, CaptureChannel::system, Payload::sourceDelta(QStringLiteral("遅い"))));
    log.events.append(at(92, CaptureChannel::system, Payload::sentenceClosed(late, BoundaryReason::punctuation)));

    RecordingEntry recording;
    recording.duration = 60;
    // Would show up as a fourth line if stored rows were mixed with the sentences of the log.
    recording.segments = {segment(1, QStringLiteral("stored rows are not used"), QString())};

    std::vector<RevalidationLine> lines = RevalidationRun::makeLines(log, recording, origin);
    ASSERT_EQ(lines.size(), 3u);
    // The offset is that of the first delta, 2 s, not of the revision at 2.5 s or the close at 3.5
    // s.
    EXPECT_EQ(lines[0], (RevalidationLine{corrected.raw, 2, CaptureChannel::system, QStringLiteral("XYde"), QString()}));
    EXPECT_EQ(lines[1], (RevalidationLine{answered.raw, 4, CaptureChannel::microphone, QStringLiteral("はい"),
                                          QStringLiteral("临时二")}));
    EXPECT_EQ(lines[2], (RevalidationLine{late.raw, -1.0, CaptureChannel::system, QStringLiteral("遅い"), QString()}));

    // A refined translation replaces the provisional ones and a later provisional one does
    // not displace it; a sentence still open at the end is a line too.
    log.events.append(at(6, CaptureChannel::microphone,
                         Payload::sentenceTranslated(answered, QStringLiteral("好的"), TranslationOrigin::refined)));
    log.events.append(at(7, CaptureChannel::microphone,
                         Payload::sentenceTranslated(answered, QStringLiteral("临时三"), TranslationOrigin::provisional)));
    // Logged after the sentence that starts at 91 s, yet expected before it: the order follows the
    // real start times. Sorting by offset would put the unplaced sentence first, because of its
    // -1.
    log.events.append(at(8, CaptureChannel::microphone, Payload::sourceDelta(QStringLiteral("まだ"))));
    lines = RevalidationRun::makeLines(log, recording, origin);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].translation, QStringLiteral("好的"));
    EXPECT_EQ(lines[2].source, QStringLiteral("まだ"));
    EXPECT_EQ(lines[2].offset, 8);
    EXPECT_EQ(lines[2].channel, CaptureChannel::microphone);
    EXPECT_EQ(lines[3].id, late.raw);
}

} // namespace

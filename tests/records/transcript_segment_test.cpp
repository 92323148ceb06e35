/*
 * Checks how a transcript row is written to JSON and read back. Reading is lenient per key: a
 * missing or unusable value falls back to a default without spoiling its neighbours, and only a
 * value that is not an object throws. The caller passes in the time of reading, which makes the
 * start time fallback testable.
 */
#include "records/transcript_segment.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Status = TranscriptSegment::SegmentStatus;

// A fixed time of reading, distinct from the start times used in the rows below, so that a
// fallback cannot be mistaken for a stored value.
const Date segmentNow{787140500};

TranscriptSegment read(const char* object)
{
    return TranscriptSegment::fromJson(json::parseObject(QByteArray(object)), segmentNow);
}

TEST(TranscriptSegmentTest, WritesEveryKeyButTheChannelAndReadsItBack)
{
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.sequence = 12;
    row.startedAt = Date{787140000.5};
    // Quotes and a slash are included because JSON text may escape them, and the round trip must
    // restore them unchanged.
    row.sourceText = QStringLiteral("今日は\"いい\"天気/です");
    row.translatedText = QStringLiteral("今天天气很好");
    row.status = Status::finalizing;
    row.firstVisibleLatencyMilliseconds = 420;
    row.finalLatencyMilliseconds = 1830;

    const QJsonObject written = row.toJson();
    // Eight keys are expected while both latencies are set; a newly stored field changes this
    // count.
    EXPECT_EQ(written.keys().size(), 8);
    EXPECT_EQ(written.value(u"status").toString(), QStringLiteral("finalizing"));
    EXPECT_EQ(written.value(u"id").toString(), uuidText(row.id));
    // Going through text and parsing again covers the writer and parser too, not just the
    // in-memory object.
    EXPECT_EQ(TranscriptSegment::fromJson(json::parseObject(json::write(written)), segmentNow), row);

    // The channel is kept in memory only, so a row that has one does not come back equal.
    row.channel = CaptureChannel::microphone;
    EXPECT_FALSE(row.toJson().contains(u"channel"));
    const TranscriptSegment back = TranscriptSegment::fromJson(json::parseObject(json::write(row.toJson())), segmentNow);
    EXPECT_EQ(back.channel, std::nullopt);
    EXPECT_NE(back, row);

    // An unset latency leaves its key out altogether instead of writing null.
    row.firstVisibleLatencyMilliseconds.reset();
    row.finalLatencyMilliseconds.reset();
    const QJsonObject withoutLatencies = row.toJson();
    EXPECT_FALSE(withoutLatencies.contains(u"firstVisibleLatencyMilliseconds"));
    EXPECT_FALSE(withoutLatencies.contains(u"finalLatencyMilliseconds"));
}

TEST(TranscriptSegmentTest, ReadsEveryKeyOnItsOwn)
{
    // Fields that a case leaves at their defaults are still compared, so each row also shows that
    // one bad key does not disturb the others.
    struct Case {
        const char* name;
        const char* object;
        qint64 sequence;
        std::optional<Date> startedAt; // nothing: the time of reading
        QString sourceText;
        Status status;
        std::optional<qint64> firstVisible;
        std::optional<qint64> final;
    };
    // Sequence falls back to 0 when it is negative, fractional or a string, with no rounding: 2.5
    // gives 0, not 2 or 3. Status matches by exact case, so Failed reads as complete. A latency of
    // 0 is a real value and stays distinct from an absent one.
    const Case cases[] = {
        {"only a negative sequence", R"({"sequence":-4})", 0, std::nullopt, {}, Status::complete, {}, {}},
        {"empty object", "{}", 0, std::nullopt, {}, Status::complete, {}, {}},
        {"known status", R"({"status":"finalizing","sequence":3})", 3, std::nullopt, {}, Status::finalizing, {}, {}},
        {"unknown status", R"({"status":"done"})", 0, std::nullopt, {}, Status::complete, {}, {}},
        {"status in another case", R"({"status":"Failed"})", 0, std::nullopt, {}, Status::complete, {}, {}},
        {"null latency", R"({"firstVisibleLatencyMilliseconds":null,"finalLatencyMilliseconds":900})", 0,
         std::nullopt, {}, Status::complete, {}, 900},
        {"fractional values", R"({"sequence":2.5,"firstVisibleLatencyMilliseconds":1.5})", 0, std::nullopt, {},
         Status::complete, {}, {}},
        {"mistyped values", R"({"sequence":"7","startedAt":"yesterday","sourceText":5,"status":1})", 0,
         std::nullopt, {}, Status::complete, {}, {}},
        {"all present", R"({"sequence":7,"startedAt":787140000.25,"sourceText":"はい","status":"failed",)"
                        R"("firstVisibleLatencyMilliseconds":0,"finalLatencyMilliseconds":12})",
         7, Date{787140000.25}, QStringLiteral("はい"), Status::failed, 0, 12},
    };
    for (const auto& c : cases) {
        const TranscriptSegment row = read(c.object);
        EXPECT_EQ(row.sequence, c.sequence) << c.name;
        EXPECT_EQ(row.startedAt, c.startedAt.value_or(segmentNow)) << c.name;
        EXPECT_EQ(row.sourceText, c.sourceText) << c.name;
        // No case supplies a translation, so this checks the default throughout.
        EXPECT_EQ(row.translatedText, QString()) << c.name;
        EXPECT_EQ(row.status, c.status) << c.name;
        EXPECT_EQ(row.firstVisibleLatencyMilliseconds, c.firstVisible) << c.name;
        EXPECT_EQ(row.finalLatencyMilliseconds, c.final) << c.name;
        EXPECT_EQ(row.channel, std::nullopt) << c.name;
        EXPECT_FALSE(row.id.isNull()) << c.name;
    }
}

TEST(TranscriptSegmentTest, IdentityComesFromTheFileOrIsNewOnEveryRead)
{
    const QUuid stored = QUuid::fromString(QStringLiteral("8AC53530-57DE-4578-8FCB-5A34449C4A9A"));
    EXPECT_EQ(read(R"({"id":"8ac53530-57de-4578-8fcb-5a34449c4a9a"})").id, stored);
    // An unreadable id is replaced by a fresh one on each read, so two reads of the same text give
    // rows that differ. Code that needs a stable identity must store the row after reading it.
    EXPECT_NE(read(R"({"id":"not-a-uuid"})").id, read(R"({"id":"not-a-uuid"})").id);
    EXPECT_NE(read("{}").id, read("{}").id);
}

TEST(TranscriptSegmentTest, OnlyAnObjectIsARow)
{
    // The empty object is accepted elsewhere in these tests, whereas an empty array and null are
    // rejected: the type of the value decides, not its emptiness.
    for (const QJsonValue& value : {QJsonValue(7), QJsonValue(QStringLiteral("row")), QJsonValue(QJsonArray()),
                                    QJsonValue(QJsonValue::Null)}) {
        EXPECT_THROW((void)TranscriptSegment::fromJson(value, segmentNow), JsonError);
    }
}

} // namespace

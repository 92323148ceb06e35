#include "records/transcript_segment.h"

#include "base/json.h"
#include "base/text.h"

#include <algorithm>

namespace aurelin {

QJsonObject TranscriptSegment::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("sequence"), QJsonValue(sequence)},
        {QStringLiteral("startedAt"), json::toJson(startedAt)},
        {QStringLiteral("sourceText"), sourceText},
        {QStringLiteral("translatedText"), translatedText},
        {QStringLiteral("status"), json::toJson(status)},
    };
    json::putIfPresent(object, QStringLiteral("firstVisibleLatencyMilliseconds"), firstVisibleLatencyMilliseconds);
    json::putIfPresent(object, QStringLiteral("finalLatencyMilliseconds"), finalLatencyMilliseconds);
    return object;
}

TranscriptSegment TranscriptSegment::fromJson(const QJsonValue& value, Date now)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a transcript row object"));
    }
    const QJsonObject object = value.toObject();
    TranscriptSegment row;
    row.id = json::uuid(object, u"id").value_or(QUuid::createUuid());
    row.sequence = std::max<qint64>(0, json::integer(object, u"sequence").value_or(0));
    row.startedAt = json::date(object, u"startedAt").value_or(now);
    row.sourceText = json::string(object, u"sourceText").value_or(QString());
    row.translatedText = json::string(object, u"translatedText").value_or(QString());
    row.status = json::enumeration<SegmentStatus>(object, u"status").value_or(SegmentStatus::complete);
    row.firstVisibleLatencyMilliseconds = json::integer(object, u"firstVisibleLatencyMilliseconds");
    row.finalLatencyMilliseconds = json::integer(object, u"finalLatencyMilliseconds");
    return row;
}

bool operator==(const TranscriptSegment& a, const TranscriptSegment& b)
{
    return a.id == b.id && a.sequence == b.sequence && a.channel == b.channel && a.startedAt == b.startedAt
        && text::canonicallyEqual(a.sourceText, b.sourceText)
        && text::canonicallyEqual(a.translatedText, b.translatedText) && a.status == b.status
        && a.firstVisibleLatencyMilliseconds == b.firstVisibleLatencyMilliseconds
        && a.finalLatencyMilliseconds == b.finalLatencyMilliseconds;
}

} // namespace aurelin

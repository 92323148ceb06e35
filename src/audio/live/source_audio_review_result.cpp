/*
 * Turns a review result into JSON and back, and compares two results. toJson and fromJson share
 * their keys, so a key changed in one must change in the other.
 */
#include "audio/live/source_audio_review_result.h"

#include "base/json.h"
#include "base/text.h"

namespace aurelin {

QJsonObject SourceAudioReviewResult::toJson() const
{
    QJsonObject object{
        {QStringLiteral("model"), model},
        {QStringLiteral("channel"), json::toJson(channel)},
        {QStringLiteral("audioSeconds"), audioSeconds},
        {QStringLiteral("elapsedSeconds"), elapsedSeconds},
        {QStringLiteral("status"), status},
        {QStringLiteral("changedSentences"), changedSentences},
    };
    json::putIfPresent(object, QStringLiteral("transcript"), transcript);
    return object;
}

SourceAudioReviewResult SourceAudioReviewResult::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a source audio review result object"));
    }
    const QJsonObject object = value.toObject();
    // Filled by position, so these values must stay in the order in which the struct declares its
    // fields; model and status are both texts, and swapping them would still compile.
    SourceAudioReviewResult result{
        json::requiredString(object, u"model"),
        json::requiredEnum<CaptureChannel>(object, u"channel"),
        json::requiredNumber(object, u"audioSeconds"),
        json::requiredNumber(object, u"elapsedSeconds"),
        json::requiredString(object, u"status"),
        json::requiredInteger(object, u"changedSentences"),
        std::nullopt,
    };
    // A missing key reads as undefined. Any value but that and null goes through requiredString,
    // like the required texts.
    if (const QJsonValue text = object.value(u"transcript"); !text.isUndefined() && !text.isNull()) {
        result.transcript = json::requiredString(object, u"transcript");
    }
    return result;
}

bool operator==(const SourceAudioReviewResult& a, const SourceAudioReviewResult& b)
{
    // The seconds compare exactly: a difference in the last bit makes two results unequal.
    return text::canonicallyEqual(a.model, b.model) && a.channel == b.channel && a.audioSeconds == b.audioSeconds
        && a.elapsedSeconds == b.elapsedSeconds && text::canonicallyEqual(a.status, b.status)
        && a.changedSentences == b.changedSentences && text::canonicallyEqualOptional(a.transcript, b.transcript);
}

} // namespace aurelin

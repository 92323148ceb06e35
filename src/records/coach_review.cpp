/*
 * Gets the teacher's answer out of a model reply and converts coach cards to and from JSON. A
 * reply that cannot be read and a blank answer both become API errors with their own message,
 * while stored cards are read leniently.
 */
#include "records/coach_review.h"

#include "base/json.h"
#include "base/text.h"
#include "records/response_suggestion.h"
#include "records/translator_error.h"

namespace aurelin {

QString CoachReview::parse(QStringView reply)
{
    std::optional<QString> answer;
    try {
        const QJsonObject object = json::parseObject(ResponseSuggestion::extractJSONObject(reply).toUtf8());
        answer = json::ifPresent(object, u"answer", json::requiredString);
    } catch (const JsonError&) {
        // An answer of the wrong type lands here too, because requiredString throws JsonError.
        throw TranslatorError::apiError(QStringLiteral("陪练回答解析失败：返回的内容不是预期的 JSON。"));
    }
    // A missing answer becomes an empty string and so shares the error for a blank one.
    const QString trimmed = text::trimmed(answer.value_or(QString()));
    if (trimmed.isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("陪练回答为空。"));
    }
    return trimmed;
}

QJsonObject CoachReview::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), json::toJson(id)},
                       {QStringLiteral("heard"), heard},
                       {QStringLiteral("answer"), answer},
                       {QStringLiteral("createdAt"), json::toJson(createdAt)}};
}

CoachReview CoachReview::fromJson(const QJsonValue& value, Date now)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a coach card object"));
    }
    const QJsonObject object = value.toObject();
    // A card without an id gets a new one on each read, so reading the same value twice gives
    // cards that compare unequal.
    return CoachReview{json::uuid(object, u"id").value_or(QUuid::createUuid()),
                       json::string(object, u"heard").value_or(QString()),
                       json::string(object, u"answer").value_or(QString()), json::date(object, u"createdAt").value_or(now)};
}

bool operator==(const CoachReview& a, const CoachReview& b)
{
    return a.id == b.id && text::canonicallyEqual(a.heard, b.heard) && text::canonicallyEqual(a.answer, b.answer)
        && a.createdAt == b.createdAt;
}

} // namespace aurelin

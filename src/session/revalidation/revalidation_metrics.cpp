/*
 * Converts the figures of a run to and from JSON. The three counts are required keys, while the
 * six measured figures are optional, so a figure that could not be measured stays distinct from
 * one measured as 0.
 */
#include "session/revalidation/revalidation_metrics.h"

#include "session/revalidation/revalidation_json.h"

namespace aurelin {

QJsonObject RevalidationMetrics::toJson() const
{
    QJsonObject object{
        {QStringLiteral("translatedSentences"), translatedSentences},
        {QStringLiteral("sourceSentences"), sourceSentences},
        {QStringLiteral("translationFailures"), translationFailures},
    };
    // Each of these keys appears only when its figure was measured: a first source delay of 0.0 is
    // written as 0, an unknown one is not written at all.
    json::putIfPresent(object, QStringLiteral("firstSourceSeconds"), firstSourceSeconds);
    json::putIfPresent(object, QStringLiteral("firstTranslationSeconds"), firstTranslationSeconds);
    json::putIfPresent(object, QStringLiteral("finalTranslationP50"), finalTranslationP50);
    json::putIfPresent(object, QStringLiteral("finalTranslationP95"), finalTranslationP95);
    json::putIfPresent(object, QStringLiteral("unansweredSpeechRatio"), unansweredSpeechRatio);
    json::putIfPresent(object, QStringLiteral("longestUnansweredSpeechSeconds"), longestUnansweredSpeechSeconds);
    return object;
}

RevalidationMetrics RevalidationMetrics::fromJson(const QJsonValue& value)
{
    const QJsonObject object = revalidation_json::recordObject(value, "RevalidationMetrics");
    // Initialised by position, so the order follows the struct's members, with the counts between
    // the optional figures. Reordering the members without this list would put values in the wrong
    // fields, often without a compile error.
    return RevalidationMetrics{
        json::ifPresent(object, u"firstSourceSeconds", json::requiredNumber),
        json::ifPresent(object, u"firstTranslationSeconds", json::requiredNumber),
        json::ifPresent(object, u"finalTranslationP50", json::requiredNumber),
        json::ifPresent(object, u"finalTranslationP95", json::requiredNumber),
        json::requiredInteger(object, u"translatedSentences"),
        json::requiredInteger(object, u"sourceSentences"),
        json::requiredInteger(object, u"translationFailures"),
        json::ifPresent(object, u"unansweredSpeechRatio", json::requiredNumber),
        json::ifPresent(object, u"longestUnansweredSpeechSeconds", json::requiredNumber),
    };
}

} // namespace aurelin

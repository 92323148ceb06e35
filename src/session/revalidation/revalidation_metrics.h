#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace aurelin {

// Latency, coverage and count figures of one revalidation run. The default value is the empty
// metrics: every figure absent, every count 0.
struct RevalidationMetrics {
    std::optional<double> firstSourceSeconds;
    std::optional<double> firstTranslationSeconds;
    std::optional<double> finalTranslationP50;
    std::optional<double> finalTranslationP95;
    qint64 translatedSentences = 0;
    qint64 sourceSentences = 0;
    qint64 translationFailures = 0;
    std::optional<double> unansweredSpeechRatio;
    std::optional<double> longestUnansweredSpeechSeconds;

    [[nodiscard]] static RevalidationMetrics empty() { return {}; }

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationMetrics fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationMetrics&, const RevalidationMetrics&) = default;
};

} // namespace aurelin

#pragma once

#include "base/date.h"
#include "session/revalidation/revalidation_line.h"
#include "transcript/transcript_event_log.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QtGlobal>

#include <optional>
#include <set>
#include <vector>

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

    // The figures of one run from its log, seconds measured from origin. The two counts come
    // from `lines` always; the rest only from a log that carries arrival times. Events outside
    // 0 ... duration + 30 s count for nothing. `speechTenths` are the input's speech slots
    // (slot n starts n / 10 s in); without any, the speech-relative figures stay absent.
    [[nodiscard]] static RevalidationMetrics measure(const std::optional<TranscriptEventLog>& log, Date origin,
                                                     const std::vector<RevalidationLine>& lines,
                                                     const std::set<int>& speechTenths, double duration,
                                                     bool hasArrivalTimes);

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationMetrics fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationMetrics&, const RevalidationMetrics&) = default;
};

} // namespace aurelin

#pragma once

#include "records/enumerations.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace aurelin {

// The outcome of the source-audio review of one channel, shown in the window and stored with
// history revalidation runs.
struct SourceAudioReviewResult {
    QString model;
    CaptureChannel channel = CaptureChannel::system;
    double audioSeconds = 0;
    double elapsedSeconds = 0;
    QString status; // "complete", "unaligned" or "failed"
    qint64 changedSentences = 0;
    std::optional<QString> transcript;

    // Keys equal the field names; "transcript" is left out when absent.
    [[nodiscard]] QJsonObject toJson() const;
    // Every key but "transcript" is required; a null "transcript" is absent. Throws JsonError.
    [[nodiscard]] static SourceAudioReviewResult fromJson(const QJsonValue& value);

    // Texts compare by canonical equivalence.
    friend bool operator==(const SourceAudioReviewResult& a, const SourceAudioReviewResult& b);
};

} // namespace aurelin

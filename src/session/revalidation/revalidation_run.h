#pragma once

#include "audio/live/source_audio_review_result.h"
#include "base/date.h"
#include "base/enum_raw.h"
#include "session/revalidation/revalidation_configuration.h"
#include "session/revalidation/revalidation_line.h"
#include "session/revalidation/revalidation_metrics.h"
#include "transcript/transcript_event_log.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// One revalidation run of a recording, or, with status original, the frozen live session it
// is compared with. Stored as "runs/<id>.json" (or "baseline.json") in the recording's folder.
struct RevalidationRun {
    enum class Status { original, running, complete, cancelled, failed, incomplete };

    qint64 schemaVersion = 1;
    QUuid id;
    QUuid recordingID;
    Date createdAt;
    std::optional<QString> version; // of the build that made the run
    std::optional<QString> build;
    Status status = Status::running;
    std::optional<RevalidationConfiguration> configuration;
    QString inputKind;
    std::optional<QString> inputSHA256; // lower-case hex
    double inputDuration = 0;
    std::optional<double> connectionSeconds;
    std::optional<double> elapsedSeconds;
    std::optional<double> maxInputLagSeconds;
    QString timingDescription;
    bool hasArrivalTimes = true;
    Date origin; // time zero of line offsets and latencies
    std::vector<RevalidationLine> lines;
    std::optional<TranscriptEventLog> eventLog;
    RevalidationMetrics metrics;
    std::optional<QString> error;
    std::optional<QStringList> diagnosticCodes;
    std::optional<std::vector<SourceAudioReviewResult>> sourceAudioReviews;

    // A run as it starts: schema 1, running, no lines, no log, empty metrics, arrival times
    // kept, no error; its origin is its creation until the time line starts.
    [[nodiscard]] static RevalidationRun started(QUuid id, QUuid recordingID, Date createdAt);

    // The name of the run in pickers and history, in the user's locale and time zone.
    [[nodiscard]] QString label() const;
    // The same with an ICU locale id ("zh_CN") and an IANA time zone id ("Asia/Shanghai").
    [[nodiscard]] QString label(const QString& localeID, const QString& timeZoneID) const;

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationRun fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationRun&, const RevalidationRun&) = default;
};

template <> struct EnumRaw<RevalidationRun::Status> {
    static constexpr std::array raw{"original", "running", "complete", "cancelled", "failed", "incomplete"};
};

} // namespace aurelin

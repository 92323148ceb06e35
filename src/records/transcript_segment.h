#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "records/enumerations.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// One line of a recording's stored transcript: its place in the timeline, the text as heard,
// its translation, how far its processing has come and two latencies.
struct TranscriptSegment {
    // How far a row's processing has come.
    enum class SegmentStatus { provisional, transcribing, translating, finalizing, complete, failed };

    QUuid id;
    qint64 sequence = 0; // position in the timeline; never negative after reading
    // Kept in memory only: never written, so always absent after reading.
    std::optional<CaptureChannel> channel;
    Date startedAt;
    QString sourceText;
    QString translatedText; // empty when there is none
    SegmentStatus status = SegmentStatus::complete;
    std::optional<qint64> firstVisibleLatencyMilliseconds;
    std::optional<qint64> finalLatencyMilliseconds;

    // The latencies are left out when absent; there is no key for the channel.
    [[nodiscard]] QJsonObject toJson() const;
    // Lenient key by key: a missing, null or mistyped key takes its default (a new id, `now`
    // for startedAt, status complete); only a value that is no object throws JsonError.
    [[nodiscard]] static TranscriptSegment fromJson(const QJsonValue& value, Date now);

    friend bool operator==(const TranscriptSegment& a, const TranscriptSegment& b);
};

template <> struct EnumRaw<TranscriptSegment::SegmentStatus> {
    static constexpr std::array raw{"provisional", "transcribing", "translating", "finalizing", "complete", "failed"};
};

} // namespace aurelin

#pragma once

#include "base/date.h"
#include "records/enumerations.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// One caption line of a revalidation run, placed on the run's time line.
struct RevalidationLine {
    QUuid id;
    double offset = 0; // seconds from the run's origin
    std::optional<CaptureChannel> channel;
    QString source;
    QString translation;

    // Seconds from origin to start, or -1.0 (kept, but with no place on the time line) when
    // that is negative, not a number, or more than 30 s past the end of a recording of
    // `duration` seconds (an unmeasured duration of 0 or less counts as 0).
    [[nodiscard]] static double placedOffset(Date start, Date origin, double duration);

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationLine fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationLine&, const RevalidationLine&) = default;
};

} // namespace aurelin

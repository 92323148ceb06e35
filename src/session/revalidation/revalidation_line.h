#pragma once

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

    [[nodiscard]] QJsonObject toJson() const;
    // Strict; throws JsonError.
    [[nodiscard]] static RevalidationLine fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationLine&, const RevalidationLine&) = default;
};

} // namespace aurelin

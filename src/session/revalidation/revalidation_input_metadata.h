#pragma once

#include "base/date.h"
#include "session/revalidation/revalidation_configuration.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace aurelin {

// "input.json" of a live session's raw-input archive: which build wrote it, the settings the
// session ran with, and whether the frame file beside it is whole.
struct RevalidationInputMetadata {
    qint64 schemaVersion = 1;
    Date startedAt;  // time zero of the frame offsets: the recording's creation
    QString version; // of the build that wrote the archive
    QString build;
    RevalidationConfiguration configuration;
    // True only once the archive was closed without any error.
    bool finalized = false;
    // Why the archive is incomplete; left out of the file when there is none.
    std::optional<QString> error;

    [[nodiscard]] QJsonObject toJson() const;
    // Strict: every key but "error" is required; throws JsonError.
    [[nodiscard]] static RevalidationInputMetadata fromJson(const QJsonValue& value);

    friend bool operator==(const RevalidationInputMetadata&, const RevalidationInputMetadata&) = default;
};

} // namespace aurelin

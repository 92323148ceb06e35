#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "records/material_source.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// One reference document: a read-only snapshot of the text of its source, refreshed from the
// source rather than edited.
struct MaterialNote {
    // The note's state as the materials sheet shows it.
    enum class Health { usable, empty, failed };

    QUuid id;
    QString title;
    QString text; // as the extractor returned it, not trimmed
    MaterialSource source = MaterialSource::manual();
    std::optional<Date> syncedAt;    // last successful read of the source
    std::optional<QString> syncError; // the description of the last failed refresh
    Date updatedAt;                  // added, or refreshed successfully or not

    // failed while a refresh error stands, else empty when the text is blank.
    [[nodiscard]] Health health() const;
    [[nodiscard]] static QString helpText(Health health);

    // "source" defaults to manual and "updatedAt" to now; "id", "title" and "text" are
    // required, and a present key of the wrong type throws JsonError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static MaterialNote fromJson(const QJsonValue& value, Date now);

    friend bool operator==(const MaterialNote& a, const MaterialNote& b);
};

template <> struct EnumRaw<MaterialNote::Health> {
    static constexpr std::array raw{"usable", "empty", "failed"};
};

} // namespace aurelin

#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace aurelin {

// The release note of one build, as the packaging writes it into BuildNotes.json.
struct BuildNote {
    qint64 build = 0;
    QString version;
    QString date; // as the file writes it; never parsed
    QString title;
    QString detail;

    [[nodiscard]] qint64 id() const { return build; }

    // detail without its "Co-Authored-By:" lines, trimmed.
    [[nodiscard]] QString readableDetail() const;

    // {"build":…,"version":…,"date":…,"title":…,"detail":…}, keys in that order.
    [[nodiscard]] QByteArray encoded() const;
    // Strict: all five keys present and not null, "build" an integral number, the others
    // strings; other keys are ignored. Throws JsonError.
    [[nodiscard]] static BuildNote fromJson(const QJsonValue& value);
    // A JSON array of notes; any failure anywhere gives no notes at all.
    [[nodiscard]] static QList<BuildNote> listFromJson(const QByteArray& bytes);

    friend bool operator==(const BuildNote&, const BuildNote&) = default;
};

} // namespace aurelin

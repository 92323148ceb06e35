/*
 * Converts release notes to and from JSON and prepares their detail text for reading. Writing
 * builds the object by hand, which fixes the key order; reading is strict for a single note and
 * all or nothing for a list.
 */
#include "records/build_note.h"

#include "base/json.h"
#include "base/text.h"

#include <QStringList>

namespace aurelin {

QString BuildNote::readableDetail() const
{
    QStringList kept;
    for (const QString& line : detail.split(QLatin1Char('\n'))) {
        // The match is case-sensitive and starts at the first character, so an indented line
        // stays.
        if (!line.startsWith(u"Co-Authored-By:")) {
            kept.append(line);
        }
    }
    // Trimming follows the filter, so it works on the ends left once the dropped lines are gone.
    return text::trimmed(kept.join(QLatin1Char('\n')));
}

QByteArray BuildNote::encoded() const
{
    // Written key by key: a QJsonObject would sort the keys.
    QByteArray out = "{\"build\":";
    out += json::write(QJsonValue(build));
    out += ",\"version\":" + json::write(QJsonValue(version));
    out += ",\"date\":" + json::write(QJsonValue(date));
    out += ",\"title\":" + json::write(QJsonValue(title));
    out += ",\"detail\":" + json::write(QJsonValue(detail));
    out += '}';
    return out;
}

BuildNote BuildNote::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a build note object"));
    }
    const QJsonObject object = value.toObject();
    return BuildNote{
        json::requiredInteger(object, u"build"),
        json::requiredString(object, u"version"),
        json::requiredString(object, u"date"),
        json::requiredString(object, u"title"),
        json::requiredString(object, u"detail"),
    };
}

QList<BuildNote> BuildNote::listFromJson(const QByteArray& bytes)
{
    // The first JsonError, say from the third of five elements, also discards the notes already
    // collected.
    try {
        QList<BuildNote> notes;
        for (const QJsonValue& element : json::parseArray(bytes)) {
            notes.append(fromJson(element));
        }
        return notes;
    } catch (const JsonError&) {
        return {};
    }
}

} // namespace aurelin

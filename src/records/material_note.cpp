/*
 * Derives a note's health, carries the note to and from JSON and compares notes. Health is worked
 * out from the error and the text whenever it is asked for, so the JSON holds no field for it.
 * Reading insists on id, title and text, while the source and the times fall back or stay unset.
 */
#include "records/material_note.h"

#include "base/json.h"
#include "base/text.h"

namespace aurelin {

MaterialNote::Health MaterialNote::health() const
{
    if (syncError) {
        return Health::failed;
    }
    // The member text does not hide the namespace here: before "::" the language looks up
    // namespaces and types only.
    return text::isBlank(text) ? Health::empty : Health::usable;
}

QString MaterialNote::helpText(Health health)
{
    switch (health) {
    case Health::usable: return QStringLiteral("可以使用");
    case Health::empty: return QStringLiteral("读到的内容是空的");
    case Health::failed: return QStringLiteral("读取失败");
    }
    return {};
}

QJsonObject MaterialNote::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("text"), text},
        {QStringLiteral("source"), source.toJson()},
        {QStringLiteral("updatedAt"), json::toJson(updatedAt)},
    };
    json::putIfPresent(object, QStringLiteral("syncedAt"), syncedAt);
    json::putIfPresent(object, QStringLiteral("syncError"), syncError);
    return object;
}

MaterialNote MaterialNote::fromJson(const QJsonValue& value, Date now)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a note object"));
    }
    const QJsonObject object = value.toObject();
    MaterialNote note;
    note.id = json::requiredUuid(object, u"id");
    note.title = json::requiredString(object, u"title");
    note.text = json::requiredString(object, u"text");
    // The lambda gives MaterialSource::fromJson, which takes a value, the object-and-key shape of
    // the other readers passed to ifPresent.
    note.source = json::ifPresent(object, u"source", [](const QJsonObject& o, QStringView key) {
                      return MaterialSource::fromJson(o.value(key));
                  }).value_or(MaterialSource::manual());
    note.syncedAt = json::ifPresent(object, u"syncedAt", json::requiredDate);
    note.syncError = json::ifPresent(object, u"syncError", json::requiredString);
    // Equality includes this time, so JSON without the key gives unequal notes when it is read
    // with two different values of now.
    note.updatedAt = json::ifPresent(object, u"updatedAt", json::requiredDate).value_or(now);
    return note;
}

bool operator==(const MaterialNote& a, const MaterialNote& b)
{
    return a.id == b.id && text::canonicallyEqual(a.title, b.title) && text::canonicallyEqual(a.text, b.text)
        && a.source == b.source && a.syncedAt == b.syncedAt
        && text::canonicallyEqualOptional(a.syncError, b.syncError) && a.updatedAt == b.updatedAt;
}

} // namespace aurelin

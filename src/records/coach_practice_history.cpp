/*
 * Keeps two lists of practice texts, most recent first, as one JSON value in the user defaults.
 * New values pass through insert(), which trims them, removes duplicates and bounds the list.
 * Loading uses the stored value if there is one and otherwise builds a history from two older
 * keys; saving compares with the stored history before it writes.
 */
#include "records/coach_practice_history.h"

#include "base/json.h"
#include "base/text.h"
#include "base/user_defaults.h"

#include <QJsonArray>

#include <optional>

namespace aurelin {
namespace {

const QString historyKey = QStringLiteral("coach_practice_history");
const QString olderTopicKey = QStringLiteral("coach_topic");
const QString olderMaterialKey = QStringLiteral("coach_material");

// Nothing when the key holds no data or data that does not read as a history.
std::optional<CoachPracticeHistory> readStored(const UserDefaults& defaults)
{
    const auto data = defaults.data(historyKey);
    if (!data) {
        return std::nullopt;
    }
    try {
        return CoachPracticeHistory::fromJson(json::parseObject(*data));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

} // namespace

void CoachPracticeHistory::remember(const QString& topic, const QString& material)
{
    insert(topic, topics, topicLimit);
    insert(material, materials, materialLimit);
}

void CoachPracticeHistory::insert(const QString& value, QStringList& into, qsizetype limit)
{
    const QString entry = text::trimmed(value);
    if (entry.isEmpty()) {
        return;
    }
    // Removing before prepending moves a repeated entry to the front: b inserted into [a, b, c]
    // gives [b, a, c].
    into.removeIf([&](const QString& existing) { return text::canonicallyEqual(existing, entry); });
    into.prepend(entry);
    // The oldest entry is last, so a thirteenth topic pushes out the one at the end.
    if (into.size() > limit) {
        into.resize(limit);
    }
}

CoachPracticeHistory CoachPracticeHistory::loadFromDefaults(const UserDefaults& defaults)
{
    // Presence of the key decides here, not readability, so damaged data does not bring the older
    // values back.
    if (defaults.data(historyKey)) {
        return readStored(defaults).value_or(CoachPracticeHistory{});
    }
    CoachPracticeHistory history;
    // A missing older key becomes an empty string, which insert() drops.
    history.remember(defaults.string(olderTopicKey).value_or(QString()),
                     defaults.string(olderMaterialKey).value_or(QString()));
    return history;
}

void CoachPracticeHistory::saveToDefaults(UserDefaults& defaults) const
{
    // An unreadable stored history never equals this one: it is replaced.
    if (const auto stored = readStored(defaults); stored && *stored == *this) {
        return;
    }
    defaults.setData(historyKey, json::write(toJson()));
    // Loading prefers the new key, so the older values have no further use once it is written.
    defaults.remove(olderTopicKey);
    defaults.remove(olderMaterialKey);
}

QJsonObject CoachPracticeHistory::toJson() const
{
    return QJsonObject{
        {QStringLiteral("topics"), QJsonArray::fromStringList(topics)},
        {QStringLiteral("materials"), QJsonArray::fromStringList(materials)},
    };
}

CoachPracticeHistory CoachPracticeHistory::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a practice history object"));
    }
    const QJsonObject object = value.toObject();
    // The lists are taken as stored; trimming, uniqueness and limits are the work of insert().
    return CoachPracticeHistory{json::requiredStrings(object, u"topics"), json::requiredStrings(object, u"materials")};
}

bool operator==(const CoachPracticeHistory& a, const CoachPracticeHistory& b)
{
    return text::canonicallyEqualLists(a.topics, b.topics) && text::canonicallyEqualLists(a.materials, b.materials);
}

} // namespace aurelin

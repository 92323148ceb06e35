#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace aurelin {

class UserDefaults;

// The most recent practice topics and materials, most recent first, kept across launches so
// the practice panel can offer them again. Entries are trimmed, not empty and unique per list.
struct CoachPracticeHistory {
    static constexpr qsizetype topicLimit = 12;
    static constexpr qsizetype materialLimit = 8;

    QStringList topics;
    QStringList materials;

    // Puts the topic and the material at the front of their lists; blank values add nothing.
    void remember(const QString& topic, const QString& material);

    // "coach_practice_history"; while it is absent, the older single "coach_topic" and
    // "coach_material" are taken over. An unreadable stored history loads as empty.
    [[nodiscard]] static CoachPracticeHistory loadFromDefaults(const UserDefaults& defaults);
    // Writes only when the stored history differs, and then drops the older keys.
    void saveToDefaults(UserDefaults& defaults) const;

    // {"topics": [...], "materials": [...]}; reading requires both (throws JsonError).
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static CoachPracticeHistory fromJson(const QJsonValue& value);

    friend bool operator==(const CoachPracticeHistory& a, const CoachPracticeHistory& b);

private:
    static void insert(const QString& value, QStringList& into, qsizetype limit);
};

} // namespace aurelin

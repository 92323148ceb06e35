#include "app/sidebar/date_sections.h"

#include "records/date_formatter.h"

#include <QLocale>

namespace aurelin {

CalendarRules CalendarRules::system()
{
    return CalendarRules{QTimeZone::systemTimeZone(), QLocale::system().firstDayOfWeek()};
}

QString dateSectionTitle(Date created, Date now, const CalendarRules& rules)
{
    const QDate day = created.toDateTime().toTimeZone(rules.timeZone).date();
    const QDate today = now.toDateTime().toTimeZone(rules.timeZone).date();
    if (day == today) {
        return QStringLiteral("今天");
    }
    if (day == today.addDays(-1)) {
        return QStringLiteral("昨天");
    }
    // The week of now runs from its first day; a week that spans the turn of the year is one week.
    const int intoWeek = (today.dayOfWeek() - int(rules.firstDayOfWeek) + 7) % 7;
    const QDate weekStart = today.addDays(-intoWeek);
    if (day >= weekStart && day < weekStart.addDays(7)) {
        return QStringLiteral("本周");
    }
    if (day.year() == today.year() && day.month() == today.month()) {
        return QStringLiteral("本月");
    }
    return QStringLiteral("更早");
}

std::optional<QString> datePrefix(const RecordingEntry& entry, const QString& sectionTitle)
{
    if (sectionTitle == u"今天" || sectionTitle == u"昨天") {
        return std::nullopt;
    }
    if (!RecordingEntry::topic(entry.title)) {
        return std::nullopt;
    }
    // Year, abbreviated month and day as zh_CN writes them.
    static const DateFormatter formatter(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("yyyy年M月d日"));
    return formatter.string(entry.createdAt);
}

} // namespace aurelin

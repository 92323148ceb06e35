#pragma once

#include "base/date.h"
#include "records/recording_entry.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace aurelin {

// How the recordings list tells "today" from "this week": the time zone and the first day of
// the week, injected so that tests pin them.
struct CalendarRules {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    Qt::DayOfWeek firstDayOfWeek = Qt::Monday;

    // The user's: the system time zone and the locale's first day of the week.
    [[nodiscard]] static CalendarRules system();
};

// The section a recording created at `created` falls in, seen at `now`: "今天", "昨天", "本周"
// (the calendar week of now), "本月" (the month of now) or "更早".
[[nodiscard]] QString dateSectionTitle(Date created, Date now, const CalendarRules& rules);

// The date a row shows before its duration: nothing in "今天" and "昨天" or for a title without
// a topic, else the creation day as "2025年3月7日" (zh_CN whatever the user's locale).
[[nodiscard]] std::optional<QString> datePrefix(const RecordingEntry& entry, const QString& sectionTitle);

} // namespace aurelin

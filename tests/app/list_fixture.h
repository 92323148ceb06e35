/*
 * Builds a calendar, a moment and recordings for list tests, so that grouping by day does not
 * depend on the machine's time zone or today's date. The calendar and the moment use the same
 * zone, so they agree on where a day begins.
 */
#pragma once

#include "app/sidebar/date_sections.h"
#include "base/date.h"
#include "records/recording_entry.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

namespace aurelin::testing {

// A pinned calendar (Shanghai, weeks from Monday) and a midday on a Wednesday in it.
inline CalendarRules pinnedCalendar()
{
    return CalendarRules{QTimeZone(QByteArrayLiteral("Asia/Shanghai")), Qt::Monday};
}

inline Date pinnedMidday()
{
    // The week of this day began on Monday the 16th, so two earlier days belong to it.
    return Date::fromDateTime(QDateTime(QDate(2026, 3, 18), QTime(12, 0), QTimeZone(QByteArrayLiteral("Asia/Shanghai"))));
}

inline RecordingEntry recordingAt(const QString& title, Date created, SessionLabel mode = SessionLabel::interpret,
                                  RecordingStatus status = RecordingStatus::complete, double duration = 60)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = title;
    entry.createdAt = created;
    entry.updatedAt = created;
    entry.mode = mode;
    // The kind follows from the mode: record gives manual, anything else gives live.
    entry.kind = mode == SessionLabel::record ? RecordingKind::manual : RecordingKind::live;
    entry.status = status;
    entry.duration = duration;
    return entry;
}

} // namespace aurelin::testing

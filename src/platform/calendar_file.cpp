/*
 * Turns iCalendar text into the events that touch a time window, and stores such events as JSON
 * and reads them back. Parsing yields one tree of libical components, and each calendar in it is
 * walked twice: first to collect the occurrences that have a component of their own, then to emit
 * single events directly and recurring ones expanded. Property times get their zone first and then
 * become absolute dates, so comparisons between starts hold across zones. All libical work runs
 * under one process-wide lock, while the JSON half needs neither the lock nor libical.
 */
#include "platform/calendar_file.h"

#include "base/json.h"

extern "C" {
#include <libical/ical.h>
}

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace aurelin {
namespace {

// libical keeps process-wide state (its table of built-in zones, filled on first use), so the
// reads of every store take turns.
std::mutex& libicalLock()
{
    // A function-local static is built on first use, and C++ makes that safe when several threads
    // arrive together.
    static std::mutex lock;
    return lock;
}

// Frees a component with everything below it. Only the root of a parsed tree may be owned this
// way; the child components, properties and zones taken from it are borrowed and die with it.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
struct RecurIteratorFree {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

// A rule that repeats this often is followed from shortly before the window: from its first
// occurrence years back it would take millions of steps.
bool isFrequent(icalrecurrencetype_frequency frequency)
{
    return frequency == ICAL_SECONDLY_RECURRENCE || frequency == ICAL_MINUTELY_RECURRENCE
        || frequency == ICAL_HOURLY_RECURRENCE;
}

// Room before the window for offsets that change on the way (summer time).
constexpr double jumpMargin = 2 * 3600;

// The zone a property's TZID names: the file's own VTIMEZONE first, then libical's zones (the
// system's zone data) by name.
icaltimezone* zoneNamed(icalproperty* property, icalcomponent* calendar)
{
    // The result is borrowed from the calendar or from libical's own table, so no caller frees it.
    // Null means no usable TZID, or a name found in none of the three places.
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter != nullptr ? icalparameter_get_tzid(parameter) : nullptr;
    if (tzid == nullptr || *tzid == '\0') {
        return nullptr;
    }
    if (icaltimezone* own = icalcomponent_get_timezone(calendar, tzid)) {
        return own;
    }
    if (icaltimezone* named = icaltimezone_get_builtin_timezone(tzid)) {
        return named;
    }
    return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

// A property's time with its zone: UTC stays UTC; without TZID (or an unknown one) it floats.
icaltimetype zoned(icaltimetype time, icalproperty* property, icalcomponent* calendar)
{
    // Dates carry no time of day for a zone to act on, and UTC times are already fixed, so both
    // are returned before any TZID is looked at.
    if (icaltime_is_null_time(time) || time.is_date || icaltime_is_utc(time)) {
        return time;
    }
    time.zone = zoneNamed(property, calendar);
    return time;
}

// Floating times and dates are the local clock's.
std::optional<Date> dateOf(const icaltimetype& time)
{
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) {
        return std::nullopt;
    }
    if (time.is_date || time.zone == nullptr) {
        const QDateTime local(QDate(time.year, time.month, time.day),
                              time.is_date ? QTime(0, 0) : QTime(time.hour, time.minute, time.second));
        // A local time that Qt cannot represent counts as unreadable, just like a null or invalid
        // time above.
        if (!local.isValid()) {
            return std::nullopt;
        }
        return Date::fromDateTime(local);
    }
    // From here on the zone is gone: the same moment written in two zones gives the same Date,
    // which exclusions and replacements rely on.
    return Date::fromUnix(static_cast<double>(icaltime_as_timet_with_zone(time, time.zone)));
}

// An event with a length must share some time with the window, while one without length counts on
// both edges. With a window of 100 to 200, an event from 50 to 100 is out and one from 200 to 210
// is out, but a bare moment at 100 or at 200 is in. An end before the start is treated as a bare
// moment.
bool overlaps(Date start, Date end, Date from, Date to)
{
    if (end > start) {
        return start < to && end > from;
    }
    return start >= from && start <= to;
}

// The start is kept twice: as libical's clock time, which the recurrence rules count on, and as
// the absolute date used for comparing and for the results.
struct EventTimes {
    icaltimetype start;
    Date startDate;
    double length = 0; // seconds from start to end; 0 without DTEND and DURATION
};

// Gives nothing when DTSTART is absent or unreadable, and the event is then skipped. DTEND takes
// precedence: if present but unreadable, the length stays 0 and DURATION is not consulted.
std::optional<EventTimes> timesOf(icalcomponent* event, icalcomponent* calendar)
{
    icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (startProperty == nullptr) {
        return std::nullopt;
    }
    EventTimes times;
    times.start = zoned(icalproperty_get_dtstart(startProperty), startProperty, calendar);
    const std::optional<Date> start = dateOf(times.start);
    if (!start) {
        return std::nullopt;
    }
    times.startDate = *start;
    if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        if (const std::optional<Date> end = dateOf(zoned(icalproperty_get_dtend(endProperty), endProperty, calendar))) {
            // Elapsed time between two absolute dates, so an event across a clock change gets its
            // real length. It is negative when DTEND lies before DTSTART.
            times.length = end->secondsSince(*start);
        }
    } else if (icalproperty* durationProperty = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype duration = icalproperty_get_duration(durationProperty);
        if (!icaldurationtype_is_bad_duration(duration)) {
            times.length = icaldurationtype_as_int(duration);
        }
    }
    return times;
}

QString uidOf(icalcomponent* event)
{
    const char* uid = icalcomponent_get_uid(event);
    return uid != nullptr ? QString::fromUtf8(uid) : QString();
}

// The start of the occurrence this component stands in for, as an absolute date, so that it
// matches the series even when both are written in different zones.
std::optional<Date> recurrenceIdOf(icalcomponent* event, icalcomponent* calendar)
{
    icalproperty* property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    if (property == nullptr) {
        return std::nullopt;
    }
    return dateOf(zoned(icalproperty_get_recurrenceid(property), property, calendar));
}

// Extra dates alone are enough: an event with RDATE but no RRULE also has to be expanded.
bool isRecurring(icalcomponent* event)
{
    return icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr
        || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
}

// The rule's start moved forward by whole intervals to at most `jump`: the same occurrences from
// there on (the iterator counts on the start's own clock, as this does), without the millions of
// steps from the first one. Only for rules that do not count their occurrences.
icaltimetype movedStart(const icalrecurrencetype& rule, const EventTimes& times, Date jump)
{
    const double unit = rule.freq == ICAL_SECONDLY_RECURRENCE ? 1 : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60 : 3600;
    // An interval below 1 is raised to 1, which keeps the division below away from zero.
    const double step = unit * std::max<int>(rule.interval, 1);
    const double behind = jump.secondsSince(times.startDate);
    if (!(behind > step)) {
        return times.start;
    }
    // Rounded down so the start never passes the jump point. For a rule every 6 hours the step is
    // 21600; 200000 seconds behind gives 9 whole steps, 194400 seconds, applied as 2 days and
    // 21600 seconds. Splitting off the days keeps both arguments small enough for int.
    const auto seconds = static_cast<long long>(std::floor(behind / step) * step);
    icaltimetype moved = times.start;
    icaltime_adjust(&moved, static_cast<int>(seconds / 86400), 0, 0, static_cast<int>(seconds % 86400));
    return moved;
}

// One candidate start of a series, held until exclusions and duplicates are settled.
struct Occurrence {
    icaltimetype time; // in the event's own zone, for dates excluded by day
    Date start;
    Date end;
};

// The occurrences of a recurring event that overlap the window, by time: DTSTART, the RRULEs'
// and the RDATEs', less the EXDATEs and the ones replaced by a component of their own.
std::vector<Occurrence> occurrencesOf(icalcomponent* event, icalcomponent* calendar, const EventTimes& times,
                                      const std::vector<Date>& replaced, Date from, Date to)
{
    std::vector<Occurrence> found;
    const auto consider = [&](const icaltimetype& time, Date start, Date end) {
        if (overlaps(start, end, from, to)) {
            found.push_back(Occurrence{time, start, end});
        }
    };
    // DTSTART is considered on its own, whether or not a rule yields it. When one does, the
    // duplicate is dropped at the end.
    consider(times.start, times.startDate, times.startDate + times.length);

    // libical keeps the position of this walk inside the event, so nothing in the loop body may
    // start another property walk on the same event.
    for (icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule != nullptr;
         rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
        // A rule that counts its occurrences must be followed from its first; the steps below
        // bound it.
        icaltimetype first = times.start;
        // An occurrence that began before the window may still reach into it, so the jump point
        // also backs up by the event's length. With a window from 12:00 and a length of 3 hours it
        // is 07:00, after the 2 hours of margin.
        if (isFrequent(recurrence.freq) && recurrence.count == 0 && !times.start.is_date) {
            first = movedStart(recurrence, times, from - std::max(times.length, 0.0) - jumpMargin);
        }
        std::unique_ptr<icalrecur_iterator, RecurIteratorFree> iterator(icalrecur_iterator_new(recurrence, first));
        // A rule libical cannot iterate is passed over; DTSTART, the other rules and the extra
        // dates still count.
        if (!iterator) {
            continue;
        }
        const std::size_t before = found.size();
        // Two limits apply to each rule. The step limit ends a rule that runs long without
        // reaching the window, and the other counts only the occurrences this rule has put into
        // the window.
        for (int step = 0; step < CalendarFile::maxStepsPerRule
                           && found.size() - before < std::size_t(CalendarFile::maxOccurrencesPerEvent);
             ++step) {
            icaltimetype next = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(next)) {
                break;
            }
            // Zone and date flag are set from DTSTART so that dateOf reads the occurrence on the
            // event's own clock, not as a floating local time.
            next.zone = times.start.zone;
            next.is_date = times.start.is_date;
            const std::optional<Date> start = dateOf(next);
            if (!start) {
                continue;
            }
            // The rule yields its times in order, so nothing later can overlap. A start exactly at
            // the window's end still goes on, because an event without length counts there.
            if (*start > to) {
                break;
            }
            consider(next, *start, *start + times.length);
        }
    }

    for (icalproperty* extra = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); extra != nullptr;
         extra = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        // An RDATE holds either a plain time, which takes the event's length, or a period with its
        // own end or duration.
        const icaldatetimeperiodtype value = icalproperty_get_rdate(extra);
        if (!icaltime_is_null_time(value.time)) {
            const icaltimetype time = zoned(value.time, extra, calendar);
            if (const std::optional<Date> start = dateOf(time)) {
                consider(time, *start, *start + times.length);
            }
            continue;
        }
        const icaltimetype time = zoned(value.period.start, extra, calendar);
        const std::optional<Date> start = dateOf(time);
        if (!start) {
            continue;
        }
        std::optional<Date> end = icaltime_is_null_time(value.period.end)
            ? std::optional<Date>(*start + icaldurationtype_as_int(value.period.duration))
            : dateOf(zoned(value.period.end, extra, calendar));
        // A period whose end cannot be read falls back to the event's usual length.
        consider(time, *start, end.value_or(*start + times.length));
    }

    std::vector<icaltimetype> excluded;
    for (icalproperty* exclusion = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); exclusion != nullptr;
         exclusion = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        // Each EXDATE is read with its own TZID, which may differ from the one on DTSTART.
        excluded.push_back(zoned(icalproperty_get_exdate(exclusion), exclusion, calendar));
    }
    const auto isExcluded = [&](const Occurrence& occurrence) {
        if (std::find(replaced.begin(), replaced.end(), occurrence.start) != replaced.end()) {
            return true;
        }
        return std::any_of(excluded.begin(), excluded.end(), [&](const icaltimetype& exclusion) {
            if (exclusion.is_date) { // the whole day, in the event's own zone
                return exclusion.year == occurrence.time.year && exclusion.month == occurrence.time.month
                    && exclusion.day == occurrence.time.day;
            }
            // Compared as moments: an exclusion at 10:00 UTC removes an occurrence at 12:00 in a
            // zone two hours ahead. An unreadable exclusion matches nothing.
            return dateOf(exclusion) == occurrence.start;
        });
    };
    std::erase_if(found, isExcluded);
    // Sorting must come before the duplicate removal, which only sees neighbours. Being stable, it
    // keeps equal starts in the order found: DTSTART, then rules, then extra dates. The first one
    // wins, so a period starting together with a rule's occurrence loses its own end.
    std::stable_sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Occurrence& a, const Occurrence& b) { return a.start == b.start; }),
                found.end());
    return found;
}

// Appends to out in file order, with each series sorted by time within itself; the whole list is
// not sorted. The first pass must finish before the second starts, because a replacing component
// may stand after the series it changes.
void readCalendar(icalcomponent* calendar, Date from, Date to, std::vector<CalendarEventCandidate>& out)
{
    // Occurrences that a component of their own (RECURRENCE-ID) replaces, by UID.
    std::map<QString, std::vector<Date>> replaced;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event != nullptr;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        if (const std::optional<Date> recurrenceId = recurrenceIdOf(event, calendar)) {
            replaced[uidOf(event)].push_back(*recurrenceId);
        }
    }

    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event != nullptr;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        const std::optional<EventTimes> times = timesOf(event, calendar);
        if (!times) {
            continue;
        }
        const char* summary = icalcomponent_get_summary(event);
        CalendarEventCandidate candidate;
        candidate.title = summary != nullptr ? QString::fromUtf8(summary) : QString();
        candidate.isAllDay = times->start.is_date != 0;
        // A component with RECURRENCE-ID is emitted as one event even if it also carries a rule.
        // Its own times decide whether it is in the window, so an occurrence moved out of the
        // window disappears from the result.
        const bool replacement = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (replacement || !isRecurring(event)) {
            candidate.start = times->startDate;
            candidate.end = times->startDate + times->length;
            if (overlaps(candidate.start, candidate.end, from, to)) {
                out.push_back(candidate);
            }
            continue;
        }
        const auto found = replaced.find(uidOf(event));
        const std::vector<Date> none;
        // Title and all-day flag are shared by the whole series; only the start and end are
        // overwritten for each occurrence.
        for (const Occurrence& occurrence :
             occurrencesOf(event, calendar, *times, found != replaced.end() ? found->second : none, from, to)) {
            candidate.start = occurrence.start;
            candidate.end = occurrence.end;
            out.push_back(candidate);
        }
    }
}

// These keys are the stored format, shared by encode and decode. Renaming one makes bytes written
// earlier undecodable.
const QString titleKey = QStringLiteral("title");
const QString startKey = QStringLiteral("start");
const QString endKey = QStringLiteral("end");
const QString allDayKey = QStringLiteral("allDay");

} // namespace

// Text that does not parse gives an empty list, the same as a calendar without events in the
// window. The returned events hold no pointers into the parsed tree.
std::vector<CalendarEventCandidate> CalendarFile::eventsIn(const QByteArray& calendar, Date from, Date to)
{
    std::vector<CalendarEventCandidate> events;
    // Taken before parsing and declared before root: locals are destroyed in reverse order, so the
    // tree is freed while the lock is still held.
    const std::lock_guard guard(libicalLock());
    const std::unique_ptr<icalcomponent, ComponentFree> root(icalparser_parse_string(calendar.constData()));
    if (!root) {
        return events;
    }
    // Text with one calendar has it as the root. With several top-level components libical wraps
    // them in an XROOT, whose calendars are read one after another. Another kind of root yields
    // nothing.
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        readCalendar(root.get(), from, to, events);
    } else if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* part = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             part != nullptr; part = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            readCalendar(part, from, to, events);
        }
    }
    return events;
}

// Writes an array with one object per event, in the order given; decode reads the same four fields
// back.
QByteArray CalendarFile::encode(const std::vector<CalendarEventCandidate>& events)
{
    QJsonArray array;
    for (const CalendarEventCandidate& event : events) {
        array.append(QJsonObject{{titleKey, event.title},
                                 {startKey, json::toJson(event.start)},
                                 {endKey, json::toJson(event.end)},
                                 {allDayKey, event.isAllDay}});
    }
    return json::write(array);
}

// All or nothing: a JsonError from the array or from a single field discards the events already
// read, so the caller never gets a partial list. An empty array is a valid, empty result, distinct
// from nothing.
std::optional<std::vector<CalendarEventCandidate>> CalendarFile::decode(const QByteArray& bytes)
{
    std::vector<CalendarEventCandidate> events;
    try {
        for (const QJsonValue& element : json::parseArray(bytes)) {
            const QJsonObject object = element.toObject();
            events.push_back(CalendarEventCandidate{json::requiredString(object, titleKey),
                                                    json::requiredDate(object, startKey),
                                                    json::requiredDate(object, endKey),
                                                    json::requiredBool(object, allDayKey)});
        }
    } catch (const JsonError&) {
        return std::nullopt;
    }
    return events;
}

} // namespace aurelin

#include "session/core/calendar_naming.h"

#include "base/text.h"

#include <algorithm>
#include <iterator>

namespace aurelin {
namespace {

// An event beginning this soon counts when nothing runs yet.
constexpr double earlyStart = 600;
// How far back an event that still runs may have begun.
constexpr double lookBehind = 43200;

} // namespace

std::optional<QString> CalendarNaming::eventNaming(Date now, const std::vector<CalendarEventCandidate>& candidates)
{
    std::vector<const CalendarEventCandidate*> fitting;
    for (const CalendarEventCandidate& candidate : candidates) {
        if (!candidate.isAllDay && !text::isBlank(candidate.title) && candidate.end > candidate.start
            && now >= candidate.start - earlyStart && now < candidate.end) {
            fitting.push_back(&candidate);
        }
    }
    std::vector<const CalendarEventCandidate*> begun;
    std::copy_if(fitting.begin(), fitting.end(), std::back_inserter(begun),
                 [now](const CalendarEventCandidate* candidate) { return candidate->start <= now; });
    const std::vector<const CalendarEventCandidate*>& remaining = begun.empty() ? fitting : begun;
    if (remaining.empty()) {
        return std::nullopt;
    }
    const CalendarEventCandidate* best = remaining.front();
    for (const CalendarEventCandidate* candidate : remaining) {
        const double length = candidate->end.secondsSince(candidate->start);
        const double bestLength = best->end.secondsSince(best->start);
        if (length < bestLength || (length == bestLength && candidate->start > best->start)) {
            best = candidate;
        }
    }
    return text::trimmed(best->title);
}

QCoro::Task<bool> CalendarAccess::requestAccess(CalendarStore& store)
{
    QCoro::Task<bool> looking = store.hasReadableSource();
    const bool readable = co_await std::move(looking);
    co_return readable;
}

QCoro::Task<CalendarAccess::TitleNow> CalendarAccess::eventTitleNow(CalendarStore& store, Date now)
{
    // Without a calendar file to read there are no candidates: that check runs with the reading,
    // on the store's thread.
    QCoro::Task<CalendarStore::Candidates> reading = store.candidates(now - lookBehind, now + earlyStart);
    const CalendarStore::Candidates candidates = co_await std::move(reading);
    co_return TitleNow{CalendarNaming::eventNaming(now, candidates.events), candidates.unfinished,
                       candidates.readerFailure, candidates.readerFault};
}

} // namespace aurelin

#include "session/library/recordings_library.h"

#include "base/clock.h"
#include "platform/calendar_store.h"
#include "session/core/calendar_naming.h"
#include "session/core/translator_view_model.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace aurelin {
namespace {

// Holds the store itself, which may outlive the view model while the calendars are read.
QCoro::Task<> nameAfterCalendarEvent(QPointer<TranslatorViewModel> vm, std::shared_ptr<CalendarStore> calendars,
                                     QUuid recordingID, Date now)
{
    std::optional<QString> eventTitle;
    try {
        QCoro::Task<std::optional<QString>> asking = CalendarAccess::eventTitleNow(*calendars, now);
        eventTitle = co_await std::move(asking);
    } catch (const std::exception&) {
        co_return; // the reading was cut short
    }
    if (!eventTitle || !vm) {
        co_return;
    }
    const std::vector<RecordingEntry>& recordings = vm->recordings();
    const auto found = std::find_if(recordings.begin(), recordings.end(),
                                    [&](const RecordingEntry& entry) { return entry.id == recordingID; });
    if (found == recordings.end() || !found->titleIsAuto || RecordingEntry::topic(found->title)) {
        co_return;
    }
    const auto index = static_cast<std::size_t>(found - recordings.begin());
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        list[index].title = RecordingEntry::composedTitle(list[index].mode, *eventTitle);
    });
    vm->recordingsLibrary().scheduleSaveRecordings();
    vm->addDebug(DebugEvent::Level::success, DebugEvent::Category::app, QStringLiteral("按日历命名"), *eventTitle);
}

} // namespace

void RecordingsLibrary::nameFromCalendar(const QUuid& recordingID)
{
    const std::shared_ptr<CalendarStore>& calendars = vm_.environment().calendarStore;
    if (!vm_.settings().nameFromCalendar || !calendars || !CalendarAccess::requestAccess(*calendars)) {
        return;
    }
    // Starts once the caller has returned, so that it never renames inside the caller's step.
    const QPointer<TranslatorViewModel> vm(&vm_);
    const Date now = vm_.clock().now();
    QMetaObject::invokeMethod(
        &vm_, [vm, calendars, recordingID, now] { nameAfterCalendarEvent(vm, calendars, recordingID, now); },
        Qt::QueuedConnection);
}

} // namespace aurelin

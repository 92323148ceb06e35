#include "session/library/recordings_library.h"

#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/text.h"
#include "clients/openai_client.h"
#include "platform/calendar_store.h"
#include "session/core/calendar_naming.h"
#include "session/core/translator_view_model.h"
#include "transcript/caption_grouping.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace aurelin {
namespace {

// Holds the store itself, which may outlive the view model while the calendars are read.
QCoro::Task<> nameAfterCalendarEvent(QPointer<TranslatorViewModel> vm, std::shared_ptr<CalendarStore> calendars,
                                     QUuid recordingID, Date now)
{
    CalendarAccess::TitleNow named;
    try {
        QCoro::Task<bool> access = CalendarAccess::requestAccess(*calendars);
        const bool granted = co_await std::move(access);
        if (!granted || !vm) {
            co_return;
        }
        QCoro::Task<CalendarAccess::TitleNow> asking = CalendarAccess::eventTitleNow(*calendars, now);
        named = co_await std::move(asking);
    } catch (const std::exception&) {
        co_return; // the reading was cut short
    }
    if (!vm) {
        co_return;
    }
    if (named.readerFailure) {
        vm->addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("日历读取程序无法启动"),
                     QStringLiteral("这次命名没有读到日历。\n") + calendars->readerProgram() + QStringLiteral(": ")
                         + *named.readerFailure,
                     QStringLiteral("calendar_reader_not_started"));
    }
    if (named.readerFault) {
        vm->addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("日历读取程序无法运行"),
                     QStringLiteral("这次命名有日历没有读到。\n") + calendars->readerProgram() + u'\n'
                         + *named.readerFault,
                     QStringLiteral("calendar_reader_failed"));
    }
    if (!named.unfinished.isEmpty()) {
        vm->addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("日历没能及时读完"),
                     QStringLiteral("这些日历在时限内没有读完，这次命名没有用到：\n") + named.unfinished.join(u'\n'),
                     QStringLiteral("calendar_read_timeout"));
    }
    const std::optional<QString>& eventTitle = named.title;
    if (!eventTitle) {
        co_return;
    }
    const std::vector<RecordingEntry>& recordings = vm->recordings();
    const RecordingEntry* found = findRecording(recordings, recordingID);
    if (!found || !found->titleIsAuto || RecordingEntry::topic(found->title)) {
        co_return;
    }
    const auto index = static_cast<std::size_t>(found - recordings.data());
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        list[index].title = RecordingEntry::composedTitle(list[index].mode, *eventTitle);
    });
    vm->recordingsLibrary().scheduleSaveRecordings();
    vm->addDebug(DebugEvent::Level::success, DebugEvent::Category::app, QStringLiteral("按日历命名"), *eventTitle);
}

// Caption blocks are cut this many source characters in; the model reads whole blocks.
constexpr int titleBlockSoftBreak = 28;
// Captions this short say too little to name a conversation after.
constexpr qsizetype shortestTitledText = 24;
constexpr qsizetype longestTitledText = 4000;

// The recording's captions as the title request reads them: one line per block, its source and,
// when it has one, " → " and its translation.
QString captionText(const RecordingEntry& entry)
{
    QStringList lines;
    for (const CaptionGrouping::CaptionBlock& block : CaptionGrouping::blocks(entry.segments, titleBlockSoftBreak)) {
        QString line = block.source.value_or(QString());
        if (block.translation && !block.translation->isEmpty()) {
            line += QStringLiteral(" → ") + *block.translation;
        }
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<> nameAfterContent(QPointer<TranslatorViewModel> vm, QUuid recordingID, QString text,
                               TranslatorSettings settings)
{
    if (!vm) {
        co_return;
    }
    const OpenAIClient* client = &vm->client();
    QString topic;
    try {
        const DebugCallback noDebug;
        const QString excerpt = text::prefix(text, longestTitledText);
        QCoro::Task<QString> asking = client->summarizeTitle(excerpt, settings, noDebug);
        topic = co_await std::move(asking);
    } catch (const std::exception&) {
        co_return; // an empty or failed answer leaves the title as it is, without a word
    }
    if (!vm) {
        co_return;
    }
    const std::vector<RecordingEntry>& recordings = vm->recordings();
    const RecordingEntry* found = findRecording(recordings, recordingID);
    if (!found || !found->titleIsAuto) {
        co_return; // deleted meanwhile, or the user's own title wins
    }
    const auto index = static_cast<std::size_t>(found - recordings.data());
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        list[index].title = RecordingEntry::composedTitle(list[index].mode, topic);
    });
    vm->recordingsLibrary().scheduleSaveRecordings();
    vm->addDebug(DebugEvent::Level::success, DebugEvent::Category::app, QStringLiteral("已根据内容命名"), topic);
}

} // namespace

std::optional<TaskRef> RecordingsLibrary::renameFromTranscript(const QUuid& recordingID)
{
    if (vm_.titledRecordingIDs().contains(recordingID)) {
        return std::nullopt;
    }
    const auto index = indexOf(recordingID);
    if (!index || !vm_.recordings()[*index].titleIsAuto) {
        return std::nullopt;
    }
    // Marked before the length test: a recording too short to name is not tried again either.
    vm_.editTitledRecordingIDs([&](QSet<QUuid>& ids) { ids.insert(recordingID); });
    QString text = captionText(vm_.recordings()[*index]);
    if (text::length(text) < shortestTitledText) {
        return std::nullopt;
    }
    return startTask([vm = QPointer<TranslatorViewModel>(&vm_), recordingID, text = std::move(text),
                      settings = vm_.settings()](const CancelToken&) {
        return nameAfterContent(vm, recordingID, text, settings);
    });
}

void RecordingsLibrary::nameFromCalendar(const QUuid& recordingID)
{
    const std::shared_ptr<CalendarStore>& calendars = vm_.environment().calendarStore;
    // Whether there is a calendar file, and what it holds, is looked up on the store's thread.
    if (!vm_.settings().nameFromCalendar || !calendars) {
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

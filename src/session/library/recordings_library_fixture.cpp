// The caption fixture: the last live session's caption events written as a replayable test case.

#include "session/library/recordings_library.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/support_paths.h"
#include "records/date_formatter.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "transcript/caption_grouping.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>

#include <cmath>

namespace aurelin {

namespace {

// Hundredths of a second, halves away from zero.
double hundredths(double seconds)
{
    // For example, 0.125 becomes 0.13 and -0.125 becomes -0.13.
    return std::round(seconds * 100) / 100;
}

} // namespace

// Yields the path of the written file, or nothing when the log is empty, the write fails or the
// view model is gone by the time it ends. Of these only the failed write leaves a debug entry. The
// whole case is built before the one suspension, so the log and the selected recording are not
// read after it.
QCoro::Task<std::optional<QString>> RecordingsLibrary::exportCaptionFixture(QString name)
{
    const std::vector<CaptionEventRecord>& log = vm_.captionEventLog();
    if (log.empty()) {
        co_return std::nullopt;
    }

    QJsonArray events;
    for (const CaptionEventRecord& record : log) {
        events.append(QJsonObject{{QStringLiteral("kind"), record.kind},
                                  {QStringLiteral("t"), hundredths(record.t)},
                                  {QStringLiteral("text"), record.text}});
    }
    const QString note = QStringLiteral("从真实会话导出，")
        + QLocale().toString(DateFormatter::localDateTime(vm_.clock().now()), QLocale::ShortFormat);
    const RecordingEntry* selected = vm_.selectedRecording();
    QJsonArray sentences;
    // The expected sentences come from the recording selected at this moment, not from the event
    // log; with none selected, an empty text is split.
    for (const QString& sentence : CaptionGrouping::splitSentences(selected ? selected->sourceText : QString())) {
        sentences.append(sentence);
    }
    // The two reverse expectations are written as empty arrays whatever the session did.
    // QJsonObject sorts its keys, so the order here does not shape the file.
    const QJsonObject root{
        {QStringLiteral("events"), events},
        {QStringLiteral("expect"), QJsonObject{{QStringLiteral("reverseRequests"), QJsonArray()},
                                               {QStringLiteral("sourceSentences"), sentences},
                                               {QStringLiteral("translationSentencesBeforeReverse"), QJsonArray()}}},
        {QStringLiteral("name"), name},
        {QStringLiteral("note"), note},
        {QStringLiteral("perspective"),
         vm_.perspective() == Perspective::shared ? QStringLiteral("shared") : QStringLiteral("solo")},
    };
    const QByteArray bytes = json::writePretty(root, json::Slashes::raw);

    // The name comes from the panel ("case-" and a number); a name that would leave the folder
    // is refused rather than written elsewhere.
    const QString fixtures = folder(QStringLiteral("fixtures"));
    const QString target = QDir(fixtures).filePath(name + QStringLiteral(".json"));
    const QPointer<TranslatorViewModel> viewModel(&vm_);
    // The job holds copies and no pointer to the library or view model, so it can finish without
    // either. Its result is an error text; nothing means success.
    QCoro::Task<std::optional<QString>> writing =
        vm_.fileWrites().run<std::optional<QString>>([name, fixtures, target, bytes]() -> std::optional<QString> {
            // Checked before the folder is made, so a refused name leaves nothing on disk.
            if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
                return QStringLiteral("invalid fixture name: %1").arg(name);
            }
            if (!makeOwnerOnlyPath(fixtures)) {
                return QStringLiteral("cannot create folder %1").arg(fixtures);
            }
            return writeFileDurably(target, bytes, ownerOnlyFile);
        });
    const std::optional<QString> error = co_await std::move(writing);
    // The view model may have been destroyed during the wait, so this test precedes any further
    // use of it. The file may exist even though no path is returned.
    if (!viewModel) {
        co_return std::nullopt;
    }
    if (error) {
        viewModel->addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("导出用例失败"), *error);
        co_return std::nullopt;
    }
    viewModel->addDebug(DebugEvent::Level::success, DebugEvent::Category::app, QStringLiteral("已导出事件流用例"), target);
    co_return target;
}

} // namespace aurelin

#include "platform/calendar_store.h"

#include "base/regular_file.h"
#include "platform/child_process_batch.h"
#include "platform/main_thread_result.h"
#include "platform/serial_worker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

namespace aurelin {
namespace {

// The reader's events of a window are a small part of any calendar.
constexpr qsizetype maxReaderOutputBytes = 16 * 1024 * 1024;

// A window's end as the reader takes it: exact, whatever the locale.
QString secondsArgument(Date date)
{
    return QString::number(date.seconds, 'g', QLocale::FloatingPointShortest);
}

// What the dynamic loader exits with when it cannot load a program's libraries.
constexpr int dynamicLoaderFailedStatus = 127;

// A reader that starts but cannot run fails alike for every file, or nearly: said once.
void noteFault(CalendarStore::Candidates& read, const QString& reader, const QString& file, const QString& words)
{
    if (read.readerFault) {
        return;
    }
    read.readerFault = file + QStringLiteral(": ") + words;
    qWarning().noquote() << "calendar: the reader" << reader << "cannot run on" << *read.readerFault;
}

} // namespace

QString CalendarStore::defaultDesktopCalendars()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("evolution/calendar"));
}

QString CalendarStore::readerProgramIn(const QString& binFolder)
{
    return QDir(binFolder).filePath(QStringLiteral("aurelin-calendar-reader"));
}

QString CalendarStore::defaultReaderProgram()
{
    return readerProgramIn(QCoreApplication::applicationDirPath());
}

CalendarStore::CalendarStore(Sources sources, QString readerProgram, std::chrono::milliseconds readTimeLimit)
    : sources_(std::move(sources))
    , readerProgram_(std::move(readerProgram))
    , readTimeLimit_(readTimeLimit)
    , worker_(std::make_unique<SerialWorker>(QStringLiteral("calendar")))
{
}

// The worker runs what is still posted and then stops; the awaiting coroutines resume later.
CalendarStore::~CalendarStore() = default;

QStringList CalendarStore::sourceFiles(const Sources& sources)
{
    QStringList files;
    if (!sources.desktopCalendars.isEmpty()) {
        const QDir desktop(sources.desktopCalendars);
        for (const QString& calendar : desktop.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = desktop.filePath(calendar + QStringLiteral("/calendar.ics"));
            if (QFileInfo(path).isFile()) {
                files << path;
            }
        }
    }
    if (!sources.droppedCalendars.isEmpty()) {
        const QDir dropped(sources.droppedCalendars);
        for (const QFileInfo& file : dropped.entryInfoList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name)) {
            files << file.filePath();
        }
    }
    return files;
}

QCoro::Task<bool> CalendarStore::hasReadableSource()
{
    MainThreadPromise<bool> promise;
    MainThreadResult<bool> result = promise.result();
    // A calendar folder on a slow or sleeping disk holds up this thread, not the window's.
    worker_->post([promise, sources = sources_] {
        const QStringList files = sourceFiles(sources);
        promise.resolve(std::any_of(files.begin(), files.end(), [](const QString& path) {
            return readRegularFileHead(path, 1).outcome == RegularFileRead::Outcome::read;
        }));
    });
    const bool readable = co_await std::move(result);
    co_return readable;
}

QCoro::Task<CalendarStore::Candidates> CalendarStore::candidates(Date from, Date to)
{
    MainThreadPromise<Candidates> promise;
    MainThreadResult<Candidates> result = promise.result();
    worker_->post([promise, sources = sources_, reader = readerProgram_, from, to, limit = readTimeLimit_] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const QStringList files = sourceFiles(sources);
        std::vector<ChildProcessRequest> reads;
        for (const QString& path : files) {
            reads.push_back(
                {reader, {path, secondsArgument(from), secondsArgument(to), QString::number(readerSecondsPerFile)}});
        }
        const std::vector<ChildProcessResult> results =
            runChildProcesses(reads, deadline, parallelReads, maxReaderOutputBytes);
        Candidates all;
        for (qsizetype index = 0; index < files.size(); ++index) {
            const ChildProcessResult& read = results[std::size_t(index)];
            switch (read.outcome) {
            case ChildProcessResult::Outcome::cutOff: all.unfinished << files[index]; break;
            case ChildProcessResult::Outcome::notStarted:
                // A missing or broken reader fails alike for every file: said once.
                if (!all.readerFailure) {
                    all.readerFailure = read.systemMessage;
                    qWarning().noquote() << "calendar: cannot start" << reader << read.systemMessage;
                }
                break;
            case ChildProcessResult::Outcome::signalled:
                // The kernel ends a reader past its processor time that did not stop itself.
                if (read.exitStatus == SIGKILL || read.exitStatus == SIGXCPU) {
                    all.unfinished << files[index];
                } else {
                    noteFault(all, reader, files[index],
                              QStringLiteral("ended by signal %1 (%2)")
                                  .arg(read.exitStatus)
                                  .arg(QString::fromLocal8Bit(::strsignal(read.exitStatus))));
                }
                break;
            case ChildProcessResult::Outcome::refused: break;
            case ChildProcessResult::Outcome::exited:
                switch (read.exitStatus) {
                case CalendarFile::readerDoneStatus: {
                    std::optional<std::vector<CalendarEventCandidate>> events =
                        CalendarFile::decode(read.standardOutput);
                    if (events) {
                        all.events.insert(all.events.end(), std::make_move_iterator(events->begin()),
                                          std::make_move_iterator(events->end()));
                    }
                    break;
                }
                case CalendarFile::readerCutOffStatus: all.unfinished << files[index]; break;
                // A file that cannot be read: it gives nothing.
                case CalendarFile::readerFailedStatus:
                case CalendarFile::readerUnreadableStatus: break;
                case dynamicLoaderFailedStatus:
                    noteFault(all, reader, files[index],
                              QStringLiteral("exited with status %1: the dynamic loader could not run it")
                                  .arg(read.exitStatus));
                    break;
                // Not the reader's own ending (a checking build's runtime ends a process with a
                // status of its own at a memory error): it gives nothing, as an unreadable file.
                default:
                    noteFault(all, reader, files[index],
                              QStringLiteral("exited with status %1, not one of its own").arg(read.exitStatus));
                    break;
                }
                break;
            }
        }
        promise.resolve(std::move(all));
    });
    Candidates read = co_await std::move(result);
    co_return read;
}

} // namespace aurelin

/*
 * Keeps a file of JSON lines in step with a growing event log. make opens the file and sets two
 * marks, the count of events written and the byte length of the complete lines; record writes at
 * that byte position and moves the marks only after success. recover and abandoned are static and
 * work on files and folders without an open journal.
 */
#include "transcript/transcript_journal.h"

#include "base/atomic_file.h"
#include "base/posix_file.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelin {
namespace {

int openForWriting(const QString& path, int extraFlags)
{
    // The conversation's text: owner-only from its first byte, and an older journal made open
    // to others is closed to them.
    const int fd = openRetrying(QFile::encodeName(path), O_WRONLY | extraFlags, 0600);
    if (fd >= 0) {
        (void)::fchmod(fd, 0600);
    }
    return fd;
}

bool truncateTo(int fd, qint64 length)
{
    int result = -1;
    // A signal can interrupt ftruncate, which is not a real failure, so the call is repeated.
    do {
        result = ::ftruncate(fd, off_t(length));
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

} // namespace

std::unique_ptr<TranscriptJournal> TranscriptJournal::make(const QUuid& recordingID, const QString& directory)
{
    std::unique_ptr<TranscriptJournal> journal(
        new TranscriptJournal(TranscriptLogStore::fileURL(recordingID, directory), recordingID));
    if (!makeOwnerOnlyPath(directory)) {
        return nullptr;
    }
    const auto existing = readWholeFile(journal->url_);
    if (!existing) {
        journal->handle_ = openForWriting(journal->url_, O_CREAT | O_TRUNC);
        return journal->isOpen() ? std::move(journal) : nullptr;
    }
    // Keep the complete lines; whatever follows the last line feed is a line torn by a crash.
    const qsizetype kept = existing->lastIndexOf('\n') + 1;
    // For the bytes "A\nB\nC" the last line feed is at 3, so 4 bytes and 2 lines are kept. Without
    // a line feed kept is 0 and the file is emptied.
    journal->written_ = existing->left(kept).count('\n');
    journal->goodLength_ = kept;
    journal->handle_ = openForWriting(journal->url_, 0);
    if (!journal->isOpen() || !truncateTo(journal->handle_, kept)) {
        return nullptr;
    }
    return journal;
}

TranscriptJournal::~TranscriptJournal()
{
    close();
}

std::optional<TranscriptJournal::WriteFailure> TranscriptJournal::record(const TranscriptEventLog& log)
{
    const qsizetype count = log.events.size();
    if (!isOpen() || count <= written_) {
        return std::nullopt;
    }
    const QByteArray block = log.jsonLines(written_);
    if (!block.isEmpty()) {
        if (auto error = writeAll(block)) {
            // writeAll has already turned errno into text, so the cut cannot change the reported
            // error. written_ stays put, so the next record starts with the same events.
            truncateToGoodLength();
            return WriteFailure{std::move(*error)};
        }
        goodLength_ += block.size();
        // Set only when cutting off a failed write did not work; the cut is tried again at the new
        // end.
        if (tailToCut_) {
            truncateToGoodLength();
        }
    }
    written_ = count;
    return std::nullopt;
}

std::optional<QString> TranscriptJournal::writeAll(const QByteArray& block)
{
    // The write goes to byte goodLength_, so a retry starts over any bytes a failed write left
    // there.
    if (!pwriteAllRetrying(handle_, block.constData(), std::uint64_t(block.size()), off_t(goodLength_))) {
        return qt_error_string(errno);
    }
    return std::nullopt;
}

void TranscriptJournal::truncateToGoodLength()
{
    tailToCut_ = !truncateTo(handle_, goodLength_);
}

void TranscriptJournal::close()
{
    if (handle_ >= 0) {
        ::close(handle_);
        // Marks the journal closed, so that the destructor does not close the descriptor twice and
        // record does nothing.
        handle_ = -1;
    }
}

void TranscriptJournal::discard()
{
    close();
    QFile::remove(url_);
}

std::optional<TranscriptJournal::Recovered> TranscriptJournal::recover(const QString& url)
{
    // completeBaseName drops only the last extension; the rest must parse as a UUID before the
    // file is read.
    const auto recordingID = parseUuid(QFileInfo(url).completeBaseName());
    if (!recordingID) {
        return std::nullopt;
    }
    auto log = TranscriptLogStore::loadFile(url);
    if (!log) {
        return std::nullopt;
    }
    return Recovered{*recordingID, std::move(*log)};
}

QStringList TranscriptJournal::abandoned(const QString& directory)
{
    QStringList found;
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // The comparison is case-sensitive, and a folder with this extension is listed too.
        if (entry.suffix() == QLatin1StringView("jsonl")) {
            found.append(entry.absoluteFilePath());
        }
    }
    return found;
}

} // namespace aurelin

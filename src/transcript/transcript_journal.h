#pragma once

#include "transcript/transcript_event_log.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace aurelin {

// The crash journal of a running live session: after every change the owner hands it the
// session's whole log and it appends the events it has not written yet, one JSON line each.
// If the application dies the file stays behind and is recovered at the next launch; at a
// normal end it is discarded. Used by one thread at a time: the main thread while the session
// runs, and whoever files the session's log once it has let go of it.
//
// The file's complete lines are always the first `written` events of the log: a block of new
// lines counts as written only once all of it is in the file, and a failed write is cut back
// off, so a torn line can only ever be the last one (left by a crash mid-write).
class TranscriptJournal {
public:
    // A record that did not reach the file. The journal keeps those events unwritten and
    // tries again at the next record; meanwhile the session is not crash safe.
    struct WriteFailure {
        QString detail; // the system's error text
        QString debugCode = QStringLiteral("journal_write_failed");
    };

    struct Recovered {
        QUuid recordingID;
        TranscriptEventLog log;
    };

    // Opens or creates directory/<UUID>.jsonl (creating the folder), cuts a torn last line
    // and counts the complete ones. Nothing when the folder or file cannot be made or opened.
    [[nodiscard]] static std::unique_ptr<TranscriptJournal> make(const QUuid& recordingID, const QString& directory);

    ~TranscriptJournal();
    TranscriptJournal(const TranscriptJournal&) = delete;
    TranscriptJournal& operator=(const TranscriptJournal&) = delete;

    // Appends the events at positions `written` and after. Does nothing after close() or when
    // the log is no longer than `written`.
    [[nodiscard]] std::optional<WriteFailure> record(const TranscriptEventLog& log);
    // Closes the file and keeps it; again does nothing.
    void close();
    // Closes the file and deletes it; a missing file is not an error.
    void discard();

    // The recording named by the file and its events up to the first line that does not
    // decode; nothing when the name is not a UUID or no event could be read.
    [[nodiscard]] static std::optional<Recovered> recover(const QString& url);
    // The entries of a folder whose extension is exactly "jsonl"; empty when it cannot be listed.
    [[nodiscard]] static QStringList abandoned(const QString& directory);

    [[nodiscard]] const QString& url() const { return url_; }
    [[nodiscard]] const QUuid& recordingID() const { return recordingID_; }
    [[nodiscard]] qsizetype written() const { return written_; }
    [[nodiscard]] bool isOpen() const { return handle_ >= 0; }

private:
    TranscriptJournal(QString url, QUuid recordingID) : url_(std::move(url)), recordingID_(recordingID) {}

    // Writes all of block at the end of the good lines, looping over short writes.
    [[nodiscard]] std::optional<QString> writeAll(const QByteArray& block);
    // Cuts the file back to its complete lines; on failure retried after the next good write.
    void truncateToGoodLength();

    QString url_;
    int handle_ = -1;
    qsizetype written_ = 0;
    QUuid recordingID_;
    qint64 goodLength_ = 0;   // bytes of the complete lines in the file
    bool tailToCut_ = false;  // a failed write may have left bytes after goodLength_
};

} // namespace aurelin

#pragma once

#include "base/date.h"
#include "platform/main_thread_callback.h"
#include "platform/serial_worker.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "records/serial_index_writer.h"
#include "transcript/transcript_event_log.h"
#include "transcript/translation_router.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

class TranslatorViewModel;

// The recordings library of a view model: the folders and files of every recording inside the
// support folder, and the recordings index "recordings.json" that lists them. Its state (the
// list `recordings`, the known ids, the save generation, the pending save) lives in the view
// model's fields; this class holds the behaviour and what only it reads.
//
// Threads: main thread only, except the deferred index write, which runs on the library's own
// worker with values taken on the main thread and reports a failure back to the main thread.
class RecordingsLibrary {
public:
    explicit RecordingsLibrary(TranslatorViewModel& viewModel);
    // Finishes a deferred write still on its way; its failure is then reported to nobody.
    ~RecordingsLibrary();
    RecordingsLibrary(const RecordingsLibrary&) = delete;
    RecordingsLibrary& operator=(const RecordingsLibrary&) = delete;

    // --- folders and files ------------------------------------------------------------------

    // The support folder (owner-only when created here), "Recordings" and "transcripts" in it.
    // Never fails: a write that needs a missing folder reports its own failure.
    void ensureLibraryDirectories();
    // Moves a finished recording's file into "Recordings" as <UUID>.<extension of the source,
    // "m4a" without one>, replacing an earlier file of that recording only once the new copy
    // is complete. Gives the stored path; throws FileError (the source stays where it was).
    QString storeAudioFile(const QString& source, const QUuid& recordingID);
    // Moves a live chunk into "Recordings" under a name of its own, <UUID>-chunk-<new UUID>.<ext>.
    // Gives the stored path; throws FileError.
    QString storeLiveChunk(const QString& source, const QUuid& recordingID);

    // --- queries ----------------------------------------------------------------------------

    // The seconds a recording's row shows: the running duration while it is the active
    // recording of an unpaused session, else its stored duration.
    [[nodiscard]] double displayDuration(const RecordingEntry& entry) const;

    // The transcript router's configuration for a conversation in language; channel separation
    // from the argument, else as the live transcript labels its channels.
    [[nodiscard]] TranslationRouter::Config routingConfig(RecognitionLanguage language,
                                                          std::optional<bool> separatedChannels = {}) const;
    // The recording's event log: the one it holds, else its stored file in "transcripts", which
    // is then kept in the entry (not saved: the file is already there). Nothing when the
    // recording is unknown or has no log.
    std::optional<TranscriptEventLog> loadEventLog(const QUuid& recordingID);

    // --- the recordings index ---------------------------------------------------------------

    // Writes the index now on the main thread, waiting for a deferred write in progress;
    // cancels a pending deferred save. True when the file holds this state (or a newer one);
    // false in preview mode, while index writes are blocked, and after a reported failure.
    bool persistRecordingsNow();
    // Asks for a write 2 s after the first request that found none pending; changes made in
    // between are written with it.
    void scheduleSaveRecordings();
    // The deferred write: snapshot on the main thread, written on the library's worker.
    void saveRecordings();
    // The entries as they are to be written: logs stored in "transcripts" left out, the others
    // compacted, numbers that cannot be stored mended (in the list too, reported once).
    std::vector<RecordingEntry> indexSnapshot();
    // Stores at most 8 changed event logs in "transcripts" (never the running recording's);
    // gives the ids whose logs are on disk in their present length.
    QSet<QUuid> flushChangedLogs();
    // reason: the Chinese text of the failure; systemMessage: the file system's own words,
    // for the debug log only.
    void reportIndexWriteFailure(const QString& reason, const QString& systemMessage = {});

    // Elements of the index file that had no usable id when it was loaded; they are held under
    // new ids and must not be carried over again. Only grows.
    [[nodiscard]] const QSet<QByteArray>& knownUnidentifiedElements() const { return knownUnidentifiedElements_; }
    void addKnownUnidentifiedElements(const QSet<QByteArray>& elements) { knownUnidentifiedElements_ += elements; }
    // Set when the index on disk must not be overwritten; every index writer checks it.
    [[nodiscard]] bool indexWritesBlocked() const { return indexWritesBlocked_; }
    void setIndexWritesBlocked(bool blocked) { indexWritesBlocked_ = blocked; }

    // Blocks until every deferred write asked for so far has run (failures are reported once
    // the event loop runs again).
    void waitForPendingWrites();

    [[nodiscard]] QString indexPath() const;

private:
    [[nodiscard]] QString folder(const QString& name) const;
    // Adds the ids of every entry to knownRecordingIDs and gives what the writer must not carry.
    SerialIndexWriter::Known takeKnown();
    // Runs on the calling thread; gives false after reporting a failure.
    bool write(const std::vector<RecordingEntry>& snapshot, const SerialIndexWriter::Known& known, qint64 generation);

    TranslatorViewModel& vm_;
    QSet<QByteArray> knownUnidentifiedElements_;
    bool indexWritesBlocked_ = false;
    MainThreadCallback<QString, QString> writeFailed_;
    // Last: destroyed first, so a pending write ends before the rest goes.
    SerialWorker indexWorker_{QStringLiteral("recordings index")};
};

} // namespace aurelin

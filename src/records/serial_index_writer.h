#pragma once

#include "base/date.h"
#include "base/file_error.h"
#include "records/recording_entry.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>
#include <span>

namespace aurelin {

// Writes of the recordings index, one at a time, never going back to an older state. Entries on
// disk that this run does not hold (written by a newer build or another instance) are carried
// over instead of being dropped.
//
// Threads: write() from any thread; a second writer waits for the first. The deferred save runs
// it on a worker while the main thread may write at once, so the writer is shared by both.
class SerialIndexWriter {
public:
    // What this run already holds of the file on disk, so it is not carried over again.
    struct Known {
        QSet<QUuid> ids; // every recording held since launch, deleted ones included
        // LossyRecordingEntryList::unidentifiedElements of the load: their entries got new ids.
        QSet<QByteArray> elements;
    };

    SerialIndexWriter() = default;
    SerialIndexWriter(const SerialIndexWriter&) = delete;
    SerialIndexWriter& operator=(const SerialIndexWriter&) = delete;

    // Writes snapshot (taken on the main thread, in index order) to the index at path, with the
    // file's unknown entries after it, and keeps the file as it was in "<path>.bak" when it held
    // anything; both owner-only, the index on the disk when this returns. A generation not newer than the last one taken writes nothing: a newer state is
    // on disk or on its way. The generation counts as taken before the write, so a failed write
    // is not repeated for it. Gives the failure; nothing when the file holds this state or a
    // newer one.
    [[nodiscard]] std::optional<FileError> write(std::span<const RecordingEntry> snapshot, const Known& known,
                                                 qint64 generation, const QString& path, Date now);

    // `of`: the encoded index about to be written (an array of entry objects); `from`: the index
    // file. Gives `of` with the file's unknown objects appended in file order, or nothing when
    // the caller is to write its own data unchanged (no file, not JSON, nothing unknown). Ids
    // compare as UUIDs, in either case. Elements of the file that are no objects are no entries
    // and are not carried.
    [[nodiscard]] static std::optional<QByteArray> carryingOverUnknownEntries(const QByteArray& of,
                                                                              const QString& from,
                                                                              const Known& known);

private:
    std::mutex lock; // held from the generation test to the end of both file writes
    qint64 lastWrittenGeneration = 0; // only under lock
};

} // namespace aurelin

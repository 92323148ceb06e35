#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// Writes of the recordings index. Entries on disk that this run does not hold (written by a
// newer build or another instance) are carried over instead of being dropped.
class SerialIndexWriter {
public:
    // What this run already holds of the file on disk, so it is not carried over again.
    struct Known {
        QSet<QUuid> ids; // every recording held since launch, deleted ones included
        // LossyRecordingEntryList::unidentifiedElements of the load: their entries got new ids.
        QSet<QByteArray> elements;
    };

    // `of`: the encoded index about to be written (an array of entry objects); `from`: the index
    // file. Gives `of` with the file's unknown objects appended in file order, or nothing when
    // the caller is to write its own data unchanged (no file, not JSON, nothing unknown). Ids
    // compare as UUIDs, in either case. Elements of the file that are no objects are no entries
    // and are not carried.
    [[nodiscard]] static std::optional<QByteArray> carryingOverUnknownEntries(const QByteArray& of,
                                                                              const QString& from,
                                                                              const Known& known);
};

} // namespace aurelin

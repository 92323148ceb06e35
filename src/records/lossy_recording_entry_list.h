#pragma once

#include "base/date.h"
#include "records/recording_entry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>

#include <vector>

namespace aurelin {

// The recordings index as read element by element: a damaged element or one this build cannot
// read is skipped and counted instead of costing the rest of the history.
struct LossyRecordingEntryList {
    std::vector<RecordingEntry> entries; // in file order
    qint64 skippedCount = 0;             // elements that are no entry
    // Fingerprints of the elements read that carry no usable id: the entries made of them got
    // new ids, so only their content tells the index writer that they are already held.
    QSet<QByteArray> unidentifiedElements;

    // Throws JsonError when the data is not a JSON array.
    [[nodiscard]] static LossyRecordingEntryList fromJson(const QByteArray& data, Date now);

    // Identifies an element by its whole content.
    [[nodiscard]] static QByteArray fingerprint(const QJsonObject& element);
    // The element's "id" as a UUID (in either case); nothing when there is none.
    [[nodiscard]] static std::optional<QUuid> elementID(const QJsonObject& element);
};

} // namespace aurelin

/*
 * Reads the recordings index one array element at a time and remembers a content hash for each
 * object without a usable id.
 */
#include "records/lossy_recording_entry_list.h"

#include "base/json.h"

#include <QCryptographicHash>

namespace aurelin {

LossyRecordingEntryList LossyRecordingEntryList::fromJson(const QByteArray& data, Date now)
{
    LossyRecordingEntryList list;
    for (const QJsonValue& element : json::parseArray(data)) {
        // Anything but an object is counted and passed over, so a stray number in the array does
        // not end the reading.
        if (!element.isObject()) {
            ++list.skippedCount;
            continue;
        }
        list.entries.push_back(RecordingEntry::fromJson(element, now));
        if (!elementID(element.toObject())) {
            list.unidentifiedElements.insert(fingerprint(element.toObject()));
        }
    }
    return list;
}

QByteArray LossyRecordingEntryList::fingerprint(const QJsonObject& element)
{
    // QJsonObject keeps its keys sorted, so their order in the file does not affect the hash.
    return QCryptographicHash::hash(json::write(element), QCryptographicHash::Sha256);
}

std::optional<QUuid> LossyRecordingEntryList::elementID(const QJsonObject& element)
{
    return json::uuid(element, u"id");
}

} // namespace aurelin

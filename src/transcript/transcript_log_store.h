#pragma once

#include "base/enum_raw.h"
#include "transcript/transcript_event_log.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// The folders of the support folder that hold event logs: crash journals of running sessions,
// the compacted transcripts of recordings, and the full logs kept for replay.
enum class TranscriptFolder { journals, transcripts, replays };

template <> struct EnumRaw<TranscriptFolder> { static constexpr std::array raw{"journals", "transcripts", "replays"}; };

// Keeps the finished event log of a recording as one JSON Lines file per recording, written
// whole and atomically so that a reader sees either the old file or the new one, owner-only
// in an owner-only folder, and on the disk when a save returns. No operation throws: failures
// come back as false or nothing.
class TranscriptLogStore {
public:
    TranscriptLogStore() = delete;

    [[nodiscard]] static QString folder(const QString& supportFolder, TranscriptFolder folder);
    // directory/<UUID in upper case>.jsonl
    [[nodiscard]] static QString fileURL(const QUuid& recordingID, const QString& directory);

    // False when nothing was written: an empty log (an older file stays as it is), a folder
    // that cannot be made, or a failed write.
    [[nodiscard]] static bool save(const TranscriptEventLog& log, const QUuid& recordingID, const QString& directory);
    // The events up to the first line that does not decode; nothing when the file cannot be
    // read or holds no readable event.
    [[nodiscard]] static std::optional<TranscriptEventLog> load(const QUuid& recordingID, const QString& directory);
    // Removing a missing file is not an error.
    static void delete_(const QUuid& recordingID, const QString& directory);

    // load() of any JSON Lines file.
    [[nodiscard]] static std::optional<TranscriptEventLog> loadFile(const QString& path);
};

} // namespace aurelin

#pragma once

#include "records/recording_entry.h"
#include "transcript/transcript_event_log.h"

#include <optional>

namespace aurelin {

// What a revalidation worker hands back when its session ends: its recording (none when it
// never began), the live transcript's event log, and whether sentence or translation work was
// still running when the tail wait gave up.
struct HistoryRevalidationOutcome {
    std::optional<RecordingEntry> recording;
    TranscriptEventLog log;
    bool workRemained = false;
};

} // namespace aurelin

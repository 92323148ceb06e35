#pragma once

#include "records/recording_entry.h"
#include "records/translator_settings.h"
#include "transcript/transcript_event_log.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// The saved recording a revalidation sheet works on, as it stood when the sheet opened: its
// audio, the event log of its live session, its revalidation folder and the settings a run
// hands its worker. Identified by the recording's id.
struct HistoryRevalidationSource {
    RecordingEntry recording;
    QString audioPath;                       // the recording's finished audio file
    std::optional<TranscriptEventLog> originalLog; // the live session's transcript events
    bool hasOriginalArrivalTimes = false;    // whether that log carries each event's arrival
    QString directory;                       // the recording's revalidation folder (may not exist yet)
    TranslatorSettings settings;             // for a run's worker
    QString scratchFolder;                   // where a run's worker folder goes (the privateTempFolder() when empty)

    [[nodiscard]] const QUuid& id() const { return recording.id; }
};

} // namespace aurelin

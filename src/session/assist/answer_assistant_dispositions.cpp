/*
 * Reads and writes the user's marks on captions, kept in the selected recording under the raw
 * sentence ids. A caption can cover several sentences: writing marks them all, while reading looks
 * at the last one alone. The automatic mark is stored as the absence of an entry, so a missing id
 * and a reset one read the same.
 */
#include "session/assist/answer_assistant.h"

#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QSet>

namespace aurelin {

AssistCaptionDisposition AnswerAssistant::assistDisposition(const std::vector<SentenceID>& ids) const
{
    if (ids.empty()) {
        return AssistCaptionDisposition::automatic;
    }
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected) {
        return AssistCaptionDisposition::automatic;
    }
    const auto found = selected->assistCaptionDispositions.find(ids.back().raw);
    return found == selected->assistCaptionDispositions.end() ? AssistCaptionDisposition::automatic : found->second;
}

void AnswerAssistant::setAssistDisposition(AssistCaptionDisposition disposition, const std::vector<SentenceID>& ids)
{
    if (ids.empty()) {
        return;
    }
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected || selected->mode != SessionLabel::assist) {
        return;
    }
    const QUuid selectedID = selected->id;
    // While a session runs, the recording being captured is the one that can be marked.
    if (vm_.isLiveInterpreting() && vm_.activeRecordingID() != selectedID) {
        return;
    }
    // The set drops repeated ids and also serves the gate check below.
    QSet<QUuid> raw;
    for (const SentenceID& id : ids) {
        raw.insert(id.raw);
    }
    vm_.recordingsLibrary().updateRecording(selectedID, true, [&](RecordingEntry& entry) {
        for (const QUuid& id : raw) {
            if (disposition == AssistCaptionDisposition::automatic) {
                entry.assistCaptionDispositions.erase(id);
            } else {
                entry.assistCaptionDispositions[id] = disposition;
            }
        }
    });
    if (disposition != AssistCaptionDisposition::mine && disposition != AssistCaptionDisposition::blocked) {
        return;
    }
    const std::optional<SentenceID> gated = vm_.liveAssistGateSentence();
    if (gated && raw.contains(gated->raw)) {
        // Cancelling has to come before the reset, as dropping the reference alone leaves the job
        // running. With the gate sentence emptied as well, an answer that still arrives is
        // dropped.
        vm_.editLiveAssistGateTask([](std::optional<TaskRef>& task) {
            if (task) {
                task->cancel();
            }
            task.reset();
        });
        vm_.setLiveAssistGateSentence(std::nullopt);
    }
    for (const SentenceID& id : ids) {
        cancelPendingAssist(id);
    }
}

} // namespace aurelin

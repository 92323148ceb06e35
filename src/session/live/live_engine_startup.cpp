/*
 * Clears what a realtime session leaves in the view model and the engine, so that a new start
 * inherits no running job, timestamp or client from the last one.
 */
#include "session/live/live_engine.h"

#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/revalidation/revalidation_input_archive.h"

namespace aurelin {

// Called by startLiveInterpretation before the new recording is made. A resume skips it and keeps
// its transcript.
void LiveEngine::resetRealtimeState()
{
    vm_.setSourceAudioBuffer(SourceAudioReviewBuffer{});

    if (const std::shared_ptr<RevalidationInputArchive> archive = vm_.revalidationInputArchive()) {
        // Must precede close(), while the archive is still open.
        archive->noteReasoningEffortOf(vm_.client());
        (void)archive->close();
    }
    vm_.setRevalidationInputArchive(nullptr);

    // Dropping a TaskRef, unlike a TaskHandle, does not stop its task, so cancel first.
    if (const std::optional<TaskRef>& gate = vm_.liveAssistGateTask()) {
        gate->cancel();
    }
    vm_.setLiveAssistGateTask(std::nullopt);
    vm_.setLiveAssistGateSentence(std::nullopt);
    vm_.setSpeculatedSentenceID(std::nullopt);
    vm_.setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{});

    // Before the live transcript is reset: the session's log goes to its files first.
    vm_.recordingsLibrary().fileSessionLog();

    vm_.editLivenessTask([](TaskHandle& task) { task.cancel(); });
    // With no delta time, drainLateText returns at once.
    vm_.setLastDeltaAt(std::nullopt);
    vm_.setLastAudibleAt(std::nullopt);
    vm_.setStreamHealth(PerChannel<RealtimeStreamHealth>{});

    // Dropping a handle cancels its job.
    vm_.editReconnectTasks([](PerChannel<TaskHandle>& tasks) { tasks.clear(); });
    vm_.setReconnectAttempts(PerChannel<int>{});
    sourceRestarts_.clear();

    // Empties the object but keeps the pointer, which prepareRealtimeSession dereferences
    // unchecked.
    vm_.editLiveTranscript([](std::shared_ptr<LiveTranscriptSession>& live) { live->reset(); });

    vm_.editFinalizeTasks([](PerChannel<TaskHandle>& tasks) { tasks.clear(); });
    vm_.editGraceTask([](TaskHandle& task) { task.cancel(); });

    // Let go, not closed: closing is the caller's business.
    vm_.setRealtimeClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranslationClient>>{});
    clearChannelTracking();
    vm_.setChannelWokenAt(PerChannel<Date>{});
    vm_.setChannelConnectedAt(PerChannel<Date>{});

    // Only a default: prepareRealtimeSession replaces it according to the capture mode.
    vm_.setActiveChannels(std::vector<CaptureChannel>{CaptureChannel::system});
    vm_.setRealtimeSpeechAnchorAt(std::nullopt);
    // takeRealtimeClients collects from this pointer as well as the map, so both must be cleared.
    vm_.setRealtimeClient(nullptr);
    vm_.setCaptionEventLogStart(std::nullopt);
}

} // namespace aurelin

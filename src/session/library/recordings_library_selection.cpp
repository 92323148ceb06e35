// Selection and playback of the recordings library.

#include "session/library/recordings_library.h"

#include "platform/audio_player.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"

namespace aurelin {

// Compares the selected entry's stored mode with the label of the current mode. When they differ,
// the coach cards, summary and suggestion go with the selection, and the caption columns are
// refreshed last, once it is gone.
void RecordingsLibrary::forgetSelectionFromAnotherMode()
{
    // The recording of a running (or starting) session stays in view whatever the mode.
    if (vm_.isSessionActive() || vm_.isStartingSession()) {
        return;
    }
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected || selected->mode == sessionLabel(vm_.mode())) {
        return;
    }
    vm_.setSelectedRecordingID(std::nullopt);
    vm_.setCoachCards(std::vector<CoachReview>{});
    vm_.setLatestSummary(std::nullopt);
    vm_.assist().clearSuggestion();
    vm_.passes().refreshCaptionColumns();
}

// May be called when nothing plays: the timer and the player are touched only when there is one,
// while the position, length and player's recording id are reset either way.
void RecordingsLibrary::stopPlayback()
{
    cancelPlayerLoad();
    if (vm_.playbackTimer().isActive()) {
        vm_.editPlaybackTimer([](TaskHandle& timer) { timer.cancel(); });
    }
    if (const std::shared_ptr<AudioPlayer> player = vm_.audioPlayer()) {
        player->stop();
        vm_.setAudioPlayer(nullptr);
    }
    vm_.setAudioPlayerRecordingID(std::nullopt);
    vm_.setPlaybackTime(0.0);
    vm_.setPlaybackDuration(0.0);
    // Without playback the status line keeps its text.
    if (vm_.isPlayingSelectedRecording()) {
        vm_.setIsPlayingSelectedRecording(false);
        vm_.setStatusText(QStringLiteral("回放已停止"));
    }
}

} // namespace aurelin

#include "session/coach/coach_mode.h"

#include "platform/queue_player.h"
#include "records/coach_speech_player.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"

namespace aurelin {

CoachMode::CoachMode(TranslatorViewModel& viewModel) : vm_(viewModel)
{
    // The pending turn shows only in a live practice.
    const auto refresh = [this] { refreshCoachInProgressText(); };
    vm_.observe(TranslatorViewModel::Field::mode, &observing_, refresh);
    vm_.observe(TranslatorViewModel::Field::isLiveInterpreting, &observing_, refresh);
    vm_.coachSpeechQueue().onFailure([viewModel = QPointer(&vm_)](const QueuePlayer::Failure& failure) {
        if (viewModel) {
            viewModel->coach().voiceCannotPlay(failure);
        }
    });
}

bool CoachMode::isCoaching() const
{
    const AppMode mode = vm_.mode();
    return mode == AppMode::coach || (mode == AppMode::record && vm_.sceneToReturnTo() == ConversationScene::coach);
}

void CoachMode::resetCoachTurnBuffer()
{
    vm_.editCoachTurnEndTask([](TaskHandle& task) { task.cancel(); });
    vm_.setCoachTurnBuffer(CoachTurnBuffer{});
    vm_.setCoachedSentences(QSet<SentenceID>{});
    vm_.setLastSentTurn(std::nullopt);
    vm_.setCoachAsking(std::nullopt);
    vm_.setIsClosingCoachTurn(false);
    lookedAtRun_ = 0;
    lookedAtRunEnd_.reset();
    refreshCoachInProgressText();
}

void CoachMode::finishCoachSession()
{
    const std::optional<QUuid> active = vm_.activeRecordingID();
    if (!vm_.isCoachSession() || !active) {
        return;
    }
    const QUuid id = *active;
    vm_.coachSpeechPlayer().stop();
    vm_.setCoachSpeakingCardID(std::nullopt);
    vm_.setIsCoachSpeaking(false);
    vm_.setIsCoachSession(false);
    vm_.setCoachTurn(CoachTurn::ready);

    LiveEngine& live = vm_.live();
    // Stores the practice's duration on its recording, which keeps it.
    live.stopDurationTimer();
    RecordingsLibrary& library = vm_.recordingsLibrary();
    const Date now = vm_.clock().now();
    library.updateRecording(id, true, [&](RecordingEntry& entry) {
        entry.status = entry.coachCards.empty() ? RecordingStatus::ready : RecordingStatus::complete;
        entry.updatedAt = now;
    });
    vm_.setActiveRecordingID(std::nullopt);
    vm_.setActiveRecordingStartedAt(std::nullopt);
    live.prepareNextCoachPractice();
    (void)library.persistRecordingsNow();
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("陪练会话结束"),
                 QString::number(vm_.coachCards().size()) + QStringLiteral(" 轮"));
    savePracticeAudio(id);
    live.releaseCaptureFolder(id);
}

} // namespace aurelin

#include "session/live/live_engine.h"

#include "base/cancel_token.h"
#include "base/event_loop_hop.h"
#include "session/coach/coach_mode.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"

#include <QPointer>

namespace aurelin {

void LiveEngine::startCoachSession()
{
    if (vm_.isQuitting() || vm_.isStartingSession() || vm_.isSessionActive() || vm_.activeRecordingID()) {
        return;
    }
    if (!vm_.passes().hasAPIKey()) {
        vm_.setLastError(QStringLiteral("请先填入 API Key。"));
        return;
    }
    // The setup the practice runs with is on disk before it begins.
    vm_.saveSettings();

    if (vm_.settings().coach.mode == CoachSetup::Mode::automatic) {
        // A live session in coach mode: its finalised sentences make the learner's turns. The
        // live start keeps its own guards and messages.
        vm_.setCoachCards(std::vector<CoachReview>{});
        vm_.coach().resetCoachTurnBuffer();
        startLiveInterpretation();
        return;
    }

    vm_.recordingsLibrary().stopPlayback();
    resetLevelStats();
    vm_.setLastError(std::nullopt);
    vm_.setCoachCards(std::vector<CoachReview>{});
    vm_.setCoachTurn(CoachTurn::ready);

    // Nothing has to connect before a push-to-talk practice can begin. Without a live session
    // of its own it is still a coach practice: its cards, turns and replay stay with coach mode.
    RecordingEntry entry = makeRecording(RecordingKind::manual, RecordingStatus::recording);
    entry.mode = SessionLabel::coach;
    entry.title = RecordingEntry::composedTitle(SessionLabel::coach,
                                                RecordingEntry::clockFormatter().string(entry.createdAt));
    entry.replayStartupDuration = 0.0;
    openActiveRecording(entry);
    vm_.setIsCoachSession(true);

    announceActiveRecording(entry.id);
    const CoachSetup& setup = vm_.settings().coach;
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("陪练会话开始"),
                 QStringLiteral("scene: ") + toRaw(setup.scene) + QStringLiteral(" / ") + toRaw(setup.register_));
}

void LiveEngine::stopCoachSession()
{
    if (!vm_.isCoachSession()) {
        return;
    }
    if (const auto id = vm_.activeRecordingID()) {
        const Date now = vm_.clock().now();
        // A second stop keeps the time of the first.
        vm_.recordingsLibrary().updateRecording(*id, true, [&](RecordingEntry& entry) {
            if (!entry.replayStopRequestedAt) {
                entry.replayStopRequestedAt = now;
            }
        });
    }
    // A clip being recorded is ended, transcribed and answered before the practice closes;
    // the practice runs until then, so a second stop finds the turn thinking and finishes at
    // once. Otherwise finished from the event loop, after whatever the caller is in the middle
    // of. A finish that finds the practice already finished changes nothing.
    const bool listening = vm_.coachTurn() == CoachTurn::listening;
    startTask([viewModel = QPointer(&vm_), listening](CancelToken) -> QCoro::Task<> {
        if (listening) {
            QCoro::Task<> ending = viewModel->coach().endCoachUtterance();
            co_await std::move(ending);
        } else {
            const EventLoopHop hop;
            co_await hop;
        }
        if (viewModel) {
            viewModel->coach().finishCoachSession();
        }
    });
}

} // namespace aurelin

#include "session/live/live_engine.h"

#include "audio/capture/readiness.h"
#include "base/app_error.h"
#include "base/file_error.h"
#include "platform/platform_error.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"

namespace aurelin {

AudioCaptureMode LiveEngine::effectiveCaptureMode() const
{
    // Speaking practice always records the room.
    const AppMode mode = vm_.mode();
    if (mode == AppMode::coach || (mode == AppMode::record && vm_.sceneToReturnTo() == ConversationScene::coach)) {
        return AudioCaptureMode::microphone;
    }
    return vm_.settings().captureMode;
}

QString LiveEngine::explainCaptureFailure(const std::exception& error) const
{
    // The sound server's own words count too: they stay out of the text but tell a refusal. A
    // chunk file that cannot be written is no refused input, whatever its words.
    const auto* platformError = dynamic_cast<const PlatformError*>(&error);
    const bool fileFailure = dynamic_cast<const FileError*>(&error) || (platformError && platformError->isFileFailure());
    if (fileFailure || !Readiness::isPermissionDenial(debugText(error))) {
        return userText(error);
    }
    // Mixed capture speaks of the computer's sound, as the system side is the one refused.
    return Readiness::permissionText(effectiveCaptureMode() == AudioCaptureMode::microphone
                                         ? Readiness::Step::microphone
                                         : Readiness::Step::systemAudio);
}

void LiveEngine::finishActiveRecordingAsFailed(const QString& message)
{
    vm_.setIsStartingSession(false);
    vm_.setIsManualRecording(false);
    vm_.setIsStoppingManualRecording(false);
    vm_.setIsLiveInterpreting(false);
    stopDurationTimer();
    if (const auto id = vm_.activeRecordingID()) {
        const Date now = vm_.clock().now();
        vm_.recordingsLibrary().updateRecording(*id, true, [&](RecordingEntry& entry) {
            entry.status = RecordingStatus::failed;
            entry.errorMessage = message;
            entry.updatedAt = now;
        });
        // Chunks kept there (for a merge, or the next launch) keep the folder.
        releaseCaptureFolder(*id);
    }
    vm_.setActiveRecordingID(std::nullopt);
    vm_.passes().refreshCaptionColumns();
    vm_.setActiveRecordingStartedAt(std::nullopt);
    TranslationClients clients = takeRealtimeClients();
    resetRealtimeState();
    closeWithoutGoodbye(std::move(clients));
    vm_.setLastError(message);
    vm_.setStatusText(QStringLiteral("处理失败"));
}

} // namespace aurelin

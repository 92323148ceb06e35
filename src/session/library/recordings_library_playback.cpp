// Playing the selected recording's audio file, and the ticker that follows its position.

#include "session/library/recordings_library.h"

#include "platform/audio_player.h"
#include "platform/platform_error.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {

namespace {

constexpr double tickSeconds = 0.15;
// A play request this close to the end starts the file again.
constexpr double endTolerance = 0.05;
constexpr double shortestDuration = 0.01;

} // namespace

std::shared_ptr<AudioPlayer> RecordingsLibrary::ensurePlayerLoaded()
{
    const RecordingEntry* selected = vm_.selectedRecording();
    const std::optional<QUuid> selectedID = selected ? std::optional(selected->id) : std::nullopt;
    if (vm_.audioPlayer() && vm_.audioPlayerRecordingID() == selectedID) {
        return vm_.audioPlayer();
    }
    const std::optional<QString> path = selectedRecordingAudioURL();
    if (!selected || !path) {
        vm_.setLastError(QStringLiteral("这条记录没有音频文件。"));
        return nullptr;
    }
    const QUuid recordingID = selected->id;
    stopPlayback();

    std::shared_ptr<AudioPlayer> player;
    try {
        player = vm_.environment().openAudioPlayer(*path);
    } catch (const AppError& error) {
        const QString description = error.errorDescription();
        vm_.setLastError(QStringLiteral("回放失败：") + description);
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, QStringLiteral("回放失败"), debugText(error),
                     QStringLiteral("playback_failed"));
        return nullptr;
    }
    player->prepareToPlay();
    vm_.setAudioPlayer(player);
    vm_.setAudioPlayerRecordingID(recordingID);
    vm_.setPlaybackDuration(std::max(player->duration(), shortestDuration));
    vm_.setPlaybackTime(0.0);
    return player;
}

void RecordingsLibrary::startOrResumePlayback()
{
    const std::shared_ptr<AudioPlayer> player = ensurePlayerLoaded();
    if (!player) {
        return;
    }
    if (player->currentTime() >= player->duration() - endTolerance) {
        player->setCurrentTime(0.0);
        vm_.setPlaybackTime(0.0);
    }
    (void)player->play();
    vm_.setIsPlayingSelectedRecording(true);
    vm_.setStatusText(QStringLiteral("正在回放"));
    startPlaybackTimer();
}

void RecordingsLibrary::pausePlayback()
{
    if (const std::shared_ptr<AudioPlayer> player = vm_.audioPlayer()) {
        player->pause();
    }
    if (vm_.playbackTimer().isActive()) {
        vm_.editPlaybackTimer([](TaskHandle& timer) { timer.cancel(); });
    }
    if (vm_.isPlayingSelectedRecording()) {
        vm_.setIsPlayingSelectedRecording(false);
        vm_.setStatusText(QStringLiteral("回放已暂停"));
    }
}

void RecordingsLibrary::seekPlayback(double fraction)
{
    const std::shared_ptr<AudioPlayer> player = ensurePlayerLoaded();
    if (!player) {
        return;
    }
    // NaN falls to the start as well.
    const double clamped = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    const double time = clamped * std::max(player->duration(), shortestDuration);
    player->setCurrentTime(time);
    vm_.setPlaybackTime(time);
}

double RecordingsLibrary::playbackFraction() const
{
    const double duration = vm_.playbackDuration();
    if (!(duration > 0)) {
        return 0;
    }
    return std::clamp(vm_.playbackTime() / duration, 0.0, 1.0);
}

void RecordingsLibrary::startPlaybackTimer()
{
    // Starting the handle's new job cancels the ticker already running.
    vm_.editPlaybackTimer([&](TaskHandle& timer) {
        timer.start([viewModel = QPointer(&vm_)](CancelToken token) -> QCoro::Task<> {
            for (;;) {
                if (!viewModel) {
                    co_return;
                }
                const bool elapsed = co_await viewModel->delay(tickSeconds, token);
                if (!elapsed || token.isCancelled()) {
                    co_return;
                }
                if (!viewModel) {
                    co_return;
                }
                const std::shared_ptr<AudioPlayer> player = viewModel->audioPlayer();
                if (!player) {
                    continue;
                }
                viewModel->setPlaybackTime(player->currentTime());
                if (!player->isPlaying() && viewModel->isPlayingSelectedRecording()) {
                    // Played to its end, or stopped by itself for any other reason.
                    viewModel->setIsPlayingSelectedRecording(false);
                    viewModel->setPlaybackTime(viewModel->playbackDuration());
                    viewModel->setStatusText(QStringLiteral("回放结束"));
                    viewModel->editPlaybackTimer([](TaskHandle& timer) { timer.cancel(); });
                    co_return;
                }
            }
        });
    });
}

} // namespace aurelin

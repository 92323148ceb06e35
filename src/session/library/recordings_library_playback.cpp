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

// Playback that stopped, or never began, because the sound could not be played: the bar stays
// where the sound stopped.
void reportPlaybackFailure(TranslatorViewModel& vm, const AudioPlayer::Failure& failure)
{
    vm.setIsStartingPlayback(false);
    vm.setIsPlayingSelectedRecording(false);
    vm.setStatusText(QStringLiteral("回放失败"));
    vm.setLastError(QStringLiteral("回放失败：") + failure.description);
    vm.addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, QStringLiteral("回放失败"),
                failure.description + u'\n' + failure.detail, QStringLiteral("playback_failed"));
    if (vm.playbackTimer().isActive()) {
        vm.editPlaybackTimer([](TaskHandle& timer) { timer.cancel(); });
    }
}

} // namespace

std::shared_ptr<AudioPlayer> RecordingsLibrary::loadedPlayer() const
{
    const RecordingEntry* selected = vm_.selectedRecording();
    const std::optional<QUuid> selectedID = selected ? std::optional(selected->id) : std::nullopt;
    if (vm_.audioPlayer() && vm_.audioPlayerRecordingID() == selectedID) {
        return vm_.audioPlayer();
    }
    return nullptr;
}

// Opening reads the file on a worker thread (an hour of MP3 without a frame count is decoded
// to its end to know its length), so what the user asked for waits until the player is there.
bool RecordingsLibrary::loadPlayerThen(const PendingPlayback& request)
{
    const RecordingEntry* selected = vm_.selectedRecording();
    const std::optional<QString> path = selectedRecordingAudioURL();
    if (!selected || !path) {
        vm_.setLastError(QStringLiteral("这条记录没有音频文件。"));
        return false;
    }
    const QUuid recordingID = selected->id;
    if (playerLoad_.isActive() && loadingRecordingID_ == recordingID) {
        pendingPlayback_.merge(request);
        vm_.setIsStartingPlayback(pendingPlayback_.play);
        return true;
    }
    stopPlayback();
    pendingPlayback_ = request;
    loadingRecordingID_ = recordingID;
    vm_.setIsStartingPlayback(request.play);
    playerLoad_.start([this, library = QPointer<TranslatorViewModel>(&vm_), file = *path,
                       recordingID](CancelToken token) -> QCoro::Task<> {
        std::unique_ptr<AudioPlayer> opened;
        std::optional<QString> failure;
        QString failureDetail;
        try {
            QCoro::Task<std::unique_ptr<AudioPlayer>> opening = vm_.environment().openAudioPlayer(file, token);
            opened = co_await std::move(opening);
        } catch (const AppError& error) {
            failure = error.errorDescription();
            failureDetail = debugText(error);
        }
        if (!library || token.isCancelled()) {
            co_return;
        }
        playerLoad_.finish(token);
        loadingRecordingID_.reset();
        const PendingPlayback pending = std::exchange(pendingPlayback_, PendingPlayback{});
        vm_.setIsStartingPlayback(false);
        if (failure) {
            if (!pending.play && !pending.seekFraction) {
                co_return; // called off: nothing waits for the player
            }
            vm_.setLastError(QStringLiteral("回放失败：") + *failure);
            vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, QStringLiteral("回放失败"), failureDetail,
                         QStringLiteral("playback_failed"));
            co_return;
        }
        const std::shared_ptr<AudioPlayer> player(std::move(opened));
        player->onChanged([this, library, held = std::weak_ptr<AudioPlayer>(player)] {
            if (library && library->audioPlayer() == held.lock()) {
                playerChanged();
            }
        });
        player->prepareToPlay();
        vm_.setAudioPlayer(player);
        vm_.setAudioPlayerRecordingID(recordingID);
        vm_.setPlaybackDuration(std::max(player->duration(), shortestDuration));
        vm_.setPlaybackTime(0.0);
        if (pending.seekFraction) {
            seekLoaded(*player, *pending.seekFraction);
        }
        if (pending.play) {
            resumeLoaded(*player);
        }
    });
    return true;
}

void RecordingsLibrary::PendingPlayback::merge(const PendingPlayback& later)
{
    play = play || later.play;
    if (later.seekFraction) {
        seekFraction = later.seekFraction;
    }
}

void RecordingsLibrary::cancelPlayerLoad()
{
    playerLoad_.cancel();
    loadingRecordingID_.reset();
    pendingPlayback_ = PendingPlayback{};
    vm_.setIsStartingPlayback(false);
}

void RecordingsLibrary::startOrResumePlayback()
{
    std::shared_ptr<AudioPlayer> player = loadedPlayer();
    if (player && !player->failure()) {
        resumeLoaded(*player);
        return;
    }
    // A player that failed (its sound output gone, say) is opened again from where the sound
    // stopped: the press asks the sound server anew. The failed one goes first, and its output's
    // connection with it, which a new output would otherwise share.
    const std::optional<double> from = player ? std::optional(playbackFraction()) : std::nullopt;
    const double time = vm_.playbackTime();
    const double duration = vm_.playbackDuration();
    player.reset();
    if (loadPlayerThen(PendingPlayback{true, from}) && from) {
        // The bar stays where the sound stopped while the file opens again.
        vm_.setPlaybackDuration(duration);
        vm_.setPlaybackTime(time);
    }
}

void RecordingsLibrary::resumeLoaded(AudioPlayer& player)
{
    if (player.currentTime() >= player.duration() - endTolerance) {
        player.setCurrentTime(0.0);
        vm_.setPlaybackTime(0.0);
    }
    if (!player.play()) {
        if (const std::optional<AudioPlayer::Failure> failure = player.failure()) {
            reportPlaybackFailure(vm_, *failure);
            return;
        }
    }
    if (player.isStarting()) {
        vm_.setIsStartingPlayback(true); // a second press calls it off
        return;
    }
    playbackStarted();
}

void RecordingsLibrary::playbackStarted()
{
    vm_.setIsStartingPlayback(false);
    vm_.setIsPlayingSelectedRecording(true);
    vm_.setStatusText(QStringLiteral("正在回放"));
    startPlaybackTimer();
}

void RecordingsLibrary::playerChanged()
{
    const std::shared_ptr<AudioPlayer> player = loadedPlayer();
    if (!player) {
        return;
    }
    if (const std::optional<AudioPlayer::Failure> failure = player->failure()) {
        if (vm_.isPlayingSelectedRecording() || vm_.isStartingPlayback()) {
            reportPlaybackFailure(vm_, *failure);
        }
        return;
    }
    if (vm_.isStartingPlayback() && !playerLoad_.isActive() && player->isPlaying() && !player->isStarting()) {
        playbackStarted();
    }
}

void RecordingsLibrary::pausePlayback()
{
    // A play asked for while its player is still being opened (the file measured, the sound's
    // backend starting) is called off; the opening goes on for a later request.
    pendingPlayback_.play = false;
    vm_.setIsStartingPlayback(false);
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
    if (const std::shared_ptr<AudioPlayer> player = loadedPlayer()) {
        seekLoaded(*player, fraction);
        return;
    }
    (void)loadPlayerThen(PendingPlayback{false, fraction});
}

void RecordingsLibrary::seekLoaded(AudioPlayer& player, double fraction)
{
    // NaN falls to the start as well.
    const double clamped = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    const double time = clamped * std::max(player.duration(), shortestDuration);
    player.setCurrentTime(time);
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
                if (!player->isPlaying() && viewModel->isPlayingSelectedRecording()) {
                    if (const std::optional<AudioPlayer::Failure> failure = player->failure()) {
                        reportPlaybackFailure(*viewModel, *failure); // not an end
                        co_return;
                    }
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

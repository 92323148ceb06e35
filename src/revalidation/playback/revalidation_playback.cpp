/*
 * Keeps the transport's position, duration and flags, and moves the position from one of two
 * sources: the audio player, or the deadline of a run. isSynchronized_ tells which one rules, and
 * ticker_ serves both. prepare() loads the player that play(), pause() and seek() act on;
 * beginSynchronized() and finishSynchronized() bracket a run. The setters emit signals whose
 * observers may call back in, so play() and the ticker jobs test the state again after such
 * writes.
 */
#include "revalidation/playback/revalidation_playback.h"

#include "records/translator_error.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {
constexpr double tickSeconds = 0.1;
}

RevalidationPlayback::RevalidationPlayback(Clock& clock, AudioPlayerOpener openAudioPlayer, QObject* parent)
    : QObject(parent), clock_(clock), openAudioPlayer_(std::move(openAudioPlayer))
{
}

RevalidationPlayback::~RevalidationPlayback() = default;

QCoro::Task<> RevalidationPlayback::prepare(QString path, CancelToken token)
{
    stop();
    const QPointer<RevalidationPlayback> self(this);
    QCoro::Task<std::unique_ptr<AudioPlayer>> opening = openAudioPlayer_(path, token);
    std::unique_ptr<AudioPlayer> opened = co_await std::move(opening);
    // When the playback is gone, the new player still belongs to this coroutine and is freed with
    // it.
    if (!self) {
        co_return;
    }
    player_ = std::move(opened);
    setDuration(player_->duration());
}

void RevalidationPlayback::stop()
{
    // Cancelled first, so that no later tick overwrites the position reset below.
    ticker_.cancel();
    if (player_) {
        player_->stop();
        player_->setCurrentTime(0);
    }
    setPosition(0);
    setIsPlaying(false);
    setHasInteracted(false);
    setIsSynchronized(false);
    if (player_) {
        setDuration(player_->duration());
    }
}

void RevalidationPlayback::pause()
{
    if (isSynchronized_) {
        return;
    }
    ticker_.cancel();
    if (player_) {
        // Read from the player, since position_ can be a whole tick (0.1 s) behind the sound.
        setPosition(player_->currentTime());
        player_->pause();
    }
    setIsPlaying(false);
}

void RevalidationPlayback::play(std::optional<double> from)
{
    if (isSynchronized_ || !player_ || !(duration_ > 0)) {
        return;
    }
    setDuration(player_->duration());
    if (from) {
        seek(*from);
    }
    // Also covers a start asked for at or past the end: with a duration of 12, play(15) seeks to
    // 12, then this seeks to 0 and the sound starts from the beginning.
    if (position_ >= duration_) {
        seek(0);
    }
    // An observer of the seeks above may have dropped the player or begun a run.
    if (isSynchronized_ || !player_) {
        return;
    }
    if (!player_->play()) {
        throw TranslatorError::recordingFailed(QStringLiteral("无法播放这条录音，请稍后重试。"));
    }
    setHasInteracted(true);
    setIsPlaying(true);
    startPlayerTicker();
}

void RevalidationPlayback::seek(double to)
{
    if (isSynchronized_ || !std::isfinite(to)) {
        return;
    }
    setHasInteracted(true);
    double target = to < duration_ ? to : duration_;
    if (target < 0) {
        target = 0;
    }
    setPosition(target);
    if (player_) {
        player_->setCurrentTime(position_);
    }
    // pause() takes the position from the player, whose time may differ from duration_, so the end
    // is set again after it.
    if (duration_ <= position_) {
        pause();
        setPosition(duration_);
    }
}

void RevalidationPlayback::beginSynchronized(double duration, const RevalidationReplayClock& clock)
{
    // Has to come first: stop() would undo the fields set below.
    stop();
    setDuration(duration);
    setIsSynchronized(true);
    setHasInteracted(true);
    setIsPlaying(true);
    startSynchronizedTicker(clock.deadline);
}

void RevalidationPlayback::finishSynchronized(bool completed)
{
    ticker_.cancel();
    if (completed) {
        setPosition(duration_);
    }
    // Falls while isSynchronized_ is still true, so an observer that answers with play() is
    // ignored.
    setIsPlaying(false);
    setIsSynchronized(false);
    // The input and the file can differ in length: a run that ended at 61.5 over a 60-second file
    // puts the player at 60.
    if (player_) {
        player_->setCurrentTime(std::min(player_->duration(), position_));
    }
}

void RevalidationPlayback::startPlayerTicker()
{
    // The job holds the object only weakly: it checks after every sleep and after every field
    // it writes, since an observer of that field may stop, restart or destroy the playback.
    ticker_.start([self = QPointer<RevalidationPlayback>(this), clock = &clock_](CancelToken token) -> QCoro::Task<> {
        for (;;) {
            if (token.isCancelled()) {
                co_return;
            }
            // The clock is captured apart from self, because the playback may already be gone when
            // the loop comes round to this sleep.
            const bool slept = co_await clock->sleep(tickSeconds, token);
            if (!slept || token.isCancelled() || !self || !self->player_) {
                co_return;
            }
            // pause() and stop() cancel this job before they halt the player, so a player found
            // silent here stopped by itself: a failure or the end of the file.
            if (self->player_->isPlaying()) {
                self->setPosition(self->player_->currentTime());
                continue;
            }
            if (const std::optional<AudioPlayer::Failure> failure = self->player_->failure()) {
                // The sound stopped coming (the server stopped answering or went away): the
                // position stays where it stopped, and the next play asks the player anew.
                self->setPosition(std::clamp(self->player_->currentTime(), 0.0, self->duration_));
                if (token.isCancelled() || !self) {
                    co_return;
                }
                self->setIsPlaying(false);
                if (token.isCancelled() || !self) {
                    co_return;
                }
                emit self->failed(failure->description, failure->detail);
                co_return;
            }
            // Played to its end.
            self->setPosition(self->duration_);
            if (token.isCancelled() || !self) {
                co_return;
            }
            self->setIsPlaying(false);
            co_return;
        }
    });
}

void RevalidationPlayback::startSynchronizedTicker(double deadline)
{
    ticker_.start([self = QPointer<RevalidationPlayback>(this), clock = &clock_,
                   deadline](CancelToken token) -> QCoro::Task<> {
        for (;;) {
            if (token.isCancelled()) {
                co_return;
            }
            const bool slept = co_await clock->sleep(tickSeconds, token);
            if (!slept || token.isCancelled() || !self) {
                co_return;
            }
            // Computed afresh from the clock, so late ticks add no drift. Before the deadline it
            // is 0: with a deadline of 100, a reading of 99.7 gives 0 and 103.2 gives 3.2.
            const double elapsed = std::max(clock->monotonicNow() - deadline, 0.0);
            self->setPosition(std::min(elapsed, self->duration_));
            if (token.isCancelled() || !self) {
                co_return;
            }
            if (self->duration_ <= self->position_) {
                // The run's input is through; the follow stays synchronized until the run ends.
                self->setIsPlaying(false);
                co_return;
            }
        }
    });
}

// The field is written before the signal, so an observer reads the new value, and nothing here
// touches the object after the emit, since an observer may have destroyed it. The other setters
// keep the same order.
void RevalidationPlayback::setPosition(double value)
{
    if (position_ != value) {
        position_ = value;
        emit positionChanged(value);
    }
}

void RevalidationPlayback::setDuration(double value)
{
    if (duration_ != value) {
        duration_ = value;
        emit durationChanged(value);
    }
}

void RevalidationPlayback::setIsPlaying(bool value)
{
    if (isPlaying_ != value) {
        isPlaying_ = value;
        emit isPlayingChanged(value);
    }
}

void RevalidationPlayback::setHasInteracted(bool value)
{
    if (hasInteracted_ != value) {
        hasInteracted_ = value;
        emit hasInteractedChanged(value);
    }
}

void RevalidationPlayback::setIsSynchronized(bool value)
{
    if (isSynchronized_ != value) {
        isSynchronized_ = value;
        emit isSynchronizedChanged(value);
    }
}

} // namespace aurelin

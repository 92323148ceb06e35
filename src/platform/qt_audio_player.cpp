#include "platform/qt_audio_player.h"

#include "platform/audio_file_decoder.h"
#include "platform/media_backend.h"
#include "platform/sound_thread_media.h"
#include "platform/worker_thread_task.h"

#include <QDebug>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace aurelin {

namespace {

const QString measuringThread = QStringLiteral("Velmora.AudioLength");

} // namespace

QCoro::Task<std::unique_ptr<AudioPlayer>> QtAudioPlayer::open(QString path, CancelToken token)
{
    // The backend's start and the sound server's answer are waited for while the file is
    // measured, within their bound from here.
    QCoro::Task<> playable = mediaBackend::readyToPlay();
    QCoro::Task<double> measuring = runOnWorkerThread<double>(
        measuringThread, [path](const CancelToken& own) { return AudioFileDecoder::measureDuration(path, own); }, token);
    const double duration = co_await std::move(measuring);
    CancelledError::throwIf(token);
    co_await std::move(playable);
    CancelledError::throwIf(token);
    co_return std::unique_ptr<AudioPlayer>(new QtAudioPlayer(path, duration));
}

QtAudioPlayer::QtAudioPlayer(QString path, double duration) : path_(std::move(path)), duration_(duration) {}

QtAudioPlayer::~QtAudioPlayer() = default;

double QtAudioPlayer::currentTime() const
{
    if (failure_) {
        return double(stoppedAtMs_) / 1000.0;
    }
    return media_ ? double(media_->state().positionMs) / 1000.0 : 0.0;
}

void QtAudioPlayer::setCurrentTime(double seconds)
{
    const qint64 ms = std::isfinite(seconds) ? qint64(std::llround(std::max(seconds, 0.0) * 1000.0)) : 0;
    if (failure_) {
        stoppedAtMs_ = ms; // for the play that asks anew
        return;
    }
    prepareToPlay();
    media_->setPosition(ms);
}

void QtAudioPlayer::prepareToPlay()
{
    if (!media_) {
        media_ = std::make_unique<SoundThreadMedia>(QUrl::fromLocalFile(path_), [this] { mediaChanged(); });
    }
}

bool QtAudioPlayer::play()
{
    if (failure_) {
        // Asked anew: the failed media player goes first, and its output's connection to the
        // server with it, which a new output would otherwise share.
        failure_.reset();
        media_.reset();
        prepareToPlay();
        if (stoppedAtMs_ > 0) {
            media_->setPosition(std::exchange(stoppedAtMs_, 0));
        }
    }
    prepareToPlay();
    if (playing_) {
        if (!asking_.isActive()) {
            media_->play(); // a seek while playing plays on
        }
        return true;
    }
    playing_ = true;
    asking_.start([this](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<std::optional<Failure>> asking = whySoundCannotPlay();
        const std::optional<Failure> failed = co_await std::move(asking);
        if (token.isCancelled()) {
            co_return;
        }
        asking_.finish(token);
        if (failed) {
            fail(*failed);
        } else if (playing_ && !failure_) {
            media_->play();
        }
    });
    return true;
}

void QtAudioPlayer::pause()
{
    playing_ = false;
    asking_.cancel();
    if (media_) {
        media_->pause();
    }
}

void QtAudioPlayer::stop()
{
    playing_ = false;
    asking_.cancel();
    if (media_) {
        media_->stop();
    }
}

bool QtAudioPlayer::isStarting() const
{
    return isPlaying() && (asking_.isActive() || !media_->isAnswered());
}

void QtAudioPlayer::mediaChanged()
{
    if (const std::optional<SoundThreadMedia::Fault>& fault = media_->fault()) {
        fail(fault->failure);
        return;
    }
    // A play the sound thread has taken, and then a player that stopped by itself: the end.
    if (playing_ && !asking_.isActive() && media_->isAnswered()
        && media_->state().playback != QMediaPlayer::PlayingState) {
        playing_ = false;
    }
    reportChanged();
}

void QtAudioPlayer::fail(const Failure& failure)
{
    if (failure_) {
        return;
    }
    qWarning() << "audio player:" << path_ << failure.detail;
    stoppedAtMs_ = media_ ? media_->state().positionMs : 0;
    failure_ = failure;
    playing_ = false;
    asking_.cancel();
    reportChanged();
}

} // namespace aurelin

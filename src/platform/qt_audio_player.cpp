#include "platform/qt_audio_player.h"

#include "platform/audio_file_decoder.h"
#include "platform/media_backend.h"
#include "platform/worker_thread_task.h"

#include <QDebug>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

const QString measuringThread = QStringLiteral("Velmora.AudioLength");

// What the user reads when the media backend gives up on a file it was playing.
QString describe(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::FormatError: return QStringLiteral("这段音频的格式无法播放。");
    case QMediaPlayer::ResourceError: return QStringLiteral("音频文件无法播放：可能已被移动、删除、损坏，或格式不受支持。");
    case QMediaPlayer::AccessDeniedError: return QStringLiteral("没有权限读取这个音频文件。");
    case QMediaPlayer::NoError:
    case QMediaPlayer::NetworkError: break;
    }
    return QStringLiteral("播放器出了问题。");
}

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

QtAudioPlayer::~QtAudioPlayer()
{
    if (media_) {
        media_->disconnect(this);
        media_->stop();
    }
}

double QtAudioPlayer::currentTime() const
{
    const qint64 ms = pendingPosition_.value_or(media_ ? media_->position() : 0);
    return double(std::max<qint64>(ms, 0)) / 1000.0;
}

void QtAudioPlayer::setCurrentTime(double seconds)
{
    const qint64 ms = std::isfinite(seconds) ? qint64(std::llround(std::max(seconds, 0.0) * 1000.0)) : 0;
    if (acceptsPosition()) {
        pendingPosition_.reset();
        media_->setPosition(ms);
    } else {
        pendingPosition_ = ms;
    }
}

void QtAudioPlayer::prepareToPlay()
{
    if (media_) {
        return;
    }
    output_ = std::make_unique<QAudioOutput>();
    media_ = std::make_unique<QMediaPlayer>();
    media_->setAudioOutput(output_.get());
    connect(media_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus) {
        applyPendingPosition();
    });
    connect(media_.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& message) {
        if (error != QMediaPlayer::NoError && !failure_) {
            qWarning() << "audio player:" << path_ << message;
            failure_ = Failure{describe(error), message + QStringLiteral("\n") + path_};
        }
    });
    media_->setSource(QUrl::fromLocalFile(path_));
}

bool QtAudioPlayer::play()
{
    prepareToPlay();
    if (failure_ || !media_ || media_->error() != QMediaPlayer::NoError) {
        return false;
    }
    media_->play();
    return media_->playbackState() == QMediaPlayer::PlayingState;
}

void QtAudioPlayer::pause()
{
    if (media_) {
        media_->pause();
    }
}

void QtAudioPlayer::stop()
{
    if (media_) {
        media_->stop();
    }
}

bool QtAudioPlayer::isPlaying() const
{
    return media_ && !failure_ && media_->playbackState() == QMediaPlayer::PlayingState;
}

bool QtAudioPlayer::acceptsPosition() const
{
    if (!media_) {
        return false;
    }
    switch (media_->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
        return true;
    default:
        return false;
    }
}

void QtAudioPlayer::applyPendingPosition()
{
    if (pendingPosition_ && acceptsPosition()) {
        const qint64 ms = *pendingPosition_;
        pendingPosition_.reset();
        media_->setPosition(ms);
    }
}

} // namespace aurelin

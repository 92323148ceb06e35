#include "platform/qt_queue_player.h"

#include "platform/media_backend.h"
#include "platform/platform_error.h"

#include <QAudioOutput>
#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace aurelin {

// The current item owns the media player that plays it, so that late signals of a file that
// has been left behind (a decoder error after the next file was loaded) cannot touch the next
// one. Once retired, the item keeps the time where playback left it.
class QtQueuePlayer::QueuedItem final : public QueuePlayer::Item {
public:
    explicit QueuedItem(QUrl url) : url_(std::move(url)) {}
    ~QueuedItem() override { retire(); }

    [[nodiscard]] QUrl url() const override { return url_; }
    [[nodiscard]] double currentTime() const override
    {
        return media_ ? double(media_->position()) / 1000.0 : retiredTime_;
    }

    [[nodiscard]] QMediaPlayer* media() const { return media_; }
    void attach(QMediaPlayer* media) { media_ = media; }

    void retire()
    {
        if (!media_) {
            return;
        }
        // At the end of a file the position may already be back at 0; the duration is what played.
        const double position = double(media_->position()) / 1000.0;
        const double duration = double(std::max<qint64>(media_->duration(), 0)) / 1000.0;
        retiredTime_ = media_->mediaStatus() == QMediaPlayer::EndOfMedia ? std::max(position, duration) : position;
        QMediaPlayer* media = std::exchange(media_, nullptr);
        media->stop();
        media->disconnect();
        media->deleteLater();
    }

private:
    QUrl url_;
    QPointer<QMediaPlayer> media_;
    double retiredTime_ = 0;
};

QtQueuePlayer::QtQueuePlayer(QObject* parent) : QObject(parent) {}

QtQueuePlayer::~QtQueuePlayer()
{
    // Items may outlive the player; their media players must not.
    for (const auto& item : queue_) {
        item->retire();
    }
}

QueuePlayer::ItemPointer QtQueuePlayer::insertAtEnd(const QUrl& fileUrl)
{
    auto item = std::make_shared<QueuedItem>(fileUrl);
    queue_.push_back(item);
    if (queue_.size() == 1) {
        loadFront();
    }
    return item;
}

void QtQueuePlayer::play()
{
    rate_ = 1;
    if (QMediaPlayer* media = currentMedia()) {
        media->play();
    }
}

void QtQueuePlayer::pause()
{
    rate_ = 0;
    if (QMediaPlayer* media = currentMedia()) {
        media->pause();
    }
}

void QtQueuePlayer::removeAllItems()
{
    for (const auto& item : queue_) {
        item->retire();
    }
    queue_.clear();
}

QueuePlayer::ItemPointer QtQueuePlayer::currentItem() const
{
    return queue_.empty() ? nullptr : queue_.front();
}

QueuePlayer::TimeControlStatus QtQueuePlayer::timeControlStatus() const
{
    if (rate_ == 0 || queue_.empty()) {
        return TimeControlStatus::paused;
    }
    QMediaPlayer* media = currentMedia();
    if (!media) {
        return TimeControlStatus::waitingToPlay;
    }
    if (media->playbackState() != QMediaPlayer::PlayingState) {
        return TimeControlStatus::waitingToPlay;
    }
    switch (media->mediaStatus()) {
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::BufferingMedia:
        return TimeControlStatus::playing;
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::LoadedMedia:
        // Backends start playing before (GStreamer) or without (FFmpeg) reporting the file
        // buffered; a moving position is what shows that sound is coming out.
        return media->position() > 0 ? TimeControlStatus::playing : TimeControlStatus::waitingToPlay;
    default:
        return TimeControlStatus::waitingToPlay;
    }
}

QMediaPlayer* QtQueuePlayer::currentMedia() const
{
    return queue_.empty() ? nullptr : queue_.front()->media();
}

void QtQueuePlayer::loadFront()
{
    if (outputWait_.isActive()) {
        return; // the front item gets its media player once the wait ends
    }
    // Each file waits for the sound server's answer: its output connects to the server on this
    // thread, which must find a server that has just answered.
    outputWait_.start([this](CancelToken token) -> QCoro::Task<> {
        std::optional<Failure> failed;
        try {
            QCoro::Task<> playable = mediaBackend::readyToPlay();
            co_await std::move(playable);
        } catch (const AppError& error) {
            failed = Failure{error.errorDescription(), error.systemDetail()};
        }
        if (token.isCancelled()) {
            co_return;
        }
        outputWait_.finish(token);
        if (queue_.empty() || currentMedia()) {
            co_return;
        }
        if (failed) {
            giveUp(*failed);
        } else {
            attachMediaToFront();
        }
    });
}

void QtQueuePlayer::attachMediaToFront()
{
    auto* media = new QMediaPlayer(this);
    // A new output per file follows the sound server's current default sink.
    media->setAudioOutput(new QAudioOutput(media));
    connect(media, &QMediaPlayer::mediaStatusChanged, this, [this, media](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            advanceLater(media, false);
        } else if (status == QMediaPlayer::InvalidMedia) {
            advanceLater(media, true);
        }
    });
    connect(media, &QMediaPlayer::errorOccurred, this, [this, media](QMediaPlayer::Error error, const QString& message) {
        if (error != QMediaPlayer::NoError) {
            qWarning() << "queue player:" << message;
            advanceLater(media, true);
        }
    });
    queue_.front()->attach(media);
    media->setSource(queue_.front()->url());
    if (rate_ != 0) {
        media->play();
    }
}

void QtQueuePlayer::advanceLater(QMediaPlayer* media, bool failed)
{
    // Not inside the media player's own signal; an error and an invalid-media status may both
    // report the same file, so only the first report for the current item counts.
    QMetaObject::invokeMethod(
        this,
        [this, media = QPointer<QMediaPlayer>(media), failed] {
            if (!media || media != currentMedia()) {
                return;
            }
            if (failed) {
                qWarning() << "queue player: passing over" << queue_.front()->url().toLocalFile();
            }
            advance();
        },
        Qt::QueuedConnection);
}

void QtQueuePlayer::giveUp(const Failure& failure)
{
    qWarning() << "queue player: giving up" << queue_.size() << "files:" << failure.detail;
    removeAllItems();
    rate_ = 0;
    QMetaObject::invokeMethod(
        this, [this, failure] { reportFailure(failure); }, Qt::QueuedConnection);
}

void QtQueuePlayer::advance()
{
    queue_.front()->retire();
    queue_.pop_front();
    if (queue_.empty()) {
        rate_ = 0;
        return;
    }
    loadFront();
}

} // namespace aurelin

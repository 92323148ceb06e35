#include "platform/qt_queue_player.h"

#include "platform/sound_thread_media.h"

#include <QDebug>

namespace aurelin {

// The current item owns the media player that plays it, so that late reports of a file that
// has been left behind (a decoder error after the next file was loaded) cannot touch the next
// one. Once retired, the item keeps the time where playback left it.
class QtQueuePlayer::QueuedItem final : public QueuePlayer::Item {
public:
    explicit QueuedItem(QUrl url) : url_(std::move(url)) {}
    ~QueuedItem() override { retire(); }

    [[nodiscard]] QUrl url() const override { return url_; }
    [[nodiscard]] double currentTime() const override
    {
        return media_ ? double(media_->state().positionMs) / 1000.0 : retiredTime_;
    }

    [[nodiscard]] SoundThreadMedia* media() const { return media_.get(); }
    void attach(std::unique_ptr<SoundThreadMedia> media) { media_ = std::move(media); }

    void retire()
    {
        if (media_) {
            retiredTime_ = currentTime();
            media_.reset(); // stopped and destroyed on the sound thread
        }
    }

private:
    QUrl url_;
    std::unique_ptr<SoundThreadMedia> media_;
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
    if (SoundThreadMedia* media = currentMedia()) {
        media->play();
    }
}

void QtQueuePlayer::pause()
{
    rate_ = 0;
    if (SoundThreadMedia* media = currentMedia()) {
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
    const SoundThreadMedia* media = currentMedia();
    if (!media || media->state().playback != QMediaPlayer::PlayingState) {
        return TimeControlStatus::waitingToPlay;
    }
    switch (media->state().status) {
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::BufferingMedia:
        return TimeControlStatus::playing;
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::LoadedMedia:
        // Backends start playing before (GStreamer) or without (FFmpeg) reporting the file
        // buffered; a moving position is what shows that sound is coming out.
        return media->state().positionMs > 0 ? TimeControlStatus::playing : TimeControlStatus::waitingToPlay;
    default:
        return TimeControlStatus::waitingToPlay;
    }
}

SoundThreadMedia* QtQueuePlayer::currentMedia() const
{
    return queue_.empty() ? nullptr : queue_.front()->media();
}

void QtQueuePlayer::loadFront()
{
    if (outputWait_.isActive()) {
        return; // the front item gets its media player once the wait ends
    }
    // Each file waits for the sound server's answer: a server that stopped answering would hold
    // the sound thread with the file's player, and every file after it.
    outputWait_.start([this](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<std::optional<Failure>> asking = whySoundCannotPlay();
        const std::optional<Failure> failed = co_await std::move(asking);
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
    const QueuedItem* item = queue_.front().get();
    // A new output per file follows the sound server's current default sink.
    queue_.front()->attach(std::make_unique<SoundThreadMedia>(item->url(), [this, item] { frontChanged(item); }));
    if (rate_ != 0) {
        queue_.front()->media()->play();
    }
}

void QtQueuePlayer::frontChanged(const QueuedItem* item)
{
    // Reports come from the event loop, and only while the item holds its media player.
    if (queue_.empty() || queue_.front().get() != item) {
        return;
    }
    const SoundThreadMedia& media = *item->media();
    if (const std::optional<SoundThreadMedia::Fault>& fault = media.fault()) {
        if (fault->cause == SoundThreadMedia::Cause::soundServer) {
            const Failure failure = fault->failure; // giving up lets the media go
            giveUp(failure);
            return;
        }
        qWarning() << "queue player:" << fault->failure.detail;
        qWarning() << "queue player: passing over" << item->url().toLocalFile();
        advance();
        return;
    }
    switch (media.state().status) {
    case QMediaPlayer::EndOfMedia:
        advance();
        break;
    case QMediaPlayer::InvalidMedia:
        qWarning() << "queue player: passing over" << item->url().toLocalFile();
        advance();
        break;
    default:
        break;
    }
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

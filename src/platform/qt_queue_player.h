#pragma once

#include "platform/queue_player.h"

#include "base/cancel_token.h"

#include <QObject>

#include <deque>
#include <memory>

namespace aurelin {

class SoundThreadMedia;

// The queue player on Qt Multimedia, which has none: the current file plays in a QMediaPlayer
// of its own on the default sound output, living on the sound thread
// (platform/sound_thread_media.h), and the next file starts when it reaches its end. A file that
// cannot be played is passed over so that the queue never stalls. Each file gets its media player
// once the media backend has started and the sound server has just answered
// (mediaBackend::readyToPlay); where the backend cannot play, the server cannot be reached, has no
// output or does not answer in time, or a file's player fails by the server (the sound thread
// does not answer it in time, the server takes no sound while it plays, or goes away), the queue
// gives up.
class QtQueuePlayer final : public QObject, public QueuePlayer {
    Q_OBJECT

public:
    explicit QtQueuePlayer(QObject* parent = nullptr);
    ~QtQueuePlayer() override;

    ItemPointer insertAtEnd(const QUrl& fileUrl) override;
    void play() override;
    void pause() override;
    void removeAllItems() override;

    [[nodiscard]] ItemPointer currentItem() const override;
    [[nodiscard]] TimeControlStatus timeControlStatus() const override;
    [[nodiscard]] double rate() const override { return rate_; }

private:
    class QueuedItem;

    // The media player of the current item; null when the queue is empty.
    [[nodiscard]] SoundThreadMedia* currentMedia() const;
    // Gives the front item a media player and starts it when playing is wanted, once the media
    // backend has started and the sound server has answered.
    void loadFront();
    // The same, at once.
    void attachMediaToFront();
    // What the front item's media player reported.
    void frontChanged(const QueuedItem* item);
    // Retires the front item and loads the next one, if any.
    void advance();
    // Drops every item and reports why, once control is back in the event loop.
    void giveUp(const Failure& failure);

    std::deque<std::shared_ptr<QueuedItem>> queue_; // front is the current item
    double rate_ = 0;
    TaskHandle outputWait_; // the front item waits for the media backend and the sound server
};

} // namespace aurelin

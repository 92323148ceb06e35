#pragma once

// Header-only so that the core can drive playback without linking Qt Multimedia.

#include "platform/audio_player.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

namespace aurelin {

// Plays queued audio files one after another, moving on to the next file by itself when one
// ends and reporting no current item once the last has ended. Main thread only.
class QueuePlayer {
public:
    // Whether the player is actually rendering sound.
    enum class TimeControlStatus { paused, waitingToPlay, playing };

    // One queued file. Holders may keep an item after it left the queue; its time then stays
    // where playback left it.
    class Item {
    public:
        virtual ~Item() = default;
        [[nodiscard]] virtual QUrl url() const = 0;
        // Seconds played into the file; NaN when unknown.
        [[nodiscard]] virtual double currentTime() const = 0;
    };
    using ItemPointer = std::shared_ptr<const Item>;

    virtual ~QueuePlayer() = default;

    // Makes an item for the file and puts it at the end of the queue.
    virtual ItemPointer insertAtEnd(const QUrl& fileUrl) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void removeAllItems() = 0;

    // The item playing or about to play; null when the queue is empty.
    [[nodiscard]] virtual ItemPointer currentItem() const = 0;
    [[nodiscard]] virtual TimeControlStatus timeControlStatus() const = 0;
    // The requested playback rate: 0 while paused, and once the queue has run dry.
    [[nodiscard]] virtual double rate() const = 0;

    // Why no file can be played at all (the media backend cannot play, there is no sound output):
    // the queue then drops every file and tells the handler, from the event loop.
    using Failure = AudioPlayer::Failure;
    void onFailure(std::function<void(const Failure&)> handler) { failureHandler_ = std::move(handler); }

protected:
    void reportFailure(const Failure& failure) const
    {
        if (failureHandler_) {
            failureHandler_(failure);
        }
    }

private:
    std::function<void(const Failure&)> failureHandler_;
};

} // namespace aurelin

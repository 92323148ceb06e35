#pragma once

// Header-only so that the layers above drive playback without linking Qt Multimedia.

#include "base/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace aurelin {

// Plays one opened audio file: a saved recording in the main window. Times are seconds into
// the file. Main thread only.
class AudioPlayer {
public:
    // Why playback stopped by itself: description in Chinese words for the user, detail with
    // the system's own words and the file for the debug log.
    struct Failure {
        QString description;
        QString detail;
    };

    virtual ~AudioPlayer() = default;

    // The file's length, known from the moment the player was opened.
    [[nodiscard]] virtual double duration() const = 0;
    [[nodiscard]] virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // Primes the player so that play() starts without delay.
    virtual void prepareToPlay() = 0;
    // Whether playback started: false for a player that refuses. One that failed asks anew where
    // it can (the sound may be back), from where its sound stopped or was set since; one that
    // cannot refuses.
    virtual bool play() = 0;
    // Keeps the position.
    virtual void pause() = 0;
    virtual void stop() = 0;
    // False again once the file has played to its end or playback failed.
    [[nodiscard]] virtual bool isPlaying() const = 0;
    // Set once the player could not go on (the sound could not be decoded, the file went away,
    // the sound server stopped taking it), until a play() asks anew; nothing for a player that
    // only reached the end.
    [[nodiscard]] virtual std::optional<Failure> failure() const { return std::nullopt; }
    // Whether a play() that returned true still waits for the sound to take it (a player whose
    // sound lives on a thread of its own asks the sound server first); isPlaying() says true
    // meanwhile. False for a player that plays at once.
    [[nodiscard]] virtual bool isStarting() const { return false; }

    // Called from the event loop whenever isStarting(), isPlaying() or failure() changed by
    // itself: a play taken, the end, a failure. The handler may drop the player.
    void onChanged(std::function<void()> handler) { changedHandler_ = std::move(handler); }

protected:
    void reportChanged() const
    {
        if (changedHandler_) {
            const std::function<void()> handler = changedHandler_;
            handler();
        }
    }

private:
    std::function<void()> changedHandler_;
};

// Opens an audio file for playback: whatever reads the file runs away from the main thread,
// the player itself is made on it. Throws PlatformError when the file cannot be played, and
// CancelledError once token is cancelled. Call and await it on the main thread.
using AudioPlayerOpener = std::function<QCoro::Task<std::unique_ptr<AudioPlayer>>(QString path, CancelToken token)>;

} // namespace aurelin

#pragma once

// Header-only so that the layers above drive playback without linking Qt Multimedia.

namespace aurelin {

// Plays one opened audio file: a saved recording in the main window. Times are seconds into
// the file. Main thread only.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // The file's length, known from the moment the player was opened.
    [[nodiscard]] virtual double duration() const = 0;
    [[nodiscard]] virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // Primes the player so that play() starts without delay.
    virtual void prepareToPlay() = 0;
    // Whether playback started: false for a player that refuses, one in an error state for one.
    virtual bool play() = 0;
    // Keeps the position.
    virtual void pause() = 0;
    virtual void stop() = 0;
    // False again once the file has played to its end or playback failed.
    [[nodiscard]] virtual bool isPlaying() const = 0;
};

} // namespace aurelin

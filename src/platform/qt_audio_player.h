#pragma once

#include "platform/audio_player.h"

#include <QString>

#include <memory>
#include <optional>

namespace aurelin {

class SoundThreadMedia;

// The audio player on one QMediaPlayer playing to the default sound output, which lives on the
// sound thread (platform/sound_thread_media.h): this player on the main thread sends it what is
// asked and answers every question at once from what it last reported. QMediaPlayer loads a file
// and reports its failures later, so the file is read with FFmpeg when it is opened: that gives
// the failure with its words at once, and the length every other part of the program measures
// too. A failure of the playback itself (a stream the media backend cannot decode, a sound server
// that holds the sound thread past the wait for sound, takes no sound while it plays or goes
// away) is kept for failure() until the next play(), which asks anew.
class QtAudioPlayer final : public AudioPlayer {
public:
    // An AudioPlayerOpener. The length is measured on a worker thread (a file whose container
    // only estimates it, an MP3 without a frame count, is decoded to its end there); the player
    // is made once it is known, the media backend has started and the sound server has answered
    // (mediaBackend::readyToPlay). Throws PlatformError with FFmpeg's or the file system's words
    // when the file cannot be opened or holds no decodable audio, with the media backend's when
    // it cannot play, its start does not end in time or the sound server does not answer with an
    // output, and CancelledError once token is cancelled, which also stops the measuring.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AudioPlayer>> open(QString path, CancelToken token = {});
    ~QtAudioPlayer() override;

    [[nodiscard]] double duration() const override { return duration_; }
    [[nodiscard]] double currentTime() const override;
    void setCurrentTime(double seconds) override;
    // Makes the media player on the sound thread, the file loading there.
    void prepareToPlay() override;
    // True once asked. A play of a player that is not playing first asks the sound server again
    // whether it answers with an output (the server may have gone quiet since the opening asked),
    // away from the main thread and within the wait for sound: one that does not fails the player
    // with the reason. isStarting() says true until the sound thread has taken the play. A player
    // that failed lets its media player go and makes a new one, which plays on from where the
    // sound stopped (or from where it was set since).
    bool play() override;
    void pause() override;
    void stop() override;
    [[nodiscard]] bool isPlaying() const override { return playing_ && !failure_; }
    [[nodiscard]] std::optional<Failure> failure() const override { return failure_; }
    [[nodiscard]] bool isStarting() const override;

private:
    QtAudioPlayer(QString path, double duration);
    void mediaChanged();
    void fail(const Failure& failure);

    QString path_;
    double duration_ = 0;
    std::unique_ptr<SoundThreadMedia> media_; // from the first prepareToPlay()
    bool playing_ = false; // asked to play, and not stopped by itself since
    TaskHandle asking_;
    std::optional<Failure> failure_;
    qint64 stoppedAtMs_ = 0; // once failed: where the next play starts
};

} // namespace aurelin

#pragma once

#include "platform/audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace aurelin {

// The audio player on one QMediaPlayer playing to the default sound output. QMediaPlayer loads
// a file and reports its failures later, so the file is read with FFmpeg when it is opened: that
// gives the failure with its words at once, and the length every other part of the program
// measures too. A failure of the playback itself (a stream the media backend cannot decode) is
// kept for failure(). The media backend's objects are made at the first prepareToPlay() or
// play(), and their output connects to the sound server on the main thread then: open() returns
// once the server has just answered that it has an output, so prepareToPlay() belongs in the turn
// it returns in. Where the server cannot be reached, has no output or does not answer in time,
// open() fails and none are made.
class QtAudioPlayer final : public QObject, public AudioPlayer {
    Q_OBJECT

public:
    // An AudioPlayerOpener. The length is measured on a worker thread (a file whose container
    // only estimates it, an MP3 without a frame count, is decoded to its end there); the player
    // is made on the main thread once it is known, the media backend has started and the sound
    // server has answered (mediaBackend::readyToPlay). Throws PlatformError with FFmpeg's or the
    // file system's words when the file cannot be opened or holds no decodable audio, with the
    // media backend's when it cannot play, its start does not end in time or the sound server
    // does not answer with an output, and CancelledError once token is cancelled, which also
    // stops the measuring.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AudioPlayer>> open(QString path, CancelToken token = {});
    ~QtAudioPlayer() override;

    [[nodiscard]] double duration() const override { return duration_; }
    [[nodiscard]] double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    [[nodiscard]] bool isPlaying() const override;
    [[nodiscard]] std::optional<Failure> failure() const override { return failure_; }

private:
    QtAudioPlayer(QString path, double duration);
    // Whether QMediaPlayer takes positions now; it drops one set before the media has loaded.
    [[nodiscard]] bool acceptsPosition() const;
    void applyPendingPosition();

    QString path_;
    double duration_ = 0;
    std::unique_ptr<QAudioOutput> output_; // before the player, which goes first
    std::unique_ptr<QMediaPlayer> media_;  // with its source, from the first prepareToPlay()
    std::optional<qint64> pendingPosition_; // milliseconds
    std::optional<Failure> failure_;
};

} // namespace aurelin

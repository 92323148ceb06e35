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
// a file and reports its failures later, so the file's header is read with FFmpeg when it is
// opened: that gives the failure with its words at once, and the length every other part of
// the program measures too.
class QtAudioPlayer final : public QObject, public AudioPlayer {
    Q_OBJECT

public:
    // Throws PlatformError with FFmpeg's or the file system's words when the file cannot be
    // opened or holds no decodable audio. Reads the container's header and first block only.
    [[nodiscard]] static std::unique_ptr<AudioPlayer> open(const QString& path);
    ~QtAudioPlayer() override;

    [[nodiscard]] double duration() const override { return duration_; }
    [[nodiscard]] double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void prepareToPlay() override;
    bool play() override;
    void pause() override;
    void stop() override;
    [[nodiscard]] bool isPlaying() const override;

private:
    QtAudioPlayer(QString path, double duration);
    // Whether QMediaPlayer takes positions now; it drops one set before the media has loaded.
    [[nodiscard]] bool acceptsPosition() const;
    void applyPendingPosition();

    QString path_;
    double duration_ = 0;
    QAudioOutput output_; // before the player, which goes first
    QMediaPlayer media_;
    bool sourceSet_ = false;
    std::optional<qint64> pendingPosition_; // milliseconds
};

} // namespace aurelin

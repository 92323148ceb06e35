#pragma once

#include "platform/audio_player.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

// One file's QMediaPlayer, with a QAudioOutput of its own on the default sound output, living on
// the sound thread (platform/sound_thread.h) and driven from the main thread: whatever it does
// with the sound server (connect, cork, uncork, disconnect) holds that thread, never the window's.
// Commands go over one at a time, each once the one before it has been answered; those asked for
// meanwhile are merged into one (the latest transport, the latest position), so that a thread held
// by the server finds no pile of them once it is let go. A command not answered within the wait
// for sound (mediaBackend::startWaitLimitSeconds) from its request fails the media, and nothing
// more is sent. What the player reports comes back by queued calls and is kept here: every getter
// answers at once. A player that plays while its position stands still for as long (the sound
// server takes no sound: it hangs, or its connection is frozen) fails the media too, where it
// stood; so does an end that comes right after the position stood still for seconds far from it
// (the server answered again, and the player's clock had run on without it): neither is an end.
// The leap itself, in one report or several, is not shown: from a move after such a stand until
// the position advances at the pace of play again, state() keeps the place where the sound
// stood. A place asked for (setPosition) is no leap. A failed media's player is stopped and goes
// on the sound thread at once. Main thread only.
class SoundThreadMedia {
public:
    // What the player last reported; the position asked for until the player has reported it.
    struct State {
        qint64 positionMs = 0;
        qint64 durationMs = 0;
        QMediaPlayer::PlaybackState playback = QMediaPlayer::StoppedState;
        QMediaPlayer::MediaStatus status = QMediaPlayer::NoMedia;
    };
    // Why the media gave up: its file (the backend cannot decode it, it went away), or the sound
    // server: it held the sound thread past the wait for sound on a command, took no sound for
    // as long while the player played, or went away (its connection ended).
    enum class Cause { file, soundServer };
    struct Fault {
        Cause cause;
        AudioPlayer::Failure failure;
    };

    // Makes the player on the sound thread with source loading. changed is called from the event
    // loop whenever state(), isAnswered() or fault() may have changed; it may destroy the media.
    SoundThreadMedia(const QUrl& source, std::function<void()> changed);
    // The player is stopped and goes on the sound thread, after what was asked of it before.
    ~SoundThreadMedia();
    SoundThreadMedia(const SoundThreadMedia&) = delete;
    SoundThreadMedia& operator=(const SoundThreadMedia&) = delete;

    void play();
    void pause();
    void stop();
    // Held on the sound thread until the player takes positions (it drops one set while loading).
    void setPosition(qint64 ms);

    // What the player last reported; once the media failed, where its sound stopped.
    [[nodiscard]] const State& state() const { return state_; }
    // Every command asked for has been answered.
    [[nodiscard]] bool isAnswered() const { return !inFlight_ && !pending_; }
    [[nodiscard]] const std::optional<Fault>& fault() const { return fault_; }

private:
    enum class Transport { play, pause, stop };
    struct Batch {
        std::optional<Transport> transport;
        std::optional<qint64> position;
    };
    struct Side;
    struct Report;

    void request(const Batch& batch);
    void send();
    void receive(const Report& report);
    void giveUp(Fault fault);
    void armAnswerLimit(qint64 askedAgoMs);
    // Follows the position while the player plays, reported at reportedAtMs (steadyMs()), and
    // holds a leap back; false when an end it reports is none.
    [[nodiscard]] bool watchPosition(qint64 reportedAtMs);
    void giveUpStanding(qint64 stoodAtMs, const QString& why);

    std::shared_ptr<Side> side_; // the sound thread's half
    std::shared_ptr<SoundThreadMedia*> inbox_; // where reports find this handle while it lives
    std::function<void()> changed_;
    State state_;
    std::optional<qint64> askedPosition_;
    int askedPositionSerial_ = 0; // the command that carries it; 0 while it waits to be sent
    int sentSerial_ = 0;
    bool inFlight_ = false;
    std::optional<Batch> pending_;
    QElapsedTimer pendingSince_;
    QTimer answerLimit_;
    // The last transport asked for is play.
    bool playAsked_ = false;
    // While the player plays: the position it stands at, and since when (here, and as the
    // player reported it); where it stood long before it moved on, until it plays steadily
    // again; the limit runs out when it stood the wait for sound.
    qint64 standingAtMs_ = 0;
    QElapsedTimer standingSince_;
    qint64 standingSinceMs_ = 0;
    std::optional<qint64> skippedFromMs_;
    QTimer standingLimit_;
    std::optional<Fault> fault_;
};

// Awaits mediaBackend::readyToPlay() on the main thread: nothing once sound may play, or why it
// cannot, as a player's failure.
[[nodiscard]] QCoro::Task<std::optional<AudioPlayer::Failure>> whySoundCannotPlay();

} // namespace aurelin

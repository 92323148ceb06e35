#pragma once

#include "base/cancel_token.h"
#include "base/clock.h"
#include "platform/audio_player.h"
#include "revalidation/playback/revalidation_replay_clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

// The revalidation sheet's transport: plays the recording's audio file and keeps the position
// that the scrubber and the caption columns follow. While a run replays the input, the position
// follows the run's replay clock instead and every transport request is ignored; what is heard
// then comes from the run's own audio monitor, the player stays stopped.
//
// Main thread only. The position is polled from the player (or the clock) every 0.1 s by one
// ticker job at a time; the end of the file, or a player that failed while it played, is
// noticed there, not through a player callback. Each field's signal fires only when its value
// really changes.
class RevalidationPlayback final : public QObject {
    Q_OBJECT

public:
    RevalidationPlayback(Clock& clock, AudioPlayerOpener openAudioPlayer, QObject* parent = nullptr);
    ~RevalidationPlayback() override;

    // Seconds on the recording's time line; while synchronized, the input offset the run reached.
    [[nodiscard]] double position() const { return position_; }
    // The loaded file's length, or while synchronized the length of the replayed input.
    [[nodiscard]] double duration() const { return duration_; }
    // The position is advancing (the player runs, or a run is being followed).
    [[nodiscard]] bool isPlaying() const { return isPlaying_; }
    // Since the last stop(): playback started, a seek was made or a run began.
    [[nodiscard]] bool hasInteracted() const { return hasInteracted_; }
    // The position follows a run's replay clock; play, pause and seek do nothing.
    [[nodiscard]] bool isSynchronized() const { return isSynchronized_; }

    // Stops, then opens path in a new player; the file is read away from the main thread. The
    // opener's failure is thrown unchanged; the previous player then stays loaded, stopped and
    // rewound. The playback may be destroyed meanwhile: the task then ends without touching it.
    [[nodiscard]] QCoro::Task<> prepare(QString path, CancelToken token = {});
    // From `from` when given, else from the position; at the end it starts again from 0.
    // Does nothing while synchronized, without a player or with a zero duration. Throws
    // TranslatorError::recordingFailed when the player refuses to start, changing nothing more.
    void play(std::optional<double> from = std::nullopt);
    void pause();
    // Stops and rewinds the player and resets every field; the duration is the file's again.
    void stop();
    // Clamped to 0 ... duration; reaching the end pauses. A target that is not finite is ignored.
    void seek(double to);

    // Follows a run: the position becomes the time since clock's deadline, up to duration.
    void beginSynchronized(double duration, const RevalidationReplayClock& clock);
    // Ends the follow; completed puts the position at the end. The player is moved to the
    // position (within the file).
    void finishSynchronized(bool completed);

signals:
    void positionChanged(double position);
    void durationChanged(double duration);
    void isPlayingChanged(bool isPlaying);
    void hasInteractedChanged(bool hasInteracted);
    void isSynchronizedChanged(bool isSynchronized);
    // The player stopped while it played, without reaching the end (the sound server stopped
    // taking its sound): the position stays where the sound stopped and isPlaying() turns false
    // before this; the next play() asks the player anew from there. description is in Chinese
    // words for the user, detail the system's for the debug log.
    void failed(const QString& description, const QString& detail);

private:
    void setPosition(double value);
    void setDuration(double value);
    void setIsPlaying(bool value);
    void setHasInteracted(bool value);
    void setIsSynchronized(bool value);

    void startPlayerTicker();
    void startSynchronizedTicker(double deadline);

    Clock& clock_;
    AudioPlayerOpener openAudioPlayer_;
    double position_ = 0;
    double duration_ = 0;
    bool isPlaying_ = false;
    bool hasInteracted_ = false;
    bool isSynchronized_ = false;
    std::unique_ptr<AudioPlayer> player_;
    TaskHandle ticker_;
};

} // namespace aurelin

#pragma once

#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/date.h"
#include "platform/queue_player.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace aurelin {

// Plays the synthesised clips of one teacher answer in segment order although they arrive in
// any order, late or not at all; reports when each clip really starts and stops playing and
// when the whole answer has been played. A generation number makes late clips of an older
// answer harmless. Main thread only.
class CoachSpeechPlayer {
public:
    // clipFolder holds the temporary clip files; the private temporary folder when absent.
    CoachSpeechPlayer(QueuePlayer& player, Clock& clock, std::optional<QString> clipFolder = std::nullopt);
    ~CoachSpeechPlayer();
    CoachSpeechPlayer(const CoachSpeechPlayer&) = delete;
    CoachSpeechPlayer& operator=(const CoachSpeechPlayer&) = delete;

    // Called once when the whole answer has been played.
    std::function<void()> onFinished;
    // A clip was seen playing: its id (made here, not the segment index), its file and when it started.
    std::function<void(const QUuid& id, const QUrl& clipUrl, Date startedAt)> onClipStarted;
    // A clip that played has stopped: its id, when it stopped and the seconds it played.
    std::function<void(const QUuid& id, Date endedAt, double played)> onClipEnded;

    // Stops what plays and starts an answer of count segments; returns its generation for
    // supply() and skip().
    int begin(int expecting);
    // The audio (MP3) of segment index; queued as soon as every earlier segment is queued or skipped.
    void supply(const QByteArray& data, int index, int generation);
    // Segment index will not come (its synthesis failed).
    void skip(int index, int generation);
    // Ends the current answer at once and deletes its clip files.
    void stop();

private:
    struct PlayingClip {
        QUuid id;
        QueuePlayer::ItemPointer item;
        Date startedAt;
        double elapsed = 0;
    };

    void drain();
    void watchForEnd(int generation);
    QCoro::Task<> endWatch(int generation, CancelToken token, std::weak_ptr<const int> alive);
    void observePlayback();
    void finishObservedClip();
    [[nodiscard]] std::optional<QString> writeClip(const QByteArray& data) const;

    QueuePlayer& player_;
    Clock& clock_;
    std::optional<QString> clipFolder_;
    std::map<int, QUrl> ready_;
    std::set<int> missing_;
    int appended_ = 0; // every lower index has been queued or skipped
    int expected_ = 0;
    int generation_ = 0;
    std::vector<QString> scratch_; // clip files written since the last stop
    std::optional<PlayingClip> playingClip_;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0); // held weakly by the end watch
    TaskHandle endWatchTask_;
};

} // namespace aurelin

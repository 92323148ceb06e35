/*
 * Plays the clips of one answer in index order, whatever order they arrive in, and reports when
 * each starts and ends. begin() stops the previous answer and opens a new generation; supply() and
 * skip() settle single positions, and drain() queues clips up to the first gap. A polling
 * coroutine watches the player, raises the clip callbacks and announces the end once every
 * position is settled and the queue is empty. The generation number lets late calls and old
 * watches be recognised and ignored.
 */
#include "records/coach_speech_player.h"

#include "base/support_paths.h"
#include "base/uuid_text.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

// How often the end watch looks at the queue: the resolution of the reported clip times.
constexpr double watchInterval = 0.03;

} // namespace

CoachSpeechPlayer::CoachSpeechPlayer(QueuePlayer& player, Clock& clock, std::optional<QString> clipFolder)
    : player_(player), clock_(clock), clipFolder_(std::move(clipFolder))
{
}

CoachSpeechPlayer::~CoachSpeechPlayer()
{
    // The watch wakes from the cancel below and must find the player gone.
    alive_.reset();
    endWatchTask_.cancel();
}

int CoachSpeechPlayer::begin(int expecting)
{
    // stop() also raises the generation, so the number returned here differs from that of the
    // answer before.
    stop();
    expected_ = std::max(0, expecting);
    watchForEnd(generation_);
    return generation_;
}

void CoachSpeechPlayer::supply(const QByteArray& data, int index, int generation)
{
    if (generation != generation_ || index >= expected_) {
        return;
    }
    const std::optional<QString> path = writeClip(data);
    if (!path) {
        // An unwritable clip counts as missing so that the rest of the answer still plays.
        if (generation == generation_ && index < expected_) {
            missing_.insert(index);
            drain();
        }
        return;
    }
    // The path is noted before the clip is queued, so stop() can delete the file whether or not it
    // was played.
    scratch_.push_back(*path);
    ready_[index] = QUrl::fromLocalFile(*path);
    drain();
}

void CoachSpeechPlayer::skip(int index, int generation)
{
    if (generation != generation_ || index >= expected_) {
        return;
    }
    missing_.insert(index);
    drain();
}

void CoachSpeechPlayer::stop()
{
    // One last look before the queue is emptied lets a clip that is cut short still report how far
    // it got.
    observePlayback();
    finishObservedClip();
    // From here on, supply() and skip() calls with the old number are dropped and the old watch
    // ends at its next check.
    ++generation_;
    player_.pause();
    player_.removeAllItems();
    ready_.clear();
    missing_.clear();
    appended_ = 0;
    expected_ = 0;
    for (const QString& path : scratch_) {
        QFile::remove(path);
    }
    scratch_.clear();
}

void CoachSpeechPlayer::drain()
{
    // With three clips expected and 0 and 2 ready, clip 0 is queued and the loop stops at 1; once
    // 1 is skipped, the next call passes over it and queues 2.
    while (appended_ < expected_) {
        if (const auto file = ready_.find(appended_); file != ready_.end()) {
            player_.insertAtEnd(file->second);
            ++appended_;
            // The rate is zero when nothing is playing, so playback already under way is not
            // started again.
            if (player_.rate() == 0) {
                player_.play();
            }
        } else if (missing_.contains(appended_)) {
            ++appended_;
        } else {
            return; // later clips wait for this one
        }
    }
}

void CoachSpeechPlayer::watchForEnd(int generation)
{
    std::weak_ptr<const int> alive = alive_;
    endWatchTask_.start([this, generation, alive](CancelToken token) { return endWatch(generation, token, alive); });
}

QCoro::Task<> CoachSpeechPlayer::endWatch(int generation, CancelToken token, std::weak_ptr<const int> alive)
{
    // alive is tested first because generation_ must not be read once the player object is gone.
    const auto current = [&] { return !alive.expired() && generation_ == generation; };
    while (current()) {
        const bool elapsed = co_await clock_.sleep(watchInterval, token);
        // This check touches no member, so it also works when the destructor's cancel woke the
        // coroutine.
        if (!elapsed && token.isCancelled()) {
            co_return; // replaced by a newer answer's watch, or the player is going away
        }
        if (!current()) {
            co_return;
        }
        observePlayback();
        if (!current()) {
            co_return; // a callback stopped the answer
        }
        // An answer of no segments finishes here too, like one whose segments were all skipped.
        if (appended_ == expected_ && !player_.currentItem()) {
            finishObservedClip();
            // Ending the clip may have run a callback that stopped the answer, so the generation
            // is checked again.
            if (current() && onFinished) {
                onFinished();
            }
            co_return;
        }
    }
}

void CoachSpeechPlayer::observePlayback()
{
    const QueuePlayer::ItemPointer item = player_.currentItem();
    // A changed item means the clip is over. Finishing it clears playingClip_, so the same poll
    // can go on to pick up the next one.
    if (playingClip_ && (!item || item != playingClip_->item)) {
        finishObservedClip();
    }
    if (playingClip_) {
        const double time = playingClip_->item->currentTime();
        if (std::isfinite(time)) {
            // The furthest position is kept, so a later reading that falls back does not shorten
            // the clip.
            playingClip_->elapsed = std::max(playingClip_->elapsed, time);
        }
        return;
    }
    // An item that is queued but not yet playing is left for a later poll.
    if (!item || player_.timeControlStatus() != QueuePlayer::TimeControlStatus::playing) {
        return;
    }
    const QUrl url = item->url();
    const double time = item->currentTime();
    if (!url.isLocalFile() || !std::isfinite(time) || time < 0) {
        return;
    }
    // The start is dated back by the position already reached: a clip first seen at 100.03 with
    // 0.02 played started at 100.01.
    playingClip_ = PlayingClip{QUuid::createUuid(), item, clock_.now() - time, time};
    if (onClipStarted) {
        onClipStarted(playingClip_->id, url, playingClip_->startedAt);
    }
}

void CoachSpeechPlayer::finishObservedClip()
{
    if (!playingClip_) {
        return;
    }
    // The clip is taken out before the callback runs, so a handler that calls stop() does not end
    // it twice.
    const PlayingClip clip = *std::exchange(playingClip_, std::nullopt);
    const double time = clip.item->currentTime();
    const double played = std::max(std::isfinite(time) ? time : 0.0, clip.elapsed);
    if (played > 0 && onClipEnded) {
        // The end is computed from the start plus the time played, not from the moment of the
        // poll: 100.01 and 1.5 played give 101.51.
        onClipEnded(clip.id, clip.startedAt + played, played);
    }
}

std::optional<QString> CoachSpeechPlayer::writeClip(const QByteArray& data) const
{
    const QString folder = clipFolder_ ? *clipFolder_ : privateTempFolder();
    const QString path =
        QDir(folder).filePath(QStringLiteral("coach-") + uuidText(QUuid::createUuid()) + QStringLiteral(".mp3"));
    QFile file(path);
    // NewOnly makes opening fail if the file exists, so no other clip is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return std::nullopt;
    }
    // Written data may still sit in a buffer; flushing brings a write error, such as a full disk,
    // to light here.
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(path); // a half-written clip would otherwise outlive every stop
        return std::nullopt;
    }
    return path;
}

} // namespace aurelin

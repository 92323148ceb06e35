#include "platform/sound_thread_media.h"

#include "base/app_error.h"
#include "platform/media_backend.h"
#include "platform/pulse_error.h"
#include "platform/sound_output_probe.h"
#include "platform/sound_thread.h"

#include <QAudioOutput>

#include <pulse/def.h>
#include <pulse/error.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace aurelin {

namespace {

// What the user reads when the media backend gives up on a file.
QString describe(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::FormatError: return QStringLiteral("这段音频的格式无法播放。");
    case QMediaPlayer::ResourceError: return QStringLiteral("音频文件无法播放：可能已被移动、删除、损坏，或格式不受支持。");
    case QMediaPlayer::AccessDeniedError: return QStringLiteral("没有权限读取这个音频文件。");
    case QMediaPlayer::NoError:
    case QMediaPlayer::NetworkError: break;
    }
    return QStringLiteral("播放器出了问题。");
}

// The sound server's error in the backend's words, where they carry one that means the server
// cannot be reached or went away: GStreamer's PulseAudio sink puts libpulse's words for it after
// its own ("pa_stream_writable_size() failed: Connection terminated").
std::optional<int> soundServerErrorIn(const QString& message)
{
    for (const int code : {PA_ERR_CONNECTIONTERMINATED, PA_ERR_CONNECTIONREFUSED, PA_ERR_KILLED, PA_ERR_TIMEOUT,
                           PA_ERR_PROTOCOL, PA_ERR_INVALIDSERVER}) {
        if (message.contains(QLatin1String(pa_strerror(code)))) {
            return code;
        }
    }
    return std::nullopt;
}

constexpr qint64 answerLimitMs = qint64(mediaBackend::startWaitLimitSeconds * 1000);
// How long a play waits for a loaded file to say it can seek; it says so at once.
constexpr int seekableWaitMs = 1000;
// A stand of the position while it plays that no busy machine makes of steady play (the player
// reports it every tenth of a second), and a leap as long: the sound server took none of it.
constexpr qint64 skipMs = 2000;
// How much further than the time between them a report of steady play may put the position: the
// sound server's clock, which the player's follows, moves in steps of its own.
constexpr qint64 reportLatenessMs = 500;

// The steady clock's milliseconds, the same on every thread: a report is dated where the player
// said it, so that what held it up on its way to the main thread is no part of its step.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// What the player said, and after which command.
struct SoundThreadMedia::Report {
    int serial = 0; // the last command applied
    bool answers = false; // sent as that command's answer
    State state;
    qint64 atMs = 0; // steadyMs() as the player said it
    std::optional<Fault> fault;
};

// The half on the sound thread. Only abandoned is touched from the main thread.
struct SoundThreadMedia::Side {
    // Set once the handle gave up or went: the player is made no more and takes no command.
    std::atomic<bool> abandoned{false};
    std::weak_ptr<SoundThreadMedia*> inbox;
    std::unique_ptr<QAudioOutput> output; // before the player, which goes first
    std::unique_ptr<QMediaPlayer> player;
    std::optional<qint64> heldPosition;
    // A play asked for while a held position waits for the media to load and say it can seek;
    // reported as playing.
    bool heldPlay = false;
    bool waitingToSeek = false;
    // A position given to the player, and the one it had: until it reports another, the player
    // may still answer with the old one (the backend seeks on threads of its own).
    std::optional<qint64> seekedTo;
    qint64 seekedFrom = 0;
    int applied = 0;

    void make(const QUrl& source)
    {
        output = std::make_unique<QAudioOutput>();
        player = std::make_unique<QMediaPlayer>();
        player->setAudioOutput(output.get());
        // The player as the handlers' context: they run on this thread, whichever thread emits.
        QMediaPlayer* const context = player.get();
        QObject::connect(player.get(), &QMediaPlayer::mediaStatusChanged, context, [this] {
            applyHeldPosition();
            report(false);
        });
        QObject::connect(player.get(), &QMediaPlayer::playbackStateChanged, context, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::positionChanged, context, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::durationChanged, context, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::seekableChanged, context, [this] {
            applyHeldPosition();
            report(false);
        });
        QObject::connect(player.get(), &QMediaPlayer::errorOccurred, context,
                         [this, file = source.toLocalFile()](QMediaPlayer::Error error, const QString& message) {
                             if (error == QMediaPlayer::NoError) {
                                 return;
                             }
                             const QString detail = message + u'\n' + file;
                             // A server that went away is no fault of the file.
                             if (const std::optional<int> code = soundServerErrorIn(message)) {
                                 report(false, Fault{Cause::soundServer,
                                                     AudioPlayer::Failure{soundServerError(*code).errorDescription(), detail}});
                             } else {
                                 report(false, Fault{Cause::file, AudioPlayer::Failure{describe(error), detail}});
                             }
                         });
        player->setSource(source);
    }

    void apply(const Batch& batch)
    {
        if (batch.position) {
            heldPosition = *batch.position;
            applyHeldPosition();
        }
        if (batch.transport) {
            heldPlay = *batch.transport == Transport::play && heldPosition.has_value();
            switch (*batch.transport) {
            case Transport::play:
                if (!heldPlay) {
                    player->play();
                }
                break;
            case Transport::pause: player->pause(); break;
            case Transport::stop: player->stop(); break;
            }
        }
    }

    // QMediaPlayer drops a position set before the media can seek, which it says a moment after
    // it has loaded, and plays from the beginning when its play began before: the play waits for
    // the position.
    void applyHeldPosition()
    {
        if (!heldPosition) {
            return;
        }
        switch (player->mediaStatus()) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::StalledMedia:
        case QMediaPlayer::EndOfMedia:
            break;
        default:
            return;
        }
        if (!player->isSeekable()) {
            if (heldPlay && !waitingToSeek) {
                // A file that never says it can seek plays from where it stands.
                waitingToSeek = true;
                QTimer::singleShot(seekableWaitMs, player.get(), [this] {
                    waitingToSeek = false;
                    if (heldPlay) {
                        heldPosition.reset();
                        playHeld();
                    }
                });
            }
            return;
        }
        seekedFrom = player->position();
        seekedTo = *std::exchange(heldPosition, std::nullopt);
        player->setPosition(*seekedTo);
        playHeld();
    }

    void playHeld()
    {
        if (heldPlay) {
            player->play();
            heldPlay = false; // after: what the play reports meanwhile says playing
        }
    }

    [[nodiscard]] State snapshot()
    {
        State state;
        state.durationMs = std::max<qint64>(player->duration(), 0);
        state.playback = heldPlay ? QMediaPlayer::PlayingState : player->playbackState();
        state.status = player->mediaStatus();
        qint64 position = player->position();
        if (seekedTo && position == seekedFrom) {
            position = *seekedTo;
        } else {
            seekedTo.reset();
        }
        position = std::max<qint64>(heldPosition.value_or(position), 0);
        // At the end of a file the position may already be back at 0; the duration is what played.
        state.positionMs = state.status == QMediaPlayer::EndOfMedia ? std::max(position, state.durationMs) : position;
        return state;
    }

    void report(bool answers, std::optional<Fault> fault = std::nullopt)
    {
        Report said{applied, answers, snapshot(), steadyMs(), std::move(fault)};
        soundThread::toMainThread([inbox = inbox, said = std::move(said)] {
            if (const std::shared_ptr<SoundThreadMedia*> box = inbox.lock(); box && *box) {
                (*box)->receive(said);
            }
        });
    }

    // Stopped where it stands, so that its stream leaves the server before the player goes.
    void end()
    {
        if (player) {
            player->disconnect();
            player->stop();
        }
        player.reset();
        output.reset();
    }
};

SoundThreadMedia::SoundThreadMedia(const QUrl& source, std::function<void()> changed)
    : side_(std::make_shared<Side>())
    , inbox_(std::make_shared<SoundThreadMedia*>(this))
    , changed_(std::move(changed))
{
    side_->inbox = inbox_;
    answerLimit_.setSingleShot(true);
    answerLimit_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&answerLimit_, &QTimer::timeout, [this] {
        // Out of the timer's own event: the handler may destroy this media, and the timer with it.
        QMetaObject::invokeMethod(
            &answerLimit_,
            [this] {
                if (!inFlight_ || answerLimit_.isActive()) {
                    return; // answered meanwhile
                }
                const PlatformError why = soundOutput::silent(
                    QStringLiteral("the player on the sound thread did not answer within %1 s: the sound server holds it")
                        .arg(mediaBackend::startWaitLimitSeconds));
                giveUp(Fault{Cause::soundServer, AudioPlayer::Failure{why.errorDescription(), why.systemDetail()}});
            },
            Qt::QueuedConnection);
    });
    standingLimit_.setSingleShot(true);
    standingLimit_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&standingLimit_, &QTimer::timeout, &standingLimit_, [this] {
        // Out of the timer's own event, as above.
        QMetaObject::invokeMethod(
            &standingLimit_,
            [this] {
                if (fault_ || standingLimit_.isActive() || !playAsked_ || state_.playback != QMediaPlayer::PlayingState) {
                    return; // moved, paused or ended meanwhile
                }
                const qint64 stood = skippedFromMs_.value_or(standingAtMs_);
                giveUpStanding(stood, QStringLiteral("the player's position stood still at %1 ms for %2 s while it "
                                                     "played: the sound server takes no sound")
                                          .arg(standingAtMs_)
                                          .arg(mediaBackend::startWaitLimitSeconds));
            },
            Qt::QueuedConnection);
    });
    sentSerial_ = 1;
    inFlight_ = true;
    armAnswerLimit(0);
    soundThread::post([side = side_, source, serial = sentSerial_] {
        if (side->abandoned) {
            return;
        }
        side->make(source);
        side->applied = serial;
        side->report(true);
    });
}

SoundThreadMedia::~SoundThreadMedia()
{
    *inbox_ = nullptr;
    side_->abandoned = true;
    soundThread::post([side = side_] { side->end(); });
}

void SoundThreadMedia::play()
{
    request(Batch{Transport::play, std::nullopt});
}

void SoundThreadMedia::pause()
{
    request(Batch{Transport::pause, std::nullopt});
}

void SoundThreadMedia::stop()
{
    request(Batch{Transport::stop, std::nullopt});
}

void SoundThreadMedia::setPosition(qint64 ms)
{
    if (fault_) {
        return;
    }
    askedPosition_ = ms;
    askedPositionSerial_ = 0;
    state_.positionMs = ms;
    request(Batch{std::nullopt, ms});
}

void SoundThreadMedia::request(const Batch& batch)
{
    if (fault_) {
        return;
    }
    if (!pending_) {
        pending_ = Batch{};
        pendingSince_.start();
    }
    if (batch.transport) {
        pending_->transport = batch.transport;
        playAsked_ = *batch.transport == Transport::play;
    }
    if (batch.position) {
        pending_->position = batch.position;
    }
    // The position is watched anew from the player's answer on: a place asked for is no leap.
    standingLimit_.stop();
    standingSince_.invalidate();
    skippedFromMs_.reset();
    if (!inFlight_) {
        send();
    }
}

void SoundThreadMedia::send()
{
    const Batch batch = *std::exchange(pending_, std::nullopt);
    const int serial = ++sentSerial_;
    if (batch.position) {
        askedPositionSerial_ = serial;
    }
    inFlight_ = true;
    armAnswerLimit(pendingSince_.elapsed());
    soundThread::post([side = side_, batch, serial] {
        if (side->abandoned || !side->player) {
            return;
        }
        side->apply(batch);
        side->applied = serial;
        side->report(true);
    });
}

void SoundThreadMedia::armAnswerLimit(qint64 askedAgoMs)
{
    answerLimit_.start(int(std::max<qint64>(answerLimitMs - askedAgoMs, 0)));
}

void SoundThreadMedia::receive(const Report& report)
{
    if (fault_) {
        return;
    }
    if (report.fault) {
        giveUp(*report.fault);
        return;
    }
    state_ = report.state;
    if (askedPosition_) {
        if (askedPositionSerial_ != 0 && report.serial >= askedPositionSerial_) {
            askedPosition_.reset();
        } else {
            state_.positionMs = *askedPosition_;
        }
    }
    if (report.answers && report.serial == sentSerial_) {
        inFlight_ = false;
        answerLimit_.stop();
        if (pending_) {
            send();
        }
    }
    if (!watchPosition(report.atMs)) {
        return;
    }
    // Last: the handler may destroy this media.
    const std::function<void()> changed = changed_;
    changed();
}

bool SoundThreadMedia::watchPosition(qint64 reportedAtMs)
{
    if (!playAsked_) {
        return true;
    }
    if (state_.status == QMediaPlayer::EndOfMedia) {
        standingLimit_.stop();
        // A server that answers again after it took no sound for a while finds the player's clock
        // run on without it: the position leaps on, past the end where the rest was shorter, and
        // the player ends at once. An end far from where the sound stood, and no steady play
        // since, is none.
        std::optional<qint64> stood = skippedFromMs_;
        if (!stood && standingSince_.isValid() && reportedAtMs - standingSinceMs_ >= skipMs) {
            stood = standingAtMs_;
        }
        if (stood && state_.durationMs - *stood > skipMs) {
            giveUpStanding(*stood,
                           QStringLiteral("the player reported its end after its position stood still at %1 ms of %2 ms: "
                                          "the sound server took no sound meanwhile")
                               .arg(*stood)
                               .arg(state_.durationMs));
            return false;
        }
        return true;
    }
    if (state_.playback != QMediaPlayer::PlayingState) {
        standingLimit_.stop();
        return true;
    }
    if (!standingSince_.isValid() || state_.positionMs != standingAtMs_) {
        if (standingSince_.isValid()) {
            // A move after a long stand may be a leap over sound that never played, and the
            // leap may come in more than one report; a move no longer than the time it took
            // (and the server clock's step) shows steady play again.
            const qint64 took = reportedAtMs - standingSinceMs_;
            const qint64 moved = state_.positionMs - standingAtMs_;
            if (took >= skipMs) {
                skippedFromMs_ = skippedFromMs_.value_or(standingAtMs_);
            } else if (moved >= 0 && moved <= took + reportLatenessMs) {
                skippedFromMs_.reset();
            }
        }
        standingAtMs_ = state_.positionMs;
        standingSinceMs_ = reportedAtMs;
        standingSince_.start();
        standingLimit_.start(int(answerLimitMs));
    } else if (!standingLimit_.isActive()) {
        standingLimit_.start(int(std::max<qint64>(answerLimitMs - standingSince_.elapsed(), 0)));
    }
    // Until then the position shown stays where the sound stood: no one reads a place it never
    // reached.
    if (skippedFromMs_) {
        state_.positionMs = std::min(state_.positionMs, *skippedFromMs_);
    }
    return true;
}

void SoundThreadMedia::giveUpStanding(qint64 stoodAtMs, const QString& why)
{
    const PlatformError silent = soundOutput::silent(why);
    state_.positionMs = stoodAtMs; // where the sound stopped, not where the player's clock ran
    giveUp(Fault{Cause::soundServer, AudioPlayer::Failure{silent.errorDescription(), silent.systemDetail()}});
}

void SoundThreadMedia::giveUp(Fault fault)
{
    fault_ = std::move(fault);
    side_->abandoned = true;
    answerLimit_.stop();
    standingLimit_.stop();
    pending_.reset();
    inFlight_ = false;
    // The player stops where it stands and goes, its connection to the server with it: a server
    // that answers again plays nothing more of it.
    soundThread::post([side = side_] { side->end(); });
    const std::function<void()> changed = changed_;
    changed();
}

QCoro::Task<std::optional<AudioPlayer::Failure>> whySoundCannotPlay()
{
    try {
        QCoro::Task<> asked = mediaBackend::readyToPlay();
        co_await std::move(asked);
    } catch (const AppError& error) {
        co_return AudioPlayer::Failure{error.errorDescription(), error.systemDetail()};
    }
    co_return std::nullopt;
}

} // namespace aurelin

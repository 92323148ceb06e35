#include "platform/sound_thread_media.h"

#include "base/app_error.h"
#include "platform/media_backend.h"
#include "platform/sound_output_probe.h"
#include "platform/sound_thread.h"

#include <QAudioOutput>

#include <algorithm>
#include <atomic>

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

constexpr qint64 answerLimitMs = qint64(mediaBackend::startWaitLimitSeconds * 1000);

} // namespace

// What the player said, and after which command.
struct SoundThreadMedia::Report {
    int serial = 0; // the last command applied
    bool answers = false; // sent as that command's answer
    State state;
    std::optional<AudioPlayer::Failure> failure;
};

// The half on the sound thread. Only abandoned is touched from the main thread.
struct SoundThreadMedia::Side {
    // Set once the handle gave up or went: the player is made no more and takes no command.
    std::atomic<bool> abandoned{false};
    std::weak_ptr<SoundThreadMedia*> inbox;
    std::unique_ptr<QAudioOutput> output; // before the player, which goes first
    std::unique_ptr<QMediaPlayer> player;
    std::optional<qint64> heldPosition;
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
        QObject::connect(player.get(), &QMediaPlayer::mediaStatusChanged, [this] {
            applyHeldPosition();
            report(false);
        });
        QObject::connect(player.get(), &QMediaPlayer::playbackStateChanged, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::positionChanged, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::durationChanged, [this] { report(false); });
        QObject::connect(player.get(), &QMediaPlayer::errorOccurred,
                         [this, file = source.toLocalFile()](QMediaPlayer::Error error, const QString& message) {
                             if (error != QMediaPlayer::NoError) {
                                 report(false, AudioPlayer::Failure{describe(error), message + u'\n' + file});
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
            switch (*batch.transport) {
            case Transport::play: player->play(); break;
            case Transport::pause: player->pause(); break;
            case Transport::stop: player->stop(); break;
            }
        }
    }

    // QMediaPlayer drops a position set before the media has loaded.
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
            seekedFrom = player->position();
            seekedTo = *std::exchange(heldPosition, std::nullopt);
            player->setPosition(*seekedTo);
            break;
        default:
            break;
        }
    }

    [[nodiscard]] State snapshot()
    {
        State state;
        state.durationMs = std::max<qint64>(player->duration(), 0);
        state.playback = player->playbackState();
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

    void report(bool answers, std::optional<AudioPlayer::Failure> failure = std::nullopt)
    {
        Report said{applied, answers, snapshot(), std::move(failure)};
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
                giveUp(Fault{Cause::unanswered, AudioPlayer::Failure{why.errorDescription(), why.systemDetail()}});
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
    }
    if (batch.position) {
        pending_->position = batch.position;
    }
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
    if (report.failure) {
        giveUp(Fault{Cause::file, *report.failure});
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
    // Last: the handler may destroy this media.
    const std::function<void()> changed = changed_;
    changed();
}

void SoundThreadMedia::giveUp(Fault fault)
{
    fault_ = std::move(fault);
    side_->abandoned = true;
    answerLimit_.stop();
    pending_.reset();
    inFlight_ = false;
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

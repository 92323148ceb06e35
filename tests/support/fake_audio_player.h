#pragma once

#include "base/completion.h"
#include "platform/audio_player.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin::testing {

// An audio player that plays nothing. What the test scripts and reads lives in a State that
// outlives the player, so a test still sees what a dropped player was asked.
class FakeAudioPlayer final : public AudioPlayer {
public:
    struct State {
        QString path;
        double duration = 0;
        bool refusesPlay = false;
        // Set by the test: playback broke off, as when the file cannot be decoded.
        std::optional<AudioPlayer::Failure> failure;
        double time = 0;
        bool playing = false;
        bool destroyed = false;
        // "prepareToPlay", "play", "pause", "stop" and "setCurrentTime <seconds>", in order.
        QStringList calls;

        // The test moves the position, as playing would.
        void moveTo(double seconds) { time = seconds; }
        // The file has played to its end.
        void finish()
        {
            time = duration;
            playing = false;
        }
        // Playback broke off where it was.
        void fail(AudioPlayer::Failure why)
        {
            failure = std::move(why);
            playing = false;
        }
    };

    explicit FakeAudioPlayer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeAudioPlayer() override { state_->destroyed = true; }

    [[nodiscard]] double duration() const override { return state_->duration; }
    [[nodiscard]] double currentTime() const override { return state_->time; }
    void setCurrentTime(double seconds) override
    {
        state_->time = seconds;
        state_->calls << QStringLiteral("setCurrentTime %1").arg(seconds);
    }
    void prepareToPlay() override { state_->calls << QStringLiteral("prepareToPlay"); }
    bool play() override
    {
        state_->calls << QStringLiteral("play");
        if (state_->refusesPlay || state_->failure) {
            return false;
        }
        state_->playing = true;
        return true;
    }
    void pause() override
    {
        state_->calls << QStringLiteral("pause");
        state_->playing = false;
    }
    void stop() override
    {
        state_->calls << QStringLiteral("stop");
        state_->playing = false;
    }
    [[nodiscard]] bool isPlaying() const override { return state_->playing; }
    [[nodiscard]] std::optional<Failure> failure() const override { return state_->failure; }

private:
    std::shared_ptr<State> state_;
};

// Opens fake players: every open is written down with its path, and gives a player of the
// scripted duration, or throws the scripted failure; at once, or once the test releases it when
// opens are held (a file that takes long to open). With `through` set, opens go there instead
// (a test that plays for real after a part that must not).
class FakeAudioPlayers {
public:
    AudioPlayerOpener through;
    double duration = 60;
    // While set, opens wait for release(); a cancelled one then throws CancelledError.
    bool holdOpens = false;
    bool refusesPlay = false;
    // The players opened next cannot play at all (no sound output) and say why from the start.
    std::optional<AudioPlayer::Failure> playerFailure;
    // Thrown as a PlatformError by the next opens while set.
    std::optional<QString> failure;
    // Every player opened, oldest first.
    std::vector<std::shared_ptr<FakeAudioPlayer::State>> opened;
    // Every path asked for, failures included.
    QStringList paths;

    [[nodiscard]] std::shared_ptr<FakeAudioPlayer::State> last() const
    {
        return opened.empty() ? nullptr : opened.back();
    }

    // Opens the held opens, in the order they were asked for.
    void release()
    {
        if (const std::shared_ptr<Completion> gate = std::exchange(gate_, nullptr)) {
            gate->succeed();
        }
    }
    [[nodiscard]] bool hasHeldOpens() const { return gate_ != nullptr; }

    QCoro::Task<std::unique_ptr<AudioPlayer>> open(QString path, CancelToken token = {})
    {
        paths << path;
        if (through) {
            QCoro::Task<std::unique_ptr<AudioPlayer>> opening = through(path, token);
            std::unique_ptr<AudioPlayer> player = co_await std::move(opening);
            co_return player;
        }
        if (holdOpens) {
            if (!gate_) {
                gate_ = std::make_shared<Completion>();
            }
            const std::shared_ptr<Completion> gate = gate_;
            co_await *gate;
            CancelledError::throwIf(token);
        }
        if (failure) {
            throw PlatformError(*failure);
        }
        auto state = std::make_shared<FakeAudioPlayer::State>();
        state->path = path;
        state->duration = duration;
        state->refusesPlay = refusesPlay;
        state->failure = playerFailure;
        opened.push_back(state);
        co_return std::make_unique<FakeAudioPlayer>(state);
    }

    // The opener for a view model's environment; this object must outlive it.
    [[nodiscard]] AudioPlayerOpener opener()
    {
        return [this](QString path, CancelToken token) { return open(std::move(path), std::move(token)); };
    }

private:
    std::shared_ptr<Completion> gate_;
};

} // namespace aurelin::testing

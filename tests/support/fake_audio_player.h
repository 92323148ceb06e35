#pragma once

#include "platform/audio_player.h"
#include "platform/platform_error.h"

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
        if (state_->refusesPlay) {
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

private:
    std::shared_ptr<State> state_;
};

// Opens fake players: every open is written down with its path, and gives a player of the
// scripted duration, or throws the scripted failure. With `through` set, opens go there
// instead (a test that plays for real after a part that must not).
class FakeAudioPlayers {
public:
    std::function<std::unique_ptr<AudioPlayer>(const QString&)> through;
    double duration = 60;
    bool refusesPlay = false;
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

    std::unique_ptr<AudioPlayer> open(const QString& path)
    {
        paths << path;
        if (through) {
            return through(path);
        }
        if (failure) {
            throw PlatformError(*failure);
        }
        auto state = std::make_shared<FakeAudioPlayer::State>();
        state->path = path;
        state->duration = duration;
        state->refusesPlay = refusesPlay;
        opened.push_back(state);
        return std::make_unique<FakeAudioPlayer>(state);
    }

    // The opener for a view model's environment; this object must outlive it.
    [[nodiscard]] std::function<std::unique_ptr<AudioPlayer>(const QString&)> opener()
    {
        return [this](const QString& path) { return open(path); };
    }
};

} // namespace aurelin::testing

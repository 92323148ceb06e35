#pragma once

#include "platform/pcm_playback_stream.h"
#include "platform/platform_error.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace aurelin::testing {

// A playback stream that the test renders by hand, in order from timeline sample 0: the sound a
// monitor hands the real stream, without the sound server's timing. Silence before start() and
// after stop().
class ManualPlaybackStream final : public PcmPlaybackStream {
public:
    // refusal: open() throws PlatformError with it, as a stream the server refuses does.
    explicit ManualPlaybackStream(std::optional<QString> refusal = std::nullopt) : refusal_(std::move(refusal)) {}

    [[nodiscard]] QCoro::Task<> open(Renderer renderer) override
    {
        if (refusal_) {
            throw PlatformError(*refusal_);
        }
        renderer_ = std::move(renderer);
        co_return;
    }
    [[nodiscard]] bool rendersManually() const override { return true; }
    void start(std::optional<std::uint64_t> startNanoseconds) override
    {
        started_ = true;
        startedWith_ = startNanoseconds;
    }
    void stop() override
    {
        stopped_ = true;
        ++*stops_;
    }

    // The next count samples of the timeline.
    [[nodiscard]] std::vector<float> render(std::size_t count)
    {
        std::vector<float> out(count, 0.0f);
        if (started_ && !stopped_ && renderer_) {
            renderer_(position_, count, out.data());
            position_ += static_cast<std::int64_t>(count);
        }
        return out;
    }

    [[nodiscard]] bool isStarted() const { return started_; }
    [[nodiscard]] std::optional<std::uint64_t> startedWith() const { return startedWith_; }
    [[nodiscard]] int stops() const { return *stops_; }
    // The count of stops, readable after the stream's owner has destroyed it.
    [[nodiscard]] std::shared_ptr<const int> stopCount() const { return stops_; }

private:
    std::optional<QString> refusal_;
    Renderer renderer_;
    bool started_ = false;
    bool stopped_ = false;
    std::shared_ptr<int> stops_ = std::make_shared<int>(0);
    std::optional<std::uint64_t> startedWith_;
    std::int64_t position_ = 0;
};

} // namespace aurelin::testing

/*
 * Checks that stopping playback leaves the status text alone when nothing played. With a player
 * id, a position, a duration and a running timer set, it must clear them all, report the stop and
 * cancel the timer's wait.
 */
#include "session/library/recordings_library.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;

namespace {

TEST(RecordingsLibrarySelectionTest, StoppingPlaybackResetsItsFieldsAndSaysSoOnlyWhenSomethingPlayed)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    vm->setStatusText(QStringLiteral("已导入"));
    vm->recordingsLibrary().stopPlayback();
    EXPECT_EQ(vm->statusText(), QStringLiteral("已导入"));
    EXPECT_EQ(vm->playbackTime(), 0.0);

    // Stays empty until the coroutine gets past its delay, so false at the end shows that the wait
    // was cut short, neither run out nor left hanging.
    auto ticked = std::make_shared<std::optional<bool>>();
    vm->editPlaybackTimer([&](TaskHandle& timer) {
        timer.start([vm = vm.get(), ticked](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await vm->delay(0.15, token);
            *ticked = elapsed;
        });
    });
    vm->setAudioPlayerRecordingID(QUuid::createUuid());
    vm->setPlaybackTime(12.5);
    vm->setPlaybackDuration(60.0);
    vm->setIsPlayingSelectedRecording(true);

    vm->recordingsLibrary().stopPlayback();

    EXPECT_FALSE(vm->playbackTimer().isActive());
    EXPECT_EQ(vm->audioPlayerRecordingID(), std::nullopt);
    EXPECT_EQ(vm->playbackTime(), 0.0);
    EXPECT_EQ(vm->playbackDuration(), 0.0);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->statusText(), QStringLiteral("回放已停止"));
    // Gives the cancelled coroutine its turn to resume and write its result before ticked is read.
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(*ticked, false);
}

} // namespace

// The media backend's first start in a process on a machine that never played sound (each test
// process has a registry of its own that does not exist yet), begun as the application begins it
// at its start, with the registry's write held up by the disk: sound asked for meanwhile waits
// for the start without the window's thread waiting, and plays once it has ended. The window's
// thread makes no flush either (the tripwire of the flush faults preload).
#include "base/cancel_token.h"
#include "platform/media_backend.h"
#include "platform/qt_queue_player.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/clock_pump.h"
#include "support/event_loop_stall.h"
#include "support/media_backend.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rate = 48000;
// How long the disk holds the registry's flush: a window's thread that waited for the start would
// stall far beyond the meter's bound.
constexpr double heldSeconds = 5;

// Silence, so that the sinks the other tests measure hear nothing of it.
bool writeSilence(const QString& path, double seconds)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(monoWav(std::vector<float>(std::size_t(seconds * rate), 0.0f), rate)) > 0;
}

class MediaBackendStartTest : public ::testing::Test {
protected:
    void SetUp() override { AURELIN_SKIP_WITHOUT_SOUND_SERVER(); }

    // Begins the held start and measures the window's thread from then until the main thread
    // learns that the start has ended, before any player waiting for it is made: the first
    // player's own making (its plug-ins, its stream) is no part of the start.
    [[nodiscard]] ::testing::AssertionResult beginHeldStart()
    {
        ::testing::AssertionResult begun = start.begin(heldSeconds);
        if (!begun) {
            return begun;
        }
        meter.emplace();
        // Waiters resume in the order they began to wait: this one before any player's.
        watching.start([this](CancelToken token) -> QCoro::Task<> {
            QCoro::Task<> started = mediaBackend::ready();
            co_await std::move(started);
            if (!token.isCancelled()) {
                stallUntilStarted = meter->longestStallMs();
            }
        });
        return begun;
    }

    ViewModelFixture fixture;
    HeldMediaBackendStart start;
    std::optional<EventLoopStallMeter> meter;
    std::optional<double> stallUntilStarted;
    TaskHandle watching;
};

TEST_F(MediaBackendStartTest, ASavedRecordingAskedForMeanwhilePlaysOnceTheStartHasEnded)
{
    ViewModelEnvironment environment = fixture.environment();
    environment.openAudioPlayer = &QtAudioPlayer::open;
    TranslatorViewModel vm(environment);
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
    ASSERT_TRUE(writeSilence(fixture.supportPath(u"Recordings/silence.wav"_s), 0.5));
    (void)selectSavedRecording(vm, u"Recordings/silence.wav"_s, 0.5);
    // The playback's ticker sleeps on the view model's clock.
    ClockPump pump(fixture.clock);

    ASSERT_TRUE(beginHeldStart());
    vm.startOrResumePlayback();
    EXPECT_FALSE(start.registryWritten()) << "the request returned while the start still ran";
    bool played = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            played = played || vm.statusText() == u"正在回放"_s;
            return vm.statusText() == u"回放结束"_s || vm.lastError();
        },
        60000));
    EXPECT_EQ(vm.lastError(), std::nullopt);
    EXPECT_TRUE(played);
    ASSERT_TRUE(stallUntilStarted.has_value());
    EXPECT_LT(*stallUntilStarted, noticeableStallMs);
}

TEST_F(MediaBackendStartTest, AQueuedClipAskedForMeanwhilePlaysOnceTheStartHasEnded)
{
    const QString clip = fixture.temp.path(u"clip.wav"_s);
    ASSERT_TRUE(writeSilence(clip, 0.3));
    QtQueuePlayer queue;

    ASSERT_TRUE(beginHeldStart());
    const QueuePlayer::ItemPointer item = queue.insertAtEnd(QUrl::fromLocalFile(clip));
    queue.play();
    EXPECT_FALSE(start.registryWritten()) << "the request returned while the start still ran";
    EXPECT_EQ(queue.timeControlStatus(), QueuePlayer::TimeControlStatus::waitingToPlay);
    bool played = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            played = played || queue.timeControlStatus() == QueuePlayer::TimeControlStatus::playing;
            return queue.currentItem() == nullptr;
        },
        60000));
    EXPECT_TRUE(played);
    EXPECT_GT(item->currentTime(), 0.2);
    ASSERT_TRUE(stallUntilStarted.has_value());
    EXPECT_LT(*stallUntilStarted, noticeableStallMs);
}

} // namespace

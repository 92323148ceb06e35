#include "base/user_defaults.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/view_model_fixture.h"
#include "support/disk_flush_faults.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const QString settingsCut = QStringLiteral("退出时设置没能按时写完，已结束等待");

// A view model whose earlier writes are all on disk.
struct QuitScene {
    QuitScene()
        : vm(fixture.makeViewModel())
    {
        vm->recordingsLibrary().waitForPendingWrites();
        fixture.temp.defaults().waitForPendingWrites();
    }

    // The quit, begun now with requestedAt as its request's moment.
    TaskRef quit(std::optional<double> requestedAt = std::nullopt)
    {
        return startTask([this, requestedAt](CancelToken) -> QCoro::Task<> {
            QCoro::Task<bool> quitting = vm->finishAndSaveBeforeQuit(requestedAt);
            saved = co_await std::move(quitting);
        });
    }

    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    std::optional<bool> saved;
};

} // namespace

// The settings the last save changed, held up by the disk: the quit waits for them within what
// is left of its limit; let go in time it ends saved, held past the limit it ends there unsaved,
// with the settings named in the debug log.
TEST(ViewModelQuitTest, TheQuitWaitsForTheSettingsWithinItsLimit)
{
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go in time" : "held past the limit");
        QuitScene scene;
        DiskFlushFaults faults;
        faults.stall(DiskFlushFaults::endingWith(QStringLiteral("/defaults.json")), std::chrono::hours(1));
        scene.vm->editSettings([](TranslatorSettings& settings) { settings.coach.topic = QStringLiteral("点餐"); });

        const TaskRef quit = scene.quit();
        ASSERT_TRUE(waitUntil([&] { return !faults.held().empty(); })) << "the settings' write is under way";
        // The index's last write is quick; on a busy machine the quit may still be waiting for it.
        ASSERT_TRUE(waitUntil([&] { return scene.vm->defaults().writesEnded(); })) << "the quit waits for the settings";
        scene.fixture.clock.advance(quitLimitSeconds - 0.1);
        runQueuedCalls();
        EXPECT_FALSE(quit.isFinished()) << "the quit waits for the settings";

        if (letGo) {
            faults.release();
        } else {
            scene.fixture.clock.advance(0.1);
        }
        ASSERT_TRUE(waitUntil([&] { return quit.isFinished(); }));
        EXPECT_EQ(scene.saved, std::optional(letGo));
        EXPECT_EQ(debugEntriesTitled(*scene.vm, settingsCut).size(), letGo ? 0u : 1u);
        faults.release();
    }
}

// A quit the view model hears of after it was asked for (a signal that came while the window's
// thread was held up): its limit runs from the request, not from when it was heard.
TEST(ViewModelQuitTest, AQuitHeardLateHasItsLimitFromTheRequest)
{
    QuitScene scene;
    DiskFlushFaults faults;
    faults.stall(DiskFlushFaults::endingWith(QStringLiteral("/recordings.json")), std::chrono::hours(1));
    constexpr double heardLate = 10.0;

    const TaskRef quit = scene.quit(scene.fixture.clock.monotonicNow() - heardLate);
    ASSERT_TRUE(waitUntil([&] { return !faults.held().empty(); })) << "the last save is under way";
    scene.fixture.clock.advance(quitLimitSeconds - heardLate - 0.1);
    runQueuedCalls();
    EXPECT_FALSE(quit.isFinished());
    scene.fixture.clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return quit.isFinished(); }));
    EXPECT_EQ(scene.saved, std::optional(false));
    EXPECT_EQ(debugEntries(*scene.vm, QStringLiteral("quit_save_cut_short")).size(), 1u);
    faults.release();
}

// Once the quit has taken its last settings write, a later change (a panel dragged while the
// quit runs, the window's teardown) holds in memory only: the file keeps what the quit wrote.
TEST(ViewModelQuitTest, ASettingsChangeAfterTheQuitsLastWriteIsNotWritten)
{
    QuitScene scene;
    UserDefaults& defaults = scene.fixture.temp.defaults();
    defaults.setDouble(QStringLiteral("panel_width"), 300.0);
    const TaskRef quit = scene.quit();
    ASSERT_TRUE(waitUntil([&] { return quit.isFinished(); }));
    ASSERT_EQ(scene.saved, std::optional(true));

    defaults.setDouble(QStringLiteral("panel_width"), 420.0);
    runQueuedCalls();
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("panel_width")), 420.0) << "the change holds in memory";
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().doubleValue(QStringLiteral("panel_width")), 300.0);
}

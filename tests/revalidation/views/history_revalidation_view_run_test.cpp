/*
 * Runs the sheet with a controller that performs real runs in a faked environment, from the click
 * that starts one to the state it leaves on disk. The view owns the controller, and the tests keep
 * a raw pointer to it for reading state and driving time. One test cancels a run and then closes
 * the sheet; the other destroys the sheet during a run and opens a second one over the same files.
 */
#include "revalidation/views/history_revalidation_view.h"

#include "revalidation/run/revalidation_run_fixture.h"
#include "revalidation/views/revalidation_sheet_rules.h"
#include "revalidation/views/run_lock_checks.h"
#include "support/qstring_printer.h"
#include "views/design/sheet_chrome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// The sheet driving real runs against the fakes.
class HistoryRevalidationViewRunTest : public RevalidationRunFixture {
protected:
    std::unique_ptr<HistoryRevalidationView> open()
    {
        auto controller = std::make_unique<RunController>(source(), environment());
        // Taken before the controller moves into the view; both pointers are valid just as long as
        // that view lives.
        model = controller.get();
        driven = model;
        QObject::connect(model, &HistoryRevalidationController::progressChanged, [this] { ++framesFed; });
        auto view = std::make_unique<HistoryRevalidationView>(std::move(controller), [this] { ++dismissed; });
        view->show();
        // Preparation finishes asynchronously. EXPECT is used because the fatal ASSERT macros
        // cannot appear in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return !model->isPreparing(); }));
        EXPECT_EQ(model->error(), std::nullopt);
        return view;
    }
    [[nodiscard]] static QString currentEntry(const QComboBox& box) { return box.itemText(box.currentIndex()); }

    RunController* model = nullptr;
    int dismissed = 0;
};

TEST_F(HistoryRevalidationViewRunTest, ARunStartedFromTheSheetLocksItUntilCancelled)
{
    writeArchive();
    writeAudio();
    auto view = open();
    ASSERT_TRUE(view->runButton().isEnabled());
    // Switched off beforehand so that finding it on after the click proves that the start of a run
    // turned it on.
    view->setFollowPlayback(false);

    view->runButton().click();
    ASSERT_TRUE(model->isRunning());
    ASSERT_TRUE(model->current());
    // A copy, since the id and label are still compared after the run has ended.
    const RevalidationRun started = *model->current();
    EXPECT_TRUE(view->followPlayback());
    EXPECT_FALSE(view->showResults());
    expectOnlyCancellingOffered(*view);
    EXPECT_EQ(currentEntry(view->rightPicker()), started.label() + QStringLiteral(" · 进行中"));

    // The position follows the run's timeline while the transport shows the speaker.
    ASSERT_TRUE(awaitTimeline(*model));
    // Leaving the loop when the run stops lets a failed run report its status in the next
    // assertion instead of waiting for a position it will not reach.
    ASSERT_TRUE(driveUntil([&] { return model->playback().position() >= 2.0 || !model->isRunning(); }));
    ASSERT_TRUE(model->isRunning()) << model->status().toStdString();
    EXPECT_EQ(view->transportSymbol(), QStringLiteral("speaker.wave.2"));
    EXPECT_FALSE(view->playButton().isVisibleTo(view.get()));
    EXPECT_TRUE(view->speakerSymbol().isVisibleTo(view.get()));
    EXPECT_EQ(view->positionLabel().text(), RevalidationSheetRules::time(model->playback().position()));
    // The scrubber counts whole milliseconds: a position of 2.0 s is 2000.
    EXPECT_EQ(view->scrubber().value(), int(model->playback().position() * 1000));

    // Done is refused during the run.
    view->chrome().doneButton().click();
    EXPECT_EQ(dismissed, 0);

    // The same button that started the run now cancels it. The end is awaited because the
    // cancelled state is checked both in the model and in the stored file.
    view->runButton().click();
    ASSERT_TRUE(driveUntil([&] { return !model->isRunning(); }));
    ASSERT_FALSE(model->runs().empty());
    EXPECT_EQ(model->runs().back().id, started.id);
    EXPECT_EQ(model->runs().back().status, RevalidationRun::Status::cancelled);
    EXPECT_EQ(RevalidationStore::readRun(runFile(started.id)).status, RevalidationRun::Status::cancelled);
    EXPECT_EQ(view->runButton().text(), QStringLiteral("复盘"));
    EXPECT_TRUE(view->chrome().doneButton().isEnabled());
    EXPECT_TRUE(view->scrubber().isEnabled());
    EXPECT_EQ(currentEntry(view->rightPicker()), started.label() + QStringLiteral(" · 已取消"));

    // Done now stops what plays and closes.
    model->play(1);
    ASSERT_TRUE(players.last()->playing);
    view->chrome().doneButton().click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(players.last()->playing);
    EXPECT_FALSE(model->playback().isPlaying());
}

TEST_F(HistoryRevalidationViewRunTest, TheSheetGoingAwayMidRunLeavesTheRunUnfinishedForTheNextOpening)
{
    writeArchive();
    writeAudio();
    auto view = open();
    view->runButton().click();
    ASSERT_TRUE(model->current());
    const RevalidationRun started = *model->current();
    ASSERT_TRUE(awaitTimeline(*model));
    ASSERT_TRUE(driveUntil([&] { return model->playback().position() >= 1.0 || !model->isRunning(); }));
    ASSERT_TRUE(model->isRunning()) << model->status().toStdString();
    ASSERT_FALSE(streams.empty());

    // The controller goes with its view, so both raw pointers are cleared before anything else
    // runs.
    view.reset();
    model = nullptr;
    driven = nullptr;
    // Whatever the ended run left behind settles without touching the sheet.
    for (int i = 0; i < 40; ++i) {
        runQueuedCalls();
        vm.clock.advance(0.05);
    }
    runQueuedCalls();
    // Destroying the sheet is not a cancellation: the file keeps the running status, which the
    // next opening lists as unfinished.
    EXPECT_EQ(RevalidationStore::readRun(runFile(started.id)).status, RevalidationRun::Status::running);

    auto again = open();
    const QString unfinished = started.label() + QStringLiteral(" · 上次未完成");
    bool listed = false;
    for (int i = 0; i < again->leftPicker().count(); ++i) {
        listed = listed || again->leftPicker().itemText(i) == unfinished;
    }
    EXPECT_TRUE(listed);
}

} // namespace

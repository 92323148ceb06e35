/*
 * Runs jobs through the lanes of a view model and checks what it records and announces. Each test
 * submits a job that waits on a Trigger, so the test decides when it ends, and runs the queued
 * calls by hand. The first test also moves the fixture's clock itself, which makes the run times
 * exact.
 */
#include "session/core/translator_view_model.h"

#include "session/view_model_fixture.h"
#include "support/trigger.h"
#include "support/wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::Trigger;
using aurelin::testing::runQueuedCalls;
using Field = TranslatorViewModel::Field;

namespace {

// A job that ends when its trigger fires.
LaneRunner::Job jobUntil(Trigger trigger)
{
    return [trigger](std::shared_ptr<LaneTicket> ticket, CancelToken) -> QCoro::Task<LaneRun::Outcome> {
        // The lambda holds a copy of the trigger, and firing the test's own copy wakes it: the
        // copies share one state.
        co_await trigger;
        ticket->add(12, 3);
        co_return LaneRun::Outcome::done();
    };
}

TEST(ViewModelLanesTest, TheLanesRunOnTheViewModelsClockAndTheCardsReadTheirRuns)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    EXPECT_TRUE(vm->lanes().keyOrder().isEmpty());
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_EQ(vm->pauseTail(), std::nullopt);

    const Trigger trigger;
    const Date submitted = fixture.clock.now();
    vm->lanes().submit(LaneID::readings, QStringLiteral("sentence"), jobUntil(trigger));
    // Run what submit queued before the clock moves, so the run starts at the submit time and ends
    // 0.25 s later.
    runQueuedCalls();
    fixture.clock.advance(0.25);
    trigger.fire();
    runQueuedCalls();

    const auto runs = vm->runs(QStringLiteral("sentence"));
    ASSERT_EQ(runs.size(), 1u);
    const LaneRun& run = runs.at(LaneID::readings);
    EXPECT_EQ(run.startedAt, submitted);
    EXPECT_EQ(run.finishedAt, submitted + 0.25);
    EXPECT_EQ(run.inputTokens, 12);
}

TEST(ViewModelLanesTest, TaskFieldsAnnounceOnlyAnotherSetOfJobs)
{
    aurelin::testing::ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    const Trigger trigger;
    const TaskRef job = vm->lanes().submit(LaneID::summary, QStringLiteral("summary-1"), jobUntil(trigger));

    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->setProcessingTasks(QSet<TaskRef>{job});
    // A copied TaskRef is the same job, so this call and the second setPauseTail change nothing:
    // four calls, two announcements.
    vm->setProcessingTasks(QSet<TaskRef>{TaskRef(job)});
    vm->setPauseTail(job);
    vm->setPauseTail(TaskRef(job));
    EXPECT_EQ(spy.count(), 2);

    trigger.fire();
    runQueuedCalls();
}

TEST(ViewModelLanesTest, AJobThatOutlivesItsViewModelFilesNothingAndEndsQuietly)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    const Trigger trigger;
    const TaskRef job = vm->lanes().submit(LaneID::coach, QStringLiteral("coach-1"), jobUntil(trigger));
    runQueuedCalls();
    // The job is still waiting here. When it resumes it calls its ticket with the view model gone,
    // so the ticket must stay usable without it.
    vm.reset();

    trigger.fire();
    runQueuedCalls();
    EXPECT_TRUE(job.isFinished());
}

} // namespace

/*
 * Checks how LaneRunner shares out each lane's slots, queues the jobs that find none free, and
 * logs finished runs by key. The tests submit coroutine jobs that write to one shared list, then
 * move them along by firing triggers, cancelling tasks and running queued calls. A fired trigger
 * ends its job within the call, while a job that gets a slot starts only when queued calls run, so
 * assertions placed between the two see the hand-over itself. Time comes from a manual clock. The
 * last test is separate and checks the price estimated for a run.
 */
#include "session/core/lane_runner.h"

#include "records/pricing.h"
#include "records/translator_settings.h"

#include "support/trigger.h"
#include "support/wait.h"

#include <gtest/gtest.h>


#include <vector>

using namespace aurelin;
using aurelin::testing::Trigger;
using aurelin::testing::runQueuedCalls;

namespace {

// Jobs that note when they start and end, wait for their own trigger in between, report
// their tokens, and return `cancelled` when their task was cancelled by then.
struct Lanes {
    // Must stay above runner, whose initializer uses it: members are initialized in declaration
    // order.
    ManualClock clock;
    std::shared_ptr<LaneRunner> runner = LaneRunner::create(clock);
    QStringList log;
    // A job awaits a copy of its trigger while finish() fires the one in the map, so copies have
    // to share their state.
    std::map<QString, Trigger> triggers;
    std::map<QString, TaskRef> tasks;

    // The name picks the job's trigger, task and log lines; the key is what the runner files the
    // run under. Several jobs may share a key, but need different names to be finished one by one.
    void submit(LaneID lane, const QString& name, const QString& key, qint64 inputTokens = 0, qint64 outputTokens = 0)
    {
        const Trigger trigger = triggers[name];
        // The job keeps this pointer across its suspension, so a Lanes must stay where it is for
        // as long as one of its jobs can still resume.
        QStringList* events = &log;
        // Captures live in the closure and not in the coroutine frame, so whoever runs the job has
        // to keep the closure alive until the coroutine ends. The ticket and token are parameters
        // and are held by the frame.
        auto job = [events, name, trigger, inputTokens, outputTokens](std::shared_ptr<LaneTicket> ticket,
                                                                      CancelToken token) -> QCoro::Task<LaneRun::Outcome> {
            events->append(QStringLiteral("start ") + name);
            co_await trigger;
            // Two calls check that the ticket adds up: (30, 0) and then (0, 4) must be filed as 30
            // in and 4 out, with neither call overwriting the other.
            ticket->add(inputTokens, 0);
            ticket->add(0, outputTokens);
            events->append(QStringLiteral("end ") + name);
            // Read after the wait, so a cancellation that came before or during it shows in the
            // outcome.
            co_return token.isCancelled() ? LaneRun::Outcome::cancelled() : LaneRun::Outcome::done();
        };
        tasks.insert_or_assign(name, runner->submit(lane, key, job));
    }
    void submit(LaneID lane, const QString& name) { submit(lane, name, name); }
    void finish(const QString& name) { triggers[name].fire(); }
    // Files a run under key at once.
    void file(LaneID lane, const QString& key)
    {
        // The key doubles as the job's name. The lane needs a free slot here, or the trigger would
        // fire before the job has started.
        submit(lane, key);
        runQueuedCalls();
        finish(key);
    }
};

// Builds expected log lines: "start " with {0, 1} gives "start 0", "start 1".
QStringList names(const char* prefix, std::initializer_list<int> numbers)
{
    QStringList result;
    for (int n : numbers) {
        result.append(QString::fromUtf8(prefix) + QString::number(n));
    }
    return result;
}

// This lane has four slots, so jobs 0 to 3 start and 4 waits. Keeping the count at 4 through the
// hand-over stops a job submitted at that moment from slipping in ahead of 4.
TEST(LaneRunnerTest, AFifthJobTakesTheSlotOfTheFirstToEndWithoutTheCountDipping)
{
    Lanes lanes;
    for (int i = 0; i < 5; ++i) {
        lanes.submit(LaneID::sentenceTranslation, QString::number(i));
    }
    EXPECT_TRUE(lanes.log.isEmpty()); // nothing of a job runs inside submit()
    runQueuedCalls();
    EXPECT_EQ(lanes.log, names("start ", {0, 1, 2, 3}));
    EXPECT_EQ(lanes.runner->active(LaneID::sentenceTranslation), 4);
    EXPECT_EQ(lanes.runner->waiting(LaneID::sentenceTranslation), 1);

    // Moves time past the first submissions, so that job 4's start can be told apart from the time
    // it was submitted.
    lanes.clock.advance(2);
    lanes.finish(QStringLiteral("0"));
    EXPECT_EQ(lanes.runner->active(LaneID::sentenceTranslation), 4); // handed over, not freed
    EXPECT_EQ(lanes.runner->waiting(LaneID::sentenceTranslation), 0);
    // A newcomer arriving during the hand-over queues behind it.
    lanes.submit(LaneID::sentenceTranslation, QStringLiteral("late"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log.mid(4), (QStringList{QStringLiteral("end 0"), QStringLiteral("start 4")}));
    EXPECT_EQ(lanes.runner->active(LaneID::sentenceTranslation), 4);
    EXPECT_EQ(lanes.runner->waiting(LaneID::sentenceTranslation), 1);

    const auto first = lanes.runner->runs(QStringLiteral("0")).at(LaneID::sentenceTranslation);
    // Finishing 1 passes its slot to "late", which has therefore started before its own trigger is
    // fired at the end of the list.
    for (const QString& name : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                QStringLiteral("late")}) {
        lanes.finish(name);
        runQueuedCalls();
    }
    EXPECT_EQ(lanes.runner->runs(QStringLiteral("4")).at(LaneID::sentenceTranslation).startedAt, first.finishedAt);
    EXPECT_EQ(lanes.runner->active(LaneID::sentenceTranslation), 0);
    EXPECT_EQ(lanes.runner->keyOrder().size(), 6);
}

// The summary lane has one slot, so b and c wait for a. g was submitted after b and still starts
// at once, because it queues in another lane.
TEST(LaneRunnerTest, WaitersGetSlotsInArrivalOrderAndLanesNeverWaitForEachOther)
{
    Lanes lanes;
    lanes.submit(LaneID::summary, QStringLiteral("a"));
    lanes.submit(LaneID::summary, QStringLiteral("b"));
    lanes.submit(LaneID::glossary, QStringLiteral("g"));
    lanes.submit(LaneID::summary, QStringLiteral("c"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log, (QStringList{QStringLiteral("start a"), QStringLiteral("start g")}));

    lanes.finish(QStringLiteral("a"));
    runQueuedCalls();
    lanes.finish(QStringLiteral("b"));
    runQueuedCalls();
    lanes.finish(QStringLiteral("c"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log.mid(2), (QStringList{QStringLiteral("end a"), QStringLiteral("start b"), QStringLiteral("end b"),
                                             QStringLiteral("start c"), QStringLiteral("end c")}));
    // g was never finished: three summary jobs came and went without touching its slot.
    EXPECT_EQ(lanes.runner->active(LaneID::glossary), 1);
}

// With one slot in the lane, b and c both wait behind a. Cancelling b must not use up the slot
// that a releases, or c would never start.
TEST(LaneRunnerTest, ACancelledWaiterLeavesTheQueueAndTheNextReleaseGoesToTheOneBehind)
{
    Lanes lanes;
    lanes.submit(LaneID::assist, QStringLiteral("a"));
    lanes.submit(LaneID::assist, QStringLiteral("b"));
    lanes.submit(LaneID::assist, QStringLiteral("c"));
    runQueuedCalls();
    ASSERT_EQ(lanes.runner->waiting(LaneID::assist), 2);

    bool ended = false;
    // Set before cancel() to show that the task finishes inside that call, with no queued calls
    // run in between.
    lanes.tasks.at(QStringLiteral("b")).onFinished([&] { ended = true; });
    lanes.tasks.at(QStringLiteral("b")).cancel();
    EXPECT_EQ(lanes.runner->waiting(LaneID::assist), 1); // at once
    EXPECT_TRUE(ended);

    lanes.finish(QStringLiteral("a"));
    runQueuedCalls();
    lanes.finish(QStringLiteral("c"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log, (QStringList{QStringLiteral("start a"), QStringLiteral("end a"), QStringLiteral("start c"),
                                      QStringLiteral("end c")}));
    // b never held a slot, so it has neither a run nor a place in the key order.
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("b")).empty());
    EXPECT_EQ(lanes.runner->keyOrder(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(lanes.runner->active(LaneID::assist), 0);
}

// Here b is cancelled before its first turn, so it has not yet asked for a slot; in the test above
// it was already waiting.
TEST(LaneRunnerTest, ATaskCancelledBeforeItReachesTheLaneNeverQueues)
{
    Lanes lanes;
    lanes.submit(LaneID::coach, QStringLiteral("a"));
    lanes.submit(LaneID::coach, QStringLiteral("b"));
    lanes.tasks.at(QStringLiteral("b")).cancel();
    runQueuedCalls();
    EXPECT_TRUE(lanes.tasks.at(QStringLiteral("b")).isFinished());
    EXPECT_EQ(lanes.runner->waiting(LaneID::coach), 0);

    lanes.finish(QStringLiteral("a"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log, (QStringList{QStringLiteral("start a"), QStringLiteral("end a")}));
    EXPECT_EQ(lanes.runner->active(LaneID::coach), 0);
}

// Once b owns the slot it is no longer a waiter that can be dropped. It has to run, file its
// tokens and give the slot back, and only its outcome tells of the cancellation.
TEST(LaneRunnerTest, ACancellationAfterTheHandOverLetsTheJobRunAndFilesItsRun)
{
    Lanes lanes;
    lanes.submit(LaneID::speech, QStringLiteral("a"));
    lanes.submit(LaneID::speech, QStringLiteral("b"), QStringLiteral("b"), 30, 4);
    runQueuedCalls();
    lanes.finish(QStringLiteral("a")); // the slot passes to b, which resumes on the next turn
    lanes.tasks.at(QStringLiteral("b")).cancel();
    runQueuedCalls();
    ASSERT_EQ(lanes.log.last(), QStringLiteral("start b"));
    lanes.finish(QStringLiteral("b"));
    runQueuedCalls();

    const auto runs = lanes.runner->runs(QStringLiteral("b"));
    ASSERT_EQ(runs.size(), 1u);
    const LaneRun& run = runs.at(LaneID::speech);
    EXPECT_EQ(run.outcome, LaneRun::Outcome::cancelled());
    EXPECT_EQ(run.key, QStringLiteral("b"));
    EXPECT_EQ(run.inputTokens, 30);
    EXPECT_EQ(run.outputTokens, 4);
    EXPECT_EQ(lanes.runner->active(LaneID::speech), 0);
}

// Neither the running nor the waiting job may keep the runner alive, and the waiting one must
// still start and end once the runner is gone instead of hanging.
TEST(LaneRunnerTest, JobsThatOutliveTheirRunnerFileNothing)
{
    Lanes lanes;
    lanes.submit(LaneID::summary, QStringLiteral("running"));
    lanes.submit(LaneID::summary, QStringLiteral("waiting"));
    runQueuedCalls();
    const std::weak_ptr<LaneRunner> weak = lanes.runner;
    lanes.runner.reset();
    EXPECT_TRUE(weak.expired());

    lanes.finish(QStringLiteral("running"));
    runQueuedCalls();
    lanes.finish(QStringLiteral("waiting"));
    runQueuedCalls();
    EXPECT_EQ(lanes.log, (QStringList{QStringLiteral("start running"), QStringLiteral("end running"),
                                      QStringLiteral("start waiting"), QStringLiteral("end waiting")}));
    EXPECT_TRUE(lanes.tasks.at(QStringLiteral("waiting")).isFinished());
}

// Both are submitted at 0 s. a runs from 0 to 3 s; b waits until 3 s and ends at 4.5 s, so its run
// lasts 1.5 s, with the wait left out.
TEST(LaneRunnerTest, RunsAreTimedFromTheirSlotToTheirReturn)
{
    Lanes lanes;
    const Date submitted = lanes.clock.now();
    lanes.submit(LaneID::glossary, QStringLiteral("a"));
    lanes.submit(LaneID::glossary, QStringLiteral("b"));
    runQueuedCalls();
    lanes.clock.advance(3);
    lanes.finish(QStringLiteral("a"));
    runQueuedCalls();
    lanes.clock.advance(1.5);
    lanes.finish(QStringLiteral("b"));
    runQueuedCalls();

    const LaneRun a = lanes.runner->runs(QStringLiteral("a")).at(LaneID::glossary);
    const LaneRun b = lanes.runner->runs(QStringLiteral("b")).at(LaneID::glossary);
    EXPECT_EQ(a.startedAt, submitted);
    EXPECT_EQ(a.finishedAt.secondsSince(a.startedAt), 3.0);
    EXPECT_GT(b.startedAt, submitted);
    EXPECT_EQ(b.finishedAt.secondsSince(b.startedAt), 1.5);
    EXPECT_NE(a.id, b.id);
}

// The two translation jobs run side by side under one key. "second" files 2 tokens, then "first"
// ends and replaces that run with its 1; the readings run has an entry of its own.
TEST(LaneRunnerTest, AKeyKeepsTheLatestFinishedRunOfEachLane)
{
    Lanes lanes;
    const QString key = QStringLiteral("sentence");
    lanes.submit(LaneID::sentenceTranslation, QStringLiteral("first"), key, 1, 0);
    lanes.submit(LaneID::sentenceTranslation, QStringLiteral("second"), key, 2, 0);
    lanes.submit(LaneID::readings, QStringLiteral("reading"), key, 7, 0);
    runQueuedCalls();
    lanes.finish(QStringLiteral("second"));
    lanes.finish(QStringLiteral("reading"));
    lanes.finish(QStringLiteral("first")); // submitted first, finished last
    runQueuedCalls();

    const auto runs = lanes.runner->runs(key);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs.at(LaneID::sentenceTranslation).inputTokens, 1);
    EXPECT_EQ(runs.at(LaneID::readings).inputTokens, 7);
    EXPECT_EQ(lanes.runner->keyOrder(), QStringList{key});
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("unknown")).empty());
}

// Filing k0 to k600 makes 601 keys, one over the limit, so k0 is dropped and k1 becomes the
// oldest.
TEST(LaneRunnerTest, TheLogKeepsTheLastSixHundredKeysByFirstFiling)
{
    Lanes lanes;
    for (int i = 0; i < 601; ++i) {
        lanes.file(LaneID::sentenceTranslation, QStringLiteral("k%1").arg(i));
    }
    runQueuedCalls();
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("k0")).empty());
    ASSERT_EQ(lanes.runner->keyOrder().size(), 600);
    EXPECT_EQ(lanes.runner->keyOrder().first(), QStringLiteral("k1"));

    // Filing again under a kept key leaves its place; an evicted key comes back at the end.
    lanes.file(LaneID::readings, QStringLiteral("k1"));
    runQueuedCalls();
    EXPECT_EQ(lanes.runner->keyOrder().first(), QStringLiteral("k1"));
    EXPECT_EQ(lanes.runner->runs(QStringLiteral("k1")).size(), 2u);

    // k0 counts as new again and pushes out k1, even though k1 was filed into a moment ago: age
    // goes by first filing. Both of k1's runs go with it, and k0 returns with its new run alone.
    lanes.file(LaneID::readings, QStringLiteral("k0"));
    runQueuedCalls();
    EXPECT_EQ(lanes.runner->keyOrder().size(), 600);
    EXPECT_EQ(lanes.runner->keyOrder().last(), QStringLiteral("k0"));
    EXPECT_EQ(lanes.runner->keyOrder().first(), QStringLiteral("k2"));
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("k1")).empty());
    EXPECT_EQ(lanes.runner->runs(QStringLiteral("k0")).size(), 1u);
}

// Clearing drops the filed runs and the key order but not the slots, so the count stays at 1 and
// "late" can still file when it ends.
TEST(LaneRunnerTest, ClearingTheLogLeavesRunningJobsToFileIntoTheFreshOne)
{
    Lanes lanes;
    lanes.file(LaneID::summary, QStringLiteral("done"));
    lanes.submit(LaneID::summary, QStringLiteral("late"));
    runQueuedCalls();

    lanes.runner->clearLog();
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("done")).empty());
    EXPECT_TRUE(lanes.runner->keyOrder().isEmpty());
    EXPECT_EQ(lanes.runner->active(LaneID::summary), 1);

    lanes.finish(QStringLiteral("late"));
    runQueuedCalls();
    EXPECT_EQ(lanes.runner->keyOrder(), QStringList{QStringLiteral("late")});
    EXPECT_TRUE(lanes.runner->runs(QStringLiteral("done")).empty());
}

TEST(LaneRunTest, EstimatedCost)
{
    LaneRun run;
    run.inputTokens = 500'000;
    run.outputTokens = 1'000;

    // Rates set by the user hold for every lane: 0.5 million input tokens at 2.0 make 1.0, and the
    // output adds nothing at a rate of 0.
    TranslatorSettings userRates;
    userRates.usageRates.inputPerMillionUSD = 2.0;
    userRates.usageRates.outputPerMillionUSD = 0;
    for (const LaneID lane : allCases<LaneID>()) {
        run.lane = lane;
        EXPECT_EQ(run.estimatedUSD(userRates), 1.0) << toRaw(lane).toStdString();
    }

    // A model without a known price gives no estimate at all, which is not the same as a cost of
    // zero.
    TranslatorSettings unpriced;
    for (const ModelJob job : allCases<ModelJob>()) {
        unpriced.models.set(QStringLiteral("house-model-7"), job);
    }
    run.lane = LaneID::summary;
    EXPECT_EQ(run.estimatedUSD(unpriced), std::nullopt);

    // Teacher voices are priced by characters only.
    TranslatorSettings googleVoice;
    googleVoice.models.set(QStringLiteral("google:ja-JP-Neural2-B"), ModelJob::speech);
    // Shows that the voice does have a rate, so the 0.0 below comes from its tokens costing
    // nothing.
    ASSERT_TRUE(Pricing::rate(u"google:ja-JP-Neural2-B").has_value());
    run.lane = LaneID::speech;
    EXPECT_EQ(run.estimatedUSD(googleVoice), 0.0);

    // The model of the active mode decides the price.
    TranslatorSettings assistMode;
    assistMode.activeMode = AppMode::assist;
    // Assist mode gets the priced model and the call without a mode the unpriced one, so a lookup
    // that ignored the active mode would find no price.
    for (const ModelJob job : allCases<ModelJob>()) {
        assistMode.models.set(QStringLiteral("house-model-7"), job);
        assistMode.models.set(QStringLiteral("gpt-4o-mini"), job, AppMode::assist);
    }
    run.lane = LaneID::sentenceTranslation;
    run.inputTokens = 1'000'000;
    run.outputTokens = 2'000'000;
    // One million input tokens at 0.15 and two million output tokens at 0.6 make 1.35.
    EXPECT_DOUBLE_EQ(*run.estimatedUSD(assistMode), 0.15 + 2 * 0.6);
}

} // namespace

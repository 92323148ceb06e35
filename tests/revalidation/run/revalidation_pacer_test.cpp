/*
 * Checks when RevalidationPacer reads, queues and feeds frames, using clocks that stand still
 * unless a test moves them. Frames go from ScriptedSource through the pacer to RecordingFeeder,
 * which stamps what arrives with the clock's monotonic time. PacedRun ties these together: start()
 * must come first, since it launches the run and lets it go as far as it can without the clock,
 * and advanceTo() then moves to a moment counted from the deadline the feeder was told. Tests read
 * the feeder's events, the pacer's largest lag and the stored failure.
 */
#include "revalidation/run/revalidation_pacer.h"

#include "base/clock.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "support/await_task.h"
#include "support/qstring_printer.h"
#include "support/trigger.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// Compared with the error's whole description, so a change of wording in the pacer has to be
// repeated here.
const QString lagText =
    QStringLiteral("录音失败：输入时间轴落后超过 2 秒，已停止复盘并保留部分结果；本次不能用于速度验收，请在系统恢复后重试。");

// 4800 bytes are 2400 two-byte samples, and 2400 / 24000 = 0.1 s. The offset is in seconds after
// the timeline's deadline.
RevalidationPCMFrame frameAt(double offset, CaptureChannel channel = CaptureChannel::system)
{
    // 0.1 s of PCM16 mono 24 kHz.
    return RevalidationPCMFrame{offset, channel, QByteArray(4800, '\x01')};
}

// Gives its frames in order, then nothing; throws instead of the frame at failAt.
class ScriptedSource final : public RevalidationPacer::FrameSource {
public:
    // failAt counts from zero: with 2, the first two reads give frames and the third throws.
    explicit ScriptedSource(std::vector<RevalidationPCMFrame> frames, std::optional<std::size_t> failAt = {})
        : frames_(std::move(frames)), failAt_(failAt)
    {
    }
    QCoro::Task<std::optional<RevalidationPCMFrame>> nextFrame() override
    {
        // Tested before the end of the list, so a failAt equal to the number of frames throws
        // where the source would otherwise end. read_ stays put, so a further read throws again.
        if (failAt_ && read_ == *failAt_) {
            throw std::runtime_error("damaged record");
        }
        if (read_ >= frames_.size()) {
            co_return std::nullopt;
        }
        co_return frames_[read_++];
    }

private:
    std::vector<RevalidationPCMFrame> frames_;
    std::optional<std::size_t> failAt_;
    std::size_t read_ = 0;
};

// Notes what reaches it and when, on the clock's monotonic time; feeding the frame at holdAt
// waits for the test's trigger.
class RecordingFeeder final : public RevalidationPacer::Feeder {
public:
    struct Event {
        enum Kind { queued, fed } kind;
        double offset;
        double at; // monotonic seconds
    };

    explicit RecordingFeeder(const Clock& clock) : clock_(clock) {}

    void queued(const RevalidationPCMFrame& frame) override
    {
        // Thrown before the event is noted, so a refused frame leaves no queued event behind.
        if (refuseQueueing) {
            throw PlatformError(QStringLiteral("声音服务器拒绝了播放"));
        }
        events.push_back({Event::queued, frame.offset, clock_.monotonicNow()});
    }
    void timelineStarted(const RevalidationReplayClock& made) override
    {
        replayClock = made;
        // Counted at this moment, because frames read ahead later add to the same list.
        queuedBeforeTimeline = countOf(Event::queued);
    }
    void lagMeasured(double largest) override { lags.push_back(largest); }
    QCoro::Task<> feed(const RevalidationPCMFrame& frame) override
    {
        // Noted before the wait below, so a held frame already counts as fed while the pacer is
        // still waiting for feed() to return.
        events.push_back({Event::fed, frame.offset, clock_.monotonicNow()});
        // Exact comparison of doubles works because a test sets holdAt to the same literal as the
        // frame's offset.
        if (holdAt && *holdAt == frame.offset) {
            co_await hold;
        }
    }

    [[nodiscard]] std::size_t countOf(Event::Kind kind) const
    {
        return std::size_t(std::count_if(events.begin(), events.end(), [kind](const Event& e) { return e.kind == kind; }));
    }
    [[nodiscard]] std::vector<double> fedOffsets() const
    {
        std::vector<double> offsets;
        for (const Event& event : events) {
            if (event.kind == Event::fed) {
                offsets.push_back(event.offset);
            }
        }
        return offsets;
    }

    std::vector<Event> events;
    std::vector<double> lags;
    std::optional<RevalidationReplayClock> replayClock;
    std::size_t queuedBeforeTimeline = 0;
    std::optional<double> holdAt;
    support::Trigger hold;
    bool refuseQueueing = false;

private:
    // Held by reference, so the clock must outlive the feeder; PacedRun declares its clock first
    // for this reason too.
    const Clock& clock_;
};

// A clock whose every sleep ends at once, before its time: wake-ups that come early.
class ImpatientClock final : public Clock {
public:
    [[nodiscard]] Date now() const override { return Date{700000000.0}; }
    // Time stands still, so after a sleep a later frame's due moment still lies ahead.
    [[nodiscard]] double monotonicNow() const override { return 100.0; }

private:
    std::uint64_t scheduleWake(double, std::shared_ptr<Waiter> waiter) override
    {
        // Resolved before this call returns, so no wake-up is left pending: one id serves for all,
        // and cancelWake has nothing to do.
        waiter->resolve(true);
        return 0;
    }
    void cancelWake(std::uint64_t) override {}
};

// One pacer run on a manual clock whose deadline lands exactly on 5000.0, so that offsets and
// lags below are exact; its wall clock starts near zero, where a wake-up's moment is exact to far
// below a nanosecond.
struct PacedRun {
    explicit PacedRun(std::vector<RevalidationPCMFrame> frames, double duration = 20.0,
                      std::optional<std::size_t> failAt = {})
        : source(std::move(frames), failAt), pacer(clock, source, feeder, duration)
    {
    }

    void start()
    {
        // The lambda captures nothing and takes all it needs as parameters. Captures would live in
        // the closure, a temporary that is gone after this statement, while parameters are kept in
        // the coroutine's frame for as long as it is suspended.
        task.emplace([](RevalidationPacer& pacer, CancelToken token, PacedRun& run) -> QCoro::Task<> {
            try {
                co_await pacer.run(token);
            } catch (const std::exception&) {
                // Kept instead of left in the task, so a test can inspect it; done is set after
                // success and failure alike.
                run.failure = std::current_exception();
            }
            run.done = true;
        }(pacer, token, *this));
        support::runQueuedCalls();
    }
    // Moves the clock to the deadline plus seconds.
    void advanceTo(double seconds)
    {
        // A failed assertion leaves only this function, and the calling test goes on.
        ASSERT_TRUE(feeder.replayClock);
        // The target is absolute, not a step: with the clock at 5003.4, advanceTo(3.5) moves it by
        // 5000 + 3.5 - 5003.4 = 0.1 s.
        clock.advance(feeder.replayClock->deadline + seconds - clock.monotonicNow());
        support::runQueuedCalls();
    }
    [[nodiscard]] QString failureText() const
    {
        // Needs a stored failure, as rethrowing a null exception pointer is undefined. Handlers
        // are tried in order, so an AppError gives its description and not its what().
        try {
            std::rethrow_exception(failure);
        } catch (const AppError& error) {
            return error.errorDescription();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    }

    ManualClock clock{Date{1000.0}, 5000.0 - RevalidationReplayClock::lead};
    ScriptedSource source;
    RecordingFeeder feeder{clock};
    // Built from the three members above, which must therefore be declared before it.
    RevalidationPacer pacer;
    CancelToken token;
    bool done = false;
    std::exception_ptr failure;
    std::optional<QCoro::Task<>> task;
};

TEST(RevalidationPacerTest, AnInputWithoutFramesStartsTheTimelineAndLastsItsDuration)
{
    PacedRun run({}, 3.5);
    run.start();
    ASSERT_TRUE(run.feeder.replayClock);
    EXPECT_EQ(run.feeder.replayClock->deadline, 5000.0);
    run.advanceTo(3.4);
    EXPECT_FALSE(run.done);
    run.advanceTo(3.5);
    ASSERT_TRUE(run.done);
    EXPECT_FALSE(run.failure);
    EXPECT_TRUE(run.feeder.events.empty());
    EXPECT_EQ(run.pacer.largestLag(), 0.0);
}

TEST(RevalidationPacerTest, ALateFirstFrameIsQueuedAloneBeforeTheTimelineAndFedAtItsOffset)
{
    PacedRun run({frameAt(5.0), frameAt(5.1), frameAt(5.2)}, 6.0);
    run.start();
    ASSERT_TRUE(run.feeder.replayClock);
    EXPECT_EQ(run.feeder.queuedBeforeTimeline, 1u);
    run.advanceTo(4.9999);
    EXPECT_EQ(run.feeder.countOf(RecordingFeeder::Event::fed), 0u);
    run.advanceTo(5.0);
    EXPECT_EQ(run.feeder.fedOffsets(), std::vector<double>{5.0});
    EXPECT_NEAR(run.feeder.events.back().at, 5000.0 + 5.0, 1e-9);
    // One jump makes 5.1 and 5.2 late by 0.9 and 0.8 s, both within the two seconds allowed, so
    // the run still succeeds.
    run.advanceTo(6.0);
    ASSERT_TRUE(run.done);
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(run.feeder.fedOffsets(), (std::vector<double>{5.0, 5.1, 5.2}));
}

TEST(RevalidationPacerTest, TheFramesOfTheInputsStartAreAllReadBeforeTheTimeline)
{
    // The frame at 0.3 is still queued ahead and the one at 0.35 is not. The span counts from the
    // timeline's start, not from the first frame: in the test above, 5.1 stayed out although it
    // follows 5.0 by only 0.1.
    PacedRun run({frameAt(0.0), frameAt(0.1), frameAt(0.3), frameAt(0.35), frameAt(0.4)}, 1.0);
    run.start();
    EXPECT_EQ(run.feeder.queuedBeforeTimeline, 3u);
}

TEST(RevalidationPacerTest, AFrameMayBeFedUpToTwoSecondsLateAndNoLater)
{
    struct Case {
        double wokeAt;
        bool fails;
    };
    // The second frame is due at 10.0, so waking at 12.0 is a lag of exactly 2 s and passes, while
    // 12.0001 is just over. The limit itself is allowed.
    for (const Case& c : {Case{12.0, false}, Case{12.0001, true}}) {
        SCOPED_TRACE(c.wokeAt);
        PacedRun run({frameAt(0.0), frameAt(10.0)}, 10.1);
        run.feeder.holdAt = 0.0;
        run.start();
        run.advanceTo(0.0);
        ASSERT_EQ(run.feeder.fedOffsets(), std::vector<double>{0.0});
        // The worker takes the first frame while the clock runs past the second's due time.
        run.advanceTo(c.wokeAt);
        run.feeder.hold.fire();
        support::runQueuedCalls();
        if (c.fails) {
            ASSERT_TRUE(run.done);
            ASSERT_TRUE(run.failure);
            EXPECT_EQ(run.failureText(), lagText);
            // The late frame is not fed, yet its lag is still measured and reported, as the checks
            // after this branch require.
            EXPECT_EQ(run.feeder.fedOffsets(), std::vector<double>{0.0});
        } else {
            EXPECT_FALSE(run.failure);
            EXPECT_EQ(run.feeder.fedOffsets(), (std::vector<double>{0.0, 10.0}));
            run.advanceTo(10.1);
            EXPECT_TRUE(run.done);
        }
        EXPECT_NEAR(run.pacer.largestLag(), c.wokeAt - 10.0, 1e-9);
        ASSERT_FALSE(run.feeder.lags.empty());
        EXPECT_EQ(run.feeder.lags.back(), run.pacer.largestLag());
    }
}

TEST(RevalidationPacerTest, EarlyWakeUpsNeverLowerTheLargestLagBelowZero)
{
    ImpatientClock clock;
    ScriptedSource source({frameAt(0.0), frameAt(1.0), frameAt(2.0)});
    RecordingFeeder feeder(clock);
    RevalidationPacer pacer(clock, source, feeder, 3.0);
    // The frame at 2.0 is fed at least 2 s early here, a raw lag of -2 or lower; the pacer must
    // report zero instead, once for each frame.
    support::awaitTask(pacer.run(CancelToken()));
    EXPECT_EQ(feeder.fedOffsets(), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(feeder.lags, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(pacer.largestLag(), 0.0);
}

TEST(RevalidationPacerTest, FramesReachTheMonitorAtMostTheReadAheadBeforeTheyAreDueAndBeforeTheyAreFed)
{
    std::vector<RevalidationPCMFrame> frames;
    for (int i = 0; i < 30; ++i) {
        frames.push_back(frameAt(0.1 * i, i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone));
    }
    PacedRun run(frames, 3.0);
    run.start();
    // 60 steps reach the duration of 3.0 s. The ten spare ones bound the loop, so a run that never
    // ends fails the assertion below instead of hanging.
    for (int step = 1; step <= 70 && !run.done; ++step) {
        run.advanceTo(0.05 * step);
    }
    ASSERT_TRUE(run.done);
    EXPECT_FALSE(run.failure);
    ASSERT_EQ(run.feeder.countOf(RecordingFeeder::Event::fed), frames.size());

    const double deadline = run.feeder.replayClock->deadline;
    // -1 marks a frame not queued yet; as events are walked in order, a frame fed first is caught
    // below.
    std::vector<double> queuedAt(frames.size(), -1);
    std::size_t index = 0;
    for (const RecordingFeeder::Event& event : run.feeder.events) {
        // Rounded, because 0.1 * i * 10 may fall just under a whole number and truncating would
        // name the frame before.
        const auto frame = std::size_t(std::lround(event.offset * 10));
        if (event.kind == RecordingFeeder::Event::queued) {
            EXPECT_EQ(frame, index++) << "frames are queued in order";
            queuedAt[frame] = event.at;
            // Frames queued before the timeline are left out, since their distance to the due time
            // also includes the lead.
            if (frame >= run.feeder.queuedBeforeTimeline) {
                // Read on the wake-up of a frame fed between 0.3 and 0.2 s before it is due.
                EXPECT_LE(deadline + event.offset - event.at, RevalidationPacer::readAhead + 1e-9) << event.offset;
                EXPECT_GE(deadline + event.offset - event.at, RevalidationPacer::readAhead - 0.1 - 1e-9) << event.offset;
            }
        } else {
            EXPECT_GE(queuedAt[frame], 0) << "fed before it was queued: " << event.offset;
            EXPECT_GE(event.at, deadline + event.offset - 1e-9) << "fed early: " << event.offset;
        }
    }
}

TEST(RevalidationPacerTest, CancellingEndsAWaitAtOnceAndFeedsNothingMore)
{
    PacedRun run({frameAt(0.0), frameAt(1.0)}, 2.0);
    run.start();
    run.advanceTo(0.5);
    ASSERT_EQ(run.feeder.fedOffsets(), std::vector<double>{0.0});
    run.token.cancel();
    // The clock stays at 0.5, halfway through the wait for 1.0, so only the cancellation can have
    // ended the run.
    support::runQueuedCalls();
    ASSERT_TRUE(run.done);
    ASSERT_TRUE(run.failure);
    EXPECT_THROW(std::rethrow_exception(run.failure), CancelledError);
    // Passes the second frame's due time, to show that no leftover wake-up feeds it.
    run.advanceTo(2.0);
    EXPECT_EQ(run.feeder.fedOffsets(), std::vector<double>{0.0});
}

TEST(RevalidationPacerTest, AFailureOfTheSourceOrTheMonitorEndsTheRun)
{
    {
        SCOPED_TRACE("a damaged frame in the middle");
        PacedRun run({frameAt(0.0), frameAt(0.5), frameAt(1.0)}, 2.0, 2);
        run.start();
        run.advanceTo(1.0);
        ASSERT_TRUE(run.done);
        ASSERT_TRUE(run.failure);
        EXPECT_EQ(run.failureText(), QStringLiteral("damaged record"));
        // By 1.0 the frame at 0.5 is due as well, but the failed read ends the run at once, not
        // after the frames already given.
        EXPECT_EQ(run.feeder.fedOffsets(), std::vector<double>{0.0});
    }
    {
        SCOPED_TRACE("the monitor refuses a frame");
        PacedRun run({frameAt(0.0)}, 1.0);
        run.feeder.refuseQueueing = true;
        // The first frame is queued before the timeline starts, so the refusal ends the run
        // without the clock moving and no replay clock is ever handed over.
        run.start();
        ASSERT_TRUE(run.done);
        EXPECT_EQ(run.failureText(), QStringLiteral("声音服务器拒绝了播放"));
        EXPECT_FALSE(run.feeder.replayClock);
    }
}

} // namespace

#include "session/live/live_engine.h"

#include "base/cancel_token.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "platform/worker_thread_task.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "session/passes/transcript_passes.h"
#include "support/await_task.h"
#include "support/realtime_frames.h"
#include "support/wait.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;
using Step = support::FakeWebSocketServer::Step;
using Handshake = support::FakeWebSocketServer::Handshake;

namespace {

const QString translationPath = u"/v1/realtime/translations"_s;
const QString transcriptionPath = u"/v1/realtime"_s;
const QString transcriptionQuery = u"intent=transcription"_s;

// A job that sleeps on the clock for seconds, or until it is cancelled.
QCoro::Task<> sleepOn(Clock& clock, double seconds, CancelToken token)
{
    QCoro::Task<bool> sleeping = clock.sleep(seconds, std::move(token));
    const bool slept = co_await std::move(sleeping);
    (void)slept;
}

QCoro::Task<> finishInto(TranslatorViewModel& worker, bool cancelled, CancelToken token,
                         std::shared_ptr<std::optional<HistoryRevalidationOutcome>> into)
{
    QCoro::Task<HistoryRevalidationOutcome> finishing = worker.finishHistoryRevalidation(cancelled, std::move(token));
    HistoryRevalidationOutcome outcome = co_await std::move(finishing);
    into->emplace(std::move(outcome));
}

// A revalidation worker in a temporary folder of its own, beside the harness's user view model,
// with the user's settings; its connections go to the harness's fakes.
class WorkerRig {
public:
    WorkerRig() : clock(harness.fixture.clock)
    {
        TranslatorSettings settings = harness.vm->settings();
        settings.runningSummary = true;
        settings.nameFromCalendar = true;
        // One channel: one translation and one transcription connection.
        settings.captureMode = AudioCaptureMode::systemAudio;
        settings.separateChannels = false;
        worker = harness.fixture.makeWorker(settings, folder);
    }
    // Closes still waiting for the service on the clock end before the clock goes, the worker's
    // own included: a later test must not resume a wait on a clock that is gone.
    ~WorkerRig()
    {
        worker.reset();
        EXPECT_TRUE(harness.realtime.closeAllOn(clock));
    }
    WorkerRig(const WorkerRig&) = delete;
    WorkerRig& operator=(const WorkerRig&) = delete;

    Date begin(const QUuid& id, double duration = 4.0, CancelToken token = {})
    {
        return support::awaitTask(worker->beginHistoryRevalidation(id, duration, std::move(token)));
    }

    // Starts the finish; the outcome appears once it has returned.
    std::shared_ptr<std::optional<HistoryRevalidationOutcome>> startFinish(bool cancelled, CancelToken token = {})
    {
        auto outcome = std::make_shared<std::optional<HistoryRevalidationOutcome>>();
        startTask([this, cancelled, token, outcome](CancelToken) {
            return finishInto(*worker, cancelled, token, outcome);
        });
        support::runQueuedCalls();
        return outcome;
    }
    // Moves the clock in steps of step seconds until done holds (at most limit seconds); gives the
    // time it took.
    double advanceUntil(const std::function<bool()>& done, double limit, double step = 0.01,
                        const std::function<void(double)>& onStep = {})
    {
        int steps = 0;
        while (!done() && steps * step < limit) {
            clock.advance(step);
            ++steps;
            support::runQueuedCalls();
            if (onStep) {
                onStep(steps * step);
            }
        }
        return steps * step;
    }

    // Lets the finish run to its end, the clock moving 0.05 s a round while real replies come
    // in (at most limit seconds of clock time); whether it returned.
    bool settle(const std::shared_ptr<std::optional<HistoryRevalidationOutcome>>& outcome, double limit = 25.0)
    {
        const Date start = clock.now();
        return support::waitUntil(
            [&] {
                if (outcome->has_value()) {
                    return true;
                }
                if (clock.now().secondsSince(start) < limit) {
                    clock.advance(0.05);
                }
                return false;
            });
    }

    [[nodiscard]] std::vector<int> sockets(const QString& path, const std::optional<QString>& query = std::nullopt)
    {
        return harness.realtime.connectionsTo(path, query);
    }
    // A source text delta on the translation connection, handled by the worker before this returns.
    void serveDelta(int socket, const QString& text)
    {
        harness.realtime.sendText(socket, support::deltaFrame(support::inputTranscriptDeltaType, text));
        EXPECT_TRUE(support::waitUntil([&] { return worker->lastDeltaAt() == clock.now(); }));
    }
    // A transcribed turn on the source stream; gives whether it reached the session's log.
    bool serveSourceText(const QString& text)
    {
        const int socket = sockets(transcriptionPath, transcriptionQuery).front();
        const QString item = u"item-"_s + QString::number(++items);
        harness.realtime.sendText(socket, support::committedFrame(item));
        harness.realtime.sendText(socket, support::transcriptionDeltaFrame(item, text));
        harness.realtime.sendText(socket, support::completedFrame(item, text));
        return support::waitUntil([&] { return !worker->liveTranscript()->log().events.empty(); });
    }
    [[nodiscard]] bool connectionsTaken() const { return worker->realtimeClients().empty() && !worker->realtimeClient(); }
    // Nothing of a session is left: the state of a worker never begun.
    void expectIdle() const
    {
        EXPECT_TRUE(worker->recordings().empty());
        EXPECT_FALSE(worker->selectedRecordingID());
        EXPECT_FALSE(worker->activeRecordingID());
        EXPECT_FALSE(worker->stoppingRecordingID());
        EXPECT_FALSE(worker->isLiveInterpreting());
        EXPECT_TRUE(worker->processingTasks().isEmpty());
        EXPECT_TRUE(connectionsTaken());
        EXPECT_TRUE(worker->openAISourceClients().empty());
        EXPECT_TRUE(worker->geminiSourceClients().empty());
    }

    support::LiveSessionHarness harness;
    ManualClock& clock;
    QString folder = harness.fixture.temp.path(u"aurelin-revalidation-worker"_s);
    int items = 0;
    std::unique_ptr<TranslatorViewModel> worker;
};

TEST(LiveEngineRevalidationTest, AFinishOnAWorkerNeverBegunReturnsNothingWithoutWaiting)
{
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        WorkerRig rig;
        const Date before = rig.clock.now();
        const HistoryRevalidationOutcome outcome =
            support::awaitTask(rig.worker->finishHistoryRevalidation(cancelled, CancelToken{}));
        EXPECT_FALSE(outcome.recording);
        EXPECT_TRUE(outcome.log.events.empty());
        EXPECT_FALSE(outcome.workRemained);
        EXPECT_EQ(rig.clock.now(), before);
        rig.expectIdle();
    }
}

// Begin opens one live recording of the run's id, connected and timed from the moment it became
// ready; align moves that time zero; finish hands the recording back and leaves the worker idle.
TEST(LiveEngineRevalidationTest, ARunsRecordingCarriesItsIdAndTheAlignedOriginAndTheWorkerEndsIdle)
{
    WorkerRig rig;
    TranslatorViewModel& worker = *rig.worker;
    const QUuid id = QUuid::createUuid();
    rig.clock.advance(3.0);

    const Date ready = rig.begin(id, 4.25);
    EXPECT_EQ(ready, rig.clock.now());
    EXPECT_EQ(worker.settings().activeMode, AppMode::interpret);
    EXPECT_FALSE(worker.settings().runningSummary);
    EXPECT_FALSE(worker.settings().nameFromCalendar);
    EXPECT_EQ(worker.activeLiveEngine(), LiveInterpretationEngine::realtimeTranslation);
    EXPECT_TRUE(worker.isLiveInterpreting());
    EXPECT_EQ(worker.activeRecordingID(), id);
    EXPECT_EQ(worker.stoppingRecordingID(), id);
    EXPECT_EQ(worker.selectedRecordingID(), id);
    ASSERT_EQ(worker.recordings().size(), 1u);
    const RecordingEntry& opened = worker.recordings().front();
    EXPECT_EQ(opened.id, id);
    EXPECT_EQ(opened.kind, RecordingKind::live);
    EXPECT_EQ(opened.status, RecordingStatus::recording);
    EXPECT_EQ(opened.duration, 4.25);
    EXPECT_EQ(opened.createdAt, ready);
    EXPECT_EQ(worker.activeRecordingStartedAt(), ready);
    EXPECT_FALSE(worker.realtimeClients().empty());
    const std::vector<int> translations = rig.sockets(translationPath);
    ASSERT_EQ(translations.size(), 1u);
    const std::vector<int> transcriptions = rig.sockets(transcriptionPath, transcriptionQuery);
    ASSERT_EQ(transcriptions.size(), 1u);
    // A worker keeps no raw-input archive, and the user's view model saw nothing of it.
    EXPECT_EQ(worker.revalidationInputArchive(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(rig.folder + u"/revalidations"_s));
    EXPECT_TRUE(rig.harness.vm->recordings().empty());

    const Date origin{ready.seconds + 0.2};
    worker.alignHistoryRevalidationOrigin(origin);
    EXPECT_EQ(worker.activeRecordingStartedAt(), origin);
    EXPECT_EQ(worker.recordings().front().createdAt, origin);

    rig.clock.advance(1.0);
    rig.serveDelta(translations.front(), u"今日は"_s);
    const auto outcome = rig.startFinish(false);
    ASSERT_TRUE(rig.settle(outcome));
    ASSERT_TRUE((*outcome)->recording);
    EXPECT_EQ((*outcome)->recording->id, id);
    EXPECT_EQ((*outcome)->recording->createdAt, origin);
    EXPECT_FALSE((*outcome)->workRemained);
    rig.expectIdle();

    // The translation connection was asked to end its session; the source stream was closed.
    EXPECT_TRUE(rig.harness.realtime.waitForText(translations.front(), u"session.close"_s));
    EXPECT_TRUE(rig.harness.realtime.waitForDisconnect(transcriptions.front()));
}

// The live transcript's log comes back whole, with what the session wrote up to its end.
TEST(LiveEngineRevalidationTest, TheFinishGivesTheSessionsLogAsItStoodAtTheEnd)
{
    WorkerRig rig;
    rig.begin(QUuid::createUuid());
    ASSERT_TRUE(rig.serveSourceText(u"今日は"_s));
    rig.clock.advance(1.0);
    const qsizetype written = rig.worker->liveTranscript()->log().events.size();
    ASSERT_GT(written, 0);

    const auto outcome = rig.startFinish(false);
    ASSERT_TRUE(rig.settle(outcome));
    // The session's end closed the open utterance: the log holds at least what it had, and more.
    EXPECT_GT(qsizetype((*outcome)->log.events.size()), written);
    // The worker's own transcript starts over.
    EXPECT_TRUE(rig.worker->liveTranscript()->log().events.empty());
}

// The quiet wait: until no delta came for 0.6 s, looked at every 0.12 s, and never beyond 2.5 s.
TEST(LiveEngineRevalidationTest, TheQuietWaitEndsOnceTheTextStopsAndNeverAfterTwoAndAHalfSeconds)
{
    struct Case {
        const char* name;
        double lastDeltaAge;   // how long before the finish the last delta came
        double deltaEvery;     // deltas keep coming this often during the finish (0: none)
        double minimum;
        double maximum;
    };
    const Case cases[] = {
        {"the last delta 0.7 s before the finish", 0.7, 0, 0.0, 0.0},
        {"the last delta 0.1 s before the finish", 0.1, 0, 0.5, 0.5 + 0.12},
        {"deltas every 0.3 s", 0.0, 0.3, 2.5, 2.5 + 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        rig.begin(QUuid::createUuid());
        const int translation = rig.sockets(translationPath).front();
        rig.serveDelta(translation, u"はい"_s);
        rig.clock.advance(c.lastDeltaAge);

        const auto outcome = rig.startFinish(false);
        int served = 0;
        const double elapsed = rig.advanceUntil([&] { return rig.connectionsTaken(); }, 5.0, 0.01, [&](double at) {
            if (c.deltaEvery > 0 && !rig.connectionsTaken() && at + 1e-9 >= (served + 1) * c.deltaEvery) {
                ++served;
                rig.serveDelta(translation, u"はい"_s);
            }
        });
        EXPECT_TRUE(rig.connectionsTaken());
        EXPECT_GE(elapsed + 1e-6, c.minimum);
        EXPECT_LE(elapsed, c.maximum + 1e-6);
        EXPECT_TRUE(rig.settle(outcome));
    }
}

// The tail wait gives sentence and translation work up to 20 s once the connections are closed;
// what still runs then is cancelled, and reported when the limit was reached.
TEST(LiveEngineRevalidationTest, WorkStillRunningAfterTwentySecondsIsReportedAndCancelled)
{
    struct Case {
        const char* name;
        bool cancelled;
        double workSeconds;
        bool cancelDuringTail;
        double minimum;
        double maximum;
        bool remained;
    };
    const Case cases[] = {
        {"work that ends after 5 s", false, 5.0, false, 5.0, 5.0 + 0.1, false},
        {"work held past 20 s", false, 25.0, false, 20.0, 20.0 + 0.1, true},
        {"a cancelled finish does not wait", true, 25.0, false, 0.0, 0.0, false},
        // Cancelled, the run reached no limit: nothing is reported as overlong.
        {"the run's task cancelled during the wait", false, 25.0, true, 1.0, 1.0 + 0.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        rig.begin(QUuid::createUuid());
        // The watchdog's start counts as the latest delta: the quiet wait ends at once by now.
        rig.clock.advance(1.0);
        ManualClock& clock = rig.clock;
        const double seconds = c.workSeconds;
        const TaskRef work = startTask([&clock, seconds](CancelToken token) { return sleepOn(clock, seconds, token); });
        rig.worker->passes().trackProcessingTask(work);

        CancelToken token;
        const auto outcome = rig.startFinish(c.cancelled, token);
        const double elapsed = rig.advanceUntil([&] { return outcome->has_value(); }, 30.0, 0.05, [&](double at) {
            if (c.cancelDuringTail && at + 1e-9 >= 1.0 && !token.isCancelled()) {
                token.cancel();
            }
        });
        ASSERT_TRUE(outcome->has_value());
        EXPECT_GE(elapsed + 1e-6, c.minimum);
        EXPECT_LE(elapsed, c.maximum + 1e-6);
        EXPECT_EQ((*outcome)->workRemained, c.remained);
        support::runQueuedCalls();
        // Whatever still ran was cancelled and has ended.
        EXPECT_TRUE(work.isFinished());
        EXPECT_TRUE(rig.worker->processingTasks().isEmpty());
    }
}

// A sentence pass that the service holds is work still running: the tail wait gives up on it
// 20 s after the connections were closed, and its request is abandoned.
TEST(LiveEngineRevalidationTest, ASentencePassHeldAtTheServiceIsReportedAfterTwentySecondsAndAbandoned)
{
    WorkerRig rig;
    support::FakeHttpServer& rest = rig.harness.openai.http();
    rig.harness.openai.setResponder(support::FakeOpenAIService::Endpoint::responses,
                                    [](const support::FakeHttpServer::Request&) {
                                        support::FakeHttpServer::Response held;
                                        held.hold = true;
                                        return held;
                                    });
    rig.begin(QUuid::createUuid());
    ASSERT_TRUE(rig.serveSourceText(u"今日はいい天気ですね。"_s));

    const auto outcome = rig.startFinish(false);
    // The quiet wait ends 0.6 s after the delta; the session's end sends the sentence's pass.
    rig.advanceUntil([&] { return rig.connectionsTaken(); }, 1.0);
    ASSERT_TRUE(rig.connectionsTaken());
    ASSERT_TRUE(support::waitUntil([&] { return rest.heldCount() > 0; }));
    EXPECT_FALSE(rig.worker->processingTasks().isEmpty());

    const double elapsed = rig.advanceUntil([&] { return outcome->has_value(); }, 25.0, 0.05);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_GE(elapsed + 1e-6, 20.0 - 0.05);
    EXPECT_LE(elapsed, 20.0 + 0.1);
    EXPECT_TRUE((*outcome)->workRemained);
    EXPECT_TRUE(rig.worker->processingTasks().isEmpty());
    EXPECT_TRUE(support::waitUntil([&] { return rest.abortedCount() > 0; }));
}

// A refused connection reaches the caller as it is; a cancelled finish then leaves nothing behind.
TEST(LiveEngineRevalidationTest, ARefusedHandshakeReachesTheCallerAndACancelledFinishLeavesTheWorkerIdle)
{
    WorkerRig rig;
    rig.harness.realtime.refuseHandshakes(Handshake{translationPath, std::nullopt, std::nullopt});
    bool threw = false;
    try {
        rig.begin(QUuid::createUuid());
    } catch (const CancelledError&) {
        ADD_FAILURE() << "the refusal came back as a cancellation";
    } catch (const std::exception&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_GE(rig.harness.realtime.refusedCount(), 1);
    // Still begun: the run ends it.
    EXPECT_TRUE(rig.worker->isLiveInterpreting());

    const HistoryRevalidationOutcome outcome =
        support::awaitTask(rig.worker->finishHistoryRevalidation(true, CancelToken{}));
    EXPECT_TRUE(outcome.recording);
    EXPECT_FALSE(outcome.workRemained);
    rig.expectIdle();
}

// A run cancelled while the connection was being made learns it once the connection is up; the
// connection made is closed by the finish that follows.
TEST(LiveEngineRevalidationTest, ACancellationDuringTheConnectionIsThrownOnceTheConnectionIsUp)
{
    WorkerRig rig;
    // The source stream's confirmation waits for the test.
    rig.harness.realtime.setScript(Handshake{transcriptionPath, transcriptionQuery, std::nullopt},
                                   {Step::waitFor(u"session.update"_s)});
    CancelToken token;
    bool cancelledThrown = false;
    bool otherThrown = false;
    auto beginning = [](TranslatorViewModel& worker, CancelToken token, bool& cancelled,
                        bool& other) -> QCoro::Task<> {
        try {
            QCoro::Task<Date> begun = worker.beginHistoryRevalidation(QUuid::createUuid(), 4.0, std::move(token));
            const Date ready = co_await std::move(begun);
            (void)ready;
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (...) {
            other = true;
        }
    };
    const TaskRef begin = startTask([&](CancelToken) { return beginning(*rig.worker, token, cancelledThrown, otherThrown); });
    ASSERT_TRUE(support::waitUntil([&] {
        const std::vector<int> sockets = rig.sockets(transcriptionPath, transcriptionQuery);
        return !sockets.empty() && !rig.harness.realtime.connection(sockets.front()).texts.empty();
    }));
    token.cancel();
    EXPECT_FALSE(begin.isFinished());
    rig.harness.realtime.sendText(rig.sockets(transcriptionPath, transcriptionQuery).front(),
                                  support::sessionConfirmationFrame());
    ASSERT_TRUE(support::waitUntil([&] { return begin.isFinished(); }));
    EXPECT_TRUE(cancelledThrown);
    EXPECT_FALSE(otherThrown);
    EXPECT_FALSE(rig.worker->realtimeClients().empty());

    const HistoryRevalidationOutcome outcome =
        support::awaitTask(rig.worker->finishHistoryRevalidation(true, CancelToken{}));
    EXPECT_TRUE(outcome.recording);
    rig.expectIdle();
    EXPECT_TRUE(rig.harness.realtime.waitForText(rig.sockets(translationPath).front(), u"session.close"_s));
}

} // namespace

/*
 * Runs one short-lived live session on a revalidation worker's view model and hands back what it
 * produced. Control goes from the opening coroutine, which prepares the session and connects the
 * translation client, through an optional shift of the time origin, to the closing coroutine,
 * which drains the streams, closes them and collects the transcript log. The session's state sits
 * in the view model, so each entry point first checks that it is a worker's, and each suspension
 * is followed by a check that it still exists.
 */
#include "session/live/live_engine.h"

#include "base/clock.h"
#include "base/when_all.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "platform/worker_thread_task.h"
#include "session/core/translator_view_model.h"
#include "transcript/live_transcript_session.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace aurelin {
namespace {

// The speech still in flight when the input ends: at most this long, done once no delta came
// for the quiet span, looked at every poll.
constexpr double settleLimitSeconds = 2.5;
// A poll can notice the quiet late by up to one interval: with the last delta at 10.00 s, a poll
// at 10.55 s goes on waiting and the next, near 10.67 s, ends the wait.
constexpr double settleQuietSeconds = 0.6;
constexpr double settlePollSeconds = 0.12;
// The sentence and translation work still running once every connection is closed.
constexpr double tailLimitSeconds = 20.0;
constexpr double tailPollSeconds = 0.05;

// The client is taken by value, so the coroutine's frame keeps it alive until its input is
// finished, even if the view model forgets it meanwhile.
QCoro::Task<> finishSourceInput(std::shared_ptr<OpenAIRealtimeTranscriptionClient> client)
{
    co_await client->finishInput();
}

// Copies the shared pointers out of the map, skipping null ones. The caller can then go through
// the clients while the map itself is changed or cleared.
template <class Client>
std::vector<std::shared_ptr<Client>> registeredClients(const PerChannel<std::shared_ptr<Client>>& map)
{
    std::vector<std::shared_ptr<Client>> clients;
    for (const auto& [channel, client] : map) {
        if (client) {
            clients.push_back(client);
        }
    }
    return clients;
}

} // namespace

QCoro::Task<Date> LiveEngine::beginHistoryRevalidation(QUuid id, double duration, CancelToken token)
{
    Q_ASSERT(vm_.isRevalidationWorker());
    // Q_ASSERT does nothing in a release build, so the condition is tested again. In that case no
    // session state is touched and the current time is returned.
    if (!vm_.isRevalidationWorker()) {
        co_return vm_.clock().now();
    }

    resetRealtimeState();
    vm_.setSourceAudioReviews(std::vector<SourceAudioReviewResult>{});

    vm_.editSettings([](TranslatorSettings& settings) {
        settings.activeMode = AppMode::interpret;
        settings.runningSummary = false;
        settings.nameFromCalendar = false;
    });
    // consumeRealtimePCM holds audio for a connection still pending unless the engine is the
    // chunked fallback, so the engine has to be set before audio comes in.
    vm_.setActiveLiveEngine(LiveInterpretationEngine::realtimeTranslation);
    vm_.setIsLiveInterpreting(true);

    vm_.setActiveRecordingID(id);
    vm_.setStoppingRecordingID(id);

    // The list is replaced by this single entry, which is why the edits of the origin can use
    // front(). They still test for an empty list, because finishing clears it.
    RecordingEntry entry = makeRecording(RecordingKind::live, RecordingStatus::recording);
    entry.id = id;
    entry.duration = duration;
    vm_.setRecordings(std::vector<RecordingEntry>{std::move(entry)});
    vm_.setSelectedRecordingID(id);

    // A worker's preparation makes no raw-input archive.
    prepareRealtimeSession(id, false);

    // Holds the view model: the run may let the worker go while the connection is pending.
    QPointer<TranslatorViewModel> viewModel(&vm_);
    QCoro::Task<> connecting = startRealtimeTranslationClient(id);
    co_await std::move(connecting);
    // The pointer is tested first, since neither the view model nor this engine may be used once
    // it is null. The connect call is not given the token, so a cancellation during it takes
    // effect only here.
    if (!viewModel || token.isCancelled()) {
        throw CancelledError();
    }

    // The origin is read after the connection is up, so the handshake does not count as session
    // time: a connect from 100 s to 103 s gives an origin of 103 s.
    const Date origin = vm_.clock().now();
    vm_.editRecordings([&](std::vector<RecordingEntry>& recordings) {
        if (!recordings.empty()) {
            recordings.front().createdAt = origin;
        }
    });
    vm_.setActiveRecordingStartedAt(origin);
    co_return origin;
}

void LiveEngine::alignHistoryRevalidationOrigin(Date date)
{
    Q_ASSERT(vm_.isRevalidationWorker() && vm_.isLiveInterpreting());
    if (!vm_.isRevalidationWorker()) {
        return;
    }
    // Start time and creation time move together, as when the session began; moving one alone
    // would leave two origins for the same recording.
    vm_.setActiveRecordingStartedAt(date);
    vm_.editRecordings([&](std::vector<RecordingEntry>& recordings) {
        if (!recordings.empty()) {
            recordings.front().createdAt = date;
        }
    });
}

// Ends the session and returns its results. With cancelled set, both waits and the final segments
// are skipped, but the closing and clearing still run. If the view model goes away during a wait,
// an empty outcome is returned.
QCoro::Task<HistoryRevalidationOutcome> LiveEngine::finishHistoryRevalidation(bool cancelled, CancelToken token)
{
    Q_ASSERT(vm_.isRevalidationWorker());
    if (!vm_.isRevalidationWorker()) {
        co_return HistoryRevalidationOutcome{};
    }
    // Each step below may suspend; the run that awaits this owns the view model until it returns,
    // but a window closed meanwhile takes both away.
    QPointer<TranslatorViewModel> viewModel(&vm_);
    Clock& clock = vm_.clock();

    // Lowered before any wait, because the source restart and rotation methods refuse to begin
    // once this is false. The active recording id stays set until the end, so late source events
    // still pass their check.
    vm_.setIsLiveInterpreting(false);

    if (!cancelled) {
        if (const std::optional<QUuid> recordingID = vm_.activeRecordingID()) {
            std::vector<QCoro::Task<>> finishing;
            for (auto& client : registeredClients(vm_.openAISourceClients())) {
                finishing.push_back(finishSourceInput(std::move(client)));
            }
            if (!finishing.empty()) {
                QCoro::Task<> allFinished = whenAll(std::move(finishing));
                co_await std::move(allFinished);
                if (!viewModel) {
                    co_return HistoryRevalidationOutcome{};
                }
            }

            // Never cancelled: each round really waits, so the loop cannot spin with the clock standing.
            const CancelToken neverCancelled;
            const Date settleDeadline = clock.now() + settleLimitSeconds;
            for (;;) {
                // A session that never had a delta leaves at once. Otherwise the loop ends on the
                // quiet span or, with text still flowing, on the deadline. The last delta is read
                // anew in each round because events arrive during the sleep.
                const Date now = clock.now();
                const std::optional<Date> lastDelta = vm_.lastDeltaAt();
                if (!(now < settleDeadline) || !lastDelta || now.secondsSince(*lastDelta) >= settleQuietSeconds) {
                    break;
                }
                QCoro::Task<bool> sleeping = clock.sleep(settlePollSeconds, neverCancelled);
                const bool slept = co_await std::move(sleeping);
                (void)slept;
                if (!viewModel) {
                    co_return HistoryRevalidationOutcome{};
                }
            }

            // Segments are closed only after the settling wait, so text that came in late belongs
            // to them.
            for (const CaptureChannel channel : vm_.activeChannels()) {
                finalizeRealtimeSegment(*recordingID, channel, BoundaryReason::sessionEnd);
            }
            flushPendingReverseTranslation(*recordingID);
        }
    }

    closeWithGoodbye(takeRealtimeClients());

    // The source streams are forgotten first; the closes that closeGeminiSources queues then
    // find them closed already.
    const auto openAISources = registeredClients(vm_.openAISourceClients());
    const auto geminiSources = registeredClients(vm_.geminiSourceClients());
    closeGeminiSources();
    for (const auto& client : openAISources) {
        client->close();
    }
    for (const auto& client : geminiSources) {
        client->closeLive();
    }

    vm_.editLivenessTask([](TaskHandle& task) { task.cancel(); });

    bool workRemained = false;
    if (!cancelled) {
        // Unlike the settling wait, this one obeys the token: a cancellation ends it early, and
        // tasks still registered are then reported through workRemained.
        const Date tailDeadline = clock.now() + tailLimitSeconds;
        while (!token.isCancelled() && !vm_.processingTasks().isEmpty() && clock.now() < tailDeadline) {
            QCoro::Task<bool> sleeping = clock.sleep(tailPollSeconds, token);
            const bool slept = co_await std::move(sleeping);
            if (!viewModel) {
                co_return HistoryRevalidationOutcome{};
            }
            if (!slept) {
                break;
            }
        }
        workRemained = !vm_.processingTasks().isEmpty();
    }

    // The results are copied before the clearing below, which empties the recordings and the
    // selection they are read from.
    HistoryRevalidationOutcome outcome;
    outcome.log = vm_.liveTranscript()->log();
    if (const RecordingEntry* selected = vm_.selectedRecording()) {
        outcome.recording = *selected;
    }
    outcome.workRemained = workRemained;

    vm_.setActiveRecordingID(std::nullopt);
    vm_.setStoppingRecordingID(std::nullopt);
    // The set is copied and the view model's own emptied before the first cancel, so a task that
    // reacts to its cancellation by changing that set cannot disturb this loop.
    const QSet<TaskRef> processing = vm_.processingTasks();
    vm_.setProcessingTasks(QSet<TaskRef>{});
    for (const TaskRef& task : processing) {
        task.cancel();
    }
    resetRealtimeState();
    vm_.setRecordings(std::vector<RecordingEntry>{});
    vm_.setSelectedRecordingID(std::nullopt);
    co_return outcome;
}

} // namespace aurelin

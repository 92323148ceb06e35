// A revalidation run: the recording's input fed again, frame by frame at its recorded pace,
// into a worker view model of its own, and what that worker made stored as a new run.

#include "revalidation/history_revalidation_controller.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/support_paths.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/serial_worker.h"
#include "platform/worker_thread_task.h"
#include "records/app_build_metadata.h"
#include "records/translator_error.h"
#include "revalidation/input/revalidation_audio_source.h"
#include "revalidation/playback/revalidation_audio_monitor.h"
#include "revalidation/playback/revalidation_playback.h"
#include "revalidation/run/revalidation_pacer.h"
#include "revalidation/run/revalidation_run_progress.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "session/revalidation/revalidation_metrics.h"
#include "session/revalidation/revalidation_store.h"

#include <QDebug>
#include <QDir>

#include <algorithm>
#include <set>
#include <utility>

namespace aurelin {

namespace {

// The controller went away in the middle of a run: the task unwinds and writes nothing more.
struct ControllerGone {};

// What the user reads for a failure of a run: an AppError's own description, else a plain
// sentence. The system's words and paths go to the log.
QString describe(const std::exception& error)
{
    qWarning().noquote() << "revalidation run: failure:" << debugText(error);
    return userText(error);
}

// The capture mode the worker runs with: the archive's own, or what the finished recording
// can give (a mixed recording without an archive is one system channel).
AudioCaptureMode workerCaptureMode(const RevalidationInputInspection& inspection, AudioCaptureMode recorded)
{
    if (inspection.metadata) {
        // A stored mode that `fromRaw` does not recognise falls back to system audio instead of
        // stopping the run.
        return fromRaw<AudioCaptureMode>(inspection.metadata->configuration.captureMode)
            .value_or(AudioCaptureMode::systemAudio);
    }
    return recorded == AudioCaptureMode::microphone ? AudioCaptureMode::microphone : AudioCaptureMode::systemAudio;
}

// The channels the monitor plays. Two come back only for a mixed capture with separate channels; a
// mixed capture without them is a single stream filed under system, as the input reader files it
// too.
std::set<CaptureChannel> monitorChannels(const TranslatorSettings& settings)
{
    if (settings.captureMode == AudioCaptureMode::mixed && settings.separateChannels) {
        return {CaptureChannel::system, CaptureChannel::microphone};
    }
    return {settings.captureMode == AudioCaptureMode::microphone ? CaptureChannel::microphone : CaptureChannel::system};
}

// The set leaves each code once and in sorted order, however often the worker logged it. Events
// without a code are passed over, and a null worker gives an empty list.
QStringList diagnosticCodesOf(const TranslatorViewModel* worker)
{
    std::set<QString> codes;
    if (worker) {
        for (const DebugEvent& event : worker->debugEvents()) {
            if (event.code) {
                codes.insert(*event.code);
            }
        }
    }
    return QStringList(codes.begin(), codes.end());
}

} // namespace

// Everything a run's task needs, copied when start() makes it.
struct HistoryRevalidationController::RunPlan {
    // The working record: the feeder and `runTask` fill it in as the run goes on.
    RevalidationRun run;
    TranslatorSettings settings;
    // Taken before the run; `runTask` compares its hash with a second inspection and then relies
    // on its duration and speech tenths.
    RevalidationInputInspection inspection;
    bool playOriginal = true;
    RecordingEntry recording;
    QString audioPath;
    QString directory;
    QString scratchFolder;
    // Borrowed from the controller's environment, not owned.
    Clock* clock = nullptr;
    std::function<std::unique_ptr<TranslatorViewModel>(const QString&, const TranslatorSettings&)> makeWorker;
    std::function<std::unique_ptr<PcmPlaybackStream>()> openMonitorStream;
};

// Wires the pacer to the input, the monitor, the player and the worker; keeps the run record
// the task builds.
class HistoryRevalidationController::RunFeeder final : public RevalidationPacer::FrameSource,
                                                       public RevalidationPacer::Feeder {
public:
    // Keeps references to the plan, the input and the worker, so all three must outlive the
    // feeder. In `runTask` the first two live in the coroutine's own frame, and the worker belongs
    // to the controller, which is checked after each wait.
    RunFeeder(QPointer<HistoryRevalidationController> controller, RunPlan& plan, RevalidationAudioSource& input,
              TranslatorViewModel& worker, Date startedAt)
        : controller_(std::move(controller)), plan_(plan), input_(input), worker_(worker), startedAt_(startedAt)
    {
    }

    QCoro::Task<std::optional<RevalidationPCMFrame>> nextFrame() override
    {
        // The controller may be destroyed while the read is awaited, so the check comes after it
        // and before the frame goes back to the pacer.
        auto reading = input_.nextFrame();
        std::optional<RevalidationPCMFrame> frame = co_await std::move(reading);
        ensureController();
        co_return frame;
    }

    void queued(const RevalidationPCMFrame& frame) override
    {
        ensureController();
        // A run without the original's sound opens no monitor.
        if (controller_->monitor_) {
            controller_->monitor_->enqueue(frame);
        }
    }

    void timelineStarted(const RevalidationReplayClock& clock) override
    {
        // Time zero of the run is settled here, and the worker, the playback and the monitor all
        // get the same one. The connection time runs from `startedAt_`, taken once the worker
        // exists: a start at 10:00:00.0 and an origin at 10:00:02.5 give 2.5 seconds.
        ensureController();
        RevalidationRun& run = plan_.run;
        run.origin = clock.origin;
        worker_.alignHistoryRevalidationOrigin(clock.origin);
        run.connectionSeconds = run.origin.secondsSince(startedAt_);
        controller_->playback_->beginSynchronized(plan_.inspection.duration, clock);
        if (controller_->monitor_) {
            controller_->monitor_->start(clock);
        }
        controller_->setCurrent(run);
    }

    // Touches only the plan, so it needs no controller. `runTask` sets the final figure after
    // pacing; the value kept here is what a run that breaks off midway reports.
    void lagMeasured(double largestLag) override { plan_.run.maxInputLagSeconds = largestLag; }

    // The frame is held by reference across the wait, so the caller must keep it alive until this
    // task is done.
    QCoro::Task<> feed(const RevalidationPCMFrame& frame) override
    {
        auto consuming = worker_.consumeRealtimePCM(frame.pcm, frame.channel);
        co_await std::move(consuming);
        ensureController();

        const double duration = plan_.inspection.duration;
        controller_->setProgress(revalidationProgress(frame, duration));
        // Rebuilding the lines goes through the whole log, so it happens at most once per half
        // second of input. With `lastRefresh_` at -1 a first frame at offset 0 refreshes at once
        // (0 + 1 >= 0.5), one at 0.3 does not, and one at 0.5 does again.
        if (frame.offset - lastRefresh_ >= 0.5) {
            refreshLines();
            controller_->setCurrent(plan_.run);
            lastRefresh_ = frame.offset;
        }
        controller_->setStatus(revalidationProgressStatus(frame, duration));
    }

private:
    // Throws instead of returning a flag, so that the feeder's callers unwind as far as `runTask`,
    // which catches `ControllerGone` and leaves without writing.
    void ensureController() const
    {
        if (isGone(controller_)) {
            throw ControllerGone{};
        }
    }

    // The worker's recording so far, its log read where the live session keeps it.
    void refreshLines()
    {
        const RecordingEntry* recording = worker_.selectedRecording();
        std::optional<TranscriptEventLog> log;
        if (recording) {
            if (const TranscriptEventLog* live = worker_.inMemoryEventLog(*recording)) {
                log = *live;
            }
        }
        // Before the worker has a recording, the lines are made from no log and the original
        // recording's entry.
        plan_.run.lines = RevalidationRun::makeLines(log, recording ? *recording : plan_.recording, plan_.run.origin);
    }

    QPointer<HistoryRevalidationController> controller_;
    RunPlan& plan_;
    RevalidationAudioSource& input_;
    TranslatorViewModel& worker_;
    const Date startedAt_;
    double lastRefresh_ = -1.0;
};

// A `QPointer` turns null only when the QObject part is destroyed, so while the controller's own
// destructor runs it still points there. The flag covers that interval.
bool HistoryRevalidationController::isGone(const QPointer<HistoryRevalidationController>& controller)
{
    return !controller || controller->destroying_;
}

void HistoryRevalidationController::letWorkerGo()
{
    // Whatever the worker still writes lands in its folder before the folder goes.
    worker_.reset();
    // The exchange empties the member, so a second call removes nothing. The lambda owns the path
    // and does not need the controller when it runs.
    if (!workerFolder_.isEmpty()) {
        SerialWorker::afterRetiring([folder = std::exchange(workerFolder_, QString())] { QDir(folder).removeRecursively(); });
    }
}

// Checks that a run can start, builds its settings and its record, and hands both to `runTask` as
// a plan. It returns silently while the page is preparing or running or has no inspection or
// baseline; a blank key sets an error. The running flag goes up before the task starts, so a
// second call meanwhile does nothing.
void HistoryRevalidationController::start()
{
    if (isPreparing_ || isRunning_ || !inspection_ || !baseline_) {
        return;
    }
    if (text::isBlank(source_.settings.apiKey)) {
        setError(QStringLiteral("请先在设置中填写 OpenAI Key。"));
        return;
    }
    // The run drives the same playback itself, so whatever was playing stops first.
    if (monitor_) {
        monitor_->stop();
    }
    playback_->stop();

    if (error_) {
        error_.reset();
        emit errorChanged();
    }
    setRunning(true);
    setProgress(0);
    setStatus(QStringLiteral("准备复盘，连接就绪后同步开始…"));
    const bool playOriginal = playOriginal_;

    // The source's settings are the base; mode, language, engine and channels are then overridden
    // to fit the recording. Without archive metadata the channels are never separate, because a
    // plain recording is read as one channel.
    TranslatorSettings settings = source_.settings;
    settings.activeMode = AppMode::interpret;
    settings.recognitionLanguage = source_.recording.language;
    settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
    settings.captureMode = workerCaptureMode(*inspection_, source_.recording.captureMode);
    settings.separateChannels = inspection_->metadata && inspection_->metadata->configuration.separateChannels;

    // The fresh id also names the run's file and its work folder, so two runs of one recording do
    // not share either.
    RevalidationRun run = RevalidationRun::started(QUuid::createUuid(), source_.recording.id, environment_.clock.now());
    const QString version = AppBuildMetadata::version();
    const QString build = AppBuildMetadata::build();
    // Version 0.0.0 and build 0 are not recorded; the fields then stay as `started` left them.
    if (version != QStringLiteral("0.0.0")) {
        run.version = version;
    }
    if (build != QStringLiteral("0")) {
        run.build = build;
    }
    // Taken after the overrides above, so the record holds what the worker is given and not what
    // the source had.
    run.configuration = RevalidationConfiguration(settings);
    run.inputKind = inspection_->kind;
    run.inputSHA256 = inspection_->sha256;
    run.inputDuration = inspection_->duration;
    run.timingDescription = QStringLiteral("1× 按原节奏输入当前实时同传链路；握手单独计时");
    run.hasArrivalTimes = true;

    setCurrent(run);
    setRightID(run.id);

    // The values are matched to `RunPlan`'s fields by position. Three neighbouring ones are
    // strings, so a swapped pair would still compile. `run` and `settings` are moved from here and
    // must not be read below.
    RunPlan plan{std::move(run),
                 std::move(settings),
                 *inspection_,
                 playOriginal,
                 source_.recording,
                 source_.audioPath,
                 source_.directory,
                 source_.scratchFolder,
                 &environment_.clock,
                 environment_.makeWorker,
                 environment_.openMonitorStream};
    // `runTask` takes its pointer, plan and token by value, so the coroutine frame holds its own
    // copies and does not depend on this lambda's captures.
    task_.start([self = QPointer<HistoryRevalidationController>(this), plan = std::move(plan)](CancelToken token) {
        return runTask(self, plan, std::move(token));
    });
}

// Silences the sound and asks the task to stop, but does not end the run itself. `runTask` still
// collects the partial result, stores it as cancelled and lowers the running flag, so `start`
// stays closed until then.
void HistoryRevalidationController::cancel()
{
    setStatus(QStringLiteral("正在取消并关闭连接…"));
    if (monitor_) {
        monitor_->stop();
    }
    playback_->finishSynchronized(false);
    task_.cancel();
}

// Runs one revalidation from the first record on disk to the finished one: make the worker, check
// the input, open the monitor, begin, pace the frames, wait for the tail. A failure or a cancel
// closes the worker early, and both paths then meet to complete and store the run. The controller
// can vanish during any wait, so `self` is tested after each `co_await` before it is used again.
QCoro::Task<> HistoryRevalidationController::runTask(QPointer<HistoryRevalidationController> self, RunPlan plan,
                                                     CancelToken token)
{
    Clock& clock = *plan.clock;
    RevalidationRun& run = plan.run;
    // Both the opening and the closing write go to this path.
    const QString runFile =
        QDir(plan.directory).filePath(QStringLiteral("runs/") + uuidText(run.id) + QStringLiteral(".json"));
    // On disk in the scratch space, and removed with the worker however the run ends; a run cut
    // short by the application's end leaves it to the next launch's clean-up.
    const QString workFolder = QDir(plan.scratchFolder.isEmpty() ? privateTempFolder() : plan.scratchFolder)
                                   .filePath(QStringLiteral("aurelin-revalidation-") + uuidText(run.id));
    // Taken again once the worker exists; this first value serves a run that fails before that.
    Date startedAt = clock.now();
    // Borrowed from the controller's `worker_`. It stays null when no worker could be made, which
    // the closing steps allow for.
    TranslatorViewModel* worker = nullptr;
    // Kept until the run ends: its thread reads the input.
    RevalidationAudioSource input;
    HistoryRevalidationOutcome outcome;
    // Holding a value is what selects the failure path. A cancel sets it too, but its text is then
    // replaced.
    std::optional<QString> failure;
    bool cancelled = false;

    try {
        if (!plan.makeWorker) {
            throw TranslatorError::recordingFailed(QStringLiteral("无法创建复盘用的实时同传实例。"));
        }
        // Noted before the worker is made, so `letWorkerGo` also removes the folder when making it
        // throws.
        self->workerFolder_ = workFolder;
        self->worker_ = plan.makeWorker(workFolder, plan.settings);
        worker = self->worker_.get();
        startedAt = clock.now();
        // The write gets its own copy of the record, since `run` goes on changing. An error here
        // ends the run as failed before any input is sent.
        auto writingStart = self->environment_.fileWrites.run<void>([run, runFile] { RevalidationStore::write(run, runFile); });
        co_await std::move(writingStart);
        if (isGone(self)) {
            co_return;
        }

        auto opening = input.open(plan.audioPath, plan.directory, plan.recording.captureMode);
        co_await std::move(opening);
        if (isGone(self)) {
            co_return;
        }
        auto inspecting = input.inspection();
        // Inspecting again also leaves the reader at its first frame, ready for the pacer.
        const RevalidationInputInspection again = co_await std::move(inspecting);
        if (isGone(self)) {
            co_return;
        }
        // Equal hashes are what let the rest of the run use the plan's duration and speech tenths.
        if (again.sha256 != plan.inspection.sha256) {
            throw TranslatorError::recordingFailed(QStringLiteral("录音在打开复盘页面后发生了变化，已停止本次复盘。"));
        }

        // Opened before the worker begins, so the monitor is ready when the timeline starts.
        if (plan.playOriginal) {
            auto opened = RevalidationAudioMonitor::open(monitorChannels(plan.settings), plan.openMonitorStream());
            std::unique_ptr<RevalidationAudioMonitor> monitor = co_await std::move(opened);
            if (isGone(self)) {
                co_return;
            }
            self->monitor_ = std::move(monitor);
        }

        auto beginning = worker->beginHistoryRevalidation(run.id, plan.inspection.duration, token);
        co_await std::move(beginning);
        if (isGone(self)) {
            co_return;
        }
        // Turns a cancel that arrived during the beginning into the cancel path before a single
        // frame is paced.
        CancelledError::throwIf(token);

        // One feeder plays both roles for the pacer: the source of frames and their receiver.
        RunFeeder feeder(self, plan, input, *worker, startedAt);
        RevalidationPacer pacer(clock, feeder, feeder, plan.inspection.duration);
        auto pacing = pacer.run(token);
        co_await std::move(pacing);
        if (isGone(self)) {
            co_return;
        }

        // True marks an input that was sent to its end; the cancel and failure paths pass false.
        self->playback_->finishSynchronized(true);
        run.maxInputLagSeconds = pacer.largestLag();
        self->setStatus(QStringLiteral("音频已送完，等待尾句和整句翻译…"));
        auto finishing = worker->finishHistoryRevalidation(false, token);
        outcome = co_await std::move(finishing);
        if (isGone(self)) {
            co_return;
        }
        // The wait for the tail can return normally although the user cancelled, so the token is
        // asked first and unfinished work only second.
        if (token.isCancelled()) {
            run.status = RevalidationRun::Status::cancelled;
        } else {
            run.status = outcome.workRemained ? RevalidationRun::Status::incomplete : RevalidationRun::Status::complete;
        }
        if (outcome.workRemained) {
            run.error = QStringLiteral("尾句处理超过 20 秒，保留已完成结果；本次不能视为完整验收。");
        }
    } catch (const ControllerGone&) {
        co_return;
    } catch (const CancelledError&) {
        cancelled = true;
        failure = QString();
    } catch (const std::exception& error) {
        failure = describe(error);
    } catch (...) {
        failure = QStringLiteral("出现了意外的错误。");
    }
    // An exception may also arrive after the controller has gone, and everything below uses
    // `self`.
    if (isGone(self)) {
        co_return;
    }

    // C++ allows no `co_await` inside a catch handler, so the handlers only note what happened and
    // the worker is closed here.
    if (failure) {
        if (self->monitor_) {
            self->monitor_->stop();
        }
        self->playback_->finishSynchronized(false);
        // An error that surfaces after the user cancelled counts as the cancel, not as a failure.
        cancelled = cancelled || token.isCancelled();
        if (worker) {
            try {
                auto finishing = worker->finishHistoryRevalidation(true, token);
                // If this throws, `outcome` keeps its empty defaults and the run is still
                // completed and stored.
                outcome = co_await std::move(finishing);
            } catch (const std::exception& error) {
                qWarning() << "revalidation run: the worker did not finish cleanly:" << error.what();
            }
            if (isGone(self)) {
                co_return;
            }
        }
        if (cancelled) {
            run.status = RevalidationRun::Status::cancelled;
            run.error = QStringLiteral("已取消，保留当前部分结果。");
        } else {
            run.status = RevalidationRun::Status::failed;
            run.error = *failure;
        }
    }

    // Completing the run, the same on both paths.
    run.eventLog = outcome.log;
    // Replaces the lines refreshed during the run with ones from the final log.
    run.lines = RevalidationRun::makeLines(run.eventLog, outcome.recording ? *outcome.recording : plan.recording, run.origin);
    run.elapsedSeconds = clock.now().secondsSince(startedAt);
    // Codes, audio reviews and reasoning effort are read from the worker, so this must happen
    // before `letWorkerGo` destroys it.
    run.diagnosticCodes = diagnosticCodesOf(worker);
    if (worker) {
        run.sourceAudioReviews = worker->sourceAudioReviews();
        // What the worker's requests carried, after any refusal of the profile's effort.
        if (run.configuration) {
            run.configuration->noteReasoningEffortOf(worker->client());
        }
    }
    // Measures the log and lines set above, so it has to follow them.
    run.metrics = RevalidationMetrics::measure(run.eventLog, run.origin, run.lines, plan.inspection.speech,
                                               plan.inspection.duration, true);
    // A failed write does not lose the run: the user is told to export it, and it still joins the
    // list below.
    try {
        auto writingEnd = self->environment_.fileWrites.run<void>([run, runFile] { RevalidationStore::write(run, runFile); });
        co_await std::move(writingEnd);
    } catch (const std::exception& error) {
        if (!isGone(self)) {
            self->setError(QStringLiteral("结果未能保存，请先导出本次对比：") + describe(error));
        }
    }
    if (isGone(self)) {
        co_return;
    }
    std::vector<RevalidationRun> runs = self->runs_;
    runs.push_back(run);
    // The run enters the list before the current run is cleared, so one of the two holds it
    // throughout.
    self->setRuns(std::move(runs));
    if (self->monitor_) {
        self->monitor_->stop();
        self->monitor_.reset();
    }
    self->setCurrent(std::nullopt);
    self->letWorkerGo();
    // The object went with `letWorkerGo`, and the pointer would dangle.
    worker = nullptr;
    // Lowered only after the monitor and the worker are released, because from here `start` may
    // make new ones.
    self->setRunning(false);
    if (run.status == RevalidationRun::Status::complete) {
        self->setStatus(QStringLiteral("复盘完成，原始现场记录保持不变"));
    } else {
        self->setStatus(run.error.value_or(QStringLiteral("复盘未完成")));
    }
    self->task_.finish(token);
    self->refreshAccuracy();
}

} // namespace aurelin

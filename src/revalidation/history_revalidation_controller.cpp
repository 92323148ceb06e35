/*
 * Prepares a recording for the comparison of its re-runs, holds the state of that comparison and
 * writes its results to disk. prepare() inspects the audio, then acceptInspection() loads the
 * player, the baseline, the stored runs and the reference in that order, picks a pair and asks for
 * scores. Folder access and scoring work on copies; their results return to the main thread, where
 * fields are set and signalled. Because the controller may be destroyed during a wait, a resumed
 * coroutine learns whether it still exists before touching a field. Saving the reference queues a
 * write through writeInOrder() and starts a new scoring.
 */
#include "revalidation/history_revalidation_controller.h"

#include "base/app_error.h"
#include "base/uuid_text.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "revalidation/input/revalidation_audio_source.h"
#include "revalidation/playback/revalidation_audio_monitor.h"
#include "revalidation/playback/revalidation_playback.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "session/revalidation/revalidation_metrics.h"
#include "session/revalidation/revalidation_store.h"
#include "views/file_picker.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <exception>

namespace aurelin {

namespace {

const QString preparationFailure = QStringLiteral("读取复盘数据失败：");
// Names the threads that read and write the recording's revalidation folder.
const QString folderThread = QStringLiteral("Velmora.RevalidationFiles");

// What the user reads for a failure: an AppError's own description; anything else is a fault
// of ours, named plainly. The system's words and paths go to the log.
QString descriptionOf(const std::exception& error)
{
    qWarning().noquote() << "revalidation: failure:" << debugText(error);
    return userText(error);
}

// A stored record belongs to this input: same recording, schema 1, same fingerprint.
bool matchesInput(const RevalidationRun& run, const QUuid& recordingID, const QString& sha256)
{
    // A record without a fingerprint never matches; testing for it first also keeps the
    // dereference after it valid.
    return run.recordingID == recordingID && run.schemaVersion == 1 && run.inputSHA256
           && *run.inputSHA256 == sha256;
}

// Returns a copy of the first run with the ID. No ID and an ID that names no run give the same
// empty result, so left() and right() need no check of their own.
std::optional<RevalidationRun> runWithID(const std::vector<RevalidationRun>& runs, const std::optional<QUuid>& id)
{
    if (!id) {
        return std::nullopt;
    }
    for (const RevalidationRun& run : runs) {
        if (run.id == *id) {
            return run;
        }
    }
    return std::nullopt;
}

} // namespace

QJsonObject HistoryRevalidationController::Export::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("recordingID"), uuidText(recordingID));
    if (before) {
        object.insert(QStringLiteral("before"), before->toJson());
    }
    if (after) {
        object.insert(QStringLiteral("after"), after->toJson());
    }
    object.insert(QStringLiteral("reference"), reference.toJson());
    return object;
}

// playback_ is built from environment_, not from the parameter, which has been moved from by then.
// This relies on environment_ being declared before playback_ in the class, since members are
// initialised in declaration order.
HistoryRevalidationController::HistoryRevalidationController(HistoryRevalidationSource source,
                                                             RevalidationEnvironment environment, QObject* parent)
    : QObject(parent)
    , source_(std::move(source))
    , environment_(std::move(environment))
    , playback_(std::make_unique<RevalidationPlayback>(environment_.clock, environment_.openAudioPlayer))
{
    // A play that stopped by itself before the end says so as a play refused at the press does.
    connect(playback_.get(), &RevalidationPlayback::failed, this,
            [this](const QString& description, const QString& detail) {
                // The detail goes to the log only; the user sees the description behind the same
                // prefix that play() uses.
                qWarning().noquote() << "revalidation: playback failed:" << detail;
                setError(QStringLiteral("回听失败：") + description);
            });
}

HistoryRevalidationController::~HistoryRevalidationController()
{
    // A run's task resumes inside the cancellation or the worker's end; it finds the controller
    // going and writes nothing more. Its run file keeps the status it had.
    destroying_ = true;
    lifetime_.cancel();
    task_.cancel();
    letWorkerGo();
    // The writes asked for still land on the view model's writer, which a quit waits for.
}

// Queues the write and returns before its outcome is known. The job captures the writer and a
// QPointer rather than this, because it may run after the controller has gone; a failure travels
// back through report() as an exception_ptr.
void HistoryRevalidationController::writeInOrder(std::function<void()> write, QString failurePrefix, const QString& key)
{
    FileWrites& files = environment_.fileWrites;
    files.post(
        [&files, write = std::move(write), failurePrefix = std::move(failurePrefix), self = QPointer(this)] {
            try {
                write();
            } catch (const std::exception&) {
                // Told on the window's thread, as it was when the write was made there.
                files.report([self, failurePrefix, error = std::current_exception()] {
                    // Rethrowing is the way to get at the exception inside the exception_ptr, so
                    // that descriptionOf() can read it.
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& failure) {
                        // Built before self is tested, because descriptionOf() also logs: a write
                        // that fails after the sheet has closed still leaves its cause in the log.
                        const QString message = failurePrefix + descriptionOf(failure);
                        if (self) {
                            self->setError(message);
                        }
                    }
                });
            }
        },
        key);
}

void HistoryRevalidationController::whenWritesSettled(Settle settle) const
{
    environment_.fileWrites.whenSettled(std::move(settle));
}

std::vector<RevalidationRun> HistoryRevalidationController::allRuns() const
{
    std::vector<RevalidationRun> all;
    // Two places more than the stored runs, for the baseline and the run in progress: with three
    // stored runs, five.
    all.reserve(runs_.size() + 2);
    if (baseline_) {
        all.push_back(*baseline_);
    }
    all.insert(all.end(), runs_.begin(), runs_.end());
    if (current_) {
        all.push_back(*current_);
    }
    return all;
}

std::optional<RevalidationRun> HistoryRevalidationController::left() const
{
    // Only the ID is kept, so the run is looked up on each call: after the runs change, the same
    // ID gives the new copy, or nothing once no run has it.
    return runWithID(allRuns(), leftID_);
}

std::optional<RevalidationRun> HistoryRevalidationController::right() const
{
    return runWithID(allRuns(), rightID_);
}

void HistoryRevalidationController::setLeftID(std::optional<QUuid> id)
{
    // Two empty IDs compare equal, so clearing an empty choice emits nothing. The field is set
    // before the signal, so a slot that calls left() already gets the new run.
    if (id == leftID_) {
        return;
    }
    leftID_ = id;
    emit leftIDChanged();
}

void HistoryRevalidationController::setRightID(std::optional<QUuid> id)
{
    if (id == rightID_) {
        return;
    }
    rightID_ = id;
    emit rightIDChanged();
}

void HistoryRevalidationController::setPlayOriginal(bool playOriginal)
{
    if (playOriginal == playOriginal_) {
        return;
    }
    playOriginal_ = playOriginal;
    emit playOriginalChanged();
}

void HistoryRevalidationController::setReferenceSource(const QString& text)
{
    // Neither saves nor rescores. Once the text differs from the one last scored, sourceCER()
    // gives nothing until saveReference() has led to a new scoring, or the old text is restored.
    reference_.source = text;
    emit referenceChanged();
}

void HistoryRevalidationController::setReferenceTranslation(const QString& text)
{
    reference_.translation = text;
    emit referenceChanged();
}

void HistoryRevalidationController::setReferenceNotes(const QString& text)
{
    reference_.notes = text;
    emit referenceChanged();
}

void HistoryRevalidationController::setRuns(std::vector<RevalidationRun> runs)
{
    runs_ = std::move(runs);
    emit runsChanged();
}

void HistoryRevalidationController::setRunning(bool running)
{
    if (running == isRunning_) {
        return;
    }
    isRunning_ = running;
    emit isRunningChanged();
}

void HistoryRevalidationController::setProgress(double progress)
{
    // An exact comparison is enough here, as it only spares a signal for a repeated value.
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    emit progressChanged();
}

void HistoryRevalidationController::setStatus(const QString& status)
{
    if (status == status_) {
        return;
    }
    status_ = status;
    emit statusChanged();
}

void HistoryRevalidationController::setError(const QString& error)
{
    // error_ starts without a value, which equals no string, so the first message is always stored
    // and signalled. The same message again emits nothing.
    if (error == error_) {
        return;
    }
    error_ = error;
    emit errorChanged();
}

void HistoryRevalidationController::setCurrent(std::optional<RevalidationRun> run)
{
    // Passing nothing takes the run in progress out of allRuns(), and so out of left() and right()
    // if it was chosen and is not among the stored runs.
    current_ = std::move(run);
    emit currentChanged();
}

void HistoryRevalidationController::setBaseline(std::optional<RevalidationRun> baseline)
{
    baseline_ = std::move(baseline);
    emit baselineChanged();
}

void HistoryRevalidationController::setReference(RevalidationReference reference)
{
    reference_ = std::move(reference);
    emit referenceChanged();
}

void HistoryRevalidationController::setPreparing(bool preparing)
{
    if (preparing == isPreparing_) {
        return;
    }
    isPreparing_ = preparing;
    emit isPreparingChanged();
}

QString HistoryRevalidationController::filePath(const char* name) const
{
    return QDir(source_.directory).filePath(QString::fromUtf8(name));
}

QCoro::Task<> HistoryRevalidationController::prepare()
{
    // The sheet may close while the input is read; after each wait nothing is touched unless
    // the controller is still there.
    const QPointer<HistoryRevalidationController> self(this);
    // These copies live in the coroutine's frame, so what open() was given stays valid even if the
    // controller is destroyed during the wait.
    const QString audioPath = source_.audioPath;
    const QString directory = source_.directory;
    const AudioCaptureMode captureMode = source_.recording.captureMode;

    std::optional<QString> failure;
    try {
        // Kept until prepare() ends; its thread reads the whole input.
        RevalidationAudioSource input;
        auto opening = input.open(audioPath, directory, captureMode);
        co_await std::move(opening);
        if (!self) {
            co_return;
        }
        auto inspecting = input.inspection();
        const RevalidationInputInspection inspection = co_await std::move(inspecting);
        if (!self) {
            co_return;
        }
        auto accepting = acceptInspection(inspection);
        const bool accepted = co_await std::move(accepting);
        if (!accepted) {
            co_return; // the controller went meanwhile
        }
    } catch (const std::exception& error) {
        // An exception can also arrive after the controller has gone; then there is nobody to tell
        // and no field to set.
        if (!self) {
            co_return;
        }
        failure = descriptionOf(error);
    }
    if (failure) {
        // acceptInspection() may have set the baseline and the runs before it threw, for instance
        // on a fingerprint that does not match. Both are emptied so that nothing from a failed
        // check can be compared.
        setError(preparationFailure + *failure);
        setBaseline(std::nullopt);
        setRuns({});
    }
    // Comes last, so that whoever reacts to the end of preparing finds the error, the baseline and
    // the runs in their final state.
    setPreparing(false);
}

// Each read and write of the folder runs on a worker thread of its own (a baseline's lines and
// metrics are built there too, from copies); every field is set here, in the order below.
QCoro::Task<bool> HistoryRevalidationController::acceptInspection(RevalidationInputInspection inspection)
{
    const QPointer<HistoryRevalidationController> self(this);
    // Written as a negation so that NaN is refused along with zero and negative durations; a test
    // for <= 0 would let NaN through.
    if (!(inspection.duration > 0)) {
        throw TranslatorError::recordingFailed(QStringLiteral("录音为空，无法复盘。"));
    }
    inspection_ = inspection;
    QCoro::Task<> loadingPlayer = playback_->prepare(source_.audioPath, lifetime_);
    co_await std::move(loadingPlayer);
    if (!self) {
        co_return false;
    }

    // The live session is frozen once; a stored baseline is only ever read.
    struct StoredBaseline {
        RevalidationRun run;
        bool built = false;
    };
    const QString baselinePath = filePath(baselineFileName);
    // The job owns copies of the source and the inspection, so it can finish even when the
    // controller goes while it runs.
    QCoro::Task<StoredBaseline> freezing = runOnWorkerThread<StoredBaseline>(
        folderThread, [baselinePath, source = source_, inspection](const CancelToken&) {
            if (!QFileInfo::exists(baselinePath)) {
                RevalidationRun built = makeBaseline(source, inspection);
                // Written before it is handed back: if the write throws, preparing fails and no
                // baseline is shown that the next opening could not read.
                RevalidationStore::write(built, baselinePath);
                return StoredBaseline{std::move(built), true};
            }
            return StoredBaseline{RevalidationStore::readRun(baselinePath), false};
        });
    StoredBaseline baseline = co_await std::move(freezing);
    if (!self) {
        co_return false;
    }
    const bool built = baseline.built;
    setBaseline(std::move(baseline.run));
    // A baseline just built comes from this very inspection and needs no check. A stored one may
    // have been frozen from other audio, and comparing against it would be meaningless.
    if (!built && !matchesInput(*baseline_, source_.recording.id, inspection.sha256)) {
        throw TranslatorError::recordingFailed(QStringLiteral("复盘样本与冻结的原始记录不一致，请保留原文件后检查。"));
    }

    struct StoredRuns {
        std::vector<RevalidationRun> runs;
        QStringList damaged;
    };
    QCoro::Task<StoredRuns> listing =
        runOnWorkerThread<StoredRuns>(folderThread, [directory = source_.directory](const CancelToken&) {
            StoredRuns stored;
            stored.runs = RevalidationStore::runs(directory, &stored.damaged);
            return stored;
        });
    StoredRuns stored = co_await std::move(listing);
    if (!self) {
        co_return false;
    }
    setRuns(std::move(stored.runs));
    // Damaged files do not stop the loading; their names are kept for a message at the end, once
    // the readable records have passed the check below.
    const QStringList damaged = stored.damaged;
    for (const RevalidationRun& run : runs_) {
        // One foreign record fails the whole preparing, unlike a damaged file, which is merely
        // left out: its numbers would look comparable without being so.
        if (!matchesInput(run, source_.recording.id, inspection.sha256)) {
            throw TranslatorError::recordingFailed(QStringLiteral("已有复盘结果不属于同一份输入，未进行版本间数值比较。"));
        }
    }

    const QString referencePath = filePath(referenceFileName);
    QCoro::Task<std::optional<RevalidationReference>> reading = runOnWorkerThread<std::optional<RevalidationReference>>(
        folderThread, [referencePath](const CancelToken&) -> std::optional<RevalidationReference> {
            if (!QFileInfo::exists(referencePath)) {
                return std::nullopt;
            }
            return RevalidationStore::readReference(referencePath);
        });
    std::optional<RevalidationReference> reference = co_await std::move(reading);
    if (!self) {
        co_return false;
    }
    // Without a stored file, the reference in memory stays as it is.
    if (reference) {
        setReference(std::move(*reference));
    }
    // Reached only if the reading did not throw, with or without a file. From here on
    // saveReference() may replace the file; after a failure before this point it refuses to.
    referenceRead_ = true;

    setLeftID(baseline_ ? std::optional<QUuid>(baseline_->id) : std::nullopt);
    // Runs are ordered earliest first, so the last is the newest: with three stored runs the
    // baseline is compared with the third. With none, the right side stays empty.
    setRightID(runs_.empty() ? std::nullopt : std::optional<QUuid>(runs_.back().id));
    refreshAccuracy();
    setStatus(runs_.empty() ? QStringLiteral("还没有复盘结果")
                            : QStringLiteral("已保存 %1 次复盘，可选择任意两次比较").arg(runs_.size()));
    if (!damaged.isEmpty()) {
        // The others stay comparable; the damaged file is named so that it can be found.
        setError(QStringLiteral("复盘记录已损坏，未能读取：%1。其余记录照常显示。").arg(damaged.join(QStringLiteral("、"))));
    }
    co_return true;
}

RevalidationRun HistoryRevalidationController::makeBaseline(const HistoryRevalidationSource& source,
                                                            const RevalidationInputInspection& inspection)
{
    const RecordingEntry& recording = source.recording;
    RevalidationRun run;
    run.schemaVersion = 1;
    // Random, yet stable for the recording: the baseline is stored when first built and read back
    // afterwards, so verdicts kept under this ID still find it at later openings.
    run.id = QUuid::createUuid();
    run.recordingID = recording.id;
    run.createdAt = recording.createdAt;
    // Without metadata the version, build and configuration keep the defaults of a new run.
    if (inspection.metadata) {
        run.version = inspection.metadata->version;
        run.build = inspection.metadata->build;
        run.configuration = inspection.metadata->configuration;
    }
    run.status = RevalidationRun::Status::original;
    run.inputKind = inspection.kind;
    run.inputSHA256 = inspection.sha256;
    run.inputDuration = inspection.duration;
    run.connectionSeconds = recording.replayStartupDuration;
    run.timingDescription = source.hasOriginalArrivalTimes
                                ? QStringLiteral("旧事件缺少实际到达时刻的指标显示未知；成品录音的暂停或音量处理可能影响对齐")
                                : QStringLiteral("未记录原始到达时间，只能对比最终文本");
    run.hasArrivalTimes = source.hasOriginalArrivalTimes;
    run.origin = recording.createdAt;
    run.lines = RevalidationRun::makeLines(source.originalLog, recording, recording.createdAt);
    run.eventLog = source.originalLog;
    // Must follow makeLines(), since the measuring reads run.lines. Both use the recording's
    // creation time as their origin, which keeps line times and metrics on one scale.
    run.metrics = RevalidationMetrics::measure(source.originalLog, recording.createdAt, run.lines, inspection.speech,
                                               inspection.duration, source.hasOriginalArrivalTimes);
    return run;
}

void HistoryRevalidationController::refreshAccuracy()
{
    // Numbers this request. If requests 4 and 5 are both under way and 4 ends last,
    // scoreAndApply() finds 5 in the controller and drops the result of 4.
    const qint64 generation = ++accuracyGeneration_;
    RevalidationScoringJob job;
    job.reference = reference_.source;
    for (const RevalidationRun& run : allRuns()) {
        QString text;
        for (const RevalidationLine& line : run.lines) {
            // Joined without a separator, so the way a run was split into lines adds no characters
            // to the text being scored.
            text += line.source;
        }
        job.candidates.emplace_back(run.id, std::move(text));
    }
    startTask([self = QPointer<HistoryRevalidationController>(this), generation, job = std::move(job),
               runner = environment_.scoring](const CancelToken&) {
        return scoreAndApply(self, generation, job, runner);
    });
}

// Static, with its parameters taken by value: the coroutine's frame owns all it needs, so it may
// outlast both the lambda that started it and the controller.
QCoro::Task<> HistoryRevalidationController::scoreAndApply(QPointer<HistoryRevalidationController> controller,
                                                           qint64 generation, RevalidationScoringJob job,
                                                           RevalidationScoringRunner runner)
{
    // Copied before the job is moved into the runner, because the text is needed again once the
    // rates arrive.
    const QString reference = job.reference;
    auto scoring = runner(std::move(job));
    RevalidationRates rates = co_await std::move(scoring);
    // A newer request overtook this one: its result is the one to show.
    if (!controller || controller->accuracyGeneration_ != generation) {
        co_return;
    }
    // Both must be equal to skip the update. Equal rates for another text still have to be stored,
    // or sourceCER() would go on treating that text as unscored.
    if (rates == controller->errorRates_ && reference == controller->scoredReference_) {
        co_return;
    }
    controller->errorRates_ = std::move(rates);
    controller->scoredReference_ = reference;
    emit controller->accuracyChanged();
}

std::optional<double> HistoryRevalidationController::sourceCER(const std::optional<RevalidationRun>& run) const
{
    if (!run || reference_.source != scoredReference_) {
        return std::nullopt;
    }
    // A run that was not part of the last applied scoring has no entry, and gives nothing rather
    // than a rate of zero.
    const auto found = errorRates_.constFind(run->id);
    return found == errorRates_.constEnd() ? std::nullopt : std::optional<double>(*found);
}

RevalidationVerdict HistoryRevalidationController::verdict(const std::optional<RevalidationRun>& run) const
{
    return run ? reference_.verdict(run->id) : RevalidationVerdict::unreviewed;
}

void HistoryRevalidationController::setVerdict(RevalidationVerdict verdict, const std::optional<RevalidationRun>& run)
{
    if (!run) {
        return;
    }
    reference_.verdicts.insert(uuidText(run->id), verdict);
    emit referenceChanged();
    // The write takes the whole reference, so text edits not saved yet reach the disk together
    // with the verdict.
    saveReference();
}

void HistoryRevalidationController::saveReference()
{
    const QString path = filePath(referenceFileName);
    // Catches only what fails on this thread, before the write is queued. A failure of the write
    // itself arrives later through writeInOrder().
    try {
        // A stored reference that preparing never got to read would be lost with its verdicts.
        if (!referenceRead_ && QFileInfo::exists(path)) {
            setError(QStringLiteral("参考答案未能保存：已有的参考答案尚未读取，为免覆盖没有写入。"));
        } else {
            // Each write holds the whole reference: one still waiting is left for the newer.
            writeInOrder([reference = reference_, path] { RevalidationStore::write(reference, path); },
                         QStringLiteral("参考答案未能保存："), path);
        }
    } catch (const std::exception& error) {
        setError(QStringLiteral("参考答案未能保存：") + descriptionOf(error));
    }
    // Runs even when saving was refused or failed, since scoring uses the reference in memory and
    // not the file.
    refreshAccuracy();
}

void HistoryRevalidationController::togglePlayback()
{
    // Tested here although play() tests it too, because otherwise the pause below could still
    // reach the player during a run.
    if (isRunning_) {
        return;
    }
    if (playback_->isPlaying()) {
        playback_->pause();
    } else {
        play(std::nullopt);
    }
}

void HistoryRevalidationController::play(std::optional<double> from)
{
    if (isRunning_) {
        return;
    }
    try {
        // Only a refusal at the press is thrown here; a playback that breaks off later reports
        // through the failed signal connected in the constructor.
        playback_->play(from);
    } catch (const std::exception& error) {
        setError(QStringLiteral("回听失败：") + descriptionOf(error));
    }
}

void HistoryRevalidationController::exportComparison()
{
    // The first eight characters of the ID tell the exports of different recordings apart: an ID
    // text starting with 3f2a91c0 proposes "Aurelin复盘对比-3f2a91c0.json".
    const QString proposedName =
        QStringLiteral("Aurelin复盘对比-") + uuidText(source_.recording.id).left(8) + QStringLiteral(".json");
    const std::optional<QString> path = environment_.filePicker.savePath(
        environment_.window,
        FilePicker::SaveRequest{QStringLiteral("导出复盘对比"), proposedName, {QStringLiteral("JSON (*.json)")}});
    // No path and an empty path both count as a dismissed panel: nothing is written and no error
    // is set.
    if (!path || path->isEmpty()) {
        return;
    }
    // Copies the pair and the reference once the path is known, so edits made while the write
    // waits do not change the export. No key is passed, as an export is not a newer state of an
    // earlier file.
    const Export record{source_.recording.id, left(), right(), reference_};
    writeInOrder([record, path = *path] { RevalidationStore::write(record, path); }, QStringLiteral("导出失败："));
}

} // namespace aurelin

#pragma once

#include "base/cancel_token.h"
#include "base/settled_within.h"
#include "revalidation/input/revalidation_input_inspection.h"
#include "revalidation/revalidation_environment.h"
#include "revalidation/scoring/revalidation_scoring_job.h"
#include "session/revalidation/history_revalidation_source.h"
#include "session/revalidation/revalidation_reference.h"
#include "session/revalidation/revalidation_run.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

class RevalidationAudioMonitor;
class RevalidationPlayback;
class TranslatorViewModel;

// The whole state of one open revalidation sheet: the recording's input, the frozen live
// session (the baseline), the stored runs and the user's reference with a verdict per run, the
// two runs compared, their character error rates, the sheet's player and the export of the
// pair. Created when the sheet opens and dropped when it closes; only its files outlive it.
//
// Main thread only. A field's signal is emitted when a write changes its value; runs,
// baseline, reference and current signal on every write.
class HistoryRevalidationController : public QObject {
    Q_OBJECT

public:
    // The comparison of two runs as exported to a file of the user's choice.
    struct Export {
        QUuid recordingID;
        std::optional<RevalidationRun> before; // the left run
        std::optional<RevalidationRun> after;  // the right run
        RevalidationReference reference;

        // An absent run is left out, never written as null.
        [[nodiscard]] QJsonObject toJson() const;
    };

    static constexpr const char* baselineFileName = "baseline.json";
    static constexpr const char* referenceFileName = "reference.json";

    HistoryRevalidationController(HistoryRevalidationSource source, RevalidationEnvironment environment,
                                  QObject* parent = nullptr);
    ~HistoryRevalidationController() override;

    [[nodiscard]] const HistoryRevalidationSource& source() const { return source_; }
    // Stored runs, earliest first; the baseline is not among them.
    [[nodiscard]] const std::vector<RevalidationRun>& runs() const { return runs_; }
    [[nodiscard]] const std::optional<RevalidationRun>& baseline() const { return baseline_; }
    [[nodiscard]] const RevalidationReference& reference() const { return reference_; }
    [[nodiscard]] const std::optional<QUuid>& leftID() const { return leftID_; }
    [[nodiscard]] const std::optional<QUuid>& rightID() const { return rightID_; }
    [[nodiscard]] bool isPreparing() const { return isPreparing_; }
    [[nodiscard]] bool isRunning() const { return isRunning_; }
    [[nodiscard]] double progress() const { return progress_; }
    [[nodiscard]] const QString& status() const { return status_; }
    // The latest failure; nothing here clears it.
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }
    // The run in progress.
    [[nodiscard]] const std::optional<RevalidationRun>& current() const { return current_; }
    // Whether a run plays its fed input aloud.
    [[nodiscard]] bool playOriginal() const { return playOriginal_; }
    // The sheet's player, for the controller's whole life.
    [[nodiscard]] RevalidationPlayback& playback() const { return *playback_; }

    // The baseline, the stored runs, then the run in progress.
    [[nodiscard]] std::vector<RevalidationRun> allRuns() const;
    // The first of allRuns() with leftID (rightID); nothing when it names none.
    [[nodiscard]] std::optional<RevalidationRun> left() const;
    [[nodiscard]] std::optional<RevalidationRun> right() const;

    // The sheet's choices and edits.
    void setLeftID(std::optional<QUuid> id);
    void setRightID(std::optional<QUuid> id);
    void setPlayOriginal(bool playOriginal);
    void setReferenceSource(const QString& text);
    void setReferenceTranslation(const QString& text);
    void setReferenceNotes(const QString& text);

    // Inspects the input, freezes or checks the baseline, loads the stored runs and the
    // reference, chooses the default pair and starts scoring. Never throws: a failure lands in
    // error(). The sheet may drop the controller meanwhile; the coroutine then ends at its next
    // resumption without touching it.
    [[nodiscard]] QCoro::Task<> prepare();

    // The run's character error rate against the reference as last scored; nothing for no run,
    // or while the reference text differs from the one scored.
    [[nodiscard]] std::optional<double> sourceCER(const std::optional<RevalidationRun>& run) const;
    [[nodiscard]] RevalidationVerdict verdict(const std::optional<RevalidationRun>& run) const;
    // Stores the verdict and writes the reference at once.
    void setVerdict(RevalidationVerdict verdict, const std::optional<RevalidationRun>& run);
    // Writes the reference as it stands to "reference.json", then rescores. A stored reference
    // that preparing did not read is never replaced.
    void saveReference();

    // The sheet's play button: pauses a playing recording, else plays from the position.
    void togglePlayback();
    // Plays from an offset in seconds, or from the position. Both do nothing during a run.
    void play(std::optional<double> from = std::nullopt);

    // Asks where to through the save panel and writes the pair compared with the reference.
    void exportComparison();

    // The sheet's files (its reference, its runs, its exports) are written by the environment's
    // file writer, one at a time in the order asked for. Settles with true once every write asked
    // for so far has run; a failure it reported is queued before the settling.
    void whenWritesSettled(Settle settle) const;

    // Re-runs the input at its recorded pace through a worker of its own, as a new run that
    // ends in runs(). Returns at once; nothing while preparing or running, without an inspected
    // input or a baseline; a blank OpenAI key only sets error().
    void start();
    // Asks the run to stop: its sound and the player's following end at once, the run ends
    // (cancelled, with its partial results) at its next check.
    void cancel();
    // The run's isolated view model, while a run has one.
    [[nodiscard]] TranslatorViewModel* worker() const { return worker_.get(); }
    // The run's audio monitor, while a run plays its input aloud.
    [[nodiscard]] RevalidationAudioMonitor* monitor() const { return monitor_.get(); }

signals:
    void runsChanged();
    void baselineChanged();
    void referenceChanged();
    void leftIDChanged();
    void rightIDChanged();
    void isPreparingChanged();
    void isRunningChanged();
    void progressChanged();
    void statusChanged();
    void errorChanged();
    void currentChanged();
    void playOriginalChanged();
    // A scoring was applied with other rates or another reference text: sourceCER may differ.
    void accuracyChanged();

protected:
    // Written by a run.
    void setRuns(std::vector<RevalidationRun> runs);
    void setRunning(bool running);
    void setProgress(double progress);
    void setStatus(const QString& status);
    void setError(const QString& error);
    void setCurrent(std::optional<RevalidationRun> run);

private:
    void setBaseline(std::optional<RevalidationRun> baseline);
    void setReference(RevalidationReference reference);
    void setPreparing(bool preparing);
    // Everything after the inspection; throws the first failure. False when the controller went
    // meanwhile (nothing more may be touched then).
    [[nodiscard]] QCoro::Task<bool> acceptInspection(RevalidationInputInspection inspection);
    // The frozen live session; pure, so that it is built on a worker thread.
    [[nodiscard]] static RevalidationRun makeBaseline(const HistoryRevalidationSource& source,
                                                      const RevalidationInputInspection& inspection);
    [[nodiscard]] QString filePath(const char* name) const;
    // Scores every run against the reference away from the main thread; only the latest
    // request's result is applied.
    void refreshAccuracy();
    static QCoro::Task<> scoreAndApply(QPointer<HistoryRevalidationController> controller, qint64 generation,
                                       RevalidationScoringJob job, RevalidationScoringRunner runner);

    // A run (history_revalidation_run.cpp).
    struct RunPlan;
    class RunFeeder;
    static QCoro::Task<> runTask(QPointer<HistoryRevalidationController> controller, RunPlan plan, CancelToken token);
    // The controller is gone or going: a run's task writes nothing more.
    [[nodiscard]] static bool isGone(const QPointer<HistoryRevalidationController>& controller);
    // Lets the run's worker go: its threads end on their own (SerialWorker::retire), and its
    // folder is removed after them, so the window's thread waits for neither.
    void letWorkerGo();

    const HistoryRevalidationSource source_;
    RevalidationEnvironment environment_;
    std::vector<RevalidationRun> runs_;
    std::optional<RevalidationRun> baseline_;
    RevalidationReference reference_;
    std::optional<QUuid> leftID_;
    std::optional<QUuid> rightID_;
    bool isPreparing_ = true;
    bool isRunning_ = false;
    double progress_ = 0;
    QString status_ = QStringLiteral("读取历史录音…");
    std::optional<QString> error_;
    std::optional<RevalidationRun> current_;
    bool playOriginal_ = true;
    std::unique_ptr<RevalidationPlayback> playback_;

    // Writes on the file writer, after every write asked for before it, so that the window's
    // thread never waits for the disk and a later state of a file never lands before an earlier
    // one; a failure reaches error() as failurePrefix and its cause. A write of the same key
    // (the file's path) still waiting when this one comes is skipped: pass one only where this
    // write holds the whole newer state of that file. The last writes land after the sheet has
    // gone.
    void writeInOrder(std::function<void()> write, QString failurePrefix, const QString& key = {});

    // A run's task, its isolated view model and its audio monitor. The destructor cancels the
    // task before the worker goes.
    bool destroying_ = false;
    TaskHandle task_;
    std::unique_ptr<TranslatorViewModel> worker_;
    QString workerFolder_;
    std::unique_ptr<RevalidationAudioMonitor> monitor_;
    std::optional<RevalidationInputInspection> inspection_;
    RevalidationRates errorRates_;
    qint64 accuracyGeneration_ = 0;
    QString scoredReference_;
    // Preparing got as far as reading "reference.json" (or finding none).
    bool referenceRead_ = false;
    // Cancelled when the controller goes: stops the opening of the sheet's player.
    CancelToken lifetime_;
};

} // namespace aurelin

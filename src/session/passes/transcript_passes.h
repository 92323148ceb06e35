#pragma once

#include "base/cancel_token.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "transcript/live_transcript_session.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"
#include "transcript/transcript_event.h"
#include "transcript/transcript_snapshot.h"
#include "transcript/translation_router.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace aurelin {

class TranscriptJournal;
class TranslatorViewModel;
struct SourceAudioReviewJob;
struct TranslatorSettings;

// The transcript passes of a view model: the two caption columns of the selected recording,
// the projection of the live transcript into its recording, the dispatch of model work on
// closed sentences with its timers, the processing tasks a finishing recording waits for, and
// the whole-sentence translation pass. Their state lives in the view model's fields.
//
// Main thread only. Members are defined by group: transcript_passes_tasks.cpp (processing
// tasks), _columns.cpp (caption columns), _dispatch.cpp (projection, dispatch and timers),
// _sentence.cpp (the whole-sentence translation pass), _repair.cpp (the source repair pass),
// _context.cpp (the context repair pass), _readings.cpp (readings), _glossary_summary.cpp
// (glossary learning and the running summary), _review.cpp (the review of the source audio
// after a session).
class TranscriptPasses {
public:
    using Request = TranslationRouter::Request;

    // What one whole-sentence translation came to: the translated text, or a short reason for
    // the user.
    struct TranslationOutcome {
        enum class Case { translated, failed };
        Case outcomeCase = Case::translated;
        QString text; // the translation, or the failure's reason

        [[nodiscard]] static TranslationOutcome translated(QString text) { return {Case::translated, std::move(text)}; }
        [[nodiscard]] static TranslationOutcome failed(QString reason) { return {Case::failed, std::move(reason)}; }
    };

    // Whether a filing still applies, judged on the stored transcript before the new event.
    using FilingCheck = std::function<bool(const TranscriptSnapshot& before)>;

    explicit TranscriptPasses(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    TranscriptPasses(const TranscriptPasses&) = delete;
    TranscriptPasses& operator=(const TranscriptPasses&) = delete;

    // --- processing tasks -------------------------------------------------------------------

    // Keeps task in processingTasks until it has ended (removed at once when it already has);
    // each end retries the completion of a stopped live recording. While the application quits,
    // a task that needs the network is cancelled at once.
    void trackProcessingTask(const TaskRef& task);

    // --- caption columns --------------------------------------------------------------------

    // Rebuilds captionBlocks and laneSentences for the selected recording unless captionCache
    // says they were built from the same recording and fingerprint, from the same source (the
    // live session, or the stored log once the session has ended).
    void refreshCaptionColumns();
    // The caption stream of a recording: the live session's, else folded from its event log,
    // else grouped from its rows.
    [[nodiscard]] LiveTranscriptSession::Captions captionBlocks(const RecordingEntry& entry);
    // The sentences of a recording for the lane cards; none for a recording with only rows.
    [[nodiscard]] SnapshotList<Sentence> sentences(const RecordingEntry& entry);
    // The rows and the in-memory event count of a recording (0 for a log only on disk).
    [[nodiscard]] std::pair<qint64, qint64> fingerprint(const RecordingEntry& entry) const;
    // The recording is the active one and the live session has written something.
    [[nodiscard]] bool holdsLiveTranscript(const QUuid& recordingID) const;
    [[nodiscard]] bool laneSentencesLabelChannels() const;
    [[nodiscard]] bool isBusy() const;
    // A live recording is still attached although no session runs or starts.
    [[nodiscard]] bool isFinishingLiveSession() const;
    [[nodiscard]] bool hasAPIKey() const;

    // --- projection and dispatch --------------------------------------------------------------

    // recording while live, translating while tracked work remains, else complete.
    [[nodiscard]] RecordingStatus liveProjectionStatus() const;
    // Writes the live transcript's rows and the status into the active recording and hands the
    // crash journal the new events. Nothing for any other recording.
    void projectTranscript(const QUuid& into, RecordingStatus status);
    // Submits the context repair, the source repairs and the whole-sentence translations that
    // became due, then arms the grace timer.
    void dispatchPendingTranslations(const QUuid& recordingID);
    // Replaces the grace timer: a dispatch 0.05 s after the router's next deadline, only while
    // a live session runs and some sentence waits for one.
    void armGraceTimer(const QUuid& recordingID);
    // Replaces the channel's finalisation timer with one that, after delay seconds, finalises
    // the channel's segment with reason.
    void scheduleRealtimeFinalization(const QUuid& recordingID, CaptureChannel channel, double delay,
                                      BoundaryReason reason);

    // --- whole-sentence translation -----------------------------------------------------------

    // Submits the request's translation on its lane (nothing for a streamed one) and tracks it.
    void performSentencePass(const Request& request, const QUuid& recordingID);
    // Files a job's result: into the live session while the recording holds it, else into the
    // stored recording.
    void fileTranslation(const TranslationOutcome& outcome, const Request& request, CaptureChannel channel,
                         const QUuid& recordingID);
    // Appends event to a stored recording's log (loaded from its file when needed), refolds it
    // and takes its rows; an empty result never replaces existing rows. Nothing changes for a
    // recording without a log or when check (if given) says no. Persisted.
    void fileIntoStoredRecording(const QUuid& recordingID, const TranscriptEvent& event, const FilingCheck& check = {});
    // Submits the requests and logs how many were given.
    void dispatch(const std::vector<Request>& requests, const QUuid& recordingID);
    // Sends the failed (and other due) translations again: the live session's while it runs,
    // else the selected recording's.
    void retryFailedTranslations();
    [[nodiscard]] bool hasFailedTranslations() const;
    [[nodiscard]] bool hasOutstandingTranslations() const;
    // Once per recording: sends whatever its stored transcript still has untranslated.
    void sweepOutstandingTranslations(const QUuid& recordingID);

    // --- source repair ---------------------------------------------------------------------------

    // Whether a rewritten source sentence is still the sentence the model saw: between half and
    // twice its characters and at least half alike.
    [[nodiscard]] static bool isSameSentence(const QString& answer, const QString& original);
    // Submits the request's repair on its lane and tracks it.
    void performSourceRepair(const Request& request, const QUuid& recordingID);
    // Files a corrected source text while the sentence still reads as the request's text: into
    // the live session (then projects and dispatches) or into the stored recording. Nothing
    // once task is cancelled.
    void fileSourceRevision(const QString& text, const Request& for_, SourceRevisionOrigin origin,
                            const QUuid& recordingID, const CancelToken& task);

    // --- context repair --------------------------------------------------------------------------

    // Claims the next window of the live transcript and submits its repair; tracked. finishing
    // (a pause or a stop) takes a longer window as soon as one sentence is new, whatever the
    // session's state.
    void dispatchContextRepair(const QUuid& recordingID, bool finishing);
    // Files the accepted corrections (position in window -> text) into the live session; the
    // sentences revised, in the order filed. Nothing once task is cancelled or the recording
    // left the live session.
    std::vector<SentenceID> applyContextCorrections(const std::map<int, QString>& corrections,
                                                    const std::vector<Sentence>& window, const QUuid& recordingID,
                                                    const CancelToken& task);

    // --- readings ------------------------------------------------------------------------------

    using FuriganaRequest = LiveTranscriptSession::FuriganaRequest;

    // Submits a readings job for each Japanese caption text not handed out yet, while readings
    // are shown and the pass has not given up for this session.
    void dispatchPendingFurigana(const QUuid& recordingID);
    // Submits the item's readings job on its lane; not tracked.
    void performFuriganaPass(const FuriganaRequest& item, const QUuid& recordingID);
    // Files the readings: into the live session while the recording holds it, else into the
    // stored recording. Nothing is dispatched after it.
    void fileFurigana(const QString& markup, const FuriganaRequest& item, const QUuid& recordingID);

    // --- glossary learning and the running summary -------------------------------------------

    // Every 8 closed sentences, the last 16 go to the glossary job; not tracked.
    void dispatchGlossaryScan(const QUuid& recordingID);
    // Every 20 closed sentences, those new since the last round go to the summary job; not tracked.
    void dispatchSummary(const QUuid& recordingID);

    // --- review of the source audio ----------------------------------------------------------

    // The model that reviews a session's source audio: the file counterpart of the realtime
    // transcription model; nothing when source repair is off or that model has none.
    [[nodiscard]] static std::optional<QString> sourceAudioReviewModel(const TranslatorSettings& settings);
    // After a session: one tracked review per channel with sentences and buffered audio; whether
    // any started.
    bool dispatchSourceAudioReview(const QUuid& recordingID);
    // Files the revisions that align the channel's sentences of the job with the reviewed
    // transcript; how many were filed, or nothing when the two cannot be aligned safely.
    std::optional<int> applySourceAudioCorrections(const QString& transcript, const SourceAudioReviewJob& job,
                                                   CaptureChannel channel, const QUuid& recordingID);

private:
    // What the last projection wrote into its recording: the next one rebuilds the rows from the
    // first sentence that is not among the ones it shares with these, and the joined texts from
    // the first row it rebuilds.
    struct Projection {
        QUuid recordingID;
        bool labelsChannels = false;
        SnapshotList<Sentence> sentences;
        std::vector<qsizetype> sourceBefore;      // length of the joined source text before each row
        std::vector<qsizetype> translationBefore; // the same for the joined translations
        qsizetype sourceLength = 0;                // of the whole joined texts
        qsizetype translationLength = 0;
    };

    // Rows and joined texts of entry from the live transcript, rebuilt from the first changed row.
    void projectRows(RecordingEntry& entry, const TranscriptSnapshot& snapshot, bool labelsChannels);

    // A stored log folded from its start.
    [[nodiscard]] static TranscriptSnapshot folded(const TranscriptEventLog& log);
    void reportJournalFailure(const std::shared_ptr<TranscriptJournal>& journal, const QString& detail);

    TranslatorViewModel& vm_;
    // The journal whose failure was reported: each session's journal reports once.
    std::weak_ptr<TranscriptJournal> reportedJournal_;
    std::optional<Projection> projection_;
};

} // namespace aurelin

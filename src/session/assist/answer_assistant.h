#pragma once

#include "base/cancel_token.h"
#include "records/answer_judge.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "records/reply_language.h"
#include "records/response_suggestion.h"
#include "records/suggestion_expansion.h"
#include "records/translator_settings.h"
#include "session/assist/answer_request.h"
#include "session/core/lane_runner.h"
#include "session/core/view_model_fields.h"
#include "transcript/sentence.h"
#include "transcript/transcript_ids.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace aurelin {

class TranslatorViewModel;

// Answer assistance of a view model: answer rounds and their history, the marks the user puts
// on captions, the conversation lines of the prompts, the readings and glosses of replies, and
// the reset of its state. Its state lives in the view model's fields. Main thread only.
//
// Its jobs are held as TaskRefs: dropping a reference leaves the job running. Every job and
// request it starts also watches lifetime(), which is cancelled (with every job the answer
// fields reference) when the assistant goes, so no request outlives the view model's clients.
class AnswerAssistant {
public:
    // What one quick draft is asked and filed with, fixed when it is dispatched.
    struct DraftInputs {
        QString context; // the conversation lines joined with blank lines
        QString instruction;
        QString knowledge; // the user's background material, may be empty
        QString guidance;
        TranslatorSettings settings; // with the learned glossary
        ReplyLanguage::Resolved replyLanguage = ReplyLanguage::Resolved::japanese;
        qint64 lineCount = 0;
        QUuid recordingID;
        int round = 0;
        std::optional<SuggestionQuestion> question;
        std::optional<SentenceID> questionSentence;
        bool questionIsMine = false;
        bool measuresSpeechGap = false; // automatic requests only
    };

    // What one considered answer is asked and filed with, fixed when it is submitted.
    struct ConsideredInputs {
        QString context;
        QString guidance;
        QString instruction;
        std::optional<QString> followUpInstruction;
        QString knowledge;
        TranslatorSettings settings;
        ReplyLanguage::Resolved replyLanguage = ReplyLanguage::Resolved::japanese;
        QUuid recordingID; // all the job keeps of the selected recording
        int round = 0;
        qint64 lineCount = 0;
        std::optional<SuggestionQuestion> question;
        std::optional<SentenceID> questionSentence;
        std::optional<ExpansionRequest> expanding;
        std::optional<QString> labelled;
        bool questionIsMine = false;
        bool isExplicit = false;
    };

    explicit AnswerAssistant(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    AnswerAssistant(const AnswerAssistant&) = delete;
    AnswerAssistant& operator=(const AnswerAssistant&) = delete;
    ~AnswerAssistant();

    // Cancelled when the assistant is destroyed; a job links its own token to it with watch().
    [[nodiscard]] const CancelToken& lifetime() const { return lifetime_; }
    // Cancels token when the lifetime ends, for as long as the subscription is kept.
    [[nodiscard]] CancelToken::Subscription watch(const CancelToken& token) const;

    // A copy of the settings whose glossary also holds what the live transcript has learned:
    // the user's trimmed glossary, a line break and the learned lines (the lines alone when the
    // user's is blank); the copy unchanged while nothing has been learned. The settings stay.
    [[nodiscard]] TranslatorSettings settingsWithGlossary() const;

    // Resets the answer state: the gate, answer, draft, judge and turn jobs are cancelled (not
    // waited for), the answer cards, rounds in flight and errors emptied. The round counter, the
    // early-draft timers and what the conversation has taught so far stay.
    void clearSuggestion();

    // --- rounds and history (answer_assistant_rounds.cpp) ----------------------------------------

    // Files one answer card: marked unclear when the judge found its round unclear, counted as
    // the newest filed round, and appended to the stored list of recordingID (no cap there).
    // It goes into the shown history (newest 24 kept) and becomes the latest answer unless it
    // belongs to a recording other than the selected one. Returns whether it was shown.
    bool rememberSuggestion(const ResponseSuggestion& card, const std::optional<QUuid>& recordingID);
    // The current automatic round has been asked, nothing of it is filed and its work runs.
    [[nodiscard]] bool awaitsAnswer() const;
    // The question row of that round while its considered answer is being written.
    [[nodiscard]] std::optional<PendingQuestion> pendingQuestion() const;
    // The question with its translation refreshed from the live transcript's standing
    // translation of sentence; unchanged when the sentence is gone or has no such text.
    [[nodiscard]] std::optional<SuggestionQuestion> questionNow(const std::optional<SuggestionQuestion>& question,
                                                                const std::optional<SentenceID>& sentence) const;
    // Withdraws the current round's pending work when the round answers sentence or was
    // drafted early for it; filed cards stay.
    void cancelPendingAssist(const SentenceID& sentence);

    // --- the automatic trigger (answer_assistant_trigger.cpp) ------------------------------------

    // Opens an answer round for the newest sentence a finalisation closed when it is a finished
    // line of the counterpart worth answering; on a shared microphone through the judge's gate.
    // A line the user reads out from a suggested reply is marked as theirs and logged. Every
    // other refusal ends silently; nothing for an absent sentence.
    void autoSuggestIfOtherSideFinished(const std::optional<Sentence>& sentence);
    // Whether the counterpart said sentence: the user's mark first, then the channel of a remote
    // conversation, then the language and whether it echoes a recent reply.
    [[nodiscard]] bool isTheOtherSide(const Sentence& sentence) const;
    // Opens (or continues the early draft of) the round answering sentence while the live
    // recording is shown and the user has not claimed the line. judged holds the judge's
    // answers from the shared-microphone gate: they only mark the round unclear; without them
    // the round is judged afresh (a line the user marked as the counterpart's is not judged).
    void openAutomaticAnswer(const Sentence& sentence, const std::optional<AnswerJudge::Probabilities>& judged);
    // A repair changed the text of sentence id: runs the trigger again when it was passed over
    // and is the newest sentence, or only the user's back-channels came after it.
    void reconsiderAssistAfterSourceRevision(const SentenceID& id);

    // --- the shared-microphone guard (answer_assistant_guard.cpp) ------------------------------

    // Tells the user once per session, as soon as the closed microphone sentences show that
    // both people speak into it (in a conversation not heard through the computer's sound).
    void noticeSharedMicrophoneIfNeeded();
    // Asks the judge service whether the microphone sentence was the counterpart's and wants an
    // answer, replacing the gate job of an earlier sentence; the round opens only on yes to both.
    // Without a judge key, a selection or conversation lines the sentence is skipped at once.
    void gateSharedMicrophoneAnswer(const Sentence& sentence);
    // The gate's answers for sentence, back on the main thread: dropped unless the live session
    // still shows recordingID and the gate still waits for this sentence; then the round opens
    // or the sentence is skipped. A missing answer counts as 0.
    void applySharedMicrophoneAnswer(const Sentence& sentence, const QUuid& recordingID,
                                     const AnswerJudge::Probabilities& answers);
    // The gate's request failed with description: the sentence is skipped while the gate still
    // waits for it (whatever the session or the shown recording).
    void reportSharedMicrophoneFailure(const SentenceID& sentence, const QString& description);
    // The dialogue text the judge reads: the replies suggested in the last 180 s (the newest
    // six, which the user may be reading out) ahead of the lines, joined by blank lines.
    [[nodiscard]] QString sharedMicrophoneJudgeContext(const QStringList& lines) const;

    // --- the answer request (answer_assistant_request.cpp) ---------------------------------------

    // Opens or continues a question round for request and hands the model work to the draft
    // and considered lanes; every outcome shows in the answer fields. Never throws.
    void suggestResponse(const AnswerRequest& request);

    // --- requests by hand (answer_assistant_manual.cpp) ------------------------------------------

    // Answers the caption's sentence, or with continuingMyThought writes the user's next line
    // after it, as a new round started by a button: the live sentence while a session runs on
    // the selected assist recording, else the selected recording's row. Nothing for another
    // kind of recording, a stored one while another is live, or a row without text.
    void assistFromCaption(const SentenceID& id, bool continuingMyThought);
    // Stores and saves the reply language; re-asks the current round in it when an answer is
    // shown and nothing is being written or awaited. Nothing for the language already set.
    void setReplyLanguage(ReplyLanguage language);
    // The follow-ups offered under the current answer: none for a quick draft or without a key
    // or a selection, the clarifying ones when its question was unclear. Views recompute it when
    // suggestionHistory, latestSuggestion, settings or selectedRecordingID is announced.
    [[nodiscard]] std::vector<SuggestionExpansion> suggestionExpansions() const;
    // Asks the follow-up kind of reply (the first reply of the latest answer when absent) in
    // the current round; nothing while an answer is awaited.
    void expandSuggestion(SuggestionExpansion kind, const std::optional<SuggestedReply>& reply);

    // --- the judge service (answer_assistant_judgement.cpp) --------------------------------------

    // What a judge question is asked about: the dialogue text, and a text handed to the apply
    // closure unchanged.
    struct ZorState {
        QString state;
        QString token;
    };
    // Both run on the main thread with a view model that still exists.
    using ZorStateReader = std::function<std::optional<ZorState>(TranslatorViewModel&)>;
    using ZorAnswerHandler = std::function<void(TranslatorViewModel&, const AnswerJudge::Probabilities& answers,
                                                const QString& token, double took)>;

    // Starts a job that waits `after` seconds (none at 0 or less), reads state and asks the
    // judge service questions about it with the key as it is now; the answers go to apply with
    // the seconds the request took. A failure files a warning titled unavailableTitle; a
    // cancelled job, or one whose view model is gone, leaves no trace. No part of it runs
    // inside this call.
    TaskRef askZor(std::vector<ZorQuestion> questions, double after, QString unavailableTitle, ZorStateReader state,
                   ZorAnswerHandler apply);
    // Replaces the judgement in judgeTask with one of round over these conversation lines;
    // nothing without a judge key or lines.
    void judgeWorthAnswering(int round, const QStringList& lines);
    // Acts on the judge's answers about round: withdraws it when it is not worth answering and
    // nothing of it is shown yet, marks it unclear when its question was not clear.
    void applyJudgement(const AnswerJudge::Probabilities& answers, int round, double took);
    // Files the debug entry of a judgement.
    void recordJudgement(AnswerJudge::Outcome outcome, int round, double took, const QString& reading);
    // Marks round unclear; its first mark is logged.
    void noteRoundUnclear(int round);

    // --- early drafting (answer_assistant_early.cpp) ---------------------------------------------

    // After a delta of channel whose utterance the live engine closes in boundaryDelay seconds:
    // the channel's draft timer and judge question are replaced by fresh ones that measure from
    // now, or removed when automatic answers, the session, the key or the wait rule them out.
    // A microphone that both people may share gets no timer: only the judge drafts early there.
    void scheduleSpeculativeReply(CaptureChannel channel, double boundaryDelay);
    // Asks the judge, shortly after the delta, whether the channel's open utterance is the
    // counterpart's and finished; nothing without a judge key or for a short wait.
    void scheduleTurnJudgement(CaptureChannel channel, double boundaryDelay);
    // What the judge is asked about the channel's open utterance: the recent lines and the open
    // one; the token names the utterance. Nothing when the utterance may not be drafted early.
    [[nodiscard]] std::optional<ZorState> pauseQuestionState(CaptureChannel channel) const;
    // Acts on the judge's answers about the utterance of token utterance while it is still the
    // channel's open one: drafts at once, stops the channel's timer or leaves it running.
    void applyTurnJudgement(const AnswerJudge::Probabilities& answers, CaptureChannel channel,
                            const QString& utterance, double took);
    // Starts a quick draft for the channel's open utterance before it closes, once per
    // utterance; elapsed is the judge's timing line (empty from the timer). Whether it started.
    bool speculateReply(CaptureChannel channel, bool becauseOfJudgement, const QString& elapsed);
    // Cancels and removes the channel's draft timer; whether one was pending.
    bool cancelSpeculationTimer(CaptureChannel channel);

    // --- the considered answer (answer_assistant_considered.cpp) ---------------------------------

    // Submits the considered answer on the assist lane under key; the reference goes into
    // suggestionTask (the previous job is left running).
    void submitConsideredAnswer(ConsideredInputs inputs, const QString& key);
    // Files the model's answer into the job's round: cancelled when the round has moved on.
    LaneRun::Outcome fileConsideredAnswer(const ConsideredInputs& inputs, const ParsedResponseSuggestion& answer);
    // Shows a considered answer's failure and logs it; the run's outcome.
    LaneRun::Outcome reportConsideredFailure(const QString& description);
    // Logs how long the answer took from the request to the screen, and, when measured, from
    // the end of the counterpart's speech to the request. Nothing before any request.
    void reportAssistLatency(const QString& title, bool measuresSpeechGap);

    // --- the quick draft (answer_assistant_draft.cpp) --------------------------------------------

    // Submits the draft of the current round on the draft lane under "draft-<round>"; the
    // reference goes into draftTask and the draft counts as in flight until its job ends.
    void dispatchDraftReply(DraftInputs inputs);
    // The prompt a draft sends.
    [[nodiscard]] static QString draftPrompt(const DraftInputs& inputs);
    // Files a draft as the round's quick card: cancelled when it no longer fits.
    LaneRun::Outcome fileDraftReply(const DraftInputs& inputs, const QString& draft, const CancelToken& token);
    // The dispatch of token has ended: it no longer counts as in flight unless a newer one took over.
    void draftSettled(const QUuid& token);

    // --- caption marks (answer_assistant_dispositions.cpp) ---------------------------------------

    // The mark of the last id in the selected recording; automatic when there is none. Asked
    // for every caption row painted, so it is one lookup of the entry and one of the map.
    [[nodiscard]] AssistCaptionDisposition assistDisposition(const std::vector<SentenceID>& ids) const;
    // Marks every id of an assist recording (automatic removes the marks), saved with it. A mark
    // of mine or blocked stops the answer work and the shared-microphone judgement of the ids.
    void setAssistDisposition(AssistCaptionDisposition disposition, const std::vector<SentenceID>& ids);

    // --- conversation lines (answer_assistant_lines.cpp) -----------------------------------------

    // The last 12 rows of recording up to answering (every row when nothing is answered), each
    // a line saying who spoke, oldest first; with markLine the line to answer, continue or
    // judge carries its marker. Nothing when answering is not among the rows.
    [[nodiscard]] QStringList recentConversationLines(const RecordingEntry& recording,
                                                      const std::optional<SentenceID>& answering,
                                                      bool continuingMyThought, bool judgingSharedMicrophone,
                                                      const std::optional<SentenceID>& excluding, bool markLine) const;
    // The selected recording's lines with the one to answer marked, joined by blank lines; ""
    // without a selection.
    [[nodiscard]] QString recentConversationContext() const;

    // --- readings and glosses (answer_assistant_readings.cpp) ------------------------------------

    // Asks readings for every reply of the latest answer that holds kanji.
    void annotateSuggestion();
    // Asks the readings of one reply in a detached job; its result is kept by applyFurigana.
    // The reference is only for watching the job (nothing for a blank reply).
    std::optional<TaskRef> annotate(const SuggestedReply& reply);
    // Keeps markup for reply while the latest answer still shows it with expectingText and
    // the markup only adds readings to that text; into the selected recording as well.
    void applyFurigana(const QString& markup, const SuggestedReply& reply, const QString& expectingText);
    // The stored readings markup of reply.
    [[nodiscard]] std::optional<QString> furigana(const SuggestedReply& reply) const;
    // Asks the Chinese meaning of a Japanese quick card's first reply when the captions are read
    // in Chinese; its result is kept by applyGloss. The reference of the job asked, if any, is
    // only for watching it.
    std::optional<TaskRef> glossQuickAnswer(const ResponseSuggestion& card);
    // Writes translation into the first reply of the shown card cardID while that reply still
    // reads expectingText; into the selected recording's copy of the card as well.
    void applyGloss(const QString& translation, const QUuid& cardID, const QString& expectingText);

private:
    // Assist mode, or a recording that returns to the assist scene: automatic answers apply.
    [[nodiscard]] bool answersAutomatically() const;
    // A closed line the trigger passes over as the user's own acknowledgement ("はい", "嗯"):
    // not the counterpart's and not worth answering.
    [[nodiscard]] bool isUsersBackChannel(const Sentence& sentence) const;
    // Cancels the job a task field holds and empties the field.
    static void cancelAndClear(std::optional<TaskRef>& task);

    TranslatorViewModel& vm_;
    CancelToken lifetime_;
};

} // namespace aurelin

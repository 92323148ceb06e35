#pragma once

#include "audio/files/audio_file_merger.h"
#include "base/cancel_token.h"
#include "base/date.h"
#include "clients/openai_client.h"
#include "platform/audio_player.h"
#include "records/coach_setup.h"
#include "records/recording_replay_performance.h"
#include "records/translator_settings.h"
#include "session/coach/replay_record_saver.h"
#include "transcript/glossary_term.h"
#include "transcript/sentence.h"
#include "transcript/transcript_ids.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

class TranslatorViewModel;

// Coach mode of a view model: the learner's turns, the teacher's cards and the practice
// sessions. Its state lives in the view model's fields. Main thread only.
class CoachMode {
public:
    explicit CoachMode(TranslatorViewModel& viewModel);
    CoachMode(const CoachMode&) = delete;
    CoachMode& operator=(const CoachMode&) = delete;

    // Forgets the learner's half-collected turn: the pending turn end is cancelled, the buffer
    // emptied in one change, and nothing counts as sent, asked or being closed.
    void resetCoachTurnBuffer();
    // Ends the running push-to-talk practice: the teacher silenced, the turn ready, the clock
    // stopped, the recording ready (complete once it holds a card) with the duration the clock
    // gave it, the practice filed for the next one and the index written; then the learner's
    // clips become the recording's audio (savePracticeAudio). Nothing unless a practice runs
    // with its recording active.
    void finishCoachSession();

    // The view model is in coach mode, or records a coach practice's scene.
    [[nodiscard]] bool isCoaching() const;

    // --- the automatic turn (coach_mode_turns.cpp) ---------------------------------------------
    // Takes the learner's newly closed sentences into the turn being collected and (re)arms the
    // turn end. Every sentence is looked at once; the too short and the echoes of the turn just
    // sent are dropped for good. Nothing outside an automatic, live practice with a key.
    void reviewIfISaidSomething(const std::vector<Sentence>& sentences, const QUuid& recordingID);
    // Closes the turn 2 s after the last collected sentence, later while a sentence is still
    // being spoken (up to 8 s after it), at once when the turn has grown past 599 characters.
    void scheduleCoachTurnEnd(const QUuid& recordingID);
    // A sentence of the live transcript is still open and holds text.
    [[nodiscard]] bool isMidSentence();
    // Returns once the live transcript has had no new event for three 0.2 s polls in a row, at
    // the latest after twelve polls. A cancelled token only makes the polls come at once.
    QCoro::Task<> waitForTheTranscriptToCatchUp(CancelToken token = {});
    // Every sentence not yet looked at joins the turn, whatever its length.
    void sweepUncollectedIntoTheTurn();
    // Hands the collected turn to the teacher on the coach lane and empties the buffer. A turn
    // without a key is dropped silently.
    void flushCoachUtterance(const QUuid& recordingID);
    // The send button: closes the turn once the transcript has caught up. A second press while
    // the first is closing does nothing.
    void sendCoachTurnNow();
    [[nodiscard]] bool canSendCoachTurnNow() const;
    // Computes the text of the turn being collected and stores it in coachInProgressText
    // (which notifies only on a change): the collected sentences, then whatever the transcript
    // holds that has not been looked at yet.
    void refreshCoachInProgressText();

    // --- push-to-talk turns (coach_mode_clip.cpp) ----------------------------------------------
    // The talk button, only while a push-to-talk practice runs: ready starts a clip, listening
    // ends it and has it answered, thinking (or a clip still starting) does nothing.
    void toggleCoachUtterance();
    // Stops the clip being recorded, keeps it as the practice's audio and has it transcribed and
    // answered; a clip whose practice is no longer the active one is deleted unheard. The turn
    // goes back to ready only while the practice the clip belonged to is still the active one
    // (or none was). Nothing unless the turn is listening.
    QCoro::Task<> endCoachUtterance();
    // What the learner reads when the microphone would not start, from the error's description.
    [[nodiscard]] static QString microphoneFailureText(const QString& description);
    // The clips kept so far as the running practice's audio, in the order they were spoken.
    [[nodiscard]] QStringList practiceClips(const QUuid& recordingID) const;

    // When a practice's kept clips are laid out: at its end, or by the next launch when they
    // were left behind (a quit, a crash, a layout that failed).
    enum class ClipLayout { atTheEnd, atLaunch };
    // Lays the practice's clips out on its time line, each where it was spoken and silence
    // between, at least length seconds in all, into output, and points the recording at it;
    // the clips go once the index names the file. A failure keeps them for the next launch: at
    // the end it leaves a note on the recording, at launch the recording stays as it was. At
    // launch the recording keeps a length it already has and settles its status by its cards.
    static QCoro::Task<> layOutPracticeClips(QPointer<TranslatorViewModel> viewModel,
                                             std::vector<AudioFileMerger::PlacedChunk> clips, double length,
                                             QString output, QUuid id, ClipLayout when, CancelToken token);

    // --- the teacher (coach_mode_teacher.cpp) --------------------------------------------------
    // The practice's last ten exchanges as prompt lines, oldest first; empty without cards.
    [[nodiscard]] QString coachContext() const;
    // The whole teacher prompt for one learner turn.
    [[nodiscard]] static QString teacherPrompt(const CoachSetup& setup, const QList<GlossaryTerm>& glossary,
                                               const QString& turnText, const QString& context);
    // Asks the teacher about one turn and gives the answer read from the card's JSON. Throws
    // TranslatorError::missingAPIKey before sending for a blank key, whatever the client throws,
    // apiError "陪练卡片为空。" for an empty reply, and CoachReview::parse's errors.
    [[nodiscard]] static QCoro::Task<QString> askTeacher(const OpenAIClient& client, TranslatorSettings settings,
                                                        CoachSetup setup, QString context,
                                                        QList<GlossaryTerm> glossary, QString turnText,
                                                        OpenAIClient::UsageCallback onUsage, CancelToken token);

    // --- the teacher's readings (coach_mode_readings.cpp) --------------------------------------
    // Asks for kana readings over the Japanese of a filed card when the setup wants them, the
    // card is shown, its answer quotes Japanese in 「」 and carries no readings yet.
    void annotateCoachCard(const QUuid& cardID, const QUuid& recordingID);
    // Puts the annotated answer on the shown card and on the recording's stored card.
    void applyCoachReadings(const QUuid& cardID, const QUuid& recordingID, const QString& annotated);
    // What the readings request asks the model, before the glossary and the answer.
    [[nodiscard]] static QString readingsInstruction();

    // --- the teacher's voice (coach_mode_voice.cpp) --------------------------------------------
    // Speaks a shown card's answer segment by segment, from the cache or synthesised on the
    // speech lane; a card speaking before is stopped. While captureFor (else the active
    // recording) holds the card, each clip played is copied into its replay folder and noted
    // in its replay record. Refused while the learner's own clip is being recorded.
    void speakCoachTurn(const QUuid& cardID, const std::optional<QUuid>& captureFor);
    // The teacher's voice cannot be played here at all (its player gave its clips up): the user
    // reads why, as "老师语音失败：" and the reason.
    void voiceCannotPlay(const AudioPlayer::Failure& failure);

    // --- the replay record (coach_replay_record.cpp) -------------------------------------------
    // Notes what the coach column shows of the pending turn now, when it differs from the last
    // noted state. Only for coach recordings.
    void noteCoachReplayState(const QUuid& recordingID, const std::optional<QString>& heard, bool thinking);
    // Loads (once), changes, caches and saves the recording's replay record. A failed save is
    // logged and the change kept, so the next save writes it.
    void updateReplayPerformance(const QUuid& recordingID,
                                 const std::function<void(RecordingReplayPerformance&)>& change);
    // Writes every replay record change still waiting for its coalesced write.
    void saveReplayPerformancesNow();

private:
    // Silences the teacher and starts the microphone for one clip; the turn listens once it
    // captures, for the practice that was running when it began.
    QCoro::Task<> beginCoachUtterance();
    // Transcribes the clip and files the teacher's card on the recording while it is active.
    QCoro::Task<> reviewCoachClip(QString file, QUuid recordingID);
    // Stores a finished clip beside the practice's recording in "Recordings", where a launch
    // after a crash finds it, and keeps it as part of the practice's audio; gives where it is
    // now (where the recorder left it when it could not be stored).
    QString keepPracticeClip(const QString& file, const QUuid& recordingID, double spokenAt);
    // Lays the practice's kept clips out on its time line, each where it was spoken and silence
    // between, into the recording's one audio file, the way a recording's chunks are merged:
    // once the index names the file the clips go; a failure keeps them for the next launch and
    // notes it on the recording. Nothing for a practice without clips.
    void savePracticeAudio(const QUuid& recordingID);

    // updateReplayPerformance's work; soon leaves the write to the saver's next round.
    void changeReplayPerformance(const QUuid& recordingID,
                                 const std::function<void(RecordingReplayPerformance&)>& change, bool soon);
    // Made on first use; from then on a stop or a change of recording writes what is pending.
    ReplayRecordSaver& replaySaver();

    // The closes of both channels, the sweep and the flush, with no suspension between them.
    void closeTurn(const QUuid& recordingID);
    // Moves the watermark over the leading run of looked-at sentences and gives where the
    // sentences not looked at yet may begin.
    qsizetype firstUnlookedSentence();
    void markLookedAt(const SentenceID& id);

    TranslatorViewModel& vm_;
    QObject observing_; // ends the observations of the view model's fields with this object
    // The leading run of the live transcript's sentences that are all looked at: how many, and
    // the id of the last of them (to notice when the run no longer stands where it stood).
    qsizetype lookedAtRun_ = 0;
    std::optional<SentenceID> lookedAtRunEnd_;
    std::unique_ptr<ReplayRecordSaver> replaySaver_;
    // The microphone is starting for a clip: further presses wait for it.
    bool startingClip_ = false;
    // When the microphone began to capture the clip being recorded, in seconds into the practice.
    double clipSpokenAt_ = 0;
    // A push-to-talk practice's clips, kept as its audio until the practice ends.
    struct PracticeClip {
        QString path;
        double spokenAt = 0; // seconds into the practice
    };
    std::map<QUuid, std::vector<PracticeClip>> practiceClips_;
};

} // namespace aurelin

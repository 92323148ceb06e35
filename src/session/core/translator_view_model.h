#pragma once

#include "base/cancel_token.h"
#include "clients/openai_debug_log.h"
#include "records/recording_replay_source.h"
#include "session/assist/answer_request.h"
#include "session/core/lane_runner.h"
#include "session/core/live_monitor.h"
#include "session/core/view_model_environment.h"
#include "session/core/view_model_fields.h"
#include "session/live/history_revalidation_outcome.h"
#include "session/materials/materials.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QNetworkAccessManager;

namespace aurelin {

class AnswerAssistant;
class AudioChunkRecorder;
class CalendarStore;
class CoachMode;
class CoachSpeechPlayer;
class FileWrites;
class GoogleSpeechClient;
class LiveEngine;
class LocalModelTranscriptionClient;
class MixedAudioChunkRecorder;
class OpenAIClient;
class QtQueuePlayer;
class QueuePlayer;
class RecordingsLibrary;
class ScratchSpace;
class SerialIndexWriter;
class SettingsPersistence;
class SystemAudioChunkRecorder;
class TranscriptPasses;
class VoiceCatalogue;
class ZorClient;

// The one observable object the window reads: every value a view draws, the service objects
// and the operations the views call. Main thread only.
//
// How the view model is split (keep to it when adding to it):
// - This facade holds every field (view_model_fields.h: one line per field, with its getter,
//   setter, in-place editor and Field enumerator), the service objects, the operations the
//   views call (one-line forwarders where the work lives in a concern) and the concerns.
// - Behaviour lives in concern classes. Each holds a TranslatorViewModel&, reaches fields
//   through the accessors below and other concerns through the facade's accessors:
//   live() LiveEngine (session/live/: start, intake, streams, pause and stop), passes()
//   TranscriptPasses (session/passes/), assist() AnswerAssistant (session/assist/), coach()
//   CoachMode (session/coach/), materials() Materials (session/materials/) and
//   recordingsLibrary() RecordingsLibrary (session/library/; not library(), which is the
//   reference-material field). A concern is created by the work that brings its first operation.
// - session/core/ holds the facade, the field table, the environment and the debug log (on the
//   facade, translator_view_model_debug_log.cpp), and later the key store and settings
//   persistence, the lanes, the shared helpers, copied-neighbour removal, the session quality
//   measure, the live monitor, the voice catalogue and calendar naming.
// - A large concern is one class whose member functions are defined in one .cpp per group of
//   operations (live_engine_intake.cpp, live_engine_stop.cpp, ...), no file above ~1,500 lines.
// - An operation keeps its name on the class that holds it; helpers other concerns call are
//   public members of their concern.
class TranslatorViewModel : public QObject {
    Q_OBJECT

public:
    using MaterialsImportedFiles = Materials::ImportedFiles;
    using PendingQuestion = aurelin::PendingQuestion;
    enum class Observation { value, identity, always, plain };

#ifndef Q_MOC_RUN
#define AURELIN_FIELD_ENUMERATOR(Type, name, Name, observation, ...) name,
    // One enumerator per field, named like the field.
    enum class Field { AURELIN_VIEW_MODEL_FIELDS(AURELIN_FIELD_ENUMERATOR) };
#undef AURELIN_FIELD_ENUMERATOR
#endif

    // supportDirectory: the folder of every per-user file; the environment's default support
    // folder when absent (not created here). isolatedSettings makes a revalidation worker: it
    // takes those settings (in interpret mode) and reads, loads and registers nothing.
    explicit TranslatorViewModel(ViewModelEnvironment environment, std::optional<QString> supportDirectory = {},
                                 std::optional<TranslatorSettings> isolatedSettings = {}, QObject* parent = nullptr);
    ~TranslatorViewModel() override;
    TranslatorViewModel(const TranslatorViewModel&) = delete;
    TranslatorViewModel& operator=(const TranslatorViewModel&) = delete;

    // --- fields ----------------------------------------------------------------------------------
    // name() reads; setName(v) assigns under the field's observation class; editName(fn) calls
    // fn(field&) and announces afterwards whatever fn did (fn's result is passed on).
#ifndef Q_MOC_RUN
#define AURELIN_FIELD_ACCESSORS(Type, name, Name, observation, ...)                                                     \
    [[nodiscard]] const Type& name() const { return name##_; }                                                        \
    template <class V = Type>                                                                                          \
    void set##Name(V&& next)                                                                                           \
    {                                                                                                                  \
        assign<Observation::observation>(Field::name, name##_, std::forward<V>(next));                                 \
    }                                                                                                                  \
    template <class Fn>                                                                                                \
    decltype(auto) edit##Name(Fn&& fn)                                                                                 \
    {                                                                                                                  \
        return edit<Observation::observation>(Field::name, name##_, std::forward<Fn>(fn));                             \
    }
    AURELIN_VIEW_MODEL_FIELDS(AURELIN_FIELD_ACCESSORS)
#undef AURELIN_FIELD_ACCESSORS
#endif

    // Calls receiver whenever `field` is announced, for as long as context lives.
    QMetaObject::Connection observe(Field field, const QObject* context, std::function<void()> receiver);

    // --- derived values --------------------------------------------------------------------------
    // A live interpretation, a manual recording or a coach session runs.
    [[nodiscard]] bool isSessionActive() const;
    // The first entry of recordings whose id is selectedRecordingID; valid until recordings changes.
    [[nodiscard]] const RecordingEntry* selectedRecording() const;
    // RecordingsLibrary::displayDuration.
    [[nodiscard]] double displayDuration(const RecordingEntry& entry) const;

    // --- session state for the views (translator_view_model_session.cpp) ----------------------
    // The capture switches: reading true unless the capture mode leaves that input out; writing
    // goes through LiveEngine::setCaptureSources with the other switch as it stands.
    [[nodiscard]] bool capturesSystemAudio() const;
    void setCapturesSystemAudio(bool on);
    [[nodiscard]] bool capturesMicrophone() const;
    void setCapturesMicrophone(bool on);
    // Live, or starting outside record mode.
    [[nodiscard]] bool isLiveSessionOnAir() const;
    // The recording is the active one of a session on air.
    [[nodiscard]] bool isLiveOnAir(const QUuid& recordingID) const;
    // Nothing is starting, saving, transcribing or finishing, and record mode or a key. A
    // running session does not count: the same button stops it.
    [[nodiscard]] bool canStartSessionIgnoringMaterial() const;
    // Assist mode with a blank reference background.
    [[nodiscard]] bool assistBlockedForMissingMaterial() const;
    // The selected recording's label while no session runs or starts, else the mode's.
    [[nodiscard]] SessionLabel viewingMode() const;
    // "实时" or "切片" while live; nothing otherwise.
    [[nodiscard]] std::optional<QString> activeEngineBadge() const;

    // --- answer assistance (AnswerAssistant; translator_view_model_assist.cpp) -----------------
    // The two computed values have no signal of their own: views recompute them when
    // awaitingRound, suggestionRound, newestFiledRound, isSuggesting, draftingRound or
    // latestSuggestionQuestion is announced.
    [[nodiscard]] bool awaitsAnswer() const;
    [[nodiscard]] std::optional<PendingQuestion> pendingQuestion() const;
    // Reads suggestionFurigana: recompute on its announcement.
    [[nodiscard]] std::optional<QString> furigana(const SuggestedReply& reply) const;
    // Reads the selected recording: recompute on an announcement of recordings or the selection.
    [[nodiscard]] AssistCaptionDisposition assistDisposition(const std::vector<SentenceID>& ids) const;
    void setAssistDisposition(AssistCaptionDisposition disposition, const std::vector<SentenceID>& ids);
    // Asks an answer the user can say: AnswerAssistant::suggestResponse.
    void suggestResponse(const AnswerRequest& request);
    // A caption's answer and continue buttons, the reply language switch and the follow-up row:
    // AnswerAssistant's operations of the same names. suggestionExpansions reads the history,
    // the latest answer, the settings and the selection: recompute on their announcements.
    void assistFromCaption(const SentenceID& id, bool continuingMyThought);
    void setReplyLanguage(ReplyLanguage language);
    [[nodiscard]] std::vector<SuggestionExpansion> suggestionExpansions() const;
    void expandSuggestion(SuggestionExpansion kind, const std::optional<SuggestedReply>& reply = std::nullopt);

    // --- the session button, manual recording and the input check (LiveEngine) ------------------
    void toggleSession();
    // The pause and resume buttons, and the stop of a live session (paused or not).
    void pauseLiveInterpretation();
    void resumeLiveInterpretation();
    void stopLiveInterpretation();
    void startManualRecording();
    void stopManualRecording(bool processAfterSaving);
    void runInputDiagnostics();
    // Returns at once; the sound settings open once the sound server has answered.
    void openInputPrivacySettings();

    // --- a revalidation worker's session (LiveEngine; translator_view_model_revalidation.cpp) -----
    // Only on a view model made with isolated settings: LiveEngine's operations of the same names.
    QCoro::Task<Date> beginHistoryRevalidation(QUuid id, double duration, CancelToken token);
    void alignHistoryRevalidationOrigin(Date date);
    QCoro::Task<HistoryRevalidationOutcome> finishHistoryRevalidation(bool cancelled, CancelToken token);
    // One chunk of 24 kHz mono PCM16 for the channel's realtime intake (LiveEngine); a worker's
    // feeder awaits each before the next.
    QCoro::Task<> consumeRealtimePCM(QByteArray pcm, CaptureChannel channel);
    // The recording's event log in memory, the live session's while it is live
    // (RecordingsLibrary::inMemoryEventLog); null for none, valid until the next write.
    [[nodiscard]] const TranscriptEventLog* inMemoryEventLog(const RecordingEntry& entry) const;

    // --- the coach practice (CoachMode) ------------------------------------------------------
    // The talk button of a push-to-talk practice.
    void toggleCoachUtterance();
    // The pending turn's send button.
    void sendCoachTurnNow();
    [[nodiscard]] bool canSendCoachTurnNow() const;
    // A card's replay button: speaks the card again (CoachMode::speakCoachTurn, no recording given).
    void speakCoachTurn(const QUuid& cardID, const std::optional<QUuid>& captureFor = std::nullopt);

    // --- environment and service objects -----------------------------------------------------
    [[nodiscard]] const ViewModelEnvironment& environment() const { return environment_; }
    [[nodiscard]] Clock& clock() const { return environment_.clock; }
    [[nodiscard]] UserDefaults& defaults() const { return environment_.defaults; }
    [[nodiscard]] const QString& defaultSupportDirectory() const { return environment_.defaultSupportFolder; }

    [[nodiscard]] OpenAIClient& client() const { return *client_; }
    [[nodiscard]] LocalModelTranscriptionClient& localTranscriber() const { return *localTranscriber_; }
    [[nodiscard]] GeminiTranscriptionClient& geminiTranscriber() const { return *geminiTranscriber_; }
    // The network access every client shares; the live source streams build their clients on it.
    [[nodiscard]] QNetworkAccessManager& network() const { return *network_; }
    [[nodiscard]] ZorClient& zor() const { return *zor_; }
    [[nodiscard]] GoogleSpeechClient& googleSpeech() const { return *googleSpeech_; }
    [[nodiscard]] AudioChunkRecorder& microphoneRecorder() const { return *microphoneRecorder_; }
    [[nodiscard]] SystemAudioChunkRecorder& systemAudioRecorder() const { return *systemAudioRecorder_; }
    [[nodiscard]] MixedAudioChunkRecorder& mixedRecorder() const { return *mixedRecorder_; }
    // The folder on disk, in the support folder, for chunks being recorded and other large
    // temporary files of this view model.
    [[nodiscard]] ScratchSpace& scratch() const { return *scratch_; }
    [[nodiscard]] CoachSpeechPlayer& coachSpeechPlayer() const { return *coachSpeechPlayer_; }
    // Plays the teacher's voice for coachSpeechPlayer().
    [[nodiscard]] QueuePlayer& coachSpeechQueue() const { return *coachSpeechQueue_; }
    // Plays voice previews, apart from the coach's teacher voice.
    [[nodiscard]] QueuePlayer& voicePreviewQueue() const { return *voicePreviewQueue_; }
    // The user's calendars; null when the environment gave none.
    [[nodiscard]] CalendarStore* calendarStore() const { return environment_.calendarStore.get(); }
    // Shared with the deferred index write, which holds the writer, not the view model.
    [[nodiscard]] const std::shared_ptr<SerialIndexWriter>& indexWriter() const { return indexWriter_; }
    // Writes the view model's own small files off the main thread; the quit waits for them.
    [[nodiscard]] FileWrites& fileWrites() const { return *fileWrites_; }
    // The lanes of background model work; not observed (the lane cards read it when redrawn).
    [[nodiscard]] LaneRunner& lanes() const { return *lanes_; }
    // The lane runs filed under key (a sentence's id as text), for the lane cards.
    [[nodiscard]] LaneRunner::RunsByLane runs(const QString& forKey) const { return lanes_->runs(forKey); }

    // Waits seconds on the view model's clock (a negative wait counts as 0): true when the time
    // passed, false when token was cancelled first or by then. Every timer goes on only on true.
    // Await it into a local, never inside a condition.
    [[nodiscard]] QCoro::Task<bool> delay(double seconds, CancelToken token) const
    {
        return clock().sleep(seconds, std::move(token));
    }

    // --- concerns ------------------------------------------------------------------------------
    [[nodiscard]] RecordingsLibrary& recordingsLibrary() const { return *recordingsLibrary_; }
    [[nodiscard]] TranscriptPasses& passes() const { return *passes_; }
    [[nodiscard]] AnswerAssistant& assist() const { return *assist_; }
    [[nodiscard]] LiveEngine& live() const { return *live_; }
    [[nodiscard]] VoiceCatalogue& voiceCatalogue() const { return *voiceCatalogue_; }
    [[nodiscard]] CoachMode& coach() const { return *coach_; }
    [[nodiscard]] Materials& materials() const { return *materials_; }

    // --- voices (VoiceCatalogue) ------------------------------------------------------------------
    void loadGoogleVoices(bool force);
    void previewVoice(const QString& name, SpeechVendor vendor, SpeechSegment::Language language);
    void clearVoiceSamples();

    // --- support folder ----------------------------------------------------------------------
    // Creates supportDirectory owner-only (0700) when it is missing; whether it exists afterwards.
    // Whatever may be the first to write into the support folder calls this first.
    bool ensureSupportDirectory();

    // --- settings and API keys (translator_view_model_settings.cpp, SettingsPersistence) ------
    [[nodiscard]] SettingsPersistence& settingsPersistence() const { return *settingsPersistence_; }
    // Writes every setting back to the user defaults and the key store. Everything that changes
    // a setting calls it afterwards.
    void saveSettings();
    // The stored API keys, read off the main thread, replace the environment's and the empty
    // ones; the window's start-up awaits it once after construction.
    QCoro::Task<> loadStoredKey();
    // settings.recognitionLanguage and settings.perspective; setting them saves on change.
    [[nodiscard]] RecognitionLanguage counterpartLanguage() const { return settings().recognitionLanguage; }
    void setCounterpartLanguage(RecognitionLanguage language);
    [[nodiscard]] Perspective perspective() const { return settings().perspective; }
    void setPerspective(Perspective perspective);
    // settings.coach.mode, saved on change; unchanged while a session runs or starts.
    void setCoachPracticeMode(CoachSetup::Mode mode);
    // One caption size up (+1) or down (−1), saved; nothing at either end.
    void adjustCaptionTextSize(int step);
    // The coach setup's topic and material into the practice history, saved.
    void rememberCoachPractice();
    // Whether a key is given (not blank).
    [[nodiscard]] bool hasGoogleKey() const;
    [[nodiscard]] bool hasGeminiKey() const;
    [[nodiscard]] bool hasZorKey() const;
    // Whether this conversation's language needs translating into the target.
    [[nodiscard]] bool translatesThisConversation() const;

    // --- the recordings list's actions (RecordingsLibrary; translator_view_model_library.cpp) -----
    void selectRecording(const RecordingEntry& entry);
    void deselectRecording();
    [[nodiscard]] bool canOpenRecordingReplay() const;
    void renameRecording(const RecordingEntry& entry, const QString& title);
    void deleteRecording(const RecordingEntry& entry);
    int deleteRecordings(const QSet<QUuid>& ids);
    // RecordingsLibrary::replaySource.
    [[nodiscard]] std::optional<RecordingReplaySource> replaySource(const QUuid& recordingID);
    // The recording as plain Markdown text (ViewModelHelpers::transcriptText).
    [[nodiscard]] QString transcriptText(const RecordingEntry& entry) const;
    // The window asks where; this writes there, off the main thread.
    void exportTranscript(const RecordingEntry& entry, const QString& path);
    // RecordingsLibrary::exportCaptionFixture.
    QCoro::Task<std::optional<QString>> exportCaptionFixture(QString name);
    // Playback of the selected recording and its quality measure (RecordingsLibrary).
    void startOrResumePlayback();
    void pausePlayback();
    void seekPlayback(double fraction);
    [[nodiscard]] double playbackFraction() const;
    void measureSelectedQuality();

    // --- reference materials (Materials; translator_view_model_materials.cpp) ---------------------
    [[nodiscard]] const MaterialImport& materialImport() const;
    // Files are read on worker threads; the notes are added here, in the order of the paths.
    [[nodiscard]] QCoro::Task<MaterialsImportedFiles> importMaterialFiles(QStringList paths);
    // The text of a material file, read on a worker thread; throws MaterialImport::Failure.
    [[nodiscard]] QCoro::Task<QString> readMaterialFile(QString path) const;
    MaterialNote addNote(const QString& title, const QString& text, const MaterialSource& source);
    // Await it in a task of its own.
    QCoro::Task<> refreshNote(QUuid id);
    void deleteNote(const QUuid& id);
    void setNote(const QUuid& id, bool used);

    // --- the application's end (translator_view_model_quit.cpp) --------------------------------
    // Ends this run's work within quitLimitSeconds of the request, on the clock's monotonicNow()
    // (requestedAt, the moment the quit was asked for; the first call's own moment without it):
    // what runs is finished (LiveEngine::finishBeforeQuit, at most quitWaitLimitSeconds), then the
    // index, the coach practice and the coach setup are saved and the index and the settings
    // writes are waited for, the event loop turning all the while. The settings' write taken then
    // is their last: a change after it holds in memory only (UserDefaults::endWrites). True once
    // the writes have run (a failure reported); false when the limit came first, with a debug
    // entry: the files then still hold the previous index and settings, whole, and the process
    // must end without waiting for the writes. A later call waits with the first.
    [[nodiscard]] QCoro::Task<bool> finishAndSaveBeforeQuit(std::optional<double> requestedAt = std::nullopt);
    // Whether the application's end has begun here.
    [[nodiscard]] bool hasBegunQuitting() const { return quitOutcome_ != nullptr; }

    // --- debug log (translator_view_model_debug_log.cpp) ----------------------------------------
    // Files one entry: its line goes to the day's session log, the entry to the front of
    // debugEvents (newest 250 kept).
    void addDebug(DebugEvent::Level level, DebugEvent::Category category, const QString& title,
                  const QString& details = {}, const std::optional<QString>& code = std::nullopt);
    // The callback every client call gets: records reach addDebug on the main thread, once the
    // event loop runs, and only while this view model exists.
    [[nodiscard]] DebugCallback debugForwarder();
    // Appends line and a line break to "logs/session-<date>.log" in the support folder, through a
    // file kept open from the first line on; nothing in the demo mode. Every failure is silent.
    void appendToSessionLog(const QString& line);
    // Empties debugEvents and files "调试日志已清空".
    void clearDebugEvents();
    // Every entry's copyText, oldest first, separated by "\n\n---\n\n".
    [[nodiscard]] QString debugLogText() const;
    // The "logs" folder of the support folder, created when missing (a failure is ignored).
    [[nodiscard]] QString logDirectoryPath();

    // --- live monitor (translator_view_model_live_monitor.cpp) ----------------------------------
    // A fresh snapshot of the running session's inputs and model streams, every age measured from
    // one reading of the clock; empty when no session runs.
    [[nodiscard]] LiveMonitor liveMonitor() const;

signals:
    // A field was assigned or edited under its observation class.
    void changed(aurelin::TranslatorViewModel::Field field);

private:
    // The one assignment rule. A field whose assignment runs further steps (the mode change)
    // gets them here, after the store of a different value and before the announcement.
    template <Observation kind, class T, class V>
    void assign(Field field, T& storage, V&& next)
    {
        if constexpr (kind == Observation::plain) {
            storage = std::forward<V>(next);
        } else if constexpr (kind == Observation::always) {
            storage = std::forward<V>(next);
            emit changed(field);
        } else {
            T value(std::forward<V>(next));
            const bool differs = !(storage == value);
            if constexpr (std::is_same_v<T, std::optional<QUuid>>) {
                if (differs && field == Field::activeRecordingID) {
                    activeRecordingLeaving();
                }
            }
            if constexpr (std::is_same_v<T, AppMode>) {
                const AppMode previous = storage;
                storage = value;
                if (differs && field == Field::mode) {
                    modeChanged(previous);
                }
            } else {
                storage = std::move(value);
            }
            if (differs) {
                emit changed(field);
            }
        }
    }

    // The steps of the mode setter between storing a new mode and announcing it: the scene to
    // return to (stored at once), settings.activeMode, a selection of another mode let go, and
    // the answer state cleared between two conversation scenes. A revalidation worker only
    // keeps settings.activeMode in step.
    void modeChanged(AppMode previous);
    // The construction steps of the main instance: stored settings and scene, the recordings
    // index, the material library, the voice cache, the quit observers and the launch entry.
    void loadStoredState();
    // Saves what must survive the application's end, for as long as the view model exists.
    void observeLifecycle();
    // The last save's steps, each only while the view model exists: the index write handed to
    // its worker, the coach practice, the coach setup.
    void saveBeforeQuitting();

    // The step of the activeRecordingID setter before the id moves: the recording the live
    // session wrote into receives the session's log, so that it reads as stored from then on.
    void activeRecordingLeaving();

    template <Observation kind, class T, class Fn>
    decltype(auto) edit(Field field, T& storage, Fn&& fn)
    {
        using Result = std::invoke_result_t<Fn, T&>;
        if constexpr (std::is_void_v<Result>) {
            std::forward<Fn>(fn)(storage);
            announceEdit<kind>(field);
        } else {
            Result result = std::forward<Fn>(fn)(storage);
            announceEdit<kind>(field);
            return result;
        }
    }

    template <Observation kind>
    void announceEdit(Field field)
    {
        if constexpr (kind != Observation::plain) {
            emit changed(field);
        }
    }

    ViewModelEnvironment environment_;

    // Service objects, kept for the view model's life. Declared before the fields so that jobs
    // held in the fields' task handles end while the services they use still exist.
    std::unique_ptr<QNetworkAccessManager> network_;    // shared by every client but the judge's
    std::unique_ptr<QNetworkAccessManager> zorNetwork_; // the judge's own, with its short limit
    std::unique_ptr<OpenAIClient> client_;
    std::unique_ptr<LocalModelTranscriptionClient> localTranscriber_;
    std::unique_ptr<GeminiTranscriptionClient> geminiTranscriber_;
    std::unique_ptr<ZorClient> zor_;
    std::unique_ptr<GoogleSpeechClient> googleSpeech_;
    std::unique_ptr<ScratchSpace> scratch_; // outlives the recorders, which write into it
    std::unique_ptr<AudioChunkRecorder> microphoneRecorder_;
    std::unique_ptr<SystemAudioChunkRecorder> systemAudioRecorder_;
    std::unique_ptr<MixedAudioChunkRecorder> mixedRecorder_;
    std::shared_ptr<QueuePlayer> coachSpeechQueue_;
    std::unique_ptr<CoachSpeechPlayer> coachSpeechPlayer_;
    std::shared_ptr<QueuePlayer> voicePreviewQueue_;
    std::shared_ptr<SerialIndexWriter> indexWriter_;
    // Before the concerns, which hand their last writes to it as they go.
    std::unique_ptr<FileWrites> fileWrites_;
    std::unique_ptr<SettingsPersistence> settingsPersistence_;
    std::shared_ptr<LaneRunner> lanes_; // shared: a job that outlives it finds out through a weak one

#ifndef Q_MOC_RUN
#define AURELIN_FIELD_STORAGE(Type, name, Name, observation, ...) Type name##_{__VA_ARGS__};
    AURELIN_VIEW_MODEL_FIELDS(AURELIN_FIELD_STORAGE)
#undef AURELIN_FIELD_STORAGE
#endif

    // Concerns, after the fields: they go first and may use the fields until then.
    std::unique_ptr<RecordingsLibrary> recordingsLibrary_;
    std::unique_ptr<TranscriptPasses> passes_;
    std::unique_ptr<AnswerAssistant> assist_;
    std::unique_ptr<LiveEngine> live_;
    std::unique_ptr<VoiceCatalogue> voiceCatalogue_;
    std::unique_ptr<CoachMode> coach_;
    std::unique_ptr<Materials> materials_;

    // The application's end: settled once with whether the last index write landed in time.
    struct QuitOutcome;
    std::shared_ptr<QuitOutcome> quitOutcome_;
    // The end begun by the update's announcement, which nobody else awaits.
    TaskHandle announcedQuit_;
};

} // namespace aurelin

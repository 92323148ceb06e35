#pragma once

#include "audio/capture/chunk_recorder.h"
#include "audio/capture/readiness.h"
#include "base/cancel_token.h"
#include "base/completion.h"
#include "base/date.h"
#include "base/enum_raw.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "platform/main_thread_callback.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "session/live/history_revalidation_outcome.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_segmenter.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace aurelin {

class OpenAIRealtimeTranslationClient;
class RealtimeTranslationEvent;
class TranslatorViewModel;

// The live interpretation engine of a view model: new recordings and the session clock, the
// capture switches, the recorder seam, the audio intake, the realtime connections and their
// reset, and the failed session. Its state lives in the view model's fields.
//
// Main thread only. Members are defined by group: live_engine_control.cpp (new recordings,
// the session clock, the capture switches), _recorder.cpp (capture mode, capture failures,
// the failed session), _intake.cpp (the level meter), _startup.cpp (the realtime reset),
// _stop.cpp (taking and closing connections, the session's summary entries),
// _recorder_seam.cpp (starting and stopping the recorder, its level callback, the mixed start
// report), _routing.cpp (each channel's audio on its way to the connections), _chunked.cpp
// (the chunk files of both engines), _start.cpp and _connect.cpp (starting a live session),
// _manual.cpp (the session button and record mode's plain
// recording), _diagnostics.cpp (the input check), _finalisation.cpp (closing an utterance, the
// session-end flush), _finishing.cpp (completing a stopped recording), _events.cpp (the
// translation connections' events and the one door of every text delta), _health.cpp (the
// watchdog of each channel's source stream), _sources.cpp (the independent source-transcription
// streams), _coach.cpp (starting and stopping a coach practice), _reconnect.cpp (reopening a
// channel's translation connection), _liveness.cpp (the recognition watchdog and the stop of a
// session into which no audio arrives), _revalidation.cpp (a revalidation worker's session),
// _quit.cpp (what a quit finishes first).
class LiveEngine {
public:
    using TranslationClients = std::vector<std::shared_ptr<OpenAIRealtimeTranslationClient>>;

    // How one channel's input fares, for the status panel.
    enum class SourceHealth {
        notCaptured, // the effective capture mode does not include the channel
        waiting,     // nothing heard yet
        heard,       // the channel has carried speech
        silent,      // nothing heard and the session is older than 25 s
    };

    explicit LiveEngine(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    // --- new recordings, the session clock, the capture switches ---------------------------

    // A new entry, not stored: one reading of the clock for its times and title, the session
    // label of the current mode (a manual recording is always record), the capture mode the
    // recorder will take and the recognition language.
    [[nodiscard]] RecordingEntry makeRecording(RecordingKind kind, RecordingStatus status) const;
    // Puts a new entry first in the list, selected and active, its start time now.
    void openActiveRecording(const RecordingEntry& entry);
    // Seconds since the active recording was opened, on the clock's steady time (a change of
    // the wall clock does not move it); nothing without an active recording.
    [[nodiscard]] std::optional<double> secondsIntoActiveRecording() const;
    // Shows, stores and starts timing the active recording just opened.
    void announceActiveRecording(const QUuid& recordingID);
    // (Re)starts the half-second session clock for the recording, counting from
    // activeRecordingStartedAt (now when absent); cancels a clock already running.
    void startDurationTimer(const QUuid& recordingID);
    // Stops the session clock; the active recording receives its duration and level
    // statistics (saved later).
    void stopDurationTimer();
    // The level meter and its statistics back to 0.
    void resetLevelStats();
    // The capture mode from the two switches; both off is ignored. A change resets the input
    // check and saves the settings.
    void setCaptureSources(bool system, bool microphone);

    // --- recorder seam ----------------------------------------------------------------------

    // The microphone in coach mode and in record mode returning to the coach scene, otherwise
    // the capture setting.
    [[nodiscard]] AudioCaptureMode effectiveCaptureMode() const;
    // The error's text for the user (userText), or the permission sentence of the effective
    // input when the error, system's words included, reads as a refused permission; a file's
    // failure never does.
    [[nodiscard]] QString explainCaptureFailure(const std::exception& error) const;
    // Ends a session that cannot go on: flags cleared, the clock stopped, the recording failed
    // with message, the realtime state reset and its connections dropped; lastError and the
    // status tell the user. The recorder is left to the caller.
    void finishActiveRecordingAsFailed(const QString& message);
    // Drops each connection in order with close code 1001 and no "session.close", in one
    // queued call on the main thread that holds them until then.
    static void closeWithoutGoodbye(TranslationClients clients);
    // Closes each connection in order, each with its "session.close" (a connection that does not
    // answer is cancelled with 1001); a detached task holds each until its close has returned.
    static void closeWithGoodbye(TranslationClients clients);
    // The same, awaited: ends once every connection has ended, so that what the service still
    // sends after "session.close" has been handed over. Each connection is held until then;
    // cancelling quitting drops them all with 1001.
    static QCoro::Task<> closeHearingTheRest(TranslationClients clients, CancelToken quitting);

    // Starts the recorder of the effective capture mode (read once) with the level callback and
    // chunk files; in mixed mode its start report is logged before this returns. Throws the
    // recorder's error, and then remembers nothing. While the recorder it remembers runs, the
    // request goes to that one, whose start changes nothing.
    QCoro::Task<> startRecorder(double chunkSeconds, qint64 emitMinimumBytes, ChunkRecorder::ChunkHandler onChunk,
                                ChunkRecorder::PCMHandler onRealtimePCM);
    // Stops the recorder the last start started, whatever the mode or the capture setting say
    // now, forgets it and gives its last chunk; nothing when none is remembered.
    QCoro::Task<std::optional<QString>> stopActiveRecorder(bool emitFinalChunk);
    // The chunk length the running (or last) recorder was started with, kept after its stop
    // until the next start; a start that a running recorder takes changes nothing. Nothing
    // before the first start.
    [[nodiscard]] std::optional<double> recorderChunkSeconds() const { return recorderChunkSeconds_; }
    // Every recorder's level handler: each level reaches updateInputLevel with its statistics,
    // while the view model exists.
    [[nodiscard]] ChunkRecorder::LevelHandler levelCallback() const;
    // Logs which sides of a mixed capture run; with one side only, marks the capture degraded
    // and clears the per-channel tracking.
    void logMixedStartReport(const ChunkRecorder::StartReport& report);
    // The per-channel live tracking back to empty: gates, source streams, witnesses, peaks,
    // meters, event times and counts. Part of resetRealtimeState as well.
    void clearChannelTracking();

    // --- chunked engine (live_engine_chunked.cpp) --------------------------------------------

    // The realtime engine's chunk: kept in "Recordings" and listed for the final merge (listed
    // where it lies when it cannot be stored). Deleted when no recording is active.
    void storeLiveAudioChunk(const QString& file);
    // The chunked engine's chunk: numbered in arrival order, stored and listed, given a pending
    // row dated one chunk length (of the recorder that cut it) before now, then transcribed and
    // translated in a tracked task of its own. Deleted when no recording is active.
    void processLiveChunk(const QString& file);

    // --- audio intake -----------------------------------------------------------------------

    // The level meter (clamped to 0...1; moves on steps above 0.015 and on silence), the last
    // audible time of a realtime session, and with trackStats the statistics of a running
    // recording.
    void updateInputLevel(double level, bool trackStats);

    // The handler a recorder calls, on any thread, with each PCM buffer of channel: it only posts
    // the bytes to the main thread, in capture order, where each starts consumeRealtimePCM.
    // Nothing arrives once the engine is gone.
    [[nodiscard]] ChunkRecorder::PCMHandler channelPCMHandler(CaptureChannel channel);
    // One buffer of a channel: raw-input archive, review copy, meters, wake-up gate, then held
    // until the channel's connections are up, or billed, sent and fed to its source stream.
    // Dropped whole (not archived either) while the coach speaks. No review copy when no review
    // can run; after a fall back to the chunked engine neither a review copy nor any holding.
    QCoro::Task<> consumeRealtimePCM(QByteArray pcm, CaptureChannel channel);
    // Adds to the channel's handshake buffer, which keeps its newest 288000 bytes.
    void holdUntilConnected(const QByteArray& pcm, CaptureChannel channel);
    // Sends the channel's handshake buffer as one block and empties it; without a translation
    // client the audio is discarded.
    QCoro::Task<> flushPendingPCM(CaptureChannel channel);
    // Feeds the channel's source streams: OpenAI at 24 kHz (held while it reconnects), Gemini
    // at 16 kHz.
    QCoro::Task<> fanOutToGeminiSource(QByteArray pcm, CaptureChannel channel);
    void noteChannelWoken(CaptureChannel channel);
    // The channel's gate opened, or it has a sentence with text.
    [[nodiscard]] bool hasHeard(CaptureChannel channel) const;
    [[nodiscard]] SourceHealth health(CaptureChannel channel) const;
    // Three lines: the spans from anchor to the channel's wake and to its connection, and the channel.
    [[nodiscard]] QString firstResultBreakdown(CaptureChannel channel, Date anchor) const;

    // --- pause, resume and stop (live_engine_stop.cpp) ------------------------------------------

    // Each returns at once and does nothing outside its state (pause: live and not paused; resume:
    // paused; stop: live or paused; none while a start or resume is being built). The pause and the
    // stop close the session's input in a tail of their own; a resume reconnects through the start-up.
    void pauseLiveInterpretation();
    void resumeLiveInterpretation();
    void stopLiveInterpretation();

    // --- realtime state ---------------------------------------------------------------------

    // Drops every piece of a realtime session's state: the raw-input archive closed, tasks
    // cancelled, the session log filed, the live transcript reset, connections let go (not
    // closed), source streams closed. The held handshake audio, the usage and the unbilled
    // seconds stay.
    void resetRealtimeState();
    // Removes every translation connection from the view model and gives them, each once.
    [[nodiscard]] TranslationClients takeRealtimeClients();
    // Forgets every source stream (and the reconnecting channels and their held audio) at once,
    // then closes them in queued calls: OpenAI transcription with 1000, Gemini with 1001.
    void closeGeminiSources();
    // The debug entry on source text dropped for lack of speech, and the longest accepted gap;
    // nothing when neither happened. Resets nothing.
    void reportUnheardDeltas();

    // --- starting a live session (live_engine_start.cpp, live_engine_connect.cpp) -------------

    // Starts a live session: refused silently while anything else is busy, with the missing-key
    // text without a key; otherwise every trace of the last session reset, a new live recording
    // created, selected, stored and timed, and the start-up begun in a task of its own.
    void startLiveInterpretation();
    // Turns the new (or paused) session into a running one: the realtime session prepared, the
    // recorder started, the connections and source streams opened, the session on air. A failed
    // fresh start falls back to the chunked engine (or fails the recording); a failed resume
    // returns to the pause. Never throws; isStartingSession ends false on every way out.
    QCoro::Task<> runLiveStartup(QUuid recordingID, bool resuming);
    // The channels of the capture setting, the live transcript, the crash journal, the routing,
    // the reconnect state and the wake-up gates of a realtime session.
    void prepareRealtimeSession(const QUuid& recordingID, bool resuming);
    // One translation connection per channel, opened side by side, then each channel's source
    // stream and the audio held meanwhile. Throws the first failure: of the connections, after
    // every one that came up was dropped and none registered; of the source streams, once each
    // has ended, with the connections registered.
    QCoro::Task<> startRealtimeTranslationClient(QUuid recordingID);
    // A failed resume: connections and source streams closed, the recorder stopped (its last
    // chunk kept), the session paused again and the failure shown.
    QCoro::Task<> returnToPause(std::exception_ptr error);
    // A failed fresh start: with the chunked engine the recording fails; with the realtime engine
    // the connections and source streams are closed and the session goes on in chunks.
    QCoro::Task<> handleLiveStartFailure(std::exception_ptr error);

    // --- the raw-input archive (live_engine_archive.cpp) ---------------------------------------

    // A fresh realtime session's archive in "revalidations/<UUID>" of the support folder, timed
    // from the recording's creation (now when it is not listed), with the current settings. A
    // failure is logged and the session goes on without one. Never on a revalidation worker.
    void createRevalidationInputArchive(const QUuid& recordingID);
    // A resumed session keeps its archive only when the capture mode and the channel separation
    // are those it was created with; otherwise the archive is closed with the reason and dropped.
    void keepRevalidationInputArchiveOnResume();
    // The fallback to the chunked engine: the archive closed with the reason and dropped, the
    // source-review audio emptied.
    void giveUpRevalidationInputArchiveForFallback();

    // --- the session button and manual recording (live_engine_manual.cpp) ----------------------

    // The session button: nothing while a session starts; a running session is stopped, else
    // one of the mode's kind is started.
    void toggleSession();
    // Starts recording the capture source into a new manual entry, created, selected and stored
    // at once; the recorder starts in a task. Refused silently while anything else is busy, and
    // with "请先停止同声传译。" while a live session runs. No API key is needed.
    void startManualRecording();
    // Stops a running manual recording; its file is saved in a task. The wish to process it
    // afterwards is kept for the save. Nothing unless a manual recording runs.
    void stopManualRecording(bool processAfterSaving);
    // Saves the recorder's finished file into the active recording: stored in "Recordings", with
    // its size, playing time and the level statistics, status ready. The chunks the recorder
    // rotated out before it are joined with it into one M4A file first. A file that arrives with
    // no active recording is reported and left where it is.
    QCoro::Task<> saveFinishedManualRecording(QString file);
    // A chunk the recorder rotated out while recording recordingID: stored in "Recordings" as a
    // chunk of it and listed for the save, or reported and left where it is when that recording
    // no longer records.
    void manualChunkArrived(const QString& file, const QUuid& recordingID);

    // --- a chunk file that stops taking sound (live_engine_recorder_seam.cpp) --------------------

    // The recorder of the active recording could not write its chunk (a full disk, a folder
    // gone): the session stops as its stop button would, everything written so far is stored,
    // and the user reads why, at once in lastError and, once saved, in the recording's note and
    // the status line; a debug entry keeps the system's words. Once per recording.
    void captureWriteFailed(const ChunkRecorder::WriteFailure& failure);
    // What the user reads about the active recording's early stop; nothing when it did not stop
    // early.
    [[nodiscard]] std::optional<QString> captureStoppedEarly(const QUuid& recordingID) const;
    // Where the recorder writes the recording's chunks: a folder of its own in the scratch space
    // (on disk, on the library's file system); empty when it cannot be made.
    [[nodiscard]] QString captureFolder(const QUuid& recordingID) const;
    // The recording's capture folder goes once it is empty: its chunks were stored or merged.
    void releaseCaptureFolder(const QUuid& recordingID) const;

    // --- the input check (live_engine_diagnostics.cpp) ------------------------------------------

    // Probes the inputs of the capture setting one after the other in a task; the report goes
    // to inputDiagnostics and the debug log, and to lastError when no input works.
    void runInputDiagnostics();
    // Opens the sound settings on the input that most likely needs the user: the first step of
    // the effective capture mode whose input the sound server does not offer, else the first
    // step. Never blocks the main thread; nothing opens without an opener or its program.
    QCoro::Task<> openInputPrivacySettings();
    // The first of steps whose check fails, asked one after the other (never past the first
    // failure); the first step when every check passes. steps must not be empty.
    using StepCheck = std::function<QCoro::Task<bool>(Readiness::Step)>;
    [[nodiscard]] static QCoro::Task<Readiness::Step> stepNeedingAttention(std::vector<Readiness::Step> steps,
                                                                           StepCheck isSatisfied);

    // --- finalisation (live_engine_finalisation.cpp) -----------------------------------------

    // Closes the channel's open utterance with reason (its finalisation timer cancelled and
    // removed either way), then, when that wrote something: the recording takes the new rows,
    // the due and provisional translations go to their lanes, the grace timer is re-armed and
    // the speech anchor cleared. Any recording id is taken; only the active one is projected.
    void finalizeRealtimeSegment(const QUuid& recordingID, CaptureChannel channel, BoundaryReason reason);
    // The session's end: flushOpenSentences, then dispatchClosingPasses.
    void flushPendingReverseTranslation(const QUuid& recordingID);
    // Every channel's open sentence and utterance closed, the due work dispatched and the
    // recording projected.
    void flushOpenSentences(const QUuid& recordingID);
    // The review of the source audio started (once the session is no longer live) or else a
    // last context repair, and the recording projected. The review takes the sentences as they
    // stand: it comes after the last text of the session has been filed.
    void dispatchClosingPasses(const QUuid& recordingID);

    // --- finishing a stopped recording (live_engine_finishing.cpp) ---------------------------

    // The stop's audio save: the session's length and provisional status on the entry, the
    // index written, then the merge of chunks (the session's own list when none is given) as
    // a tracked task. The session's list is emptied either way.
    void saveLiveAudioBeforeFinishing(const QUuid& recordingID, const std::optional<QStringList>& chunks = std::nullopt);
    // Completes the stopped recording once nothing runs for it any more: last sweep, title,
    // outage note, coach follow-up, final status, the realtime state dropped and
    // "同声传译已保存到历史". Any other time (a task still running, the stop not through, another
    // recording, a session on air, a push-to-talk practice) it changes nothing, so it may be
    // called after every task.
    void finishLiveRecordingIfIdle(const QUuid& recordingID);
    // The coach setup's topic and material go into the practice history, then are emptied for
    // the next practice; the settings are not saved here.
    void prepareNextCoachPractice();

    // --- coach sessions (live_engine_coach.cpp) -----------------------------------------------

    // Starts a practice of the coach setup's kind once the settings are saved: the automatic
    // setup starts a live interpretation with no cards and an empty turn; push-to-talk opens a
    // manual entry, created, selected, stored and timed at once, with no recorder or
    // connection of its own. Refused silently while anything is starting, running or still
    // active; without an API key only lastError says so.
    void startCoachSession();
    // The session button's stop of a push-to-talk practice: the stop time noted once on its
    // recording (persisting), then the practice finished from the event loop, or once the clip
    // being recorded has been answered. Nothing unless a practice runs.
    void stopCoachSession();

    // --- realtime events (live_engine_events.cpp) ---------------------------------------------

    using TranslationEventCallback = std::function<void(const RealtimeTranslationEvent&)>;

    // The event callback of a new translation connection attempt of the channel, made the
    // channel's current attempt at once (call it right before the client's start): each event
    // becomes one queued call on the main thread, run from the event loop after the client's own
    // code has returned, and is dropped when the attempt is no longer the channel's current one
    // by then, or the view model is gone.
    [[nodiscard]] TranslationEventCallback translationEventCallback(CaptureChannel channel, const QUuid& recordingID);
    // One event of a translation connection; nothing unless the recording is the active one.
    void handleRealtimeEvent(const RealtimeTranslationEvent& event, CaptureChannel channel, const QUuid& recordingID);
    // No channel has a current connection attempt any more: what the connections given up hand
    // over from now on is ignored.
    void forgetConnectionAttempts() { currentAttempts_.clear(); }
    // The same for an event of connection attempt attempt: nothing unless it is still the
    // channel's current one.
    void handleRealtimeEvent(const RealtimeTranslationEvent& event, CaptureChannel channel, const QUuid& recordingID,
                             quint64 attempt);
    // Every text delta of a session enters here: the unheard-speech gate, the channel's times and
    // counters, the segmenter, then (when the segmenter gives a directive) the projection, the
    // translations that became due and the channel's finalisation timer. The caller has checked
    // the recording.
    void ingestRealtimeDelta(const QString& text, TranscriptSegmenter::DeltaKind kind, CaptureChannel channel,
                             const QUuid& recordingID);

    // --- reconnects (live_engine_reconnect.cpp) -----------------------------------------------

    // Opens a new translation connection for the channel with settings (its transcription model
    // the channel's degraded one, when it has one), starts the channel's source stream, then
    // registers the connection and sends the audio held meanwhile. Gives false, having cancelled
    // the new client and registered nothing, when the session was paused, stopped or moved to
    // another recording, or the new connection failed, while it connected. Throws what the
    // client's or the source stream's start throws, the new client cancelled.
    QCoro::Task<bool> connectRealtimeClient(CaptureChannel channel, QUuid recordingID, TranslatorSettings settings,
                                            DebugCallback onDebug);
    // Drops the channel's translation connection (cancelled; its events from now on are
    // ignored), tells the user and reopens it after a delay that doubles with every attempt
    // since the channel's last delta, up to 15 s. Nothing unless the realtime session of
    // recordingID is live and unpaused, the channel is one of it and has no reconnect pending.
    void scheduleRealtimeReconnect(CaptureChannel channel, const QUuid& recordingID, const QString& because);
    // The wait before a reconnect attempt (counted from 1): 1, 2, 4, 8 s, then 15 s for every later one.
    [[nodiscard]] static double reconnectDelaySeconds(int attempt);

    // --- the recognition watchdog and the no-audio stop (live_engine_liveness.cpp) -------------

    // (Re)starts the 5 s watchdog of the session's recognition; each cycle also judges every
    // channel's source stream. No cycle judges until sound has been heard after this start.
    void startLivenessWatchdog();
    // One cycle: when sound came in but the captions stopped (fast rule: somebody spoke at least
    // 3 s ago, after the last delta 12 s or more ago; slow rule: 25 s without a delta), every
    // channel reconnects, unless one reconnect is already pending.
    void checkRecognitionLiveness();
    // Seconds since the latest speech on any observed channel of the session; nothing when none
    // was heard.
    [[nodiscard]] std::optional<double> secondsSinceAnySpeech() const;
    // Stops a live interpretation or a manual recording into which no level has arrived more
    // than 8 s after its start, and tells the user where the sound is likely missing.
    void failIfNoAudioIsArriving();

    // --- source stream health (live_engine_health.cpp) ----------------------------------------

    // Judges the channel's watchdog and acts on its verdict: re-arm the transcription, degrade to
    // translation-only captions, or restore. Nothing while the channel reconnects.
    void applySourceStreamHealth(CaptureChannel channel, const QUuid& recordingID);
    // Captions of the channel from its translations; the notice tells the user. Once only.
    void degradeToTranslationOnly(CaptureChannel channel);
    // Captions of a degraded channel from its source text again; nothing for any other channel.
    void restoreSourceStream(CaptureChannel channel, const QString& because);
    // Every later connection of the channel in this session uses model for its transcription.
    void rememberDegradedTranscription(const QString& model, CaptureChannel channel);

    // --- independent source-transcription streams (live_engine_sources.cpp) -------------------

    // The OpenAI transcription models to try for a source stream, in order: the realtime
    // transcription model of the active mode, then the file transcription model when it differs.
    [[nodiscard]] static QStringList openAISourceCandidates(const TranslatorSettings& settings);
    // Opens the channel's OpenAI source stream with the first candidate that connects; the new
    // client replaces (and closes) the registered one and first receives the audio held while the
    // channel restarted. Throws the last attempt's error, or a cancellation when token is.
    QCoro::Task<> startOpenAISource(CaptureChannel channel, QUuid recordingID, TranslatorSettings settings,
                                    CancelToken token = {});
    // Replaces the channel's OpenAI source stream in the background, after delay seconds on the
    // clock; the channel's audio is held meanwhile. One restart per channel at a time; a failed
    // one degrades the channel to translation-only captions. Nothing unless the recording's
    // session is live.
    void restartOpenAISource(CaptureChannel channel, const QUuid& recordingID, double delay = 0);
    // The channel's OpenAI source stream failed (a dropped connection, a run of refusals): it is
    // restarted after the translation reconnect's delay for the failures since the channel's
    // last source text; past sourceRestartLimit of them the channel keeps translation-only
    // captions instead. Nothing while a restart is under way.
    void restartFailedOpenAISource(CaptureChannel channel, const QUuid& recordingID, const QString& because);
    static constexpr int sourceRestartLimit = 5;
    // A failed source stream of the channel waits for its restart.
    [[nodiscard]] bool awaitsSourceRestart(CaptureChannel channel) const;
    // Opens a Gemini Live source stream with model and registers it for the channel; a stream it
    // replaces is ended and closed 5 s later. Throws TranslatorError::apiError without a Gemini
    // key, the client's error, or a cancellation when the session ended while it connected.
    QCoro::Task<> startGeminiSource(QString model, CaptureChannel channel, QUuid recordingID,
                                    TranslatorSettings settings, DebugCallback onDebug);
    // One event of a Gemini source stream, whichever stream of the channel sent it; nothing
    // unless the recording is the active one.
    void handleGeminiSourceEvent(const GeminiTranscriptionClient::LiveEvent& event, CaptureChannel channel,
                                 const QUuid& recordingID);
    // Opens a new Gemini stream for the channel in the background and then lets the old one
    // finish: its end of audio, 5 s, its close. One rotation per channel at a time.
    void rotateGeminiSource(CaptureChannel channel, const QUuid& recordingID, std::optional<double> timeLeft);

    // --- the application's end (live_engine_quit.cpp) --------------------------------------------

    // The application is to end: from now on no session starts, and what runs is brought to an
    // end that needs no network. A manual recording is stopped and stored (not processed); a
    // live session is stopped without waiting for its late text; a stopped one is finished with
    // the text it has, its review, translations and other model work dropped, while the merge
    // of its audio and its title request are waited for. Gives once none of that is left, or
    // once limitSeconds have passed on the clock, then with a debug entry naming what was cut
    // off. A push-to-talk practice is left as it is.
    QCoro::Task<> finishBeforeQuit(double limitSeconds);
    // Nothing a quit waits for is under way.
    [[nodiscard]] bool isReadyToQuit() const;
    // While the application quits, tracked work that needs the network is cancelled as it
    // starts: true for every task but the live audio merge.
    [[nodiscard]] bool dropsAtQuit(const TaskRef& task) const;

    // --- a revalidation worker's session (live_engine_revalidation.cpp) ------------------------
    // Only on a revalidation worker view model; the run's task is their only caller, in this
    // order: begin, align, the frames through consumeRealtimePCM, finish once.

    // Opens the worker's live recording id (its duration the input's) and connects its realtime
    // session; gives the time at which the session became ready, which is also the recording's
    // createdAt and the session's start. Throws the connection's error unchanged, and
    // CancelledError when token was cancelled while it connected; finish cleans up either way.
    QCoro::Task<Date> beginHistoryRevalidation(QUuid id, double duration, CancelToken token);
    // Moves the begun recording's time zero (createdAt and the session's start) to date.
    void alignHistoryRevalidationOrigin(Date date);
    // Ends the session and keeps its results: unless cancelled, the speech still in flight
    // settles (at most 2.5 s) and the sentence and translation work gets up to 20 s; every
    // connection is closed and the worker is left idle. Never throws.
    QCoro::Task<HistoryRevalidationOutcome> finishHistoryRevalidation(bool cancelled, CancelToken token);

private:
    // Source text noted on the channel's watchdog; true when that restored a re-armed or degraded stage.
    bool noteSourceText(CaptureChannel channel, Date now);
    // The accepted delta in the timed record of the session's captions (the first 5000 only).
    void recordCaptionEvent(const QString& text, TranscriptSegmenter::DeltaKind kind);

    // The source streams' event callbacks: each event becomes one queued call on the main thread
    // that holds the view model (and the OpenAI client) weakly.
    [[nodiscard]] OpenAIRealtimeTranscriptionClient::EventCallback
    openAISourceEventCallback(const std::shared_ptr<OpenAIRealtimeTranscriptionClient>& client, CaptureChannel channel,
                              const QUuid& recordingID);
    [[nodiscard]] GeminiTranscriptionClient::LiveEventCallback geminiSourceEventCallback(CaptureChannel channel,
                                                                                       const QUuid& recordingID);
    // One event of an OpenAI source stream; nothing unless sender is the channel's current client.
    void handleOpenAISourceEvent(const OpenAIRealtimeTranscriptionClient::Event& event,
                                 const std::shared_ptr<OpenAIRealtimeTranscriptionClient>& sender,
                                 CaptureChannel channel, const QUuid& recordingID);
    void applySourceRevision(const QString& previous, const QString& final, CaptureChannel channel,
                             const QUuid& recordingID);
    QCoro::Task<> runOpenAISourceRestart(CaptureChannel channel, QUuid recordingID, TranslatorSettings settings,
                                         CancelToken token);
    // Connects a Gemini stream and registers it; gives the stream it replaced, if any.
    QCoro::Task<std::shared_ptr<GeminiTranscriptionClient>> openGeminiSource(QString model, CaptureChannel channel,
                                                                             QUuid recordingID,
                                                                             TranslatorSettings settings,
                                                                             DebugCallback onDebug);
    QCoro::Task<> runGeminiRotation(QString model, CaptureChannel channel, QUuid recordingID,
                                    TranslatorSettings settings);
    // Ends the stream's audio now and closes it 5 s later on the clock; closeGeminiSources closes
    // it at once.
    QCoro::Task<> retireGeminiSource(std::shared_ptr<GeminiTranscriptionClient> client);

    // The tails of a pause and a stop, and the closing steps they share: the recorder stopped,
    // the source streams' last turns committed, late text drained, every channel's utterance
    // closed and flushed, the connections and streams closed (text the connections still send on
    // closing is closed and flushed too), the last chunk handed on. They hold the view model
    // weakly and are never cancelled.
    static QCoro::Task<> runPauseTail(QPointer<TranslatorViewModel> vm);
    static QCoro::Task<> runStopTail(QPointer<TranslatorViewModel> vm);
    static QCoro::Task<> runClosingSteps(QPointer<TranslatorViewModel> vm, LiveInterpretationEngine engine,
                                         std::optional<QUuid> recordingID);
    // Waits while deltas keep arriving: until 0.6 s after the latest, at most 2.5 s.
    static QCoro::Task<> drainLateText(QPointer<TranslatorViewModel> vm);

    // One beat of the session clock: the shown duration, the audio streamed since the last beat
    // billed to the session and its recording while live and not paused, and the no-audio stop.
    void durationTick(const QUuid& recordingID, Date start);

    // The recorder's start for a new manual entry and what follows it.
    QCoro::Task<> runManualStart(QUuid recordingID, Date createdAt);
    // The recorder's stop and the save of what it gives.
    QCoro::Task<> runManualStop();
    // The save, with the recorder's last file when it wrote one.
    QCoro::Task<> saveManualRecording(std::optional<QString> lastFile);
    // "录音结束时已无对应记录": the file is left at path.
    void reportUnownedRecording(const QString& path);

    // One step of the quit: a session that runs is stopped once its start is over, model work
    // of a stopping or finishing session is cancelled; settles the quit once nothing is left.
    void advanceQuit();
    // The next step, from the event loop; one at a time however many changes ask for it.
    void scheduleQuitStep();
    // What the quit still waits for, one line each, for the debug log.
    [[nodiscard]] QStringList quitWorkLeft() const;

    // The recorder of a mode, as the view model holds them.
    [[nodiscard]] ChunkRecorder& recorderFor(AudioCaptureMode mode) const;
    [[nodiscard]] MainThreadCallback<QByteArray>& pcmCallback(CaptureChannel channel);

    TranslatorViewModel& vm_;
    ChunkRecorder* activeRecorder_ = nullptr; // the one the last start started, until its stop
    std::optional<double> recorderChunkSeconds_;
    // The active recording and the clock's steady time when it was opened.
    std::optional<std::pair<QUuid, double>> openedAt_;
    // The recording whose capture stopped early, and what the user reads about it.
    std::optional<std::pair<QUuid, QString>> captureStoppedEarly_;
    MainThreadCallback<QByteArray> systemPCM_;
    MainThreadCallback<QByteArray> microphonePCM_;
    // The current translation connection attempt of each channel; a channel without an entry
    // takes no connection's events.
    std::map<CaptureChannel, quint64> currentAttempts_;
    quint64 lastAttempt_ = 0;
    // Failed source streams of each channel since its last source text, and the restarts
    // waiting out their delay.
    std::map<CaptureChannel, int> sourceRestarts_;
    std::map<CaptureChannel, TaskHandle> sourceRestartWaits_;
    // Replaced Gemini streams finishing their last turn before their close.
    std::vector<std::weak_ptr<GeminiTranscriptionClient>> retiringGeminiSources_;
    // The merge of the last stopped session's audio, and its title request.
    std::optional<TaskRef> audioMerge_;
    // The transcriptions of this session's chunks still running: the merge keeps their files for them.
    std::vector<TaskRef> chunkReaders_;
    std::optional<TaskRef> titleRequest_;
    // Cancelled when the quit begins: waits that only serve late text end then.
    CancelToken quitToken_;
    // Settled when the quit may go on; set while it waits.
    std::shared_ptr<Completion> quitSettled_;
    bool quitStepScheduled_ = false;
    TaskHandle quitDeadline_;
};

template <>
struct EnumRaw<LiveEngine::SourceHealth> {
    static constexpr std::array raw{"notCaptured", "waiting", "heard", "silent"};
};

} // namespace aurelin

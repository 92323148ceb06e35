#pragma once

#include "base/cancel_token.h"
#include "base/date.h"
#include "clients/openai_client.h"
#include "platform/serial_worker.h"
#include "records/coach_speech.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "records/recording_replay_source.h"
#include "records/serial_index_writer.h"
#include "records/translator_settings.h"
#include "records/usage_tally.h"
#include "transcript/transcript_event_log.h"
#include "transcript/translation_router.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace aurelin {

class AudioPlayer;
class LaneTicket;
class TranslatorViewModel;

// The recordings library of a view model: the folders and files of every recording inside the
// support folder, and the recordings index "recordings.json" that lists them. Its state (the
// list `recordings`, the known ids, the save generation, the pending save) lives in the view
// model's fields; this class holds the behaviour and what only it reads.
//
// Threads: main thread only, except the index writes (with the event logs they store and the
// files they remove once written), which run one at a time on the library's own worker with
// values taken on the main thread and report back to the main thread.
class RecordingsLibrary {
public:
    explicit RecordingsLibrary(TranslatorViewModel& viewModel);
    // Finishes every index write still on its way (what it stores and removes included); what
    // they report then reaches nobody.
    ~RecordingsLibrary();
    RecordingsLibrary(const RecordingsLibrary&) = delete;
    RecordingsLibrary& operator=(const RecordingsLibrary&) = delete;

    // --- folders and files ------------------------------------------------------------------

    // The support folder, "Recordings" and "transcripts" in it (owner-only when created here).
    // Never fails: a write that needs a missing folder reports its own failure.
    void ensureLibraryDirectories();
    // Moves a finished recording's file into "Recordings" as <UUID>.<extension of the source,
    // "m4a" without one>, replacing an earlier file of that recording (or letting go of a copied
    // source) only once the new one is complete and on the disk. A file on the library's file
    // system (the recorders write into the support folder's scratch space) is moved by a rename;
    // one elsewhere is copied on a worker thread, then put in place. Gives the stored path; throws FileError (the source stays where it was).
    QCoro::Task<QString> storeAudioFile(QString source, QUuid recordingID);
    // Moves a live chunk into "Recordings" under a name of its own, <UUID>-chunk-<new UUID>.<ext>
    // (a practice's clip adds where it was spoken, see LiveAudioRecovery::chunkName), by a
    // rename: never a copy on the main thread. Gives the stored path; throws FileError (a chunk
    // on another file system among them), and the chunk stays where it lies.
    QString storeLiveChunk(const QString& source, const QUuid& recordingID,
                           std::optional<double> spokenAt = std::nullopt);

    // --- queries ----------------------------------------------------------------------------

    // The seconds a recording's row shows: the running duration while it is the active
    // recording of an unpaused session, else its stored duration.
    [[nodiscard]] double displayDuration(const RecordingEntry& entry) const;

    // The transcript router's configuration for a conversation in language; channel separation
    // from the argument, else as the live transcript labels its channels.
    [[nodiscard]] TranslationRouter::Config routingConfig(RecognitionLanguage language,
                                                          std::optional<bool> separatedChannels = {}) const;
    // The recording's event log: the live session's while the recording holds the live
    // transcript, else the one it holds, else its stored file in "transcripts", which is then
    // kept in the entry (not saved: the file is already there). Nothing when the recording is
    // unknown or has no log.
    std::optional<TranscriptEventLog> loadEventLog(const QUuid& recordingID);
    // The recording's event log in memory: the live session's own while the recording holds
    // the live transcript (the entry holds no copy then), else the entry's; null for none.
    // Valid until the next write to either.
    [[nodiscard]] const TranscriptEventLog* inMemoryEventLog(const RecordingEntry& entry) const;
    // The recording stops being the live one: its entry receives the live session's log, unless
    // the session wrote nothing into it or would leave it without the rows it has.
    void receiveLiveLog(const QUuid& recordingID);

    // --- changes to one recording --------------------------------------------------------------

    // Changes the first entry with this id in place (one announcement of recordings, even when
    // mutation changes nothing), rebuilds the caption columns (a selected record-mode entry
    // always) and, with persist, asks for the deferred index save. Nothing for an unknown id.
    // mutation sees only the entry and must not reach recordings itself.
    void updateRecording(const QUuid& id, bool persist, const std::function<void(RecordingEntry&)>& mutation);

    // --- usage ------------------------------------------------------------------------------

    // A usage callback for any thread: each report is counted in liveUsage and, for a recording
    // still listed, in its usage (saved later unless it is the active recording), in one queued
    // call on the main thread; nothing once the view model is gone. For speech the first
    // number counts characters, else input tokens.
    [[nodiscard]] OpenAIClient::UsageCallback usageRecorder(
        UsageTally::Kind kind, std::optional<QUuid> recordingID,
        std::optional<SpeechSegment::Language> spokenLanguage = std::nullopt);
    // The same, also adding each report to the lane's ticket at once on the calling thread.
    [[nodiscard]] OpenAIClient::UsageCallback usageRecorder(
        UsageTally::Kind kind, std::optional<QUuid> recordingID, std::shared_ptr<LaneTicket> ticket,
        std::optional<SpeechSegment::Language> spokenLanguage = std::nullopt);
    // The model a report is counted under: "google:" and the lower-cased voice for speech made
    // by Google, else the model the kind's job resolves to in the active mode.
    [[nodiscard]] QString modelKey(UsageTally::Kind kind, std::optional<SpeechSegment::Language> spokenLanguage) const;
    // The two models that price the streamed audio of a tally: the realtime translation and
    // transcription models of the active mode ("gpt-realtime-whisper" counted as "gpt-transcribe").
    [[nodiscard]] QStringList realtimeModelList() const;
    // One line on what the running session has used: "音频 1.5 分钟 · 3 次请求 · 约 $0.40".
    // Nothing unless a session is active and audio or a request has been counted.
    [[nodiscard]] std::optional<QString> liveUsageSummary() const;
    // The same line from the counts and the estimate (nothing without audio and requests).
    [[nodiscard]] static std::optional<QString> usageSummary(double realtimeSeconds, qint64 requests,
                                                             const UsageTally::Estimate& estimate);
    // The debug entry "这一场的钱花在哪": one line per kind of use of the live session, with its
    // price, requests, tokens and unpriced models. Nothing without audio or requests. Resets nothing.
    void reportUsageBreakdown();

    // --- the finished session's log (recordings_library_session.cpp) ----------------------------

    // Files the live session's log (the entry's when it holds at least as many events) compacted
    // in "transcripts" and whole in "replays" (unless a file as long is there), then deletes the
    // crash journal, all on the index's worker, in turn with the index writes. A failure in
    // "transcripts" keeps the closed journal for the next launch. Nothing without a journal.
    void fileSessionLog();

    // --- the finished session's audio (recordings_library_session.cpp) --------------------------

    // Merges the chunks, in order, into "Recordings/<UUID>.m4a" of the support folder (balanced
    // for a listed recording captured mixed) and gives that path; the merger's errors pass
    // through. Deletes no chunk; an earlier file there is replaced only by a complete result.
    [[nodiscard]] QCoro::Task<QString> mergeAudioChunks(const QStringList& chunks, const QUuid& recordingID,
                                                       CancelToken token = {});
    // Starts the merge of a finished live session's chunks on the main thread. Success points
    // the recording at the merged file (size, duration, a stale merge note cleared) and, once
    // the index holds that and every job in readers (the chunks' transcriptions, which may open
    // their files late) has ended, deletes the chunks; failure keeps them and leaves a note for
    // the next launch. Not tracked here.
    [[nodiscard]] TaskRef startLiveAudioMerge(const QStringList& chunks, const QUuid& recordingID,
                                              std::vector<TaskRef> readers = {});
    // The length of a merged file, read on a worker thread; nothing when it cannot be read.
    [[nodiscard]] static QCoro::Task<std::optional<double>> measureMergedAudio(QString path, CancelToken token);
    // Points the recording at its merged file: size, duration (the stored one without a
    // measurement), a stale interruption or merge note cleared, updatedAt now; with
    // settleStatus also ready or complete by its rows or cards. Once the index holds that,
    // deletes every chunk but the merged file.
    void attachMergedAudio(const QUuid& id, const QString& merged, std::optional<double> duration,
                           const QStringList& chunks, bool settleStatus);

    // --- naming (recordings_library_naming.cpp) ------------------------------------------------

    // With calendar naming on and a calendar to read: names the recording after the calendar
    // event running now, once the calendars have been read, unless the recording is gone by then,
    // was named by the user or already names a topic.
    void nameFromCalendar(const QUuid& recordingID);
    // Once per recording and run: asks the model for a topic from the recording's captions (when
    // they hold more than 23 characters) and names the recording with it, unless by then the
    // recording is gone or the user has named it. A failed request changes nothing. The
    // request's task, when one was sent.
    std::optional<TaskRef> renameFromTranscript(const QUuid& recordingID);

    // --- file transcription (recordings_library_file_transcription.cpp) ------------------------

    // A line telling how far a file's transcription has got, in Chinese, for a status.
    using TranscriptionProgress = std::function<void(const QString& status)>;

    // The text spoken in an audio file, as the cloud service returned it. A file past what one
    // request may carry (transcriptionLimits) goes as compact pieces cut at pauses, made in the
    // scratch space off the main thread and removed afterwards; they are transcribed one after
    // another and their texts joined in order by line breaks (a silent piece adds none). A piece
    // the cloud fails in passing (a 5xx, a rate limit, a dropped connection) is sent again, three
    // tries in all, after a growing wait on the clock or the wait the service asked for; a piece
    // that still fails is named in an AudioPieceError, and the texts of the pieces done before it
    // stay with the library while the app runs, so that asking again for the same unchanged file
    // with the same model, language and limits goes on from the first piece not done. When the
    // cloud fails for a file or piece for
    // any reason but a blank result or a cancellation and settings allow it, the local server
    // tries it once, with localTimeout or longer for long audio; when that fails too, the cloud
    // error is thrown. With retryWhole, a file sent whole is tried again as a piece is (a saved
    // recording's job; a live chunk or a practice clip, which the conversation has gone past,
    // fails at once). Records go to onDebug only; the progress of a file cut into pieces, and each
    // wait before a try again with its seconds, to onProgress. A cancelled job ends in
    // TransportError::cancelled(), never in a local retry, and leaves no piece behind.
    QCoro::Task<QString> transcribeFile(QString file, TranslatorSettings settings, RecognitionLanguage language,
                                        DebugCallback onDebug, double localTimeout, CancelToken token = {},
                                        TranscriptionProgress onProgress = {}, bool retryWhole = false);
    // The file on the service the settings choose for file transcription: Gemini for a
    // "gemini-" model (with the live transcript's glossary as vocabulary), else OpenAI. Its
    // requests may take as long as audioSeconds of audio need (0: not known).
    QCoro::Task<QString> transcribeCloudFile(QString file, TranslatorSettings settings, RecognitionLanguage language,
                                             DebugCallback onDebug, CancelToken token = {}, double audioSeconds = 0);
    // What one request of a file transcription with settings may carry: the cloud service's
    // limits, the local server's too when it may step in, never more than 25 MiB, within the
    // environment's cap.
    [[nodiscard]] AudioFileLimits transcriptionLimits(const TranslatorSettings& settings) const;

    // --- audio-file processing (recordings_library_audio_processing.cpp) ----------------------

    // Turns one audio file into one transcript row of the recording: transcribed, translated
    // into Chinese when it is Japanese, the row and the recording's status written, every
    // outcome logged. A live chunk fills its pending row (segmentID) while the session runs; a
    // saved file becomes the recording's only row in record mode, and the recording is then
    // named from its content. settings: processingSettings, else the current ones. True when a
    // translated (or untranslatable) row was written; never throws. The file is deleted at the
    // end, whatever happened, when removeAfterProcessing.
    QCoro::Task<bool> processAudioFile(QString file, QUuid recordingID, bool removeAfterProcessing, bool liveChunk,
                                       qint64 segmentSequence, Date segmentStartedAt, std::optional<QUuid> segmentID,
                                       std::optional<TranslatorSettings> processingSettings);

    // --- saved audio after the fact (recordings_library_processing.cpp) -----------------------

    // Copies a WAV, MP3 or M4A file into "Recordings" as a new record-mode recording, listed
    // first and selected, and with processAfterImport hands it to processSavedRecording. The
    // file is measured and copied off the main thread; a second import meanwhile, or one while
    // busy or starting, is ignored. A failure sets lastError and adds nothing.
    void importAudioFile(const QString& path, bool processAfterImport);
    // Transcribes and translates the recording's saved audio (transcribe), then summarises a
    // record-mode recording; without transcribe only the summary. Refuses while busy or
    // starting, without audio inside the support folder and without a key; the work goes on
    // in a task of its own that clears the processing state on every way out.
    void processSavedRecording(const QUuid& id, bool transcribe);
    // The summary alone for the selected recording, when it has source text.
    void summarizeSelectedRecording();
    // Asks the model for the recording's summary and stores it; a failure leaves a note on the
    // entry and in lastError. Never changes the entry's status; never throws.
    QCoro::Task<> summarizeSavedRecording(QUuid id, TranslatorSettings settings);

    // --- selection and playback (recordings_library_selection.cpp) ----------------------------

    // Lets go of a selected recording made in another mode than the current one, with its cards,
    // summary and answer state; nothing while a session runs or starts.
    void forgetSelectionFromAnotherMode();
    // Ends the playback of a recording: timer and position back to rest; "回放已停止" only when
    // the selected recording was playing.
    void stopPlayback();

    // --- playback (recordings_library_playback.cpp) -------------------------------------------

    // Plays the selected recording from its position, from the start when that lies within
    // 0.05 s of the end. When the player of another recording (or none) is loaded, the selected
    // recording's file is opened first, away from the main thread, and playback starts once it
    // is open, isStartingPlayback saying so meanwhile, and so while the player's play waits for
    // the sound to take it; lastError tells when there is no file, it cannot be opened, or the
    // sound cannot be played. A loaded player that failed is opened again the same way, from its
    // position, where the bar stays meanwhile.
    void startOrResumePlayback();
    // Keeps the position; "回放已暂停" only when something was playing. A play still waiting
    // for its player (the file opening, the sound's backend starting) is called off, and so is
    // the report of a failure of that opening when nothing else waits for it.
    void pausePlayback();
    // Moves the position to fraction (clamped to 0...1) of the length, opening the player first
    // when needed, as startOrResumePlayback() does; playing or paused stays as it was.
    void seekPlayback(double fraction);
    // The position as a share of the length, 0 with nothing loaded.
    [[nodiscard]] double playbackFraction() const;
    // Copies the player's position into playbackTime every 0.15 s, and notices the end.
    void startPlaybackTimer();

    // --- quality (recordings_library_quality.cpp) ----------------------------------------------

    // Measures how much of the selected recording's speech went unanswered, in a task of its
    // own, unless it cannot be measured (cleared then) or its measure is already shown.
    void measureSelectedQuality();

    // --- choosing, renaming, deleting and exporting (recordings_library_actions.cpp) -----------

    // Shows a recording: answer cards and their readings from the list's copy (the entry when
    // the list has none), summary and coach cards from the entry as given. Nothing when it is
    // already the selected one.
    void selectRecording(const RecordingEntry& entry);
    // Shows none, with the answer, summary and coach state emptied; nothing while a session runs.
    void deselectRecording();
    // Nothing is recording, starting, running or transcribing the selected recording.
    [[nodiscard]] bool canOpenRecordingReplay() const;
    // The recording's audio as an absolute path, when it is a file inside the support folder.
    [[nodiscard]] std::optional<QString> audioFile(const RecordingEntry& entry) const;
    // The trimmed title replaces the entry's and is no longer automatic; an empty or unchanged
    // title changes nothing.
    void renameRecording(const RecordingEntry& entry, const QString& title);
    // Removes the recording with its audio and every file named by its id, then writes the
    // index at once. Nothing for the running session's recording.
    void deleteRecording(const RecordingEntry& entry);
    // The same for every listed recording among ids except one held back; the number deleted
    // (0: nothing saved or logged).
    int deleteRecordings(const QSet<QUuid>& ids);
    // Whether the recording must stay for now: it is being recorded, finished after its stop,
    // or transcribed.
    [[nodiscard]] bool isDeletionHeldBack(const QUuid& id) const;
    // The ids among ids that deleteRecordings would delete: listed and not held back.
    [[nodiscard]] QSet<QUuid> deletableAmong(const QSet<QUuid>& ids) const;
    // Writes the recording's transcript text as UTF-8 to path, replacing the file; a failure
    // sets lastError.
    // Hands the recording's text to the file writer for path; a failure shows in lastError.
    void exportTranscript(const RecordingEntry& entry, const QString& path);

    // --- the selected recording's export and rating (recordings_library_export.cpp) ------------

    // The selected recording as Markdown: "# title", its creation time, kind and language, then
    // one block per export sentence (translation, then "> " and a differing source), else the
    // translated text when it is not blank, else the source text. Nothing without a selection.
    [[nodiscard]] std::optional<QString> selectedTranscriptMarkdown() const;
    // Rates the selected recording (the rating it already has clears it), saves the index later
    // and logs the choice. Nothing without a selection.
    void setSelectedFeedback(RecordingFeedback feedback);
    // Where the selected recording's audio lies, unchecked; nothing without a selection, without
    // audio, or for a stored path that leads out of the support folder.
    [[nodiscard]] std::optional<QString> selectedRecordingAudioURL() const;

    // --- the replay's source (recordings_library_replay.cpp) ----------------------------------

    // What a replay of the recording reads, as it stands now: nothing while replays cannot
    // open, for an unknown or still recording entry, or when its audio file is not there
    // (inside the support folder). A damaged coach record only leaves the coach timing out.
    [[nodiscard]] std::optional<RecordingReplaySource> replaySource(const QUuid& recordingID);

    // --- launch repair (recordings_library_repair.cpp) --------------------------------------

    // Moves the transcript logs ("*.jsonl") of the older "logs" folder into "transcripts",
    // leaving one whose name is already taken there. Failures are ignored.
    void adoptTranscriptsFromLogDirectory();
    // Corrects the notes of interrupted sessions by what each recording kept: cleared when its
    // audio file is there, "captions recovered, audio not yet" when it only has rows. Writes
    // the index at once when it changed a note.
    void reconcileInterruptionNotes();
    // Folds each crash journal left in "journals" back into its recording when it holds more
    // events, or makes the recording when the index never listed it. A journal is deleted only
    // once the index holding its events was written; one whose events the recording already
    // holds, once the file that keeps them (the index or the stored log) is flushed to disk.
    void recoverAbandonedSessions();
    // On the index's worker: flushes holder and its folder, then deletes journal; a flush the
    // disk refuses leaves the journal and reaches the debug log.
    void removeJournalOnceOnDisk(const QString& journal, const QString& holder, const QUuid& id);
    // A live interpretation that repair gives back to the list: complete, titled automatically
    // "<titlePrefix><createdAt as the user's locale writes a short date and time>", captured
    // as the settings say; everything else empty.
    [[nodiscard]] RecordingEntry recoveredEntry(const QUuid& id, const QString& titlePrefix, Date createdAt,
                                                Date updatedAt) const;

    // --- launch audio recovery (recordings_library_audio_recovery.cpp) -----------------------

    // Before the chunk merge: moves the chunks that recorders of ended instances were still
    // writing (their capture folders in the scratch space) into "Recordings" as chunk copies of
    // their recordings, each cut off chunk first mended to its last whole frame or fragment.
    void adoptCapturedChunks();
    // Last of the launch repair: removes what ended instances left behind and recovery did not
    // take: their scratch folders (one still holding chunks that could not be moved stays) and
    // loose files there, and in "Recordings" the broken-off copies (".<name>.<UUID>.part"), the
    // balancer's transient files ("balanced-<UUID>.m4a" or ".wav") and AAC files never finished
    // (".<name>.m4a.plain"). A folder or copy a running instance holds is kept, and so is a link
    // in the scratch space.
    void removeLeftovers();
    // Starts one job for the chunks a session left behind of each recording (never the running
    // one, never one already in hand): a listed recording's join end to end, a push-to-talk
    // practice's clips are laid out where they were spoken, and the chunks of a recording the
    // index never listed become found audio. Each job starts from the event loop, after the
    // caller has returned (and so after adoptOrphanedAudio): a listed recording that has audio
    // by then is not merged again; its chunks go when that audio plays at least as long as they
    // do, and stay otherwise. Chunks go only once the index points at the audio holding them.
    void recoverUnmergedLiveAudio();
    // Gives unreferenced audio of "Recordings" back an entry: a file of any format named by a
    // listed recording whose audio is missing becomes its audio when it plays (one that does not
    // is named in the debug log and left alone), and every other ".m4a", ".wav" or ".mp3" that
    // is not a work file of the library a new recording. Removes merge leftovers ("merging-…").
    // Synchronous.
    void adoptOrphanedAudio();
    // The date of a file found without an entry: its modification time, else now.
    [[nodiscard]] static Date orphanDate(std::optional<Date> modified, Date now);

    // --- the caption fixture (recordings_library_fixture.cpp) ----------------------------------

    // Writes the caption event log with the selected recording's source sentences as
    // "fixtures/<name>.json" (replacing a file of that name) on the file writer, taken as they
    // are now, and gives its path once written; a debug entry tells either outcome. Nothing,
    // silently, when the log is empty.
    QCoro::Task<std::optional<QString>> exportCaptionFixture(QString name);

    // --- the recordings index ---------------------------------------------------------------

    // Reads the index once at start (recordings_library_loading.cpp): entries settled, relabelled
    // and sorted newest first, the first selected. A file that is there but cannot be read as a
    // list is first set aside under a name of its own, so that no write replaces it; when even
    // that fails, the index is not written for the rest of the run. Then the launch repair,
    // whether the index was read or not. The demo mode shows its recording only and reads and
    // writes nothing.
    void loadRecordings();

    // Writes the index now, after every write asked for before, and cancels a pending deferred
    // save. The main thread only takes the values; storing logs, encoding and writing run on the
    // library's worker, where a write that a newer one asked for meanwhile supersedes is skipped
    // (the newer one stores its logs and runs its onceWritten). onceWritten runs there right
    // after the file holds this state or a newer one, never after a failure (which reaches
    // lastError on the main thread); it may only remove files. True when the write was handed
    // over; false in preview mode and while index writes are blocked.
    bool persistRecordingsNow(std::function<void()> onceWritten = {});
    // Asks for a write 2 s after the first request that found none pending; changes made in
    // between are written with it.
    void scheduleSaveRecordings();
    // The deferred write: the same, without anything to run once written.
    void saveRecordings();

    // What one index write takes from the main thread.
    struct IndexSnapshot {
        // A log to store in "transcripts" before the index is written: the entry's at position,
        // events long before compaction.
        struct LogToStore {
            std::size_t position = 0;
            qint64 length = 0;
        };
        // The entries as they are to be written: logs stored in "transcripts" in their present
        // length left out, the others compacted, numbers that cannot be stored mended (in the
        // list too, reported once).
        std::vector<RecordingEntry> entries;
        // At most 8 changed logs (never the running recording's); each one stored is left out of
        // the index, one that cannot be stored stays in it.
        std::vector<LogToStore> logsToStore;
    };
    [[nodiscard]] IndexSnapshot indexSnapshot();

    // reason: the Chinese text of the failure; systemMessage: the file system's own words,
    // for the debug log only. generation: the failed write's, when it is known.
    void reportIndexWriteFailure(const QString& reason, const QString& systemMessage = {},
                                 std::optional<qint64> generation = std::nullopt);

    // Shows saved as the status of a finished session whose state the index write just asked
    // for (or the pending deferred save) holds, and unsaved in its place when that write fails
    // while the status still says saved; at once, when index writes are blocked for the run.
    void announceSaved(const QString& saved, const QString& unsaved);

    // Elements of the index file that had no usable id when it was loaded; they are held under
    // new ids and must not be carried over again. Only grows.
    [[nodiscard]] const QSet<QByteArray>& knownUnidentifiedElements() const { return knownUnidentifiedElements_; }
    void addKnownUnidentifiedElements(const QSet<QByteArray>& elements) { knownUnidentifiedElements_ += elements; }
    // Set when the index on disk must not be overwritten; every index writer checks it.
    [[nodiscard]] bool indexWritesBlocked() const { return indexWritesBlocked_; }
    void setIndexWritesBlocked(bool blocked) { indexWritesBlocked_ = blocked; }

    // Blocks until every index write asked for so far has run, with what it stores and removes
    // (what they report reaches the view model once the event loop runs again).
    void waitForPendingWrites();
    // At quit, when the event loop may not turn again: waits as waitForPendingWrites() and then
    // hands what the writes reported to the view model at once, so that a failure of the last
    // write still reaches the debug log file.
    void finishPendingWrites();
    // The same without holding up the event loop, for at most limitSeconds on the clock: true
    // once every index write asked for so far has run (what they reported filed at once), false
    // when the time ran out first (the writes go on on the worker).
    [[nodiscard]] QCoro::Task<bool> finishPendingWritesWithin(double limitSeconds);

    [[nodiscard]] QString indexPath() const;

private:
    // What the user asked of a player that is still being opened: a seek (the latest one) and
    // whether to play, applied in that order once it is open.
    struct PendingPlayback {
        bool play = false;
        std::optional<double> seekFraction;
        void merge(const PendingPlayback& later);
    };
    // The player of the selected recording when it is the one loaded.
    [[nodiscard]] std::shared_ptr<AudioPlayer> loadedPlayer() const;
    // Drops the loaded player and opens the selected recording's file, then does what request
    // asks; joins the opening already running for the same recording. False, with lastError
    // set, without a selection or an audio path (the loaded player then stays).
    bool loadPlayerThen(const PendingPlayback& request);
    void cancelPlayerLoad();
    // Plays the loaded player; while its play waits for the sound to take it, isStartingPlayback
    // says so and playerChanged() goes on once it has.
    void resumeLoaded(AudioPlayer& player);
    // What the loaded player reported by itself: a play taken, or a failure while a play runs or
    // waits.
    void playerChanged();
    void playbackStarted();
    void seekLoaded(AudioPlayer& player, double fraction);

    // How a file or piece that the cloud fails in passing is tried again and tells of it: while
    // it waits the status names the wait in seconds, and says again what it said once it is sent.
    struct PassingRetry {
        TranscriptionProgress onProgress;
        QString which;   // "第 2 段（共 3 段）" for a piece among several, else empty
        QString sending; // the status while it is sent
    };
    // One file or piece: the cloud, then the local server when settings allow (transcribeFile).
    // With retry, a passing failure of the cloud is tried again first.
    QCoro::Task<QString> transcribeWhole(QString file, double audioSeconds, TranslatorSettings settings,
                                         RecognitionLanguage language, DebugCallback onDebug, double localTimeout,
                                         CancelToken token, std::optional<PassingRetry> retry = std::nullopt);
    // What a file to transcribe was when it was measured: its size and last change.
    struct FileStamp {
        qint64 bytes = 0;
        qint64 modifiedMs = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    // A file past the limits: cut into pieces, each transcribed whole, the texts joined.
    QCoro::Task<QString> transcribePieces(QString file, std::optional<double> audioSeconds, FileStamp stamp,
                                          AudioFileLimits limits, TranslatorSettings settings,
                                          RecognitionLanguage language, DebugCallback onDebug, double localTimeout,
                                          CancelToken token, TranscriptionProgress onProgress);
    // The texts of the first pieces of a file whose transcription did not finish, and what they
    // were made of: they serve a later transcription only when all of it is the same.
    struct FinishedPieces {
        FileStamp stamp;
        QString model;
        RecognitionLanguage language = RecognitionLanguage::auto_;
        AudioFileLimits limits;
        std::vector<std::pair<double, double>> plan; // each piece's start and length, in seconds
        QStringList texts;                            // trimmed, empty for a silent piece
        [[nodiscard]] bool sameJob(const FinishedPieces& other) const;
    };

    QCoro::Task<> importAudioFileTask(QString path, QString extension, bool processAfterImport);
    // detail: the system's words and paths, for a debug entry; none for a refusal of ours.
    void failImport(const QString& description, const std::optional<QString>& detail = std::nullopt);
    QCoro::Task<> processSavedRecordingTask(QString file, QUuid id, bool transcribe, SessionLabel mode,
                                            TranslatorSettings settings);
    // The position of the first entry with this id.
    [[nodiscard]] std::optional<std::size_t> indexOf(const QUuid& recordingID) const;
    // A note saying the recording's audio was lost or is still to be merged: stale once it has audio.
    [[nodiscard]] static bool tellsOfMissingAudio(const std::optional<QString>& note);
    // One usage report, on the main thread.
    void recordUsage(UsageTally::Kind kind, const std::optional<QUuid>& recordingID,
                     std::optional<SpeechSegment::Language> spokenLanguage, qint64 first, qint64 output);
    [[nodiscard]] QString folder(const QString& name) const;
    // Every file and folder named by the recording's id; failures are ignored. The audio only
    // through a stored path that stays inside the support folder. The event logs, the journal
    // and the revalidation folder go on the index's worker, after the work queued there.
    void removeRecordingFiles(const RecordingEntry& entry);
    // Whether an index write may go ahead; the first write refused in a run is logged.
    bool mayWriteIndex();
    // Reads "recordings.json" into recordings with the known ids, notes and selection; nothing
    // when it is missing or cannot be read.
    void readIndex();
    // Moves an index file that cannot be read out of the writers' way; blocks index writes when
    // it cannot.
    void setAsideUnreadableIndex();
    // Adds the ids of every entry to knownRecordingIDs and gives what the writer must not carry.
    SerialIndexWriter::Known takeKnown();
    // Takes the snapshot and hands the write to the worker.
    void postIndexWrite(std::function<void()> onceWritten);
    // The logs a write stored in "transcripts", with their lengths, for the recordings still listed.
    void noteStoredLogs(const std::vector<std::pair<QUuid, qint64>>& stored);
    // An index write of generation landed (or found a newer state on the disk).
    void noteIndexWritten(qint64 generation);

    // What the index's worker tells the main thread, in the order it happened: a queued call
    // hands it over, or finishPendingWrites() at once. receiver is read and set on the main
    // thread only.
    struct WorkerReports {
        using Report = std::function<void(RecordingsLibrary&)>;
        std::mutex lock;
        std::deque<Report> waiting;
        RecordingsLibrary* receiver = nullptr;
        // Set when the library goes: a write that lands after it reports to nobody.
        std::atomic<bool> libraryGone{false};
    };
    // From the worker: queues the report and the call that hands it over.
    static void report(const std::shared_ptr<WorkerReports>& reports, WorkerReports::Report what);
    // Main thread: every report waiting, in order.
    void deliverWorkerReports();

    // The index writes on their way, shared with the worker: the generation of the newest one
    // asked for, and what the writes it superseded run once a write holding their state lands.
    struct QueuedWrites {
        std::mutex lock;
        qint64 newest = 0;
        std::vector<std::function<void()>> onceWritten;
    };

    TranslatorViewModel& vm_;
    QSet<QByteArray> knownUnidentifiedElements_;
    bool indexWritesBlocked_ = false;
    bool blockedWriteLogged_ = false;
    bool importInProgress_ = false;
    // A status that says a session is saved, until the first write at or after generation ends.
    struct SavedClaim {
        qint64 generation = 0;
        QString saved;
        QString unsaved;
    };
    std::optional<SavedClaim> savedClaim_;
    std::shared_ptr<WorkerReports> reports_ = std::make_shared<WorkerReports>();
    std::shared_ptr<QueuedWrites> queuedWrites_ = std::make_shared<QueuedWrites>();
    // Opening the selected recording's player.
    TaskHandle playerLoad_;
    std::optional<QUuid> loadingRecordingID_;
    PendingPlayback pendingPlayback_;
    // The length of each log the index worker has stored in "transcripts" itself, so that the
    // write after a session's filing does not store the same log again before the main thread
    // has heard of it. Read and changed on the index worker only.
    std::shared_ptr<std::map<QUuid, qint64>> filedLogs_ = std::make_shared<std::map<QUuid, qint64>>();
    // By the file's absolute path; main thread only.
    std::map<QString, FinishedPieces> finishedPieces_;
    // Its tasks hold all they need: when the library goes, the worker is retired (its writes
    // land, and the thread ends, without the window's thread waiting for the disk).
    std::unique_ptr<SerialWorker> indexWorker_ = std::make_unique<SerialWorker>(QStringLiteral("recordings index"));
};

} // namespace aurelin

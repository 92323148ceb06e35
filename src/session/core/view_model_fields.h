/*
 * Holds the state of the view model as one table, with the small records and container shapes its
 * rows need. A user of the table defines a macro that takes type, name, capitalised name,
 * observation and initial value and passes it in as X; each row then expands once per pass, so
 * whatever is generated from the table shares one list and one order. Types held by value come
 * from the includes, while the clients, the archive and the journal sit behind shared pointers and
 * are just declared. Rows marked value need a type with operator==, since their setters compare
 * before they announce.
 */
#pragma once

#include "audio/live/channel_wakeup.h"
#include "audio/live/source_audio_review_buffer.h"
#include "audio/live/source_audio_review_result.h"
#include "audio/live/speech_witness.h"
#include "audio/meters/throughput_meter.h"
#include "base/cancel_token.h"
#include "base/date.h"
#include "clients/google/google_voice.h"
#include "clients/realtime/realtime_stream_health.h"
#include "platform/audio_player.h"
#include "platform/queue_player.h"
#include "records/coach_practice_history.h"
#include "records/coach_review.h"
#include "records/coach_turn.h"
#include "records/coach_turn_buffer.h"
#include "records/debug_event.h"
#include "records/enumerations.h"
#include "records/input_diagnostics_report.h"
#include "records/prompter_library.h"
#include "records/recording_entry.h"
#include "records/recording_processing_trace.h"
#include "records/recording_replay_performance.h"
#include "records/reply_language.h"
#include "records/response_suggestion.h"
#include "records/session_summary.h"
#include "records/translator_settings.h"
#include "records/usage_tally.h"
#include "session/core/secret_store.h"
#include "session/core/session_quality.h"
#include "transcript/live_transcript_session.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"
#include "transcript/transcript_ids.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace aurelin {

// Declared without its header because geminiSourceClients holds it through shared pointers. A
// shared_ptr can be stored, copied, compared and dropped while its type is incomplete, since the
// deleter is fixed where the object is created. Code that creates a client or calls one through
// the field has to include the client's own header. Keeping that include out of here matters
// because everything that uses the table includes this file, and would be rebuilt with each change
// to the client.
class GeminiTranscriptionClient;
// openAISourceClients maps a channel to one of these and starts empty. A channel without an entry
// and a channel whose entry is a null pointer are different states of the map: reading a missing
// channel with operator[] adds a null entry, so the map grows from 0 to 1 although no client was
// made. Look a channel up with find and test the pointer as well. The row is marked always, so
// setting the map announces even when it holds the same pointers as before.
class OpenAIRealtimeTranscriptionClient;
// Two rows hold this type: realtimeClients, one pointer per channel, and realtimeClient, a single
// pointer. The table does not tie them together; each has its own setter and its own announcement,
// so code that means both must change both. Ownership is shared as well: if one client is held by
// both rows and by nothing else, its count is 2, clearing the map leaves it at 1 with the client
// still alive, and resetting the single pointer destroys it.
class OpenAIRealtimeTranslationClient;
// revalidationInputArchive has no initial value in its row, so a fresh view model holds a null
// pointer, which stands for no archive. The flag isRevalidationWorker is a row of its own that
// starts false, and setting one does not set the other; code that needs the archive should test
// the pointer rather than infer it from the flag.
class RevalidationInputArchive;
// The journal row starts null, while liveTranscript starts with the object from
// makePlaceholderLiveTranscript(), so the journal has to be tested before use even on a fresh view
// model. They also announce differently: setting the same journal again announces, as its row is
// marked always, but setting the same transcript again is silent, as its row is marked identity.
// Changes made inside either object through its pointer pass no setter, so neither row announces
// them by itself.
class TranscriptJournal;

// Shapes of the view model's fields, named so that the table below needs no commas in a type.
template <class V>
using PerChannel = std::map<CaptureChannel, V>;
// The preprocessor splits macro arguments at each comma outside parentheses, and angle brackets
// give no cover: std::map<QUuid, int> in a row would arrive as two arguments and push the name and
// the observation one place along. ByRecording<int> arrives as one. Reading an id that is not
// there with operator[] inserts an empty V, for instance 0 in newestSummaryRounds, so use find
// where a missing id matters. In rows marked value the maps are compared entry by entry; for
// coachSpeechCache that reaches down to the audio bytes when ids and segment indexes agree.
template <class V>
using ByRecording = std::map<QUuid, V>; // keyed by a recording's, card's or reply's id
using ChannelSet = std::set<CaptureChannel>;
using SpeechClips = std::map<int, QByteArray>;                      // teacher audio by segment index
using VoicesByLanguage = std::map<QString, std::vector<GoogleVoice>>; // Google voices by language code

// The key of the caption columns last computed: which recording, its transcript's fingerprint,
// and whether they were built from the live session (the same log reads differently once the
// session has ended, with the same counts).
struct CaptionCacheKey {
    // A default-built key has a null id, yet it is still a key. That nothing has been computed is
    // said by the empty optional in the captionCache row, which compares unequal to every key, the
    // default one included. That row is marked plain, so storing or clearing the key announces
    // nothing, and a view cannot learn from it that the columns have changed.
    QUuid recordingID;
    // Both numbers start at 0 and are compared as an ordered pair, so (120, 45) and (45, 120) are
    // different fingerprints. With the same recording and the same live flag, a change in the
    // transcript shows in the key only if it moves at least one of the two: (120, 45) to (121, 45)
    // makes a new key, while a change that leaves both as they were yields an equal one.
    std::pair<qint64, qint64> fingerprint;
    // Part of the key because the id and the fingerprint can stay the same across the end of a
    // session. With recording A and fingerprint (120, 45), the key built during the session ends
    // in true and the one built afterwards in false, so they compare unequal and columns made from
    // the live session are not taken for those of the finished one.
    bool live = false;

    // Compares the members in the order they are declared and stops at the first difference, so
    // keys of two different recordings are told apart by the id alone. The operator is defaulted,
    // which means that a member added to the struct joins the comparison without further work.
    // Anything added here that varies between two otherwise equal states would therefore make
    // every lookup miss. Since C++20 the same line also provides the != operator.
    friend bool operator==(const CaptionCacheKey&, const CaptionCacheKey&) = default;
};

// One timed caption event, for the caption fixture export.
struct CaptionEventRecord {
    // Takes part in equality as an exact double, with no tolerance: 0.1 + 0.2 and 0.3 count as
    // different values, and a NaN is unequal even to itself.
    double t = 0;
    // A free string rather than an enumeration, so the type accepts any value and the compiler
    // does not notice a misspelt one. Comparison is exact and respects case: "a" and "A" are two
    // kinds. Whoever writes records and whoever reads the export have to agree on the spelling.
    QString kind;
    // Starts as a null string, which Qt treats as equal to an empty one, so an event recorded
    // without text and one recorded with empty text cannot be told apart by comparing records.
    QString text;

    // Two records match when all three members do, so the same text at two different times makes
    // two distinct records. Comparing whole logs relies on this operator too, as std::vector
    // compares its elements one by one in order. The captionEventLog row does not need it for its
    // setter: the row is marked plain, so no assignment is compared or announced, and appending a
    // caption event to the log wakes no view.
    friend bool operator==(const CaptionEventRecord&, const CaptionEventRecord&) = default;
};

// The question the latest answer responds to, with its translation.
struct SuggestionQuestion {
    // Comes first in the struct, so an initialiser in braces has to give the question before its
    // translation. Both members are QString, and the compiler would accept them swapped without a
    // word.
    QString source;
    // Empty until something fills it in; a null and an empty string compare equal, so the struct
    // by itself cannot say whether a translation is still to come or came back empty. That there
    // is no question at all is said by the empty optional in the latestSuggestionQuestion row, not
    // by two empty strings.
    QString translation;

    // Equal when both texts are, so a question that gains its translation becomes a different
    // value. The latestSuggestionQuestion row is marked always, however: its setter announces even
    // when the new question equals the old one, as when the same question is asked twice in a row.
    // Code that wants to react just to a new question has to compare with this operator itself.
    friend bool operator==(const SuggestionQuestion&, const SuggestionQuestion&) = default;
};

// The row of a question asked but not yet answered: its round, the question as heard and its
// translation.
struct PendingQuestion {
    // Keeps apart two askings of the same words: the row {3, "A", ""} differs from {4, "A", ""}
    // although the texts match. A default-built row has round 0, which is also where the
    // suggestionRound row starts, so 0 alone does not show whether the round was ever filled in.
    // Rows of the table that may have no round, such as awaitingRound, use an optional instead.
    int round = 0;
    // Compared character by character, so a question whose wording changes while it waits is a
    // changed row even though its round stays the same. To find the row of a given question, match
    // on the round and not on this text.
    QString text;
    // Can stay empty while the question waits, and filling it in changes the value of the row: {3,
    // "A", ""} and {3, "A", "B"} are unequal. That lets a comparison notice a translation arriving
    // after the question without any extra flag.
    QString translation;

    // Compares round, text and translation in that order, so two rows are equal only when they
    // would show the same question in the same round with the same translation. A member added
    // here joins the comparison by itself; one that changes without altering what the row shows
    // would make equal rows look different.
    friend bool operator==(const PendingQuestion&, const PendingQuestion&) = default;
};

// The placeholder transcript every view model starts with (a live start replaces or resets it).
[[nodiscard]] std::shared_ptr<LiveTranscriptSession> makePlaceholderLiveTranscript();

} // namespace aurelin

// Every field of TranslatorViewModel, one line each:
//   X(type, name, Name, observation, initial value...)
// Observation decides what an assignment through setName() announces with changed(Field::name):
//   value    - only a value that differs by the type's operator==;
//   identity - only another object (the fields are shared pointers, compared by address);
//   always   - every assignment, equal or not (types without a useful equality);
//   plain    - nothing; bookkeeping that no view watches.
// editName(fn) changes a field in place and always announces (except plain fields). A field of
// a type that cannot be assigned (TaskHandle, maps of them) changes only through its editor.
// Objects without value semantics are shared pointers; "absent" is a null pointer.
// To add a field: one line in its group, with the initial value of a fresh view model.
#define AURELIN_VIEW_MODEL_FIELDS(X)                                                                                 \
    /* Settings, keys and start-up */                                                                             \
    X(TranslatorSettings, settings, Settings, value, )                                                             \
    X(std::optional<QString>, persistedAPIKey, PersistedAPIKey, plain, )                                           \
    X(std::optional<QString>, persistedGoogleKey, PersistedGoogleKey, value, )                                     \
    X(std::optional<QString>, persistedGeminiKey, PersistedGeminiKey, value, )                                     \
    X(std::optional<QString>, persistedZorKey, PersistedZorKey, value, )                                           \
    X(bool, isLoadingStoredKey, IsLoadingStoredKey, value, true)                                                   \
    X(SecretStore::Place, openAIKeyPlace, OpenAIKeyPlace, value, SecretStore::Place::unknown)                      \
    X(QString, supportDirectory, SupportDirectory, plain, )                                                        \
    X(bool, isRevalidationWorker, IsRevalidationWorker, value, false)                                              \
    X(std::shared_ptr<RevalidationInputArchive>, revalidationInputArchive, RevalidationInputArchive, always, )      \
    X(bool, isDebugModeEnabled, IsDebugModeEnabled, value, false)                                                  \
    /* Recordings, selection, playback and processing of saved audio */                                           \
    X(std::vector<RecordingEntry>, recordings, Recordings, value, )                                                \
    X(std::optional<QUuid>, selectedRecordingID, SelectedRecordingID, value, )                                     \
    X(QSet<QUuid>, knownRecordingIDs, KnownRecordingIDs, value, )                                                  \
    X(qint64, indexSaveGeneration, IndexSaveGeneration, plain, 0)                                                  \
    X(TaskHandle, pendingSaveTask, PendingSaveTask, value, )                                                       \
    X(QSet<QUuid>, titledRecordingIDs, TitledRecordingIDs, value, )                                                \
    X(QSet<QUuid>, sweptRecordings, SweptRecordings, value, )                                                      \
    X(QSet<QUuid>, recoveringAudio, RecoveringAudio, value, )                                                      \
    X(ByRecording<qint64>, persistedLogEventCounts, PersistedLogEventCounts, value, )                              \
    X(std::optional<QUuid>, fileProcessingRecordingID, FileProcessingRecordingID, value, )                         \
    X(std::optional<RecordingProcessingStage>, fileProcessingStage, FileProcessingStage, value, )                  \
    X(bool, isTranscribingSelectedRecording, IsTranscribingSelectedRecording, value, false)                        \
    X(bool, processManualRecordingAfterSaving, ProcessManualRecordingAfterSaving, value, false)                    \
    X(QStringList, manualRecordingChunks, ManualRecordingChunks, plain, ) /* stored chunks of a long recording */ \
    X(bool, isPlayingSelectedRecording, IsPlayingSelectedRecording, value, false)                                  \
    X(bool, isStartingPlayback, IsStartingPlayback, value, false) /* a play waits for its player */                \
    X(std::shared_ptr<AudioPlayer>, audioPlayer, AudioPlayer, identity, )                                          \
    X(std::optional<QUuid>, audioPlayerRecordingID, AudioPlayerRecordingID, value, )                               \
    X(TaskHandle, playbackTimer, PlaybackTimer, value, )                                                           \
    X(double, playbackTime, PlaybackTime, value, 0)                                                                \
    X(double, playbackDuration, PlaybackDuration, value, 0)                                                        \
    X(std::optional<SessionQuality>, selectedQuality, SelectedQuality, value, )                                    \
    X(std::optional<QUuid>, qualityRecordingID, QualityRecordingID, value, )                                       \
    X(TaskHandle, qualityTask, QualityTask, value, )                                                               \
    X(std::optional<CaptionCacheKey>, captionCache, CaptionCache, plain, )                                         \
    /* Mode, session flags and status texts */                                                                    \
    X(AppMode, mode, Mode, value, AppMode::interpret)                                                              \
    X(ConversationScene, sceneToReturnTo, SceneToReturnTo, plain, ConversationScene::general)                      \
    X(bool, isManualRecording, IsManualRecording, value, false)                                                    \
    X(bool, isStoppingManualRecording, IsStoppingManualRecording, value, false)                                    \
    X(bool, isLiveInterpreting, IsLiveInterpreting, value, false)                                                  \
    X(bool, isStartingSession, IsStartingSession, value, false)                                                    \
    X(bool, isLivePaused, IsLivePaused, value, false)                                                              \
    X(bool, isCoachSession, IsCoachSession, value, false)                                                          \
    /* The application is ending: nothing starts, what runs is brought to an end first. */                         \
    X(bool, isQuitting, IsQuitting, value, false)                                                                  \
    X(QString, statusText, StatusText, value, QStringLiteral("准备就绪"))                                          \
    X(std::optional<QString>, lastError, LastError, value, )                                                       \
    X(std::optional<QString>, liveNotice, LiveNotice, value, )                                                     \
    X(std::optional<QString>, degradedCapture, DegradedCapture, value, )                                           \
    X(std::optional<QUuid>, activeRecordingID, ActiveRecordingID, value, )                                         \
    X(std::optional<Date>, activeRecordingStartedAt, ActiveRecordingStartedAt, value, )                            \
    X(LiveInterpretationEngine, activeLiveEngine, ActiveLiveEngine, value, LiveInterpretationEngine::realtimeTranslation) \
    X(std::optional<QUuid>, stoppingRecordingID, StoppingRecordingID, value, )                                     \
    X(double, activeSessionDuration, ActiveSessionDuration, value, 0)                                              \
    X(TaskHandle, durationTask, DurationTask, value, )                                                             \
    X(std::optional<TaskRef>, pauseTail, PauseTail, value, )                                                       \
    X(QSet<TaskRef>, processingTasks, ProcessingTasks, value, )                                                    \
    X(QStringList, activeLiveChunkURLs, ActiveLiveChunkURLs, value, )                                              \
    X(int, activeLiveChunkSequence, ActiveLiveChunkSequence, value, 0)                                             \
    X(int, processedChunkCount, ProcessedChunkCount, value, 0)                                                     \
    X(int, skippedChunkCount, SkippedChunkCount, value, 0)                                                         \
    X(InputDiagnosticsReport, inputDiagnostics, InputDiagnostics, value,                                           \
      InputDiagnosticsReport::Status::unchecked, QStringLiteral("未检查"), QString(), std::nullopt)                \
    /* Why the last "声音设置" opened nothing; absent once one opened. */                                          \
    X(std::optional<QString>, soundSettingsNotice, SoundSettingsNotice, value, )                                   \
    /* Capture, levels and audio held back */                                                                     \
    X(double, inputLevel, InputLevel, value, 0)                                                                    \
    X(double, levelPeak, LevelPeak, value, 0)                                                                      \
    X(double, levelAverage, LevelAverage, value, 0)                                                                \
    X(int, levelSampleCount, LevelSampleCount, value, 0)                                                           \
    X(PerChannel<double>, channelPeaks, ChannelPeaks, value, )                                                     \
    X(PerChannel<ThroughputMeter>, channelMeters, ChannelMeters, value, )                                          \
    X(PerChannel<ChannelWakeup>, wakeups, Wakeups, always, )                                                       \
    X(PerChannel<SpeechWitness>, witnesses, Witnesses, value, )                                                    \
    X(std::vector<CaptureChannel>, activeChannels, ActiveChannels, value, CaptureChannel::system)                  \
    X(PerChannel<Date>, channelWokenAt, ChannelWokenAt, plain, )                                                   \
    X(std::optional<Date>, lastAudibleAt, LastAudibleAt, value, )                                                  \
    X(std::optional<Date>, realtimeSpeechAnchorAt, RealtimeSpeechAnchorAt, value, )                                \
    X(PerChannel<QByteArray>, pendingPCM, PendingPCM, plain, )                                                     \
    X(PerChannel<QByteArray>, pendingSourcePCM, PendingSourcePCM, value, )                                         \
    X(SourceAudioReviewBuffer, sourceAudioBuffer, SourceAudioBuffer, plain, )                                      \
    X(std::vector<SourceAudioReviewResult>, sourceAudioReviews, SourceAudioReviews, value, )                       \
    X(double, unbilledAudioSeconds, UnbilledAudioSeconds, plain, 0)                                                \
    /* Realtime connections, stream health and the live transcript */                                             \
    X(PerChannel<std::shared_ptr<OpenAIRealtimeTranslationClient>>, realtimeClients, RealtimeClients, always, )    \
    X(std::shared_ptr<OpenAIRealtimeTranslationClient>, realtimeClient, RealtimeClient, always, )                  \
    X(PerChannel<std::shared_ptr<OpenAIRealtimeTranscriptionClient>>, openAISourceClients, OpenAISourceClients,    \
      always, )                                                                                                    \
    X(PerChannel<std::shared_ptr<GeminiTranscriptionClient>>, geminiSourceClients, GeminiSourceClients, always, )  \
    X(PerChannel<Date>, channelConnectedAt, ChannelConnectedAt, plain, )                                           \
    X(PerChannel<int>, reconnectAttempts, ReconnectAttempts, value, )                                              \
    X(PerChannel<TaskHandle>, reconnectTasks, ReconnectTasks, value, )                                             \
    X(PerChannel<TaskHandle>, finalizeTasks, FinalizeTasks, value, )                                               \
    X(TaskHandle, graceTask, GraceTask, value, )                                                                   \
    X(TaskHandle, livenessTask, LivenessTask, value, )                                                             \
    X(bool, hadCaptionOutage, HadCaptionOutage, value, false)                                                      \
    X(bool, hadSourceStreamOutage, HadSourceStreamOutage, value, false)                                            \
    X(PerChannel<RealtimeStreamHealth>, streamHealth, StreamHealth, value, )                                       \
    X(PerChannel<QString>, degradedTranscribeModels, DegradedTranscribeModels, value, )                            \
    X(ChannelSet, reconnectingSources, ReconnectingSources, value, )                                               \
    X(ChannelSet, rotatingGeminiChannels, RotatingGeminiChannels, value, )                                         \
    X(std::optional<Date>, lastDeltaAt, LastDeltaAt, value, )                                                      \
    X(bool, hasEverReceivedDelta, HasEverReceivedDelta, value, false)                                              \
    X(PerChannel<Date>, lastSourceEventAt, LastSourceEventAt, value, )                                             \
    X(PerChannel<Date>, lastTranslationEventAt, LastTranslationEventAt, value, )                                   \
    X(PerChannel<int>, sourceEventCounts, SourceEventCounts, value, )                                              \
    X(PerChannel<int>, translationEventCounts, TranslationEventCounts, value, )                                    \
    X(PerChannel<int>, unheardDeltas, UnheardDeltas, plain, )                                                      \
    X(double, longestAcceptedGap, LongestAcceptedGap, plain, 0)                                                    \
    X(std::shared_ptr<TranscriptJournal>, journal, Journal, always, )                                              \
    X(std::shared_ptr<LiveTranscriptSession>, liveTranscript, LiveTranscript, identity, makePlaceholderLiveTranscript()) \
    X(UsageTally, liveUsage, LiveUsage, value, )                                                                   \
    X(std::vector<CaptionEventRecord>, captionEventLog, CaptionEventLog, plain, )                                  \
    X(std::optional<Date>, captionEventLogStart, CaptionEventLogStart, plain, )                                    \
    /* Captions and the running summary */                                                                        \
    X(LiveTranscriptSession::Captions, captionBlocks, CaptionBlocks, value, )                                      \
    X(SnapshotList<Sentence>, laneSentences, LaneSentences, value, )                                               \
    X(int, furiganaDiscardsInARow, FuriganaDiscardsInARow, plain, 0)                                               \
    X(std::optional<SessionSummary>, latestSummary, LatestSummary, value, )                                        \
    X(bool, isSummarizing, IsSummarizing, value, false)                                                            \
    X(int, summaryRound, SummaryRound, value, 0)                                                                   \
    X(ByRecording<int>, newestSummaryRounds, NewestSummaryRounds, plain, )                                         \
    /* Answer assistance */                                                                                       \
    X(std::optional<ResponseSuggestion>, latestSuggestion, LatestSuggestion, value, )                              \
    X(std::vector<ResponseSuggestion>, suggestionHistory, SuggestionHistory, value, )                              \
    X(std::optional<SuggestionQuestion>, latestSuggestionQuestion, LatestSuggestionQuestion, always, )             \
    X(std::optional<SentenceID>, latestQuestionSentence, LatestQuestionSentence, plain, )                          \
    X(bool, isSuggesting, IsSuggesting, value, false)                                                              \
    X(std::optional<QString>, suggestionError, SuggestionError, value, )                                           \
    X(QString, assistantPrompt, AssistantPrompt, value, )                                                          \
    X(int, suggestionRound, SuggestionRound, value, 0)                                                             \
    X(std::optional<int>, newestFiledRound, NewestFiledRound, value, )                                             \
    X(std::optional<int>, draftingRound, DraftingRound, value, )                                                   \
    X(std::optional<QUuid>, draftingToken, DraftingToken, plain, )                                                 \
    X(std::optional<int>, awaitingRound, AwaitingRound, value, )                                                   \
    X(std::optional<int>, speculatedRound, SpeculatedRound, value, )                                               \
    X(std::optional<QString>, speculatedUtterance, SpeculatedUtterance, value, )                                   \
    X(std::optional<SentenceID>, speculatedSentenceID, SpeculatedSentenceID, plain, )                              \
    X(QSet<int>, unclearRounds, UnclearRounds, value, )                                                            \
    X(ReplyLanguage::Resolved, replyLanguageInUse, ReplyLanguageInUse, value, ReplyLanguage::Resolved::japanese)   \
    X(ByRecording<QString>, suggestionFurigana, SuggestionFurigana, value, )                                       \
    X(QSet<SentenceID>, autoAssistSkippedSentenceIDs, AutoAssistSkippedSentenceIDs, value, )                       \
    X(std::optional<SentenceID>, lastAutoSuggestedSentence, LastAutoSuggestedSentence, plain, )                    \
    X(bool, isRemoteConversation, IsRemoteConversation, value, false)                                              \
    X(bool, warnedAboutSharedMicrophone, WarnedAboutSharedMicrophone, value, false)                                \
    X(std::optional<TaskRef>, suggestionTask, SuggestionTask, plain, )                                             \
    X(std::optional<TaskRef>, draftTask, DraftTask, identity, )                                                    \
    X(std::optional<TaskRef>, judgeTask, JudgeTask, identity, )                                                    \
    X(std::optional<TaskRef>, liveAssistGateTask, LiveAssistGateTask, plain, )                                     \
    X(std::optional<SentenceID>, liveAssistGateSentence, LiveAssistGateSentence, plain, )                          \
    X(PerChannel<TaskRef>, speculateTasks, SpeculateTasks, plain, )                                                \
    X(PerChannel<TaskRef>, turnTasks, TurnTasks, plain, )                                                          \
    X(std::optional<Date>, suggestionTriggeredAt, SuggestionTriggeredAt, plain, )                                  \
    X(std::optional<Date>, suggestionSpeechEndedAt, SuggestionSpeechEndedAt, plain, )                              \
    /* Coach mode */                                                                                              \
    X(std::vector<CoachReview>, coachCards, CoachCards, value, )                                                   \
    X(CoachPracticeHistory, coachPracticeHistory, CoachPracticeHistory, value, )                                   \
    X(CoachTurn, coachTurn, CoachTurn, value, CoachTurn::ready)                                                    \
    X(CoachTurnBuffer, coachTurnBuffer, CoachTurnBuffer, value, )                                                  \
    X(TaskHandle, coachTurnEndTask, CoachTurnEndTask, plain, )                                                     \
    X(QSet<SentenceID>, coachedSentences, CoachedSentences, plain, )                                               \
    X(std::optional<QString>, lastSentTurn, LastSentTurn, plain, )                                                 \
    X(bool, isClosingCoachTurn, IsClosingCoachTurn, value, false)                                                  \
    X(std::optional<QString>, coachAsking, CoachAsking, value, )                                                   \
    X(std::optional<QString>, coachInProgressText, CoachInProgressText, value, )                                   \
    X(ByRecording<RecordingReplayPerformance>, replayPerformances, ReplayPerformances, plain, )                     \
    X(std::optional<QUuid>, coachSpeakingCardID, CoachSpeakingCardID, value, )                                     \
    X(bool, isCoachSpeaking, IsCoachSpeaking, value, false)                                                        \
    X(ByRecording<SpeechClips>, coachSpeechCache, CoachSpeechCache, value, )                                       \
    X(std::optional<QString>, googleSpeechFallback, GoogleSpeechFallback, value, )                                 \
    /* Voices */                                                                                                  \
    X(VoicesByLanguage, googleVoices, GoogleVoices, value, )                                                       \
    X(bool, isLoadingVoices, IsLoadingVoices, value, false)                                                        \
    X(std::optional<QString>, voiceListError, VoiceListError, value, )                                             \
    X(std::optional<QString>, previewingVoiceName, PreviewingVoiceName, value, )                                   \
    X(std::optional<QString>, voicePreviewError, VoicePreviewError, value, )                                       \
    X(QueuePlayer::ItemPointer, voicePreviewPlayer, VoicePreviewPlayer, identity, )                                \
    /* Reference materials and diagnostics */                                                                     \
    X(PrompterLibrary, library, Library, value, )                                                                  \
    X(bool, libraryIsUnreadable, LibraryIsUnreadable, plain, false)                                                \
    X(QSet<QUuid>, refreshingNoteIDs, RefreshingNoteIDs, value, )                                                  \
    X(QList<DebugEvent>, debugEvents, DebugEvents, value, )                                                        \
    X(std::shared_ptr<QFile>, sessionLogHandle, SessionLogHandle, identity, )

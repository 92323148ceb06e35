/*
 * Builds the view model with its network clients, recorders, players and concern objects, then
 * either adopts the settings handed to it or loads the stored ones. Afterwards, field changes pass
 * through here in two ways: the header's assignment template calls the hooks for a changed mode or
 * active recording before it emits the signal, and observers receive that one signal filtered by
 * field. Most other methods hand the call to a concern, which reaches the fields back through the
 * view model it was constructed with.
 */
#include "session/core/translator_view_model.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "base/scratch_space.h"
#include "base/support_paths.h"
#include "base/user_defaults.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/google/google_speech_client.h"
#include "clients/local/local_model_transcription_client.h"
#include "clients/openai_client.h"
#include "clients/zor/zor_client.h"
#include "platform/qt_audio_player.h"
#include "platform/qt_queue_player.h"
#include "records/coach_speech_player.h"
#include "records/serial_index_writer.h"
#include "session/assist/answer_assistant.h"
#include "session/coach/coach_mode.h"
#include "session/core/file_writes.h"
#include "session/core/settings_persistence.h"
#include "session/core/voice_catalogue.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/materials/materials.h"
#include "session/passes/transcript_passes.h"

#include <QNetworkAccessManager>

#include <algorithm>

namespace aurelin {

// Each call builds a new session, so two callers never share a transcript; sharing starts only
// when the returned pointer is copied.
std::shared_ptr<LiveTranscriptSession> makePlaceholderLiveTranscript()
{
    // The same values as the defaults of both configurations, spelled out: a live start
    // replaces or resets this transcript, and until then these are what the captions assume.
    const TranslationRouter::Config routing{.translates = true,
                                            .perspective = Perspective::shared,
                                            .target = TargetLanguage::simplifiedChinese,
                                            .separatedChannels = false,
                                            .refineFinishedSentences = true,
                                            .contextSentences = 3,
                                            .minimumCharacters = 2,
                                            .minimumProvisionalCharacters = 8,
                                            .repairsSource = false,
                                            .repairGraceSeconds = 2.0};
    const TranscriptSegmenter::Config segmenter{.punctuationDelay = 0.6, .idleDelay = 2.6,
                                                .maxUnpunctuatedCharacters = 48};
    return std::make_shared<LiveTranscriptSession>(routing, TranscriptSegmenter(segmenter));
}

// Members initialise in the order the header declares them, not the order listed here:
// environment_ comes first because clock() and the endpoints are read from it, and network_
// precedes the clients that take a reference to it. The parameter environment has been moved from
// by then, so later initialisers must read environment_. The concerns come last and receive *this
// while the body below has not yet run, so their constructors cannot count on supportDirectory,
// the stored settings or the default audio opener.
TranslatorViewModel::TranslatorViewModel(ViewModelEnvironment environment, std::optional<QString> supportDirectory,
                                         std::optional<TranslatorSettings> isolatedSettings, QObject* parent)
    : QObject(parent)
    , environment_(std::move(environment))
    , network_(std::make_unique<QNetworkAccessManager>())
    , zorNetwork_(std::make_unique<QNetworkAccessManager>())
    , client_(std::make_unique<OpenAIClient>(*network_, environment_.endpoints.openAI, clock()))
    , localTranscriber_(
          std::make_unique<LocalModelTranscriptionClient>(*network_, environment_.endpoints.localTranscription))
    , geminiTranscriber_(std::make_unique<GeminiTranscriptionClient>(*network_, environment_.endpoints, clock()))
    , zor_(std::make_unique<ZorClient>(*zorNetwork_, clock(), environment_.endpoints.zor))
    , googleSpeech_(std::make_unique<GoogleSpeechClient>(*network_, environment_.endpoints.googleTextToSpeech))
    , scratch_(std::make_unique<ScratchSpace>(supportDirectory.value_or(environment_.defaultSupportFolder)))
    , microphoneRecorder_(std::make_unique<AudioChunkRecorder>(clock()))
    , systemAudioRecorder_(std::make_unique<SystemAudioChunkRecorder>(clock()))
    , mixedRecorder_(std::make_unique<MixedAudioChunkRecorder>(clock()))
    , coachSpeechQueue_(environment_.coachSpeechQueue ? environment_.coachSpeechQueue
                                                      : std::make_shared<QtQueuePlayer>())
    , coachSpeechPlayer_(std::make_unique<CoachSpeechPlayer>(*coachSpeechQueue_, clock()))
    , voicePreviewQueue_(environment_.voicePreviewQueue ? environment_.voicePreviewQueue
                                                        : std::make_shared<QtQueuePlayer>())
    , indexWriter_(std::make_shared<SerialIndexWriter>())
    , fileWrites_(std::make_unique<FileWrites>(*this))
    , settingsPersistence_(std::make_unique<SettingsPersistence>(*this))
    , lanes_(LaneRunner::create(clock()))
    , recordingsLibrary_(std::make_unique<RecordingsLibrary>(*this))
    , passes_(std::make_unique<TranscriptPasses>(*this))
    , assist_(std::make_unique<AnswerAssistant>(*this))
    , live_(std::make_unique<LiveEngine>(*this))
    , voiceCatalogue_(std::make_unique<VoiceCatalogue>(*this))
    , coach_(std::make_unique<CoachMode>(*this))
    , materials_(std::make_unique<Materials>(*this))
{
    // Every field already holds its initial value; nothing has been announced.
    if (!environment_.openAudioPlayer) {
        environment_.openAudioPlayer = &QtAudioPlayer::open;
    }
    // Written straight to the storage, so no signal is emitted. It comes before the worker branch,
    // which leaves both kinds of instance with a usable path.
    supportDirectory_ = supportDirectory.value_or(defaultSupportDirectory());

    if (isolatedSettings) {
        // A revalidation worker runs on the settings it was given and touches nothing stored.
        settings_ = std::move(*isolatedSettings);
        // Set in the settings only: the mode field keeps its initial value, and modeChanged does
        // not run.
        settings_.activeMode = AppMode::interpret;
        isRevalidationWorker_ = true;
        return;
    }
    loadStoredState();
}

// Defaulted here and not in the header, because destroying the unique_ptr members needs the
// complete types, which the header only forward declares.
TranslatorViewModel::~TranslatorViewModel() = default;

// There is one signal for all fields, so every observer's lambda runs on each announcement and
// drops those for other fields. Qt removes the connection when either the context or the view
// model is destroyed; the receiver must not hold on to anything that dies before both.
QMetaObject::Connection TranslatorViewModel::observe(Field field, const QObject* context, std::function<void()> receiver)
{
    return connect(this, &TranslatorViewModel::changed, context, [field, receiver = std::move(receiver)](Field changed) {
        if (changed == field) {
            receiver();
        }
    });
}

// Computed from three fields and without a Field value of its own, so a view that shows it has to
// recompute when one of the three changes.
bool TranslatorViewModel::isSessionActive() const
{
    return isLiveInterpreting_ || isManualRecording_ || isCoachSession_;
}

// Null has two meanings: nothing is selected, or the selected id has no entry in recordings. The
// pointer refers into recordings_ itself, so copy the entry before doing anything that may alter
// the list.
const RecordingEntry* TranslatorViewModel::selectedRecording() const
{
    if (!selectedRecordingID_) {
        return nullptr;
    }
    const auto found = std::find_if(recordings_.begin(), recordings_.end(),
                                    [&](const RecordingEntry& entry) { return entry.id == *selectedRecordingID_; });
    return found == recordings_.end() ? nullptr : &*found;
}

double TranslatorViewModel::displayDuration(const RecordingEntry& entry) const
{
    return recordingsLibrary_->displayDuration(entry);
}

// Runs before the new id is stored, so activeRecordingID_ still names the recording being left.
// Going from A to B hands the log to A; going from none to A does nothing. Only the setter leads
// here: editActiveRecordingID changes the id without this step.
void TranslatorViewModel::activeRecordingLeaving()
{
    if (activeRecordingID_) {
        recordingsLibrary().receiveLiveLog(*activeRecordingID_);
    }
}

void TranslatorViewModel::loadGoogleVoices(bool force)
{
    voiceCatalogue_->loadGoogleVoices(force);
}

void TranslatorViewModel::previewVoice(const QString& name, SpeechVendor vendor, SpeechSegment::Language language)
{
    voiceCatalogue_->previewVoice(name, vendor, language);
}

void TranslatorViewModel::clearVoiceSamples()
{
    voiceCatalogue_->clearVoiceSamples();
}

// By now mode_ holds the new mode, which is why the old one arrives as an argument, while the
// change of mode itself is announced only after this returns. Observers of the mode therefore find
// the scene, settings and selection already adjusted. editMode bypasses these steps.
void TranslatorViewModel::modeChanged(AppMode previous)
{
    const AppMode next = mode_;
    if (isRevalidationWorker_) {
        editSettings([next](TranslatorSettings& value) { value.activeMode = next; });
        return;
    }
    // Empty for a mode that is no conversation scene; the scene to return to and its stored
    // default then keep the last scene visited.
    const auto nextScene = scene(next);
    if (nextScene) {
        setSceneToReturnTo(*nextScene);
        defaults().setString(QStringLiteral("conversation_scene"), toRaw(*nextScene));
    }
    editSettings([next](TranslatorSettings& value) { value.activeMode = next; });
    // Takes no mode as argument, so it stays after the lines that bring mode_ and
    // settings.activeMode up to date.
    recordingsLibrary().forgetSelectionFromAnotherMode();
    // Both ends must be scenes. Scene to scene clears the suggestion; leaving a scene for another
    // kind of mode, and coming back from it, each fail one half of the test and leave it alone.
    if (nextScene && scene(previous)) {
        assist().clearSuggestion();
    }
}

bool TranslatorViewModel::ensureSupportDirectory()
{
    return ensureOwnerOnlyFolder(supportDirectory_);
}

} // namespace aurelin

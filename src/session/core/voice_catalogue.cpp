/*
 * Lists the voices a user can pick and plays a sample of one. Listing fetches the voices, sorts
 * them per language into the view model and saves them to a file that a later start can adopt. A
 * preview first tries the stored sample; failing that, a coroutine synthesises it, stores it
 * through the file writer and plays it. The view model holds the shared state: the loading flag
 * and the name of the voice being previewed, which tells a current request from an outdated one.
 * Since coroutines can outlive the view model, they check their QPointer after waiting.
 */
#include "session/core/voice_catalogue.h"

#include "base/app_error.h"
#include "base/atomic_file.h"
#include "base/json.h"
#include "base/support_paths.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/google/google_speech_client.h"
#include "clients/openai_client.h"
#include "platform/audio_file_decoder.h"
#include "platform/queue_player.h"
#include "records/debug_event.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <exception>

namespace aurelin {
namespace {

const QString undecodableSample = QStringLiteral("这段音频解不开——换个音色再试。");

// The text a failed request shows: the error's own description.
QString errorText(const std::exception_ptr& error)
{
    // Rethrowing is how the error inside the pointer is reached. Only std::exception is caught,
    // which fits the callers: they capture nothing else and call this only with a pointer that is
    // set.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return userText(failure);
    }
}

// Takes its arguments by value because the caller does not wait for it: references to the caller's
// temporaries would dangle after the first suspension.
QCoro::Task<> fetchVoices(QPointer<TranslatorViewModel> vm, TranslatorSettings settings, GoogleSpeechClient client)
{
    std::vector<GoogleVoice> voices;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<GoogleVoice>> listing = client.allVoices(settings);
        voices = co_await std::move(listing);
    } catch (const std::exception&) {
        // Kept for later, as nothing may be reported before the check that the view model still
        // exists.
        failure = std::current_exception();
    }
    if (!vm) {
        co_return;
    }
    // A failed fetch reports its error and leaves both the present voices and the saved file
    // alone.
    if (failure) {
        vm->setVoiceListError(errorText(failure));
    } else {
        vm->voiceCatalogue().adoptGoogleVoices(voices);
        vm->voiceCatalogue().saveGoogleVoices(voices);
    }
    // Reached after success and failure alike; loadGoogleVoices refuses to start while this flag
    // is set.
    vm->setIsLoadingVoices(false);
}

// All that one synthesis needs, copied when the preview starts, so later changes to the settings
// cannot make the audio differ from what its path says.
struct SampleRequest {
    QString voice;
    SpeechVendor vendor = SpeechVendor::google;
    SpeechSegment::Language language = SpeechSegment::Language::japanese;
    QString sentence;
    TranslatorSettings settings;
    QString path;
};

// Gets the audio from the vendor asked for, stores it, then plays it if its voice is still the one
// being previewed. The view model is checked after both waits.
QCoro::Task<> synthesizeSample(QPointer<TranslatorViewModel> vm, SampleRequest request, GoogleSpeechClient google,
                               OpenAIClient openAI)
{
    QByteArray audio;
    std::exception_ptr failure;
    try {
        if (request.vendor == SpeechVendor::google) {
            QCoro::Task<QByteArray> speaking = google.speak(request.sentence, request.language, request.settings);
            audio = co_await std::move(speaking);
        } else {
            QCoro::Task<QByteArray> speaking = openAI.speak(request.sentence, request.language, request.settings);
            audio = co_await std::move(speaking);
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!vm) {
        co_return;
    }
    // Only the latest preview plays or reports; an older one's sample is still kept.
    const bool current = vm->previewingVoiceName() == request.voice;
    if (failure) {
        if (current) {
            vm->setPreviewingVoiceName(std::nullopt);
            vm->setVoicePreviewError(errorText(failure));
        }
        co_return;
    }
    // Passing current asks for a scratch copy only when the sample is likely to be played; an
    // outdated one that cannot be stored is dropped.
    QCoro::Task<VoiceCatalogue::StoredSample> storing =
        vm->voiceCatalogue().storeVoiceSample(std::move(audio), request.path, current);
    const VoiceCatalogue::StoredSample sample = co_await std::move(storing);
    if (!vm) {
        co_return;
    }
    // Tested again because another preview may have begun during the write. The earlier result
    // counts too: a sample outdated back then had no scratch copy requested, so its playable path
    // may be empty even if the same voice is now wanted again.
    if (vm->previewingVoiceName() == request.voice && current) {
        vm->setPreviewingVoiceName(std::nullopt);
        vm->voiceCatalogue().playSynthesized(sample);
    } else if (sample.scratch) {
        // This copy was never handed to playSynthesized, so no one else would remove it.
        QFile::remove(sample.playable);
    }
}

} // namespace

VoiceCatalogue::VoiceCatalogue(TranslatorViewModel& vm) : vm_(vm)
{
    // The sample cannot be played here at all: the studio shows why, as it shows a failed fetch.
    vm_.voicePreviewQueue().onFailure([viewModel = QPointer(&vm_)](const QueuePlayer::Failure& failure) {
        if (!viewModel) {
            return;
        }
        // Clearing the player tells stopPreview that nothing is playing any more.
        viewModel->setVoicePreviewPlayer(nullptr);
        viewModel->setVoicePreviewError(failure.description);
        viewModel->addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, QStringLiteral("试听失败"),
                            failure.description + u'\n' + failure.detail);
    });
}

VoiceCatalogue::~VoiceCatalogue()
{
    // The last scratch copy has no next preview to remove it.
    removeScratchCopy();
}

void VoiceCatalogue::loadGoogleVoices(bool force)
{
    // force skips only the last condition; a missing key or a running fetch still stops the call.
    if (!vm_.hasGoogleKey() || vm_.isLoadingVoices() || (!force && !vm_.googleVoices().empty())) {
        return;
    }
    // Must come before the fetch, which runs at once up to its first suspension and resets the
    // flag when it ends.
    vm_.setIsLoadingVoices(true);
    vm_.setVoiceListError(std::nullopt);
    fetchVoices(QPointer<TranslatorViewModel>(&vm_), vm_.settings(), vm_.googleSpeech()); // runs on by itself
}

void VoiceCatalogue::adoptGoogleVoices(const std::vector<GoogleVoice>& voices)
{
    // Starts from the present map, so keys other than the two below survive.
    VoicesByLanguage next = vm_.googleVoices();
    for (const auto& [key, language] :
         {std::pair{japaneseKey, SpeechSegment::Language::japanese}, std::pair{chineseKey, SpeechSegment::Language::chinese}}) {
        std::vector<GoogleVoice> speaking;
        std::copy_if(voices.begin(), voices.end(), std::back_inserter(speaking),
                     [language](const GoogleVoice& voice) { return voice.speaks(language); });
        // Lower tiers sort first and names break ties; voices equal in both keep the order of the
        // given list.
        std::stable_sort(speaking.begin(), speaking.end(), [](const GoogleVoice& a, const GoogleVoice& b) {
            const GoogleVoice::Tier tierA = a.tier();
            const GoogleVoice::Tier tierB = b.tier();
            return tierA != tierB ? tierA < tierB : a.name < b.name;
        });
        // Replaces the old list even when no voice speaks the language, which leaves it empty.
        next[key] = std::move(speaking);
    }
    vm_.setGoogleVoices(std::move(next));
}

void VoiceCatalogue::saveGoogleVoices(const std::vector<GoogleVoice>& voices)
{
    QJsonArray list;
    for (const GoogleVoice& voice : voices) {
        list.append(voice.toJson());
    }
    vm_.ensureSupportDirectory();
    const QString path = QDir(vm_.supportDirectory()).filePath(QStringLiteral("google-voices.json"));
    // The list is turned into bytes here, before posting, so the task holds no reference to
    // voices.
    vm_.fileWrites().post([path, bytes = json::write(list)] { (void)writeFileDurably(path, bytes); }, path);
}

void VoiceCatalogue::adoptCachedGoogleVoices()
{
    const auto bytes = readWholeFile(QDir(vm_.supportDirectory()).filePath(QStringLiteral("google-voices.json")));
    if (!bytes) {
        return;
    }
    std::vector<GoogleVoice> voices;
    try {
        // All or nothing: voices are gathered first, and one element that is no object or does not
        // read abandons the whole file before anything is adopted.
        for (const QJsonValue& element : json::parseArray(*bytes)) {
            if (!element.isObject()) {
                return;
            }
            voices.push_back(GoogleVoice::fromJson(element.toObject()));
        }
    } catch (const JsonError&) {
        return;
    }
    // Adopting an empty list would wipe both languages.
    if (!voices.empty()) {
        adoptGoogleVoices(voices);
    }
}

QString VoiceCatalogue::sampleSentence(SpeechSegment::Language language)
{
    return language == SpeechSegment::Language::japanese
        ? QStringLiteral("今日はいい天気ですね。明日の予定はもう決めましたか。")
        : QStringLiteral("这句的意思是\"明天几点见面\"，对朋友这样说就可以。");
}

QString VoiceCatalogue::sampleFileName(SpeechVendor vendor, SpeechSegment::Language language, const QString& voice,
                                       double speechRate)
{
    // A slash in the voice would act as a folder separator, so "a/b" becomes "a_b". The rate is
    // part of the name because it changes the audio: 1.0 is written as "1.00", and a new rate gets
    // its own file.
    return QStringList{toRaw(vendor), toRaw(language), QString(voice).replace(QLatin1Char('/'), QLatin1Char('_')),
                       text::formatFixed(speechRate, 2)}
               .join(QLatin1Char('-'))
        + QStringLiteral(".mp3");
}

QString VoiceCatalogue::samplesFolder() const
{
    return QDir(vm_.supportDirectory()).filePath(QStringLiteral("voice-samples"));
}

// Ends only what is playing. previewingVoiceName stays set, so a synthesis under way still plays
// when it finishes.
void VoiceCatalogue::stopPreview()
{
    if (vm_.voicePreviewPlayer()) {
        vm_.voicePreviewQueue().removeAllItems();
        vm_.setVoicePreviewPlayer(nullptr);
    }
}

void VoiceCatalogue::previewVoice(const QString& name, SpeechVendor vendor, SpeechSegment::Language language)
{
    // Stopping comes first, because the queue may still be playing the scratch copy removed next.
    stopPreview();
    removeScratchCopy();
    vm_.setVoicePreviewError(std::nullopt);
    // Marks this request as the latest; synthesizeSample compares its voice with this name to
    // decide whether to play.
    vm_.setPreviewingVoiceName(name);

    SampleRequest request{.voice = name, .vendor = vendor, .language = language, .sentence = sampleSentence(language),
                          .settings = vm_.settings()};
    const bool japanese = language == SpeechSegment::Language::japanese;
    if (vendor == SpeechVendor::google) {
        (japanese ? request.settings.googleJapaneseVoice : request.settings.googleChineseVoice) = name;
    } else {
        (japanese ? request.settings.japaneseVoice : request.settings.chineseVoice) = name;
    }
    request.path = QDir(samplesFolder()).filePath(sampleFileName(vendor, language, name, request.settings.speechRate));

    // A small file: its first frame decodes in no time.
    if (startPreview(request.path)) {
        // Nothing is pending once a stored sample plays, and clearing the name also keeps an older
        // synthesis from playing over it.
        vm_.setPreviewingVoiceName(std::nullopt);
        return;
    }
    synthesizeSample(QPointer<TranslatorViewModel>(&vm_), std::move(request), vm_.googleSpeech(), vm_.client());
}

QCoro::Task<VoiceCatalogue::StoredSample> VoiceCatalogue::storeVoiceSample(QByteArray data, QString path,
                                                                          bool scratchWhenNotStored)
{
    vm_.ensureSupportDirectory();
    // The folder is worked out here and captured, so the task on the file writer never touches
    // this object.
    QCoro::Task<StoredSample> storing = vm_.fileWrites().run<StoredSample>(
        [data = std::move(data), path = std::move(path), folder = samplesFolder(), scratchWhenNotStored] {
            QDir().mkpath(folder);
            // writeFileDurably gives a result that tests false on success, so this is the branch
            // where the sample was stored.
            if (!writeFileDurably(path, data)) {
                return StoredSample{.playable = path, .scratch = false};
            }
            if (!scratchWhenNotStored) {
                return StoredSample{.playable = {}, .scratch = false};
            }
            // The preview still plays when "voice-samples" cannot be written.
            const QString scratch = QDir(privateTempFolder())
                                        .filePath(QStringLiteral("voice-preview-") + uuidText(QUuid::createUuid())
                                                  + QStringLiteral(".mp3"));
            (void)writeFileAtomically(scratch, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // The scratch write is not checked here; the decoding test in startPreview decides
            // whether the copy can be used.
            return StoredSample{.playable = scratch, .scratch = true};
        });
    // Nothing after this wait may use members, as the object can be gone by then.
    StoredSample stored = co_await std::move(storing);
    co_return stored;
}

void VoiceCatalogue::clearVoiceSamples()
{
    QDir(samplesFolder()).removeRecursively();
}

void VoiceCatalogue::playSynthesized(const StoredSample& sample)
{
    // Takes over the scratch file; the previous one is removed first, since only one path is
    // remembered.
    if (sample.scratch) {
        removeScratchCopy();
        scratchFile_ = sample.playable;
    }
    if (!startPreview(sample.playable)) {
        vm_.setVoicePreviewError(undecodableSample);
    }
}

bool VoiceCatalogue::startPreview(const QString& path)
{
    // Tested before the queue is touched, so a file that does not decode leaves the queue and
    // player as they were.
    if (!AudioFileDecoder::canDecode(path)) {
        return false;
    }
    QueuePlayer& queue = vm_.voicePreviewQueue();
    queue.removeAllItems();
    // Recording the player is what lets stopPreview find something to stop.
    vm_.setVoicePreviewPlayer(queue.insertAtEnd(QUrl::fromLocalFile(path)));
    queue.play();
    return true;
}

void VoiceCatalogue::removeScratchCopy()
{
    if (!scratchFile_.isEmpty()) {
        QFile::remove(scratchFile_);
        // Cleared so that a repeated call does nothing.
        scratchFile_.clear();
    }
}

} // namespace aurelin

#pragma once

#include "clients/google/google_voice.h"
#include "records/coach_speech.h"
#include "records/model_choice.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <vector>

namespace aurelin {

class TranslatorViewModel;

// The teacher voices to choose from: Google's voices for Japanese and Chinese, fetched from the
// service, grouped by language and ordered by quality tier, and kept in "google-voices.json" for
// the next start; and a preview of any Google or OpenAI voice speaking a fixed sample at the
// user's speech rate, kept per vendor, language, voice and rate in "voice-samples".
//
// Main thread only. A request works on a copy of the settings taken when it starts and holds the
// view model only through a QPointer: a view model that is gone drops the result.
class VoiceCatalogue {
public:
    // The keys of the view model's googleVoices.
    static inline const QString japaneseKey = QStringLiteral("ja-JP");
    static inline const QString chineseKey = QStringLiteral("cmn-CN");

    explicit VoiceCatalogue(TranslatorViewModel& vm);
    ~VoiceCatalogue();
    VoiceCatalogue(const VoiceCatalogue&) = delete;
    VoiceCatalogue& operator=(const VoiceCatalogue&) = delete;

    // Fetches the catalogue, unless there is no Google key, a fetch runs, or (without force) the
    // voices are there already.
    void loadGoogleVoices(bool force);
    // The voices of each language in googleVoices, best tier first, then by name.
    void adoptGoogleVoices(const std::vector<GoogleVoice>& voices);
    // The whole list, every language, handed to the file writer for "google-voices.json";
    // failures are ignored.
    void saveGoogleVoices(const std::vector<GoogleVoice>& voices);
    // The list last saved in "google-voices.json", adopted when every voice in it reads and
    // there is at least one; anything else is silently nothing.
    void adoptCachedGoogleVoices();

    // Plays the sample sentence in the voice at the current speech rate: from "voice-samples"
    // when the sample is there and decodes, else synthesised, stored there and played.
    void previewVoice(const QString& name, SpeechVendor vendor, SpeechSegment::Language language);
    // Stops the sample that plays, if any, and lets its player go.
    void stopPreview();
    // Where a synthesised sample can be played from: its place in "voice-samples", or a scratch
    // copy in the private temp folder when it could not be stored there (empty when none was
    // asked for).
    struct StoredSample {
        QString playable;
        bool scratch = false;
    };
    // Writes the sample atomically into "voice-samples" on the file writer, and a scratch copy
    // when that fails and scratchWhenNotStored is set.
    [[nodiscard]] QCoro::Task<StoredSample> storeVoiceSample(QByteArray data, QString path, bool scratchWhenNotStored);
    // Removes "voice-samples" with everything in it; failures are ignored.
    void clearVoiceSamples();

    [[nodiscard]] static QString sampleSentence(SpeechSegment::Language language);
    // "<vendor>-<language>-<voice, "/" as "_">-<rate with two decimals>.mp3"
    [[nodiscard]] static QString sampleFileName(SpeechVendor vendor, SpeechSegment::Language language,
                                                const QString& voice, double speechRate);

    // The end of the current preview's synthesis: plays the sample from where it was stored, or
    // from its scratch copy (removed with the next preview); an error when it does not decode.
    void playSynthesized(const StoredSample& sample);

private:
    [[nodiscard]] QString samplesFolder() const;
    // Queues the file alone on the preview player and starts it; false when it does not decode.
    bool startPreview(const QString& path);
    void removeScratchCopy();

    TranslatorViewModel& vm_;
    QString scratchFile_; // a sample that could not be stored, played from the private temp folder
};

} // namespace aurelin

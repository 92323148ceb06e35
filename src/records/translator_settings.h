#pragma once

#include "records/assist_setup.h"
#include "records/coach_setup.h"
#include "records/enumerations.h"
#include "records/model_choice.h"
#include "records/model_preferences.h"
#include "records/reply_language.h"
#include "records/skin.h"
#include "records/usage_rates.h"

#include <QString>

namespace aurelin {

// Every setting of the application in one value. The view model reads and writes it key by
// key; every model call and every revalidation run works on a copy. Initial values are those
// of a first launch with nothing stored.
struct TranslatorSettings {
    QString apiKey; // OpenAI
    ModelPreferences models;
    AppMode activeMode = AppMode::interpret;
    LocalASRPolicy localASRPolicy = LocalASRPolicy::onCloudFailure;
    AssistSetup assist;
    CoachSetup coach;
    SpeechVendor speechVendor = SpeechVendor::openAI;
    QString japaneseVoice = QStringLiteral("shimmer"); // OpenAI voices
    QString chineseVoice = QStringLiteral("nova");
    QString googleAPIKey;
    QString geminiAPIKey;
    QString zorAPIKey;
    QString googleJapaneseVoice = QStringLiteral("ja-JP-Neural2-B");
    QString googleChineseVoice = QStringLiteral("cmn-CN-Wavenet-A");
    double speechRate = 1.0;
    UsageRates usageRates;
    QString glossary; // the user's own, one entry per line
    QString sourceLanguage = QStringLiteral("ja");
    TargetLanguage targetLanguage = TargetLanguage::simplifiedChinese;
    double chunkSeconds = 0.8;
    AudioCaptureMode captureMode = AudioCaptureMode::mixed;
    RecognitionLanguage recognitionLanguage = RecognitionLanguage::auto_;
    ReplyLanguage replyLanguage = ReplyLanguage::auto_;
    LiveInterpretationEngine liveEngine = LiveInterpretationEngine::realtimeTranslation;
    CaptionTextSize captionTextSize = CaptionTextSize::medium;
    Skin skin = Skin::indigo;
    Perspective perspective = Perspective::shared;
    bool showFurigana = true;
    bool repairSource = true;
    bool learnGlossary = true;
    bool runningSummary = true;
    bool contextRepair = true;
    bool nameFromCalendar = false;
    bool separateChannels = true;
    bool refineFinishedSentences = true;

    // The service that actually speaks: the chosen one only while a Google key is given.
    [[nodiscard]] SpeechVendor effectiveSpeechVendor() const;

    // Texts compare canonically, the model table by content.
    friend bool operator==(const TranslatorSettings& a, const TranslatorSettings& b);
};

} // namespace aurelin

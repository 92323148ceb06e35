#include "session/core/settings_persistence.h"

#include "base/user_defaults.h"
#include "clients/local/local_asr_policy.h"
#include "session/core/secret_store.h"

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

// The speech rate older builds kept for Google voices; 0.92 was their untouched default.
constexpr double olderDefaultSpeakingRate = 0.92;

template <RawEnum E>
E enumeration(const UserDefaults& defaults, const QString& key, E fallback)
{
    return defaults.enumeration<E>(key).value_or(fallback);
}

// Any stored value that reads as a Boolean decides; nothing stored, the default.
bool boolean(const UserDefaults& defaults, const QString& key, bool fallback)
{
    return defaults.boolValue(key).value_or(fallback);
}

QString text(const UserDefaults& defaults, const QString& key, const QString& fallback)
{
    return defaults.string(key).value_or(fallback);
}

double speechRate(const UserDefaults& defaults)
{
    if (const auto rate = defaults.doubleValue(QStringLiteral("speech_rate")); rate && *rate > 0) {
        return *rate;
    }
    if (const auto older = defaults.doubleValue(QStringLiteral("google_speaking_rate"));
        older && *older > 0 && *older != olderDefaultSpeakingRate) {
        return *older;
    }
    return 1.0;
}

Perspective perspective(const UserDefaults& defaults)
{
    if (const auto stored = defaults.enumeration<Perspective>(QStringLiteral("perspective"))) {
        return *stored;
    }
    // Older builds asked whether both sides are translated.
    if (const auto both = defaults.boolValue(QStringLiteral("bidirectional_translation"))) {
        return *both ? Perspective::shared : Perspective::solo;
    }
    return Perspective::shared;
}

// The key and its cache: nothing cached when no key is stored.
QString secondaryKey(const SecretStore& store, const SecretStore::Location& location, std::optional<QString>& cache)
{
    QString key = store.apiKey(location).value_or(QString());
    cache = key.isEmpty() ? std::nullopt : std::optional(key);
    return key;
}

} // namespace

SettingsPersistence::Stored SettingsPersistence::read(const QProcessEnvironment& environment,
                                                      const UserDefaults& defaults, const SecretStore& store)
{
    Stored stored;
    TranslatorSettings& settings = stored.settings;
    settings.apiKey = environment.value(QStringLiteral("OPENAI_API_KEY"));

    settings.captureMode = enumeration(defaults, QStringLiteral("capture_mode"), AudioCaptureMode::mixed);
    settings.recognitionLanguage = enumeration(defaults, QStringLiteral("recognition_language"), RecognitionLanguage::auto_);
    settings.targetLanguage = enumeration(defaults, QStringLiteral("target_language"), TargetLanguage::simplifiedChinese);
    settings.liveEngine
        = enumeration(defaults, QStringLiteral("live_engine"), LiveInterpretationEngine::realtimeTranslation);
    settings.captionTextSize = enumeration(defaults, QStringLiteral("caption_text_size"), CaptionTextSize::medium);
    settings.chunkSeconds = normalizedChunkSeconds(defaults.doubleValue(QStringLiteral("chunk_seconds")));
    settings.skin = enumeration(defaults, QStringLiteral("skin"), Skin::indigo);

    settings.assist = AssistSetup::loadFromDefaults(defaults);
    stored.coachPracticeHistory = CoachPracticeHistory::loadFromDefaults(defaults);
    settings.coach = CoachSetup::loadFromDefaults(defaults);
    settings.models = ModelPreferences::loadFromDefaults(defaults);
    settings.localASRPolicy = loadLocalASRPolicy(defaults);

    settings.googleAPIKey = secondaryKey(store, SecretStore::Location::google(), stored.persistedGoogleKey);
    settings.geminiAPIKey = secondaryKey(store, SecretStore::Location::gemini(), stored.persistedGeminiKey);
    settings.zorAPIKey = secondaryKey(store, SecretStore::Location::zor(), stored.persistedZorKey);

    settings.googleJapaneseVoice = text(defaults, QStringLiteral("google_ja_voice"), QStringLiteral("ja-JP-Neural2-B"));
    settings.googleChineseVoice = text(defaults, QStringLiteral("google_zh_voice"), QStringLiteral("cmn-CN-Wavenet-A"));
    settings.speechVendor = enumeration(defaults, QStringLiteral("speech_vendor"),
                                        settings.googleAPIKey.isEmpty() ? SpeechVendor::openAI : SpeechVendor::google);
    settings.japaneseVoice = text(defaults, QStringLiteral("openai_ja_voice"), QStringLiteral("shimmer"));
    settings.chineseVoice = text(defaults, QStringLiteral("openai_zh_voice"), QStringLiteral("nova"));
    settings.speechRate = speechRate(defaults);
    settings.perspective = perspective(defaults);
    settings.refineFinishedSentences = boolean(defaults, QStringLiteral("refine_sentences"), true);
    settings.separateChannels = boolean(defaults, QStringLiteral("separate_channels"), true);
    settings.showFurigana = boolean(defaults, QStringLiteral("show_furigana"), true);
    settings.repairSource = boolean(defaults, QStringLiteral("repair_source"), true);
    settings.learnGlossary = boolean(defaults, QStringLiteral("learn_glossary"), true);
    settings.runningSummary = boolean(defaults, QStringLiteral("running_summary"), true);
    settings.nameFromCalendar = boolean(defaults, QStringLiteral("name_from_calendar"), false);
    settings.contextRepair = boolean(defaults, QStringLiteral("context_repair"), true);
    settings.usageRates.realtimePerMinuteUSD = defaults.doubleValue(QStringLiteral("rate_realtime_minute")).value_or(0);
    settings.usageRates.inputPerMillionUSD = defaults.doubleValue(QStringLiteral("rate_input_million")).value_or(0);
    settings.usageRates.outputPerMillionUSD = defaults.doubleValue(QStringLiteral("rate_output_million")).value_or(0);
    settings.glossary = text(defaults, QStringLiteral("glossary"), QString());
    return stored;
}

void SettingsPersistence::writeKeys(const TranslatorSettings& settings, UserDefaults& defaults)
{
    defaults.setString(QStringLiteral("capture_mode"), toRaw(settings.captureMode));
    defaults.setString(QStringLiteral("recognition_language"), toRaw(settings.recognitionLanguage));
    defaults.setString(QStringLiteral("target_language"), toRaw(settings.targetLanguage));
    defaults.setString(QStringLiteral("perspective"), toRaw(settings.perspective));
    defaults.setString(QStringLiteral("live_engine"), toRaw(settings.liveEngine));
    defaults.setString(QStringLiteral("caption_text_size"), toRaw(settings.captionTextSize));
    defaults.setString(QStringLiteral("skin"), toRaw(settings.skin));
    defaults.setBool(QStringLiteral("refine_sentences"), settings.refineFinishedSentences);
    defaults.setBool(QStringLiteral("separate_channels"), settings.separateChannels);
    defaults.setBool(QStringLiteral("show_furigana"), settings.showFurigana);
    defaults.setDouble(QStringLiteral("rate_realtime_minute"), settings.usageRates.realtimePerMinuteUSD);
    defaults.setDouble(QStringLiteral("rate_input_million"), settings.usageRates.inputPerMillionUSD);
    defaults.setDouble(QStringLiteral("rate_output_million"), settings.usageRates.outputPerMillionUSD);
    defaults.setBool(QStringLiteral("repair_source"), settings.repairSource);
    defaults.setBool(QStringLiteral("learn_glossary"), settings.learnGlossary);
    defaults.setBool(QStringLiteral("running_summary"), settings.runningSummary);
    defaults.setBool(QStringLiteral("context_repair"), settings.contextRepair);
    defaults.setBool(QStringLiteral("name_from_calendar"), settings.nameFromCalendar);
    defaults.setString(QStringLiteral("google_ja_voice"), settings.googleJapaneseVoice);
    defaults.setString(QStringLiteral("google_zh_voice"), settings.googleChineseVoice);
    defaults.setString(QStringLiteral("openai_ja_voice"), settings.japaneseVoice);
    defaults.setString(QStringLiteral("openai_zh_voice"), settings.chineseVoice);
    defaults.setDouble(QStringLiteral("speech_rate"), settings.speechRate);
    defaults.setString(QStringLiteral("speech_vendor"), toRaw(settings.speechVendor));
}

double SettingsPersistence::normalizedChunkSeconds(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) {
        return 0.8;
    }
    return std::clamp(*seconds, 0.5, 8.0);
}

bool SettingsPersistence::translatesThisConversation(RecognitionLanguage language, TargetLanguage target)
{
    switch (language) {
    case RecognitionLanguage::auto_:
        return true;
    case RecognitionLanguage::chinese:
        return target != TargetLanguage::simplifiedChinese;
    case RecognitionLanguage::japanese:
        return target != TargetLanguage::japanese;
    }
    return true;
}

} // namespace aurelin

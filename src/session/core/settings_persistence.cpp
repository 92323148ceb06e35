#include "session/core/settings_persistence.h"

#include "base/user_defaults.h"
#include "clients/local/local_asr_policy.h"
#include "platform/worker_thread_task.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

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

QString textValue(const UserDefaults& defaults, const QString& key, const QString& fallback)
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

SettingsPersistence::SettingsPersistence(TranslatorViewModel& viewModel)
    : viewModel_(viewModel)
    , store_(viewModel.environment().keychain, viewModel.environment().processEnvironment,
             viewModel.environment().defaultSupportFolder, viewModel.environment().runsUnderTestRunner)
{
}

void SettingsPersistence::loadStoredSettings()
{
    Stored stored = read(viewModel_.environment().processEnvironment, viewModel_.defaults(), store_);
    viewModel_.setSettings(std::move(stored.settings));
    viewModel_.setCoachPracticeHistory(std::move(stored.coachPracticeHistory));
    viewModel_.setPersistedGoogleKey(std::move(stored.persistedGoogleKey));
    viewModel_.setPersistedGeminiKey(std::move(stored.persistedGeminiKey));
    viewModel_.setPersistedZorKey(std::move(stored.persistedZorKey));
}

void SettingsPersistence::saveSettings()
{
    if (viewModel_.isRevalidationWorker()) {
        return;
    }
    UserDefaults& defaults = viewModel_.defaults();
    const UserDefaults::Batch oneWrite(defaults);
    if (!viewModel_.isLoadingStoredKey()) {
        persistOpenAIKey();
    }
    writeKeys(viewModel_.settings(), defaults);
    rememberCoachPractice();
    viewModel_.settings().coach.saveToDefaults(defaults);

    persistSecondaryKey({viewModel_.settings().googleAPIKey, SecretStore::Location::google(),
                         viewModel_.persistedGoogleKey(),
                         [this](const std::optional<QString>& cache) { viewModel_.setPersistedGoogleKey(cache); },
                         QStringLiteral("Google")});
    persistSecondaryKey({viewModel_.settings().geminiAPIKey, SecretStore::Location::gemini(),
                         viewModel_.persistedGeminiKey(),
                         [this](const std::optional<QString>& cache) { viewModel_.setPersistedGeminiKey(cache); },
                         QStringLiteral("Gemini")});
    persistSecondaryKey({viewModel_.settings().zorAPIKey, SecretStore::Location::zor(), viewModel_.persistedZorKey(),
                         [this](const std::optional<QString>& cache) { viewModel_.setPersistedZorKey(cache); },
                         QStringLiteral("Zor")});

    viewModel_.settings().models.saveToDefaults(defaults);
    saveLocalASRPolicy(viewModel_.settings().localASRPolicy, defaults);
    defaults.setString(QStringLiteral("glossary"), viewModel_.settings().glossary);
    // Announced even when the length was already in range.
    viewModel_.editSettings([](TranslatorSettings& edited) {
        edited.chunkSeconds = normalizedChunkSeconds(edited.chunkSeconds);
    });
    defaults.setDouble(QStringLiteral("chunk_seconds"), viewModel_.settings().chunkSeconds);
}

void SettingsPersistence::persistOpenAIKey()
{
    const QString key = viewModel_.settings().apiKey;
    const std::optional<QString> cache = viewModel_.persistedAPIKey();
    if ((!cache && key.isEmpty()) || cache == key) {
        return;
    }
    const SecretStore::WriteResult written = store_.setAPIKey(key, SecretStore::Location::openAI());
    if (written.stored) {
        viewModel_.setPersistedAPIKey(key);
        return;
    }
    // The cache keeps the old value, so the next save tries again.
    viewModel_.setLastError(QStringLiteral("API Key 无法写入密钥环，这次改动没有保存。"));
    viewModel_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("API Key 写入密钥环失败"),
                        QStringLiteral("OSStatus: %1 — %2").arg(written.status).arg(written.message),
                        QStringLiteral("keychain_write_failed"));
}

void SettingsPersistence::persistSecondaryKey(const SecondaryKey& secondary)
{
    if (secondary.cache == secondary.key || (!secondary.cache && secondary.key.isEmpty())) {
        return;
    }
    const SecretStore::WriteResult written = store_.setAPIKey(secondary.key, secondary.location);
    if (written.stored) {
        secondary.setCache(secondary.key);
        return;
    }
    viewModel_.setLastError(secondary.vendor + QStringLiteral(" Key 没能保存下来，现在用的还是上一把。"));
    viewModel_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, secondary.vendor + QStringLiteral(" Key 写入失败"),
                        QStringLiteral("OSStatus: %1").arg(written.status),
                        secondary.vendor.toLower() + QStringLiteral("_key_write_failed"));
}

QCoro::Task<> SettingsPersistence::loadStoredKey()
{
    if (!viewModel_.isLoadingStoredKey()) {
        co_return;
    }
    // The defaults stay on the main thread: the older builds' key is taken here.
    const std::optional<QString> legacy
        = SecretStore::takeLegacyKeyFromDefaults(viewModel_.defaults(), QStringLiteral("openai_api_key"));
    const QPointer<TranslatorViewModel> alive(&viewModel_);
    // A copy of the store for the worker: it holds no state, and the key-store backend outlives
    // every view model.
    auto adopt = [store = store_, legacy](const CancelToken&) {
        return store.adoptedKey(legacy, SecretStore::Location::openAI());
    };
    QCoro::Task<QString> adopting = runOnWorkerThread<QString>(QStringLiteral("stored key"), std::move(adopt));
    const QString key = co_await std::move(adopting);
    if (!alive) {
        co_return;
    }
    if (!key.isEmpty()) {
        viewModel_.editSettings([&key](TranslatorSettings& settings) { settings.apiKey = key; });
    }
    viewModel_.setPersistedAPIKey(key);
    viewModel_.setIsLoadingStoredKey(false);
}

void SettingsPersistence::setCounterpartLanguage(RecognitionLanguage language)
{
    if (viewModel_.settings().recognitionLanguage == language) {
        return;
    }
    viewModel_.editSettings([language](TranslatorSettings& settings) { settings.recognitionLanguage = language; });
    saveSettings();
}

void SettingsPersistence::setPerspective(Perspective perspective)
{
    if (viewModel_.settings().perspective == perspective) {
        return;
    }
    viewModel_.editSettings([perspective](TranslatorSettings& settings) { settings.perspective = perspective; });
    saveSettings();
}

void SettingsPersistence::setCoachPracticeMode(CoachSetup::Mode mode)
{
    if (viewModel_.settings().coach.mode == mode || viewModel_.isSessionActive() || viewModel_.isStartingSession()) {
        return;
    }
    viewModel_.editSettings([mode](TranslatorSettings& settings) { settings.coach.mode = mode; });
    saveSettings();
}

void SettingsPersistence::adjustCaptionTextSize(int step)
{
    constexpr auto sizes = allCases<CaptionTextSize>();
    const qint64 current = static_cast<qint64>(viewModel_.settings().captionTextSize);
    const qint64 next = std::clamp<qint64>(current + step, 0, qint64(sizes.size()) - 1);
    if (next == current) {
        return;
    }
    const CaptionTextSize size = sizes[std::size_t(next)];
    viewModel_.editSettings([size](TranslatorSettings& settings) { settings.captionTextSize = size; });
    saveSettings();
}

void SettingsPersistence::rememberCoachPractice()
{
    const CoachSetup& coach = viewModel_.settings().coach;
    viewModel_.editCoachPracticeHistory(
        [&coach](CoachPracticeHistory& history) { history.remember(coach.topic, coach.material); });
    viewModel_.coachPracticeHistory().saveToDefaults(viewModel_.defaults());
}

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

    settings.googleJapaneseVoice = textValue(defaults, QStringLiteral("google_ja_voice"), QStringLiteral("ja-JP-Neural2-B"));
    settings.googleChineseVoice = textValue(defaults, QStringLiteral("google_zh_voice"), QStringLiteral("cmn-CN-Wavenet-A"));
    settings.speechVendor = enumeration(defaults, QStringLiteral("speech_vendor"),
                                        settings.googleAPIKey.isEmpty() ? SpeechVendor::openAI : SpeechVendor::google);
    settings.japaneseVoice = textValue(defaults, QStringLiteral("openai_ja_voice"), QStringLiteral("shimmer"));
    settings.chineseVoice = textValue(defaults, QStringLiteral("openai_zh_voice"), QStringLiteral("nova"));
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
    settings.glossary = textValue(defaults, QStringLiteral("glossary"), QString());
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

/*
 * Carries the settings between the view model, the user defaults and the key store. Plain settings
 * are read and written directly, while API keys go through queued jobs whose outcomes come back to
 * applyLoaded() and applyWrites(). Three records decide whether a key is written: the view model's
 * cache of what the store holds, the values already queued, and the values the store gave no
 * answer about. loadStoredSettings() has to run before loadStoredKey(), because the keys it notes
 * are how a key typed during the load is recognised.
 */
#include "session/core/settings_persistence.h"

#include "base/completion.h"
#include "base/user_defaults.h"
#include "clients/local/local_asr_policy.h"
#include "platform/serial_worker.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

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

// A positive "speech_rate" wins. Otherwise the older rate counts only if it was changed: a stored
// 1.1 is kept, while 0.92 is taken as never chosen and gives 1.0. Since writeKeys() stores
// "speech_rate", the older key stops mattering after a save with a positive rate.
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

// The newer key wins over the older Boolean, and writeKeys() stores the newer one, so the Boolean
// is only consulted until the first save.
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

const QString legacyOpenAIKey = QStringLiteral("openai_api_key");
// writeKeys() spells this key out as a literal, so the two have to stay the same: saveSettings()
// removes under this name what writeKeys() has just written.
const QString speechVendorKey = QStringLiteral("speech_vendor");

// The word the failure texts name a secondary key by; the OpenAI key has texts of its own.
QString vendorWord(int index)
{
    // Indexed by the ApiKey enumerators, so the order has to match theirs. The OpenAI slot at 0 is
    // only a placeholder, as reportFailedWrite() returns before asking for it.
    static const QStringList words{QString(), QStringLiteral("Google"), QStringLiteral("Gemini"), QStringLiteral("Zor")};
    return words.at(index);
}

} // namespace

// The count drops before the outcome is applied, so the outcome's own code sees only the other
// jobs as pending. keysSettled() depends on this: its marker job must no longer count when its
// wait ends. Members are destroyed in reverse order of declaration, so jobEnded_ goes before
// worker_, and outcomes of jobs finishing during shutdown find no object to reach.
SettingsPersistence::SettingsPersistence(TranslatorViewModel& viewModel)
    : viewModel_(viewModel)
    , store_(viewModel.environment().keychain, viewModel.environment().processEnvironment,
             viewModel.environment().defaultSupportFolder, viewModel.environment().runsUnderTestRunner)
    , jobEnded_([this](const std::function<void()>& apply) {
        --pendingJobs_;
        apply();
    })
{
}

// The worker's destructor then waits for the jobs still queued: a key the user saved right
// before quitting still reaches the key store. Their outcomes are dropped.
SettingsPersistence::~SettingsPersistence()
{
    // Whoever awaits the load goes on (and finds nothing left to do) rather than waiting for ever.
    if (loading_) {
        loading_->succeed();
    }
}

void SettingsPersistence::loadStoredSettings()
{
    Stored stored = read(viewModel_.environment().processEnvironment, viewModel_.defaults());
    // This has to be asked before any save, because writeKeys() stores a vendor whether or not the
    // user chose one.
    vendorFollowsGoogleKey_ = !viewModel_.defaults().enumeration<SpeechVendor>(speechVendorKey).has_value();
    viewModel_.setSettings(std::move(stored.settings));
    viewModel_.setCoachPracticeHistory(std::move(stored.coachPracticeHistory));
    // What the user changes from here on, before or while the stored keys load, is theirs.
    keysBeforeLoad_ = currentKeys();
}

// The order matters in two places: the vendor is removed only after writeKeys() has stored it, and
// the chunk length is stored only after it has been brought into range. Everything is taken from
// the view model's settings, so a caller edits those first and saves afterwards.
void SettingsPersistence::saveSettings()
{
    if (viewModel_.isRevalidationWorker()) {
        return;
    }
    UserDefaults& defaults = viewModel_.defaults();
    if (viewModel_.isLoadingStoredKey()) {
        // What the key store holds is not known yet: the keys as they are now are written once
        // it is (a later save's replace an earlier one's).
        keysToSave_ = currentKeys();
    } else {
        persistKeys(currentKeys());
    }
    writeKeys(viewModel_.settings(), defaults);
    // If the program ends before the keys have loaded, the next start still finds no vendor stored
    // and can follow the Google key then.
    if (viewModel_.isLoadingStoredKey() && vendorFollowsGoogleKey_) {
        // An unchosen vendor stays unchosen until the Google key it follows is known.
        defaults.remove(speechVendorKey);
    }
    rememberCoachPractice();
    viewModel_.settings().coach.saveToDefaults(defaults);

    viewModel_.settings().models.saveToDefaults(defaults);
    saveLocalASRPolicy(viewModel_.settings().localASRPolicy, defaults);
    defaults.setString(QStringLiteral("glossary"), viewModel_.settings().glossary);
    // Announced even when the length was already in range.
    viewModel_.editSettings([](TranslatorSettings& edited) {
        edited.chunkSeconds = normalizedChunkSeconds(edited.chunkSeconds);
    });
    defaults.setDouble(QStringLiteral("chunk_seconds"), viewModel_.settings().chunkSeconds);
}

SecretStore::Location SettingsPersistence::locationOf(ApiKey key)
{
    switch (key) {
    case ApiKey::openAI:
        return SecretStore::Location::openAI();
    case ApiKey::google:
        return SecretStore::Location::google();
    case ApiKey::gemini:
        return SecretStore::Location::gemini();
    case ApiKey::zor:
        return SecretStore::Location::zor();
    }
    // The switch covers all four enumerators, so this is reached only by a value outside them.
    return SecretStore::Location::openAI();
}

// Gives a reference into the settings passed in, so that one piece of code can read or replace any
// of the four keys. It must not be used after those settings are gone.
QString& SettingsPersistence::field(TranslatorSettings& settings, ApiKey key)
{
    switch (key) {
    case ApiKey::openAI:
        return settings.apiKey;
    case ApiKey::google:
        return settings.googleAPIKey;
    case ApiKey::gemini:
        return settings.geminiAPIKey;
    case ApiKey::zor:
        return settings.zorAPIKey;
    }
    return settings.apiKey;
}

SettingsPersistence::KeyValues SettingsPersistence::currentKeys() const
{
    // A copy, because field() needs settings it may change and the view model hands them out for
    // reading only.
    TranslatorSettings settings = viewModel_.settings();
    KeyValues values;
    for (const ApiKey key : apiKeys) {
        values[std::size_t(key)] = field(settings, key);
    }
    return values;
}

// Tells what the key store is known to hold. No value means that this is not known or that nothing
// was found, while an empty string is a known, empty value. persistKeys() treats the two alike
// when the new key is empty and writes nothing.
std::optional<QString> SettingsPersistence::cache(ApiKey key) const
{
    switch (key) {
    case ApiKey::openAI:
        return viewModel_.persistedAPIKey();
    case ApiKey::google:
        return viewModel_.persistedGoogleKey();
    case ApiKey::gemini:
        return viewModel_.persistedGeminiKey();
    case ApiKey::zor:
        return viewModel_.persistedZorKey();
    }
    return std::nullopt;
}

void SettingsPersistence::setCache(ApiKey key, std::optional<QString> value)
{
    switch (key) {
    case ApiKey::openAI:
        viewModel_.setPersistedAPIKey(std::move(value));
        return;
    case ApiKey::google:
        viewModel_.setPersistedGoogleKey(std::move(value));
        return;
    case ApiKey::gemini:
        viewModel_.setPersistedGeminiKey(std::move(value));
        return;
    case ApiKey::zor:
        viewModel_.setPersistedZorKey(std::move(value));
        return;
    }
}

// Called on the main thread only, from queueKeyJob(), so creating the worker on first use needs no
// lock. A view model that never touches a key never starts one.
SerialWorker& SettingsPersistence::worker()
{
    if (!worker_) {
        worker_ = std::make_unique<SerialWorker>(QStringLiteral("key store"));
    }
    return *worker_;
}

template <class Result>
void SettingsPersistence::queueKeyJob(std::function<Result(const SecretStore&)> work, std::function<void(Result)> apply)
{
    // Counted before posting, so isBusyWithKeys() holds from the moment a job is asked for until
    // its outcome arrives.
    ++pendingJobs_;
    // A copy of the store for the worker: it holds no state, and the key-store backend outlives
    // every view model. The outcome goes through jobEnded_, which is gone with this object.
    worker().post([store = store_, work = std::move(work), apply = std::move(apply),
                   ended = jobEnded_.sender()]() mutable {
        // This runs on the worker, so work must not touch the view model or this object. Only
        // apply, wrapped in the function handed to ended, may do so.
        Result result = work(store);
        ended(std::function<void()>([apply = std::move(apply), result = std::move(result)] { apply(result); }));
    });
}

void SettingsPersistence::persistKeys(const KeyValues& values, const std::optional<KeyValues>& changedFrom)
{
    // Each key passes up to three checks before it is queued, and the keys that remain go out as a
    // single job. Clearing a key counts as a change: with "a" held and an empty value in the
    // settings, a write of the empty value is queued.
    std::vector<KeyWrite> writes;
    for (const ApiKey key : apiKeys) {
        const QString& value = values[std::size_t(key)];
        if (changedFrom && (*changedFrom)[std::size_t(key)] == value) {
            continue;
        }
        // A queued value counts as already held, since it will be by the time a new job runs. With
        // "a" in the cache and "b" queued, saving "b" again adds nothing, but going back to "a"
        // has to queue another write, or "b" would stay in the store.
        const auto queued = writing_.find(key);
        const std::optional<QString> held = queued != writing_.end() ? std::optional(queued->second) : cache(key);
        if (held == value || (!held && value.isEmpty())) {
            continue;
        }
        // The key store did not say what it holds, and the user has not changed the key since.
        if (const auto kept = untouched_.find(key); kept != untouched_.end() && kept->second == value) {
            continue;
        }
        // Noted before the job is posted, so a save made before the outcome arrives compares with
        // this value.
        writing_[key] = value;
        writes.push_back({key, value, {}});
    }
    if (writes.empty()) {
        return;
    }
    queueKeyJob<std::vector<KeyWrite>>(
        [writes](const SecretStore& store) {
            // The captured list is constant inside the job, so the results are filled into a copy,
            // which then travels back to applyWrites().
            std::vector<KeyWrite> written = writes;
            for (KeyWrite& write : written) {
                write.result = store.setAPIKey(write.value, locationOf(write.key));
            }
            return written;
        },
        [this](const std::vector<KeyWrite>& written) { applyWrites(written); });
}

void SettingsPersistence::applyWrites(const std::vector<KeyWrite>& written)
{
    for (const KeyWrite& write : written) {
        // The entry goes only if it still names this value. If "a" and then "b" were queued, the
        // outcome of "a" leaves the entry for "b" in place until that write reports too. A failed
        // write is taken out as well, because otherwise persistKeys() would go on believing the
        // value is on its way and never retry it.
        if (const auto queued = writing_.find(write.key); queued != writing_.end() && queued->second == write.value) {
            writing_.erase(queued);
        }
        if (!write.result.stored) {
            // The cache keeps the old value, so the next save tries again.
            reportFailedWrite(write);
            continue;
        }
        // The cache changes only once the store has confirmed the write. From then on the stored
        // value is known, so the key no longer needs its protection in untouched_.
        setCache(write.key, write.value);
        untouched_.erase(write.key);
        if (write.key == ApiKey::openAI) {
            viewModel_.setOpenAIKeyPlace(write.result.place);
        }
    }
}

void SettingsPersistence::reportFailedWrite(const KeyWrite& write)
{
    if (write.key == ApiKey::openAI) {
        viewModel_.setLastError(QStringLiteral("API Key 无法写入密钥环，这次改动没有保存。"));
        viewModel_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("API Key 写入密钥环失败"),
                            QStringLiteral("OSStatus: %1 — %2").arg(write.result.status).arg(write.result.message),
                            QStringLiteral("keychain_write_failed"));
        return;
    }
    // The vendor's word serves both the message and the event's code: the Google key gives
    // "google_key_write_failed".
    const QString vendor = vendorWord(int(write.key));
    viewModel_.setLastError(vendor + QStringLiteral(" Key 没能保存下来，现在用的还是上一把。"));
    viewModel_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, vendor + QStringLiteral(" Key 写入失败"),
                        QStringLiteral("OSStatus: %1").arg(write.result.status),
                        vendor.toLower() + QStringLiteral("_key_write_failed"));
}

QCoro::Task<> SettingsPersistence::loadStoredKey()
{
    if (!viewModel_.isLoadingStoredKey() || viewModel_.isRevalidationWorker()) {
        co_return;
    }
    // Only the first call queues the load. Later ones find loading_ set and go straight to waiting
    // on it.
    if (!loading_) {
        loading_ = std::make_shared<Completion>();
        // The defaults stay on the main thread: the older builds' key is looked up here, and
        // removed once the load has settled where the key lives.
        const std::optional<QString> legacy = SecretStore::legacyKeyInDefaults(viewModel_.defaults(), legacyOpenAIKey);
        queueKeyJob<LoadedKeys>(
            [legacy](const SecretStore& store) {
                LoadedKeys loaded;
                for (const ApiKey key : apiKeys) {
                    loaded[std::size_t(key)] = key == ApiKey::openAI ? store.adoptedKey(legacy, locationOf(key))
                                                                     : store.read(locationOf(key));
                }
                return loaded;
            },
            [this, before = keysBeforeLoad_.value_or(currentKeys()),
             legacyInDefaults = legacy.has_value()](const LoadedKeys& loaded) { applyLoaded(loaded, before, legacyInDefaults); });
    }
    // The coroutine keeps its own share of the completion, since the destructor settles it and
    // this object may be gone when the wait ends. For the same reason no member is used after it.
    const std::shared_ptr<Completion> loading = loading_;
    co_await *loading;
}

// Runs on the main thread once all four reads are back. It works on a copy of the settings and
// hands that over in one step, so that observers never see some keys loaded and others not. The
// caches have to be filled before the delayed save at the end, which compares against them.
void SettingsPersistence::applyLoaded(const LoadedKeys& loaded, const KeyValues& before, bool legacyInDefaults)
{
    using Outcome = SecretStore::ReadResult::Outcome;
    TranslatorSettings settings = viewModel_.settings();
    QStringList unanswered;
    for (const ApiKey key : apiKeys) {
        const SecretStore::ReadResult& result = loaded[std::size_t(key)];
        QString& value = field(settings, key);
        // A key the user typed while the load ran is theirs; the stored one only becomes the
        // cache, so that the next save writes the typed key.
        const bool typed = value != before[std::size_t(key)];
        switch (result.outcome) {
        case Outcome::found:
            if (!typed) {
                value = result.key;
            }
            // A key the keyring could not take (an older build's, say) is retried by the next save.
            setCache(key, result.place == SecretStore::Place::unknown ? std::nullopt : std::optional(result.key));
            break;
        // The settings' value is left alone, so an OpenAI key taken from the environment stays in
        // use.
        case Outcome::absent:
            // With nothing stored the next save stores the environment's OpenAI key.
            setCache(key, key == ApiKey::openAI ? std::optional(QString()) : std::nullopt);
            break;
        case Outcome::unknown:
            // Nothing is written over a key that may be stored until the user changes it.
            setCache(key, std::nullopt);
            if (!typed) {
                untouched_[key] = value;
            }
            unanswered << QStringLiteral("%1: OSStatus: %2 — %3")
                              .arg(locationOf(key).account)
                              .arg(result.status)
                              .arg(result.message);
            break;
        }
    }
    // Tests the key as it now stands in the settings, so a Google key typed during the load counts
    // as much as a stored one. A vendor other than OpenAI picked in the meantime is kept.
    if (vendorFollowsGoogleKey_ && settings.speechVendor == SpeechVendor::openAI
        && !field(settings, ApiKey::google).isEmpty()) {
        settings.speechVendor = SpeechVendor::google;
    }
    // Cleared for good: from now on saveSettings() leaves the vendor that writeKeys() stores in
    // place.
    vendorFollowsGoogleKey_ = false;
    viewModel_.setSettings(std::move(settings));

    const SecretStore::ReadResult& openAI = loaded[std::size_t(ApiKey::openAI)];
    viewModel_.setOpenAIKeyPlace(openAI.place);
    // The copy in the defaults is given up only when the store has answered and, for a key it
    // found, named its place. Otherwise it stays, and the next start can look it up again.
    const bool adopted = openAI.outcome == Outcome::absent
        || (openAI.outcome == Outcome::found && openAI.place != SecretStore::Place::unknown);
    if (legacyInDefaults && adopted) {
        viewModel_.defaults().remove(legacyOpenAIKey);
    }
    if (!unanswered.isEmpty()) {
        viewModel_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app,
                            QStringLiteral("密钥环没有说出已保存的 Key"), unanswered.join(u'\n'),
                            QStringLiteral("keychain_read_failed"));
    }
    viewModel_.setIsLoadingStoredKey(false);
    // A save made during the load writes the keys the user changed by then; the others are
    // what was just loaded.
    if (const std::optional<KeyValues> saved = std::exchange(keysToSave_, std::nullopt)) {
        persistKeys(*saved, before);
    }
    // Settled last, so whoever waited in loadStoredKey() finds the keys in the settings and any
    // delayed writes already queued.
    loading_->succeed();
}

QCoro::Task<> SettingsPersistence::keysSettled()
{
    // The marker job's outcome arrives after those of all the jobs queued before it. One round may
    // not be enough, because applying an outcome can queue more work, as applyLoaded() does with a
    // delayed save, so the count is checked again.
    while (isBusyWithKeys()) {
        const auto passed = std::make_shared<Completion>();
        queueKeyJob<bool>([](const SecretStore&) { return true; }, [passed](bool) { passed->succeed(); });
        co_await *passed;
    }
}

void SettingsPersistence::setCounterpartLanguage(RecognitionLanguage language)
{
    // Returning early spares observers an announcement and the defaults and key store a full save.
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
    // The session check comes before any change, so a refused mode leaves both the settings and
    // the defaults as they were.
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
    // Worked out in signed numbers, since the first size with a step of −1 gives −1 before the
    // clamp brings it back to 0. A larger step stops at the end of the list. The enumerators have
    // to count up from 0 in the order of allCases(), because the result is used as an index into
    // it.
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
    // Saved here directly, so the history is kept even when this is called on its own and not from
    // saveSettings().
    viewModel_.coachPracticeHistory().saveToDefaults(viewModel_.defaults());
}

// Only reads, and changes neither the defaults nor the view model. Every setting missing from the
// defaults gets its fallback here, so a first start yields complete settings.
SettingsPersistence::Stored SettingsPersistence::read(const QProcessEnvironment& environment,
                                                      const UserDefaults& defaults)
{
    Stored stored;
    TranslatorSettings& settings = stored.settings;
    // An unset variable gives an empty string. A key found in the store later replaces this one
    // unless the user has typed another.
    settings.apiKey = environment.value(QStringLiteral("OPENAI_API_KEY"));

    settings.captureMode = enumeration(defaults, QStringLiteral("capture_mode"), AudioCaptureMode::mixed);
    settings.recognitionLanguage = enumeration(defaults, QStringLiteral("recognition_language"), RecognitionLanguage::auto_);
    settings.targetLanguage = enumeration(defaults, QStringLiteral("target_language"), TargetLanguage::simplifiedChinese);
    settings.liveEngine
        = enumeration(defaults, QStringLiteral("live_engine"), LiveInterpretationEngine::realtimeTranslation);
    settings.captionTextSize = enumeration(defaults, QStringLiteral("caption_text_size"), CaptionTextSize::medium);
    // Brought into range on reading too, so a stored value outside it never reaches the settings.
    settings.chunkSeconds = normalizedChunkSeconds(defaults.doubleValue(QStringLiteral("chunk_seconds")));
    settings.skin = enumeration(defaults, QStringLiteral("skin"), Skin::indigo);

    settings.assist = AssistSetup::loadFromDefaults(defaults);
    stored.coachPracticeHistory = CoachPracticeHistory::loadFromDefaults(defaults);
    settings.coach = CoachSetup::loadFromDefaults(defaults);
    settings.models = ModelPreferences::loadFromDefaults(defaults);
    settings.localASRPolicy = loadLocalASRPolicy(defaults);

    settings.googleJapaneseVoice = textValue(defaults, QStringLiteral("google_ja_voice"), QStringLiteral("ja-JP-Neural2-B"));
    settings.googleChineseVoice = textValue(defaults, QStringLiteral("google_zh_voice"), QStringLiteral("cmn-CN-Wavenet-A"));
    // Without a choice the vendor follows the Google key, which has not loaded yet.
    settings.speechVendor = enumeration(defaults, speechVendorKey, SpeechVendor::openAI);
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
    // The only one of these switches that is off until the user turns it on.
    settings.nameFromCalendar = boolean(defaults, QStringLiteral("name_from_calendar"), false);
    settings.contextRepair = boolean(defaults, QStringLiteral("context_repair"), true);
    // With no price stored the rate is 0.
    settings.usageRates.realtimePerMinuteUSD = defaults.doubleValue(QStringLiteral("rate_realtime_minute")).value_or(0);
    settings.usageRates.inputPerMillionUSD = defaults.doubleValue(QStringLiteral("rate_input_million")).value_or(0);
    settings.usageRates.outputPerMillionUSD = defaults.doubleValue(QStringLiteral("rate_output_million")).value_or(0);
    settings.glossary = textValue(defaults, QStringLiteral("glossary"), QString());
    return stored;
}

// The names and value types have to match those in read(), or a stored choice is lost at the next
// start. Values are written even when they equal the fallback, so after one save a changed
// fallback in read() no longer affects these settings.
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
    // Checked before clamping because comparisons with NaN are false, so std::clamp would let it
    // through. Finite values are only limited: 0.2 becomes 0.5 and 20 becomes 8.0.
    if (!seconds || !std::isfinite(*seconds)) {
        return 0.8;
    }
    return std::clamp(*seconds, 0.5, 8.0);
}

// Chinese speech with Simplified Chinese as the target needs no translation, while Japanese speech
// with that target does. With automatic recognition the language is not known beforehand, so the
// answer is yes for any target.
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

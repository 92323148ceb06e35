#pragma once

#include "platform/main_thread_callback.h"
#include "records/coach_practice_history.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"
#include "session/core/secret_store.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

class Completion;
class SerialWorker;
class TranslatorViewModel;
class UserDefaults;

// The settings in the user defaults, key by key, and the API keys in the key store (through the
// view model's SecretStore): read when the main view model is built, written back by
// saveSettings(), which every place that changes a setting calls afterwards. Also the small
// setting accessors that save on change.
//
// The key store may take seconds to answer (an unlock prompt, a slow service), so every key-store
// read and write runs on a worker thread of its own, one job after another in the order asked,
// and each job's outcome is applied on the main thread in that same order. The window shows at
// once: the four stored keys load in loadStoredKey() while isLoadingStoredKey holds; a save made
// meanwhile writes the defaults at once and the keys once they have loaded.
//
// Threads: main thread; the key-store jobs on the worker only touch their own copies.
class SettingsPersistence {
public:
    // What the stored settings give a new view model before its keys have loaded.
    struct Stored {
        TranslatorSettings settings;
        CoachPracticeHistory coachPracticeHistory;
    };

    explicit SettingsPersistence(TranslatorViewModel& viewModel);
    ~SettingsPersistence();
    SettingsPersistence(const SettingsPersistence&) = delete;
    SettingsPersistence& operator=(const SettingsPersistence&) = delete;

    [[nodiscard]] const SecretStore& secretStore() const { return store_; }

    // Puts what read() gives into the view model's settings and practice history.
    void loadStoredSettings();
    // Writes every setting back: the defaults keys, the practice history and coach setup, the
    // model table, the local policy, the glossary and the chunk length (settings always
    // announced) at once, and the four keys that changed in the background (while the keys are
    // still loading, once they have). A failed key write is reported and retried by the next
    // save. A revalidation worker writes nothing.
    void saveSettings();
    // The stored OpenAI, Google, Gemini and Zor keys, read on the key-store worker, then applied:
    // a stored key replaces what the settings hold unless the user has changed that key since the
    // settings were read (typed keys win); a key the keyring did not answer for stays as it is
    // and is not written until the user changes it. Once per view model; a second call waits for
    // the first load. A revalidation worker loads nothing.
    QCoro::Task<> loadStoredKey();
    // Whether key-store work is queued or running.
    [[nodiscard]] bool isBusyWithKeys() const { return pendingJobs_ > 0; }
    // Returns once every key-store job asked for so far, and what it led to, has been applied.
    QCoro::Task<> keysSettled();

    // Set settings' field and save, only when the value changes.
    void setCounterpartLanguage(RecognitionLanguage language);
    void setPerspective(Perspective perspective);
    // The coach practice's mode, saved on change; refused while a session runs or starts, whose
    // way of running it decides.
    void setCoachPracticeMode(CoachSetup::Mode mode);
    // One caption size up (+1) or down (−1), saved; nothing at either end.
    void adjustCaptionTextSize(int step);
    // The coach setup's topic and material at the front of the practice history, saved.
    void rememberCoachPractice();

    // "OPENAI_API_KEY" from environment as it is, the defaults keys, the setups, model table and
    // local policy, then the keys that follow (the speech vendor's default is openAI here; the
    // loaded Google key may change it). The stored keys are read later, off the main thread.
    [[nodiscard]] static Stored read(const QProcessEnvironment& environment, const UserDefaults& defaults);
    // The keys saveSettings() writes itself before the coach setup (case names, Booleans,
    // prices, voices, speech rate and vendor).
    static void writeKeys(const TranslatorSettings& settings, UserDefaults& defaults);
    // The chunk length of the chunked engine: 0.5 … 8.0 s; nothing or a value that is not
    // finite gives 0.8.
    [[nodiscard]] static double normalizedChunkSeconds(std::optional<double> seconds);
    // Whether a conversation heard in language needs translating into target: always for
    // automatic recognition, otherwise when the two differ.
    [[nodiscard]] static bool translatesThisConversation(RecognitionLanguage language, TargetLanguage target);

private:
    // The four keys, in the order they are written.
    enum class ApiKey { openAI, google, gemini, zor };
    static constexpr std::array<ApiKey, 4> apiKeys{ApiKey::openAI, ApiKey::google, ApiKey::gemini, ApiKey::zor};
    using KeyValues = std::array<QString, 4>;
    using LoadedKeys = std::array<SecretStore::ReadResult, 4>;

    struct KeyWrite {
        ApiKey key;
        QString value;
        SecretStore::WriteResult result;
    };

    [[nodiscard]] static SecretStore::Location locationOf(ApiKey key);
    [[nodiscard]] static QString& field(TranslatorSettings& settings, ApiKey key);
    [[nodiscard]] KeyValues currentKeys() const;
    [[nodiscard]] std::optional<QString> cache(ApiKey key) const;
    void setCache(ApiKey key, std::optional<QString> value);

    // Queues the writes of every key of values that differs from what the store holds or is being
    // given; with changedFrom, only of those that also differ from it.
    void persistKeys(const KeyValues& values, const std::optional<KeyValues>& changedFrom = std::nullopt);
    void applyWrites(const std::vector<KeyWrite>& written);
    void reportFailedWrite(const KeyWrite& write);
    void applyLoaded(const LoadedKeys& loaded, const KeyValues& before, bool legacyInDefaults);

    // Runs work on the key-store worker after every job queued before, then apply with its
    // result on the main thread, after the outcomes of those jobs.
    template <class Result>
    void queueKeyJob(std::function<Result(const SecretStore&)> work, std::function<void(Result)> apply);
    SerialWorker& worker();

    TranslatorViewModel& viewModel_;
    SecretStore store_;
    std::unique_ptr<SerialWorker> worker_; // made on the first key-store job
    MainThreadCallback<std::function<void()>> jobEnded_;
    int pendingJobs_ = 0;
    std::shared_ptr<Completion> loading_;  // set once the load has begun; settled once applied
    std::optional<KeyValues> keysToSave_;  // the keys of the last save made while they loaded
    std::optional<KeyValues> keysBeforeLoad_; // the keys as the stored settings gave them
    // Keys whose stored value is unknown, with the value the settings held then: not written
    // while the settings still hold it.
    std::map<ApiKey, QString> untouched_;
    // The value queued for each key whose write has not been applied yet.
    std::map<ApiKey, QString> writing_;
    // "speech_vendor" was not stored: the vendor follows the Google key once that has loaded.
    bool vendorFollowsGoogleKey_ = false;
};

} // namespace aurelin

#pragma once

#include "records/coach_practice_history.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"
#include "session/core/secret_store.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace aurelin {

class TranslatorViewModel;
class UserDefaults;

// The settings in the user defaults, key by key, and the API keys in the key store (through the
// view model's SecretStore): read once when the main view model is built, written back by
// saveSettings(), which every place that changes a setting calls afterwards. Also the small
// setting accessors that save on change. Main thread, but for the stored OpenAI key, which
// loadStoredKey() reads on a worker thread.
class SettingsPersistence {
public:
    // What the stored settings give a new view model: the settings, the practice history and
    // the key-store caches of the three secondary keys (nothing where no key is stored).
    struct Stored {
        TranslatorSettings settings;
        CoachPracticeHistory coachPracticeHistory;
        std::optional<QString> persistedGoogleKey;
        std::optional<QString> persistedGeminiKey;
        std::optional<QString> persistedZorKey;
    };

    explicit SettingsPersistence(TranslatorViewModel& viewModel);

    [[nodiscard]] const SecretStore& secretStore() const { return store_; }

    // Puts what read() gives into the view model's settings, practice history and key caches.
    void loadStoredSettings();
    // Writes every setting back: the OpenAI key (unless it is still loading), the defaults keys,
    // the practice history and coach setup, the three secondary keys, the model table, the local
    // policy, the glossary and the chunk length (settings always announced). A failed key write
    // is reported and retried by the next save. A revalidation worker writes nothing.
    void saveSettings();
    // The stored OpenAI key, read and adopted on a worker thread, replaces the environment's;
    // once per view model. Resumes on the main thread.
    QCoro::Task<> loadStoredKey();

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
    // local policy, then the Google, Gemini and Zor keys from the key store, then the keys that
    // follow (the speech vendor's default depends on the Google key). The stored OpenAI key is
    // read later, off the main thread.
    [[nodiscard]] static Stored read(const QProcessEnvironment& environment, const UserDefaults& defaults,
                                     const SecretStore& store);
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
    // One secondary key: what the settings hold, where it is stored, the cache of what the key
    // store holds and the word the failure texts name it by.
    struct SecondaryKey {
        QString key;
        SecretStore::Location location;
        std::optional<QString> cache;
        std::function<void(const std::optional<QString>&)> setCache;
        QString vendor;
    };

    void persistOpenAIKey();
    void persistSecondaryKey(const SecondaryKey& secondary);

    TranslatorViewModel& viewModel_;
    SecretStore store_;
};

} // namespace aurelin

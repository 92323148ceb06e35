#pragma once

#include "records/coach_practice_history.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace aurelin {

class SecretStore;
class UserDefaults;

// The settings in the user defaults, key by key, and the API keys in the key store: read once
// when the main view model is built, written back by saveSettings().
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
};

} // namespace aurelin

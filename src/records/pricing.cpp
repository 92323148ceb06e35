/*
 * Looks up prices in tables built into the program. The id is normalised first and then takes one
 * of two paths: a "google:" id is priced by its voice tier, and other ids take the first listed
 * prefix that matches. The result is the rate itself; no usage is multiplied here.
 */
#include "records/pricing.h"

#include "base/text.h"
#include "records/google_voice_tier.h"

#include <QString>

#include <array>

namespace aurelin {
namespace {

struct PrefixRate {
    // Must be lower case: it is compared exactly with an id that has already been lower-cased.
    QStringView prefix;
    Pricing::Rate rate;
};

// Gemini first, then OpenAI. Order matters: a longer id stands before its own prefix
// ("gpt-5-mini" before "gpt-5").
constexpr std::array prefixRates{
    PrefixRate{u"gemini-3.5-transcribe-live", {3.5, 21, 0.009, 0, false}},
    PrefixRate{u"gemini-3.5-live-translate", {3.5, 21, 0.0368, 0, false}},
    PrefixRate{u"gemini-3.5-transcribe", {2, 12, 0.005, 0, false}},
    PrefixRate{u"gpt-4o-mini-transcribe", {1.25, 5, 0.003, 0, false}},
    PrefixRate{u"gpt-4o-transcribe", {2.5, 10, 0.006, 0, false}},
    PrefixRate{u"gpt-4o-mini-tts", {0.6, 12, 0, 0, false}},
    PrefixRate{u"gpt-realtime-translate", {0, 0, 0.034, 0, false}},
    PrefixRate{u"gpt-realtime-whisper", {0, 0, 0.017, 0, false}},
    PrefixRate{u"gpt-live-transcribe", {0, 0, 0.017, 0, false}},
    PrefixRate{u"gpt-transcribe", {0, 0, 0.0045, 0, false}},
    PrefixRate{u"gpt-realtime-mini", {10, 20, 0, 0, false}},
    PrefixRate{u"gpt-realtime", {32, 64, 0, 0, false}},
    PrefixRate{u"gpt-5-mini", {0.25, 2, 0, 0, false}},
    PrefixRate{u"gpt-5", {1.25, 10, 0, 0, false}},
    PrefixRate{u"gpt-4.1-mini", {0.4, 1.6, 0, 0, false}},
    PrefixRate{u"gpt-4.1", {2, 8, 0, 0, false}},
    PrefixRate{u"gpt-4o-mini", {0.15, 0.6, 0, 0, false}},
};

double perMillionCharacters(GoogleVoiceTier tier)
{
    switch (tier) {
    case GoogleVoiceTier::chirpHD: return 30;
    case GoogleVoiceTier::studio: return 160;
    case GoogleVoiceTier::neural2: return 16;
    case GoogleVoiceTier::wavenet: return 16;
    case GoogleVoiceTier::standard: return 4;
    }
    return 0;
}

} // namespace

std::optional<Pricing::Rate> Pricing::rate(QStringView for_)
{
    const QString key = text::trimmed(for_).toLower();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    constexpr QStringView googlePrefix = u"google:";
    if (key.startsWith(googlePrefix)) {
        // The voice name arrives lower-cased: "google:en-US-Neural2-A" loses its first seven
        // characters and is passed on as "en-us-neural2-a".
        const auto tier = googleVoiceTier(QStringView(key).sliced(googlePrefix.size()));
        // Voices are charged by characters alone, so the token and minute prices are 0, and each
        // of these rates is marked unverified.
        return Rate{0, 0, 0, perMillionCharacters(tier), true};
    }
    // The first match wins. "gpt-5-mini-x" stops at "gpt-5-mini" with 0.25 and 2; if "gpt-5" stood
    // earlier, it would get 1.25 and 10.
    for (const auto& entry : prefixRates) {
        if (key.startsWith(entry.prefix)) {
            return entry.rate;
        }
    }
    // An unknown id gives no rate at all, which callers can tell apart from a rate of 0.
    return std::nullopt;
}

} // namespace aurelin

/*
 * Checks how a model id is turned into a Rate, and how a Google voice name is sorted into the tier
 * that sets its price. Ids with the "google:" prefix are priced per character by tier, the others
 * by a list of prefixes. The tests are plain tables of input and expected result.
 */
#include "records/pricing.h"

#include "records/google_voice_tier.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Rate = Pricing::Rate;

// The order of the prefix list matters, because some ids begin with others.
// "gpt-4o-mini-transcribe" also starts with "gpt-4o-mini", so the longer entry has to be tried
// first or it would get 0.15 and 0.6 instead of 1.25 and 5.
TEST(PricingTest, ModelIdsMatchTheFirstListedPrefix)
{
    struct Case {
        QString id;
        std::optional<Rate> expected;
    };
    const Case cases[] = {
        {QStringLiteral("gpt-5"), Rate{1.25, 10, 0, 0, false}},
        {QStringLiteral("  GPT-5-Mini \n"), Rate{0.25, 2, 0, 0, false}},
        {QStringLiteral("gpt-4.1-mini-2025-04-14"), Rate{0.4, 1.6, 0, 0, false}},
        {QStringLiteral("gpt-4.1-2025-04-14"), Rate{2, 8, 0, 0, false}},
        {QStringLiteral("gpt-4o-mini"), Rate{0.15, 0.6, 0, 0, false}},
        {QStringLiteral("gpt-4o-mini-transcribe"), Rate{1.25, 5, 0.003, 0, false}},
        {QStringLiteral("gpt-4o-mini-tts"), Rate{0.6, 12, 0, 0, false}},
        {QStringLiteral("gpt-4o-transcribe"), Rate{2.5, 10, 0.006, 0, false}},
        {QStringLiteral("gpt-realtime-translate"), Rate{0, 0, 0.034, 0, false}},
        {QStringLiteral("gpt-realtime-whisper"), Rate{0, 0, 0.017, 0, false}},
        {QStringLiteral("gpt-live-transcribe"), Rate{0, 0, 0.017, 0, false}},
        {QStringLiteral("gpt-transcribe"), Rate{0, 0, 0.0045, 0, false}},
        {QStringLiteral("gpt-realtime-mini"), Rate{10, 20, 0, 0, false}},
        {QStringLiteral("gpt-realtime"), Rate{32, 64, 0, 0, false}},
        {QStringLiteral("gemini-3.5-transcribe-live"), Rate{3.5, 21, 0.009, 0, false}},
        {QStringLiteral("gemini-3.5-transcribe"), Rate{2, 12, 0.005, 0, false}},
        {QStringLiteral("Gemini-3.5-Live-Translate"), Rate{3.5, 21, 0.0368, 0, false}},
        {QStringLiteral("gpt-4o"), std::nullopt},
        {QStringLiteral("claude-sonnet"), std::nullopt},
        {QStringLiteral("x-gpt-5"), std::nullopt},
        {QStringLiteral(" \n"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        // An unknown id gives nullopt, not a rate of zero, so callers can tell "no price known"
        // from "free". The prefix must stand at the start, which is why "x-gpt-5" finds nothing.
        EXPECT_EQ(Pricing::rate(c.id), c.expected) << qPrintable(c.id);
    }
}

TEST(PricingTest, GoogleVoicesArePricedByTierPerMillionCharacters)
{
    struct Case {
        QString id;
        double perMillionCharacters;
    };
    // Case and outer blanks are ignored here as well. A bare "google:" has no voice name and gets
    // the standard tier's 4.
    const Case cases[] = {
        {QStringLiteral("google:ja-jp-chirp3-hd-aoede"), 30},
        {QStringLiteral(" GOOGLE:ja-JP-Chirp-HD-F "), 30},
        {QStringLiteral("google:en-us-studio-o"), 160},
        {QStringLiteral("google:ja-jp-neural2-b"), 16},
        {QStringLiteral("google:cmn-cn-wavenet-a"), 16},
        {QStringLiteral("google:cmn-cn-standard-a"), 4},
        {QStringLiteral("google:"), 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pricing::rate(c.id), (Rate{0, 0, 0, c.perMillionCharacters, true})) << qPrintable(c.id);
    }
}

TEST(GoogleVoiceTierTest, FirstTierWordOfTheNameWins)
{
    struct Case {
        QString name;
        GoogleVoiceTier expected;
    };
    // Position in the name does not decide: "studio-neural2" starts with studio yet counts as
    // neural2. Chirp needs its HD part, so "ja-JP-Chirp3-A" falls to standard, as does an empty
    // name.
    const Case cases[] = {
        {QStringLiteral("ja-JP-Chirp3-HD-Aoede"), GoogleVoiceTier::chirpHD},
        {QStringLiteral("JA-JP-CHIRP-HD-D"), GoogleVoiceTier::chirpHD},
        {QStringLiteral("ja-JP-Neural2-B"), GoogleVoiceTier::neural2},
        {QStringLiteral("en-US-Studio-Q"), GoogleVoiceTier::studio},
        {QStringLiteral("cmn-CN-Wavenet-A"), GoogleVoiceTier::wavenet},
        {QStringLiteral("cmn-CN-Standard-A"), GoogleVoiceTier::standard},
        {QStringLiteral("studio-neural2"), GoogleVoiceTier::neural2},
        {QStringLiteral("ja-JP-Chirp3-A"), GoogleVoiceTier::standard},
        {QString(), GoogleVoiceTier::standard},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(googleVoiceTier(c.name), c.expected) << qPrintable(c.name);
    }
}

} // namespace

#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "records/enumerations.h"

#include <cstdint>
#include <optional>

namespace aurelin {

struct ModelPreferences;

// The watchdog of one capture channel's source transcript. While translations keep arriving
// the audio reaches the service and is understood, so a silent source means only the
// transcription has stopped: the watchdog judges only while translations flow, measures the
// silence from the start of the current burst of translations, and answers whether to re-arm
// the source, degrade the channel to translation-only captions, or restore it.
struct RealtimeStreamHealth {
    enum class Stage : std::uint8_t { healthy = 0, rearmed = 1, degraded = 2 };
    enum class Action : std::uint8_t { none, rearm, degrade, restored };

    // How long the source may stay without a response before a re-arm, and silent before the
    // channel is degraded.
    struct Delays {
        double rearm = 11.0;
        double degrade = 18.0;
        friend bool operator==(const Delays&, const Delays&) = default;
    };

    // Translations further apart than this start a new burst; a watchdog whose last
    // translation is older judges nothing.
    static constexpr double translationGapSeconds = 7.0;

    Stage stage = Stage::healthy;
    Date startedAt;
    std::optional<Date> lastSourceAt;
    std::optional<Date> lastSourceResponseAt; // the independent source stream finished a turn
    double rearmDelay = 11.0;
    double degradeDelay = 18.0;
    std::optional<Date> lastTranslationAt;
    std::optional<Date> translationBurstStartedAt;
    std::optional<Date> sourceFailedAt; // the first failure since source text last arrived

    RealtimeStreamHealth() = default;
    RealtimeStreamHealth(Date startedAt, double rearmDelay, double degradeDelay);

    // The delays for the source models of mode: quicker when Gemini Live is the source, or when
    // both transcription models are of the live-transcribe family.
    [[nodiscard]] static Delays delays(const ModelPreferences& models, AppMode mode);

    // Source text arrived: restored when the stage was rearmed or degraded.
    Action noteSource(Date at);
    // Only the first failure since source text counts.
    void noteSourceFailure(Date at);
    void noteSourceResponse(Date at);
    void noteTranslation(Date at);
    // none, rearm or degrade; degrade is judged first, so a channel may skip the re-arm.
    Action evaluate(Date now);

    friend bool operator==(const RealtimeStreamHealth&, const RealtimeStreamHealth&) = default;
};

template <> struct EnumRaw<RealtimeStreamHealth::Action> {
    static constexpr std::array raw{"none", "rearm", "degrade", "restored"};
};

} // namespace aurelin

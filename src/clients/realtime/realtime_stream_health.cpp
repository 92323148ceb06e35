#include "clients/realtime/realtime_stream_health.h"

#include "records/model_preferences.h"

#include <algorithm>

namespace aurelin {

RealtimeStreamHealth::RealtimeStreamHealth(Date startedAt, double rearmDelay, double degradeDelay)
    : startedAt(startedAt), rearmDelay(rearmDelay), degradeDelay(degradeDelay)
{
}

RealtimeStreamHealth::Delays RealtimeStreamHealth::delays(const ModelPreferences& models, AppMode mode)
{
    const QString realtime = models.resolved(ModelJob::realtimeTranscribe, mode);
    const QString file = models.resolved(ModelJob::fileTranscribe, mode);
    const auto liveFamily = [](const QString& model) { return model.startsWith(u"gpt-live-transcribe"); };
    double base = 11.0;
    if (realtime.startsWith(u"gemini-", Qt::CaseInsensitive)) {
        base = 3.0;
    } else if (liveFamily(realtime) && liveFamily(file)) {
        // gpt-realtime-whisper is served as gpt-transcribe, which is outside that family as well.
        base = 7.0;
    }
    const double rearm = std::max(base, 7.0);
    return {rearm, std::max(rearm + 7.0, 14.0)};
}

RealtimeStreamHealth::Action RealtimeStreamHealth::noteSource(Date at)
{
    lastSourceAt = at;
    sourceFailedAt.reset();
    if (stage == Stage::healthy) {
        return Action::none;
    }
    stage = Stage::healthy;
    return Action::restored;
}

void RealtimeStreamHealth::noteSourceFailure(Date at)
{
    if (!sourceFailedAt) {
        sourceFailedAt = at;
    }
}

void RealtimeStreamHealth::noteSourceResponse(Date at)
{
    lastSourceResponseAt = at;
    sourceFailedAt.reset();
}

void RealtimeStreamHealth::noteTranslation(Date at)
{
    if (!lastTranslationAt || at.secondsSince(*lastTranslationAt) > translationGapSeconds) {
        translationBurstStartedAt = at;
    }
    lastTranslationAt = at;
}

RealtimeStreamHealth::Action RealtimeStreamHealth::evaluate(Date now)
{
    if (!lastTranslationAt || now.secondsSince(*lastTranslationAt) > translationGapSeconds) {
        return Action::none;
    }
    Date anchor = translationBurstStartedAt.value_or(startedAt);
    if (lastSourceAt) {
        anchor = std::max(anchor, *lastSourceAt);
    }
    const double silence = now.secondsSince(anchor);
    double waited = now.secondsSince(lastSourceResponseAt ? std::max(anchor, *lastSourceResponseAt) : anchor);
    if (sourceFailedAt && now >= *sourceFailedAt) {
        waited = std::max(waited, rearmDelay);
    }
    if (silence >= degradeDelay && stage < Stage::degraded) {
        stage = Stage::degraded;
        return Action::degrade;
    }
    if (waited >= rearmDelay && stage == Stage::healthy) {
        stage = Stage::rearmed;
        return Action::rearm;
    }
    return Action::none;
}

} // namespace aurelin

/*
 * Builds the factory for view-model workers and the Pulse playback stream for a run's monitor.
 */
#include "revalidation/revalidation_environment.h"

#include "platform/pulse_playback_stream.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

std::function<std::unique_ptr<TranslatorViewModel>(const QString&, const TranslatorSettings&)>
RevalidationEnvironment::workerFactory(ViewModelEnvironment environment)
{
    // The closure owns its environment and is not mutable, so each call builds a worker from the
    // same unchanged values.
    return [environment = std::move(environment)](const QString& supportFolder, const TranslatorSettings& settings) {
        return std::make_unique<TranslatorViewModel>(environment, supportFolder, settings);
    };
}

std::unique_ptr<PcmPlaybackStream> RevalidationEnvironment::soundServerMonitorStream()
{
    return std::make_unique<PulsePlaybackStream>(QStringLiteral("Aurelin"), QStringLiteral("复盘原声"));
}

} // namespace aurelin

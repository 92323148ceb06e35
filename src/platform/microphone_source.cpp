/*
 * Picks the source to record from, given the default source's name and whether voice processing is
 * wanted. choose() looks up the default, then uses isEchoCancelled() on it and on the sources
 * built over it. Without an echo-cancelled one it keeps the default and records the reason.
 */
#include "platform/microphone_source.h"

#include <algorithm>

namespace aurelin {

bool MicrophoneSource::isEchoCancelled(const PulseSourceInfo& source)
{
    // An echo-cancelling sink's monitor can bear a matching name yet carries playback, so monitors
    // are ruled out first.
    if (source.isMonitor) {
        return false;
    }
    const auto mentions = [](const QString& text) {
        return text.contains(QLatin1String("echo-cancel"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("echo_cancel"), Qt::CaseInsensitive);
    };
    return mentions(source.driver) || mentions(source.name);
}

MicrophoneSource MicrophoneSource::choose(const QString& defaultSourceName, const std::vector<PulseSourceInfo>& sources,
                                          bool voiceProcessing)
{
    MicrophoneSource choice;
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const PulseSourceInfo& source) { return source.name == defaultSourceName; });
    if (defaultSourceName.isEmpty() || found == sources.end()) {
        return choice;
    }
    choice.source = *found;
    if (!voiceProcessing) {
        return choice;
    }
    if (isEchoCancelled(*found)) {
        choice.voiceProcessing = true;
        return choice;
    }
    const auto filter = std::find_if(sources.begin(), sources.end(), [&](const PulseSourceInfo& source) {
        // The filter must sit on the default source, or another microphone would be recorded.
        return isEchoCancelled(source) && source.masterDevice == defaultSourceName;
    });
    if (filter != sources.end()) {
        choice.source = *filter;
        choice.voiceProcessing = true;
        return choice;
    }
    choice.voiceProcessingUnavailable =
        QStringLiteral("the sound server offers no echo-cancelled source for \"%1\"").arg(defaultSourceName);
    return choice;
}

} // namespace aurelin

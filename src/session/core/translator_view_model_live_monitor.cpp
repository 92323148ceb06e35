// The live monitor: a snapshot of the running session's inputs and model streams for the debug panel.
#include "session/core/translator_view_model.h"

#include "base/clock.h"

namespace aurelin {
namespace {

// Looks up without inserting, which operator[] would do. The pointer leads into the map itself, so
// it holds only as long as that entry does; null means the channel has no entry.
template <class V>
const V* find(const PerChannel<V>& map, CaptureChannel channel)
{
    const auto it = map.find(channel);
    return it == map.end() ? nullptr : &it->second;
}

// A missing entry and a stored value equal to the fallback look the same to the caller.
template <class V>
V valueOr(const PerChannel<V>& map, CaptureChannel channel, V fallback)
{
    const V* value = find(map, channel);
    return value ? *value : fallback;
}

// Needs an entry and a non-null pointer in it: a channel whose slot holds an empty shared_ptr
// counts as having no client.
template <class Client>
bool holds(const PerChannel<std::shared_ptr<Client>>& clients, CaptureChannel channel)
{
    const auto* client = find(clients, channel);
    return client && *client;
}

// No entry gives nullopt rather than 0, which would read as an event that has just happened.
std::optional<double> secondsSince(const PerChannel<Date>& times, CaptureChannel channel, Date now)
{
    const Date* at = find(times, channel);
    return at ? std::optional(now.secondsSince(*at)) : std::nullopt;
}

QString inputName(CaptureChannel channel)
{
    return channel == CaptureChannel::system ? QStringLiteral("电脑声音") : QStringLiteral("麦克风");
}

QString channelTag(CaptureChannel channel)
{
    return channel == CaptureChannel::system ? QStringLiteral("（电脑）") : QStringLiteral("（麦克）");
}

} // namespace

// Builds a fresh value on each call and changes nothing in the view model. With no session of the
// three kinds running, the result is a default LiveMonitor.
LiveMonitor TranslatorViewModel::liveMonitor() const
{
    if (!isLiveInterpreting() && !isCoachSession() && !isManualRecording()) {
        return {};
    }
    // Read once, so that the ages and rates in one snapshot are measured against the same moment.
    const Date now = clock().now();
    LiveMonitor monitor;
    for (const CaptureChannel channel : activeChannels()) {
        LiveMonitor::Input input{.name = inputName(channel), .peak = valueOr(channelPeaks(), channel, 0.0)};
        // A channel without a meter is still listed, with its peak; its byte counts and frame age
        // keep their defaults.
        if (const ThroughputMeter* meter = find(channelMeters(), channel)) {
            input.bytesPerSecond = meter->bytesPerSecond(now);
            input.totalBytes = meter->totalBytes;
            // Calling back() on an empty container is undefined, so the age is set only once a
            // sample exists.
            if (!meter->samples.empty()) {
                input.secondsSinceFrame = now.secondsSince(meter->samples.back().at);
            }
        }
        monitor.inputs.push_back(std::move(input));
    }

    // Channel tags only tell two channels apart.
    const bool tagged = activeChannels().size() >= 2;
    // Each channel adds a translation row and then a source row: two active channels give four
    // tagged rows, one gives two rows without tags.
    for (const CaptureChannel channel : activeChannels()) {
        const QString tag = tagged ? channelTag(channel) : QString();
        // Either the channel's own client or the single shared one is enough for the translation
        // to count as connected.
        monitor.streams.push_back(LiveMonitor::Stream{
            .job = QStringLiteral("译文") + tag,
            .vendor = QStringLiteral("OpenAI"),
            .isConnected = holds(realtimeClients(), channel) || realtimeClient() != nullptr,
            .events = valueOr(translationEventCounts(), channel, 0),
            .secondsSinceEvent = secondsSince(lastTranslationEventAt(), channel, now),
            .note = std::nullopt,
        });

        const bool gemini = holds(geminiSourceClients(), channel);
        const RealtimeStreamHealth* health = find(streamHealth(), channel);
        // One note at most, by precedence: a degraded stream that is also rotating its connection
        // shows only the degraded note, and a replaced model is named only when neither applies.
        std::optional<QString> note;
        if (health && health->stage == RealtimeStreamHealth::Stage::degraded) {
            note = QStringLiteral("已降级：只显示译文");
        } else if (rotatingGeminiChannels().contains(channel)) {
            note = QStringLiteral("正在轮转连接");
        } else if (const QString* model = find(degradedTranscribeModels(), channel)) {
            note = QStringLiteral("已换用 ") + *model;
        }
        monitor.streams.push_back(LiveMonitor::Stream{
            .job = QStringLiteral("原文") + tag,
            .vendor = gemini ? QStringLiteral("Gemini") : QStringLiteral("OpenAI"),
            // The single connection of a one-channel session does not count for the source.
            .isConnected = gemini || holds(realtimeClients(), channel),
            .events = valueOr(sourceEventCounts(), channel, 0),
            .secondsSinceEvent = secondsSince(lastSourceEventAt(), channel, now),
            .note = std::move(note),
        });
    }
    return monitor;
}

} // namespace aurelin

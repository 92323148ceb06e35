#include "clients/realtime/realtime_stream_reader.h"

#include "base/text.h"

#include <utility>

namespace aurelin {
namespace {

QStringView family(QStringView type)
{
    for (const QStringView suffix : {u".delta", u".completed", u".done", u".failed"}) {
        if (type.endsWith(suffix)) {
            return type.chopped(suffix.size());
        }
    }
    return type;
}

} // namespace

std::optional<RealtimeStreamReader::Text> RealtimeStreamReader::read(QStringView type,
                                                                     const std::optional<QString>& delta,
                                                                     const std::optional<QString>& wholeText,
                                                                     std::optional<RealtimeEventRoute> route)
{
    const RealtimeEventRoute kind = route.value_or(RealtimeEventRoute::route(type));
    switch (kind) {
    case RealtimeEventRoute::error:
    case RealtimeEventRoute::closed:
    case RealtimeEventRoute::ignorable:
    case RealtimeEventRoute::unknown:
        return std::nullopt;
    default:
        break;
    }
    const bool source = kind == RealtimeEventRoute::sourceDelta || kind == RealtimeEventRoute::sourceCompleted
        || kind == RealtimeEventRoute::sourceFailed;
    const Stream stream = source ? Stream::source : Stream::translation;

    if (kind == RealtimeEventRoute::sourceFailed) {
        // The failed turn's deltas may be incomplete: its completion, if any, delivers whole.
        deltaCharsThisTurn[stream] = 0;
        return std::nullopt;
    }
    const QStringView eventFamily = family(type);
    if (const auto heard = spelling.find(stream); heard != spelling.end() && heard->second != eventFamily) {
        return std::nullopt;
    }

    if (kind == RealtimeEventRoute::sourceDelta || kind == RealtimeEventRoute::translationDelta) {
        if (!delta || delta->isEmpty()) {
            return std::nullopt;
        }
        spelling[stream] = eventFamily.toString();
        deltaCharsThisTurn[stream] += text::length(*delta);
        return Text{stream, *delta, false};
    }

    const qint64 delivered = std::exchange(deltaCharsThisTurn[stream], 0);
    if (delivered != 0 || !wholeText || wholeText->isEmpty()) {
        return std::nullopt;
    }
    spelling[stream] = eventFamily.toString();
    return Text{stream, *wholeText, true};
}

} // namespace aurelin

#include "clients/realtime/realtime_event_route.h"

namespace aurelin {
namespace {

// Session bookkeeping and the service's own audio output: nothing the client reads.
constexpr QStringView ignorableTypes[] = {
    u"session.created",
    u"session.updated",
    u"session.input_audio_buffer.committed",
    u"session.input_audio_buffer.cleared",
    u"session.input_audio_buffer.speech_started",
    u"session.input_audio_buffer.speech_stopped",
    u"rate_limits.updated",
};

bool isIgnorable(QStringView type)
{
    if (type.startsWith(u"session.output_audio.")) {
        return true;
    }
    for (const QStringView ignorable : ignorableTypes) {
        if (type == ignorable) {
            return true;
        }
    }
    return false;
}

RealtimeEventRoute byKind(QStringView type, RealtimeEventRoute::Stream stream)
{
    const bool source = stream == RealtimeEventRoute::Stream::source;
    if (type.endsWith(u".delta")) {
        return source ? RealtimeEventRoute::sourceDelta : RealtimeEventRoute::translationDelta;
    }
    if (type.endsWith(u".completed") || type.endsWith(u".done")) {
        return source ? RealtimeEventRoute::sourceCompleted : RealtimeEventRoute::translationCompleted;
    }
    if (type.endsWith(u".failed")) {
        return source ? RealtimeEventRoute::sourceFailed : RealtimeEventRoute::error;
    }
    return RealtimeEventRoute::unknown;
}

} // namespace

RealtimeEventRoute RealtimeEventRoute::route(QStringView type)
{
    if (type == u"error") {
        return error;
    }
    if (type == u"session.closed" || type == u"closed") {
        return closed;
    }
    if (type.contains(u"input_transcript") || type.contains(u"input_audio_transcription")) {
        return byKind(type, Stream::source);
    }
    if (type.contains(u"output_transcript") || type.contains(u"output_audio_transcript")) {
        return byKind(type, Stream::translation);
    }
    return isIgnorable(type) ? ignorable : unknown;
}

} // namespace aurelin

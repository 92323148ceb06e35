#pragma once

#include "base/enum_raw.h"

#include <QStringView>

#include <cstdint>

namespace aurelin {

// What an event type of the realtime translation service means to the client. It reads like a
// plain enumeration (RealtimeEventRoute::sourceDelta, switch, ==) and carries the nested Stream.
// Streams are told apart by a fragment of the type and the kind by its suffix, because the
// service spells the same events in more than one way.
class RealtimeEventRoute {
public:
    enum class Value : std::uint8_t {
        sourceDelta,
        sourceCompleted,
        sourceFailed,
        translationDelta,
        translationCompleted,
        error,
        closed,
        ignorable,
        unknown,
    };
    using enum Value;

    // source: the input transcript (what was said); translation: the output transcript.
    enum class Stream : std::uint8_t { source, translation };

    constexpr RealtimeEventRoute(Value value = Value::unknown) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    [[nodiscard]] static RealtimeEventRoute route(QStringView type);

private:
    Value value_;
};

template <> struct EnumRaw<RealtimeEventRoute::Value> {
    static constexpr std::array raw{"sourceDelta", "sourceCompleted",      "sourceFailed", "translationDelta",
                                    "translationCompleted", "error", "closed", "ignorable", "unknown"};
};
template <> struct EnumRaw<RealtimeEventRoute::Stream> { static constexpr std::array raw{"source", "translation"}; };

} // namespace aurelin

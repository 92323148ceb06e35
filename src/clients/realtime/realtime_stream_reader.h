#pragma once

#include "clients/realtime/realtime_event_route.h"

#include <QString>
#include <QStringView>

#include <map>
#include <optional>

namespace aurelin {

// Merges the deltas and whole-turn texts of the realtime translation service per stream, so
// that the text of a turn reaches the caller once: as its deltas, or, for a turn without any,
// as its whole text. The event family that first delivers text on a stream is the only one
// heard on it afterwards, so a service that reports a text under two spellings gives it once.
// One reader per connection.
struct RealtimeStreamReader {
    using Stream = RealtimeEventRoute::Stream;

    // A text to deliver; never empty.
    struct Text {
        Stream stream = Stream::source;
        QString text;
        bool fromWholeText = false; // the whole text of a turn that delivered no deltas

        friend bool operator==(const Text&, const Text&) = default;
    };

    std::map<Stream, QString> spelling;        // the family (type without its kind suffix) heard per stream
    std::map<Stream, qint64> deltaCharsThisTurn; // characters of deltas in the current turn

    // route: computed from type when absent.
    [[nodiscard]] std::optional<Text> read(QStringView type, const std::optional<QString>& delta,
                                           const std::optional<QString>& wholeText,
                                           std::optional<RealtimeEventRoute> route = std::nullopt);

    friend bool operator==(const RealtimeStreamReader&, const RealtimeStreamReader&) = default;
};

} // namespace aurelin

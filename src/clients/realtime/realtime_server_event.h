#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace aurelin {

// One event of the realtime translation service, read leniently: only "type" is required; a
// text field of another type, or an error object that does not read, is simply absent.
struct RealtimeServerEvent {
    struct ErrorPayload {
        QString message;
        std::optional<QString> type;
        std::optional<QString> code;

        friend bool operator==(const ErrorPayload&, const ErrorPayload&) = default;
    };

    QString type;
    std::optional<QString> delta;
    std::optional<QString> transcript;
    std::optional<QString> text;
    std::optional<ErrorPayload> error;

    // Nothing when the message is not a JSON object with a text "type".
    [[nodiscard]] static std::optional<RealtimeServerEvent> decode(QStringView message);

    // The whole-turn text: the first non-empty of transcript, text and delta.
    [[nodiscard]] std::optional<QString> wholeText() const;

    friend bool operator==(const RealtimeServerEvent&, const RealtimeServerEvent&) = default;
};

} // namespace aurelin

#pragma once

#include "base/enum_raw.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace aurelin {

// What a realtime translation connection tells its owner: running pieces of the source
// transcript and of its translation, a failure of the source transcription alone (the
// translation goes on), a failure of the connection, and its start and end.
class RealtimeTranslationEvent {
public:
    enum class Case : std::uint8_t {
        inputTranscriptDelta,
        outputTranscriptDelta,
        sourceStreamFailed,
        failed,
        connected,
        closed,
    };

    [[nodiscard]] static RealtimeTranslationEvent inputTranscriptDelta(QString text)
    {
        return {Case::inputTranscriptDelta, std::move(text), {}};
    }
    [[nodiscard]] static RealtimeTranslationEvent outputTranscriptDelta(QString text)
    {
        return {Case::outputTranscriptDelta, std::move(text), {}};
    }
    [[nodiscard]] static RealtimeTranslationEvent sourceStreamFailed(QString message)
    {
        return {Case::sourceStreamFailed, std::move(message), {}};
    }
    [[nodiscard]] static RealtimeTranslationEvent failed(QString message, std::optional<QString> code)
    {
        return {Case::failed, std::move(message), std::move(code)};
    }
    [[nodiscard]] static RealtimeTranslationEvent connected() { return {Case::connected, {}, {}}; }
    [[nodiscard]] static RealtimeTranslationEvent closed() { return {Case::closed, {}, {}}; }

    [[nodiscard]] Case eventCase() const { return case_; }
    // The delta's text, or the failure's message; empty for the other cases.
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] const QString& message() const { return text_; }
    // The failure's code (failed only).
    [[nodiscard]] const std::optional<QString>& code() const { return code_; }

    friend bool operator==(const RealtimeTranslationEvent&, const RealtimeTranslationEvent&) = default;

private:
    RealtimeTranslationEvent(Case eventCase, QString text, std::optional<QString> code)
        : case_(eventCase), text_(std::move(text)), code_(std::move(code))
    {
    }

    Case case_;
    QString text_;
    std::optional<QString> code_;
};

template <> struct EnumRaw<RealtimeTranslationEvent::Case> {
    static constexpr std::array raw{"inputTranscriptDelta", "outputTranscriptDelta", "sourceStreamFailed",
                                    "failed", "connected", "closed"};
};

} // namespace aurelin

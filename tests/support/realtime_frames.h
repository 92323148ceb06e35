#pragma once

// The JSON text frames the realtime services send, as the fake WebSocket server serves them to
// the translation and transcription clients.

#include "base/json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace aurelin::testing {

// One frame's text, written the way the services write it.
inline QString realtimeFrame(const QJsonObject& object)
{
    return QString::fromUtf8(json::write(object));
}

// --- the translation socket -----------------------------------------------------------------

inline const QString inputTranscriptDeltaType = QStringLiteral("session.input_transcript.delta");
inline const QString outputTranscriptDeltaType = QStringLiteral("session.output_transcript.delta");

// A delta of type (the source transcript's or the translation's).
inline QString deltaFrame(const QString& type, const QString& text)
{
    return realtimeFrame({{QStringLiteral("type"), type}, {QStringLiteral("delta"), text}});
}

// An "error" frame; type and code only when given.
inline QString errorFrame(const QString& message, std::optional<QString> type = std::nullopt,
                          std::optional<QString> code = std::nullopt)
{
    QJsonObject error{{QStringLiteral("message"), message}};
    json::putIfPresent(error, QStringLiteral("type"), type);
    json::putIfPresent(error, QStringLiteral("code"), code);
    return realtimeFrame({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), error}});
}

// --- the transcription socket ---------------------------------------------------------------

// A frame of type about the item, with one more string member when given.
inline QString transcriptionFrame(const char* type, std::optional<QString> itemId = std::nullopt,
                                  const char* member = nullptr, const QString& value = {})
{
    QJsonObject object{{QStringLiteral("type"), QString::fromUtf8(type)}};
    if (itemId) {
        object.insert(QStringLiteral("item_id"), *itemId);
    }
    if (member) {
        object.insert(QString::fromUtf8(member), value);
    }
    return realtimeFrame(object);
}

inline QString committedFrame(const QString& id, std::optional<QString> previous = std::nullopt)
{
    return transcriptionFrame("input_audio_buffer.committed", id, previous ? "previous_item_id" : nullptr,
                              previous.value_or(QString()));
}

inline QString transcriptionDeltaFrame(const QString& id, const QString& text)
{
    return transcriptionFrame("conversation.item.input_audio_transcription.delta", id, "delta", text);
}

inline QString completedFrame(const QString& id, const QString& transcript)
{
    return transcriptionFrame("conversation.item.input_audio_transcription.completed", id, "transcript", transcript);
}

// The service's confirmation of a session configuration.
inline QString sessionConfirmationFrame()
{
    return transcriptionFrame("session.updated");
}

} // namespace aurelin::testing

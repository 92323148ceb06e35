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

// An "error" frame; type, code and the client event it answers only when given.
inline QString errorFrame(const QString& message, std::optional<QString> type = std::nullopt,
                          std::optional<QString> code = std::nullopt, std::optional<QString> eventId = std::nullopt)
{
    QJsonObject error{{QStringLiteral("message"), message}};
    json::putIfPresent(error, QStringLiteral("type"), type);
    json::putIfPresent(error, QStringLiteral("code"), code);
    json::putIfPresent(error, QStringLiteral("event_id"), eventId);
    return realtimeFrame({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), error}});
}

// The refusal of a commit whose buffer holds less than the 100 ms the service needs, answering
// the client event eventId.
inline QString commitTooSmallFrame(const QString& eventId)
{
    return errorFrame(QStringLiteral("Error committing input audio buffer: buffer too small. Expected at least 100ms of "
                                     "audio, but buffer only has 0.00ms of audio."),
                      QStringLiteral("invalid_request_error"), QStringLiteral("input_audio_buffer_commit_empty"), eventId);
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

// The failure of one item's transcription, as the service reports it.
inline QString itemFailedFrame(const QString& id, const QString& message)
{
    return realtimeFrame({{QStringLiteral("type"), QStringLiteral("conversation.item.input_audio_transcription.failed")},
                          {QStringLiteral("item_id"), id},
                          {QStringLiteral("content_index"), 0},
                          {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), QStringLiteral("transcription_error")},
                                                               {QStringLiteral("code"), QStringLiteral("audio_unintelligible")},
                                                               {QStringLiteral("message"), message},
                                                               {QStringLiteral("param"), QJsonValue::Null}}}});
}

// The service's confirmation of a session configuration.
inline QString sessionConfirmationFrame()
{
    return transcriptionFrame("session.updated");
}

} // namespace aurelin::testing

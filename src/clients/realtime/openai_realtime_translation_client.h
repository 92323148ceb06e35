#pragma once

#include "base/clock.h"
#include "clients/openai_debug_log.h"
#include "clients/realtime/realtime_translation_event.h"
#include "clients/service_endpoints.h"
#include "records/translator_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

// One connection to the OpenAI Realtime translation service: the channel's realtime PCM goes
// in, running deltas of the source transcript and of its translation come back as events. The
// client looks after the input transcription: it switches once to a fallback model when the
// service reports an error naming the model in use, and re-sends the configuration when asked.
// Lives on the main thread; a new client serves every (re)connection. No connection outlives
// the client: a failure it reports, a close the service does not answer within closeWaitSeconds,
// a cancel and the client's destruction all end it with close code 1001.
class OpenAIRealtimeTranslationClient {
public:
    using EventCallback = std::function<void(const RealtimeTranslationEvent&)>;

    static constexpr double connectTimeoutSeconds = 60.0;
    // The service answers "session.close" only once it has translated the audio it still held.
    static constexpr double closeWaitSeconds = 5.0;
    static constexpr int maxReportedUnknownTypes = 8;

    // endpoint: the realtime API base (wss://api.openai.com/v1 in production). clock must
    // outlive the client.
    OpenAIRealtimeTranslationClient(ServiceEndpoint endpoint, Clock& clock);
    // Cancels the connection.
    ~OpenAIRealtimeTranslationClient();
    OpenAIRealtimeTranslationClient(const OpenAIRealtimeTranslationClient&) = delete;
    OpenAIRealtimeTranslationClient& operator=(const OpenAIRealtimeTranslationClient&) = delete;

    // Opens the connection for the realtimeTranslate model of the settings' mode, configures the
    // output language (and the input transcription when wantsSourceTranscript), delivers
    // `connected` and starts reading events. Throws TranslatorError (a blank or unusable key:
    // missingAPIKey; no URL: apiError) or the TransportError of the connection.
    [[nodiscard]] QCoro::Task<> start(TranslatorSettings settings, QString targetLanguageCode,
                                      bool wantsSourceTranscript, EventCallback onEvent, DebugCallback onDebug = {});

    // Sends one buffer of realtime PCM; nothing while not connected or closing, or for an empty
    // buffer. A buffer that cannot be sent is dropped.
    void append(const QByteArray& pcm);

    // Sends the transcription configuration again, switching to the fallback model first when
    // that has not happened yet; gives the new model id when it switched.
    std::optional<QString> rearmTranscription(const DebugCallback& onDebug = {});

    // Asks the service to end the session and waits for it, at most closeWaitSeconds on the
    // clock; then the connection is cancelled. Text the service still sends meanwhile is
    // delivered as usual; no `closed` or `failed` event follows.
    [[nodiscard]] QCoro::Task<> close();

    // Drops the connection at once with close code 1001; nothing more is reported.
    void cancel();

    // "type ×count" per received event type, most frequent first.
    [[nodiscard]] QString eventTypeReport() const;

    // The "session" object configuring the input transcription with model.
    [[nodiscard]] static QJsonObject transcriptionSessionPayload(const QString& model);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace aurelin

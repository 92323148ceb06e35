#pragma once

#include "base/cancel_token.h"
#include "clients/http_exchange.h"
#include "clients/service_endpoints.h"
#include "platform/listening_socket_owner.h"
#include "records/enumerations.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace aurelin {

// Reply body of the local server's transcription: {"text": ...}; other members are ignored.
struct LocalTranscriptionResponse {
    QString text;

    // Throws JsonError when "text" is missing or not a text.
    [[nodiscard]] static LocalTranscriptionResponse decode(const QByteArray& body);
};

// Uploads one whole audio file to the transcription server of the local model console and
// returns its transcript. Only a fallback after a cloud file transcription failed. Plain HTTP
// on the loopback interface, so before any audio leaves, the port's listener must be found to
// belong to this user. Keeps no state between calls.
class LocalModelTranscriptionClient {
public:
    struct Result {
        QString text;                    // trimmed; never empty
        QString model;                   // "X-Corvane-Hub-Model", or "active"
        std::optional<QString> revision; // "X-Corvane-Hub-Revision"

        friend bool operator==(const Result&, const Result&) = default;
    };

    static constexpr qint64 maxAudioBytes = 20 * 1024 * 1024;

    // session must outlive the client. server is the console's transcription base
    // (http://127.0.0.1:18082/v1); sockets tells who listens on its port.
    explicit LocalModelTranscriptionClient(QNetworkAccessManager& session,
                                           const ServiceEndpoint& server = ServiceEndpoints{}.localTranscription,
                                           ListeningSocketOwner sockets = ListeningSocketOwner());

    // The transcription URL: the server's base with "audio/transcriptions".
    [[nodiscard]] const QUrl& endpoint() const { return endpoint_; }

    // Transcribes the file at audioURL (a local path). Throws FileError when the file is missing
    // or unreadable, LocalTranscriptionError (too large, the port held by someone else or of
    // unknown owner, a status outside 2xx, no HTTP reply), TransportError, JsonError for a body
    // without "text", and TranslatorError::emptyTranscript for a blank transcript.
    [[nodiscard]] QCoro::Task<Result> transcribe(QString audioURL, RecognitionLanguage language, double timeout,
                                                 CancelToken token = {}) const;

    // The upload: a multipart form with "model", "language", "response_format" and the file,
    // under a new random boundary; only the extension of audioURL is used.
    [[nodiscard]] static HttpRequest request(const QUrl& endpoint, const QString& audioURL, const QByteArray& audio,
                                             RecognitionLanguage language, double timeout);

private:
    QNetworkAccessManager* session_;
    QUrl endpoint_;
    ListeningSocketOwner sockets_;
};

} // namespace aurelin

#pragma once

#include "base/cancel_token.h"
#include "clients/google/google_voice.h"
#include "clients/openai_debug_log.h"
#include "clients/service_endpoints.h"
#include "records/coach_speech.h"
#include "records/translator_settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <vector>

class QNetworkAccessManager;

namespace aurelin {

// Speaks text with Google Cloud text-to-speech and lists the voices the service offers. Each
// call is one request with the user's Google key; the audio comes back as MP3 bytes. Keeps no
// state between calls.
class GoogleSpeechClient {
public:
    static constexpr int timeoutSeconds = 60;

    // session must outlive the client; service is the API base (https://host/v1).
    explicit GoogleSpeechClient(QNetworkAccessManager& session,
                                const ServiceEndpoint& service = ServiceEndpoints{}.googleTextToSpeech);

    // "text:synthesize" and "voices" under the service's base.
    [[nodiscard]] const QUrl& endpoint() const { return endpoint_; }
    [[nodiscard]] const QUrl& voicesURL() const { return voicesURL_; }

    // Every voice in the service's order; reads only settings.googleAPIKey. Throws
    // TranslatorError::apiError for a blank key (nothing sent) or a failed status,
    // TransportError, and JsonError for a list that does not decode.
    [[nodiscard]] QCoro::Task<std::vector<GoogleVoice>> allVoices(TranslatorSettings settings, DebugCallback onDebug = {},
                                                                  CancelToken token = {}) const;

    // The MP3 of text spoken in language with the settings' Google voice of that language and
    // speech rate. Throws TranslatorError::apiError for a blank key (nothing sent), a failed
    // status or a reply without decodable audio, TransportError, and JsonError for a rate that
    // JSON cannot hold.
    [[nodiscard]] QCoro::Task<QByteArray> speak(QString text, SpeechSegment::Language language,
                                                TranslatorSettings settings, DebugCallback onDebug = {},
                                                CancelToken token = {}) const;

    // A short readable reason from an error body: the envelope's message and status, else the
    // body's first 300 characters, else "（没有返回内容）".
    [[nodiscard]] static QString reason(const QByteArray& from);

private:
    QNetworkAccessManager* session_;
    QUrl endpoint_;
    QUrl voicesURL_;
};

} // namespace aurelin

#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace aurelin {

// Where one outside service answers: scheme, host, port and the path every request of the
// service lies under.
struct ServiceEndpoint {
    QString scheme;
    QString host;
    int port = -1;    // -1: the scheme's own port
    QString basePath; // "" or a path without a trailing "/", e.g. "/v1"

    // basePath joined with path by one "/" (the base path alone for an empty path); query as
    // given, already encoded.
    [[nodiscard]] QUrl url(QStringView path = {}, QStringView query = {}) const;

    // Scheme, host, port and path of url, the path becoming the base path.
    [[nodiscard]] static ServiceEndpoint fromUrl(const QUrl& url);

    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// The endpoint of every outside service a client talks to. The defaults are the production
// hosts; tests point each one at a fake on 127.0.0.1.
struct ServiceEndpoints {
    ServiceEndpoint openAI{QStringLiteral("https"), QStringLiteral("api.openai.com"), -1, QStringLiteral("/v1")};
    ServiceEndpoint openAIRealtime{QStringLiteral("wss"), QStringLiteral("api.openai.com"), -1, QStringLiteral("/v1")};
    ServiceEndpoint gemini{QStringLiteral("https"), QStringLiteral("generativelanguage.googleapis.com"), -1, {}};
    ServiceEndpoint geminiLive{QStringLiteral("wss"), QStringLiteral("generativelanguage.googleapis.com"), -1, {}};
    ServiceEndpoint googleTextToSpeech{QStringLiteral("https"), QStringLiteral("texttospeech.googleapis.com"), -1,
                                       QStringLiteral("/v1")};
    ServiceEndpoint zor{QStringLiteral("https"), QStringLiteral("zor.dazidevo.com"), -1, QStringLiteral("/v1")};
    // The judge service's web console, where its keys are issued; opened in the browser only.
    ServiceEndpoint zorConsole{QStringLiteral("https"), QStringLiteral("zor.dazidevo.com"), -1, QStringLiteral("/console")};
    // The local model console and its transcription server, on the loopback interface.
    ServiceEndpoint localTranscription{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 18082, QStringLiteral("/v1")};
    ServiceEndpoint corvaneHub{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 18082, {}};

    friend bool operator==(const ServiceEndpoints&, const ServiceEndpoints&) = default;
};

} // namespace aurelin

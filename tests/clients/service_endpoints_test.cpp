#include "clients/service_endpoints.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(ServiceEndpointsTest, UrlsJoinTheBasePathWithOneSlash)
{
    const ServiceEndpoints production;
    const ServiceEndpoint local{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 41234, QStringLiteral("/v1/")};
    const std::pair<QUrl, const char*> cases[] = {
        {production.openAI.url(u"responses"), "https://api.openai.com/v1/responses"},
        {production.openAI.url(), "https://api.openai.com/v1"},
        {production.openAIRealtime.url(u"realtime", u"intent=transcription"), "wss://api.openai.com/v1/realtime?intent=transcription"},
        {production.gemini.url(u"/upload/v1beta/files"), "https://generativelanguage.googleapis.com/upload/v1beta/files"},
        {production.gemini.url(), "https://generativelanguage.googleapis.com/"},
        {production.googleTextToSpeech.url(u"text:synthesize"), "https://texttospeech.googleapis.com/v1/text:synthesize"},
        {production.localTranscription.url(u"audio/transcriptions"), "http://127.0.0.1:18082/v1/audio/transcriptions"},
        {production.corvaneHub.url(u"api/state"), "http://127.0.0.1:18082/api/state"},
        {local.url(u"/audio/speech"), "http://127.0.0.1:41234/v1/audio/speech"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(url.toString(), QString::fromUtf8(expected));
    }
}

TEST(ServiceEndpointsTest, AnEndpointReadsBackFromItsUrl)
{
    const ServiceEndpoint endpoint = ServiceEndpoint::fromUrl(QUrl(QStringLiteral("ws://127.0.0.1:5050/v1/")));
    EXPECT_EQ(endpoint, (ServiceEndpoint{QStringLiteral("ws"), QStringLiteral("127.0.0.1"), 5050, QStringLiteral("/v1")}));
    EXPECT_EQ(endpoint.url(u"realtime/translations", u"model=gpt-realtime-translate").toString(),
              QStringLiteral("ws://127.0.0.1:5050/v1/realtime/translations?model=gpt-realtime-translate"));
    const ServiceEndpoints production;
    EXPECT_EQ(ServiceEndpoint::fromUrl(production.openAI.url()), production.openAI);
}

} // namespace

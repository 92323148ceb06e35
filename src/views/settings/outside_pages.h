#pragma once

#include "clients/service_endpoints.h"

#include <QUrl>

namespace aurelin {

// The web pages the settings sheet opens in the browser.
namespace OutsidePages {

// Where OpenAI issues API keys.
inline const QUrl openAIKeys{QStringLiteral("https://platform.openai.com/api-keys")};
// How to set up a Google Cloud project for text-to-speech.
inline const QUrl googleTextToSpeechSetup{QStringLiteral("https://cloud.google.com/text-to-speech/docs/before-you-begin")};
// Where Google issues Gemini API keys.
inline const QUrl geminiKeys{QStringLiteral("https://aistudio.google.com/app/apikey")};
// OpenAI's API prices.
inline const QUrl openAIPricing{QStringLiteral("https://openai.com/api/pricing/")};
// Google Cloud text-to-speech prices.
inline const QUrl googleSpeechPricing{QStringLiteral("https://cloud.google.com/text-to-speech/pricing")};

// The judge service's console, which lives beside its endpoint.
[[nodiscard]] inline QUrl zorConsole(const ServiceEndpoints& endpoints)
{
    return endpoints.zorConsole.url();
}

} // namespace OutsidePages

} // namespace aurelin

/*
 * Converts between the text-to-speech JSON bodies and plain structs. Decoding is strict about
 * required keys and lets JsonError pass to the caller, which decides whether that is fatal:
 * GoogleSpeechClient lets it through for a voice list, but falls back to the raw body when an
 * error reply is not an envelope.
 */
#include "clients/google/google_speech_records.h"

#include "base/app_error.h"
#include "base/json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace aurelin {
namespace {

// An absent key gives nullopt, but a present value of the wrong type still throws.
std::optional<QString> optionalString(const QJsonObject& object, QStringView key)
{
    return json::ifPresent(object, key, json::requiredString);
}

} // namespace

QByteArray SynthesizeRequest::encoded() const
{
    // JSON has no NaN or infinity, and Qt would write them as null, so the rate is refused here
    // instead of reaching the service in that form.
    if (!std::isfinite(audioConfig.speakingRate)) {
        throw JsonError::unencodable(QStringLiteral("Unable to encode %1 directly in JSON.").arg(audioConfig.speakingRate));
    }
    return json::write(QJsonObject{
        {QStringLiteral("input"), QJsonObject{{QStringLiteral("text"), input.text}}},
        {QStringLiteral("voice"),
         QJsonObject{{QStringLiteral("languageCode"), voice.languageCode}, {QStringLiteral("name"), voice.name}}},
        {QStringLiteral("audioConfig"), QJsonObject{{QStringLiteral("audioEncoding"), audioConfig.audioEncoding},
                                                    {QStringLiteral("speakingRate"), audioConfig.speakingRate}}},
    });
}

SynthesizeResponse SynthesizeResponse::decode(const QByteArray& body)
{
    return {json::requiredString(json::parseObject(body), u"audioContent")};
}

VoiceListResponse VoiceListResponse::decode(const QByteArray& body)
{
    VoiceListResponse reply;
    for (const QJsonValue& element : json::requiredArray(json::parseObject(body), u"voices")) {
        // One entry that is not an object fails the whole list; no partial list is returned.
        if (!element.isObject()) {
            throw JsonError(QStringLiteral("Expected an object in the array"));
        }
        const QJsonObject voice = element.toObject();
        reply.voices.push_back({json::requiredString(voice, u"name"), optionalString(voice, u"ssmlGender"),
                                json::ifPresent(voice, u"languageCodes", json::requiredStrings)});
    }
    return reply;
}

GoogleErrorEnvelope GoogleErrorEnvelope::decode(const QByteArray& body)
{
    const QJsonObject error = json::requiredObject(json::parseObject(body), u"error");
    return {{json::requiredString(error, u"message"), optionalString(error, u"status")}};
}

} // namespace aurelin

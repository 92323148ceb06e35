/*
 * Turns text into MP3 audio and fetches the voice list through Google's text-to-speech HTTP
 * interface. Both calls take the same path: the key is checked, a request carrying it as a header
 * goes through HttpExchange, and a failed status becomes a TranslatorError with a readable reason.
 * Successful bodies are decoded by the record types and converted to what the caller needs. The
 * settings arrive by value with each call, so a change to them takes effect on the next call and
 * not on one already running.
 */
#include "clients/google/google_speech_client.h"

#include "base/text.h"
#include "clients/google/google_speech_records.h"
#include "clients/http_exchange.h"
#include "records/translator_error.h"

#include <QRegularExpression>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;

const QByteArray keyHeader = "X-Goog-Api-Key";

// The trimmed key; a blank one, or one that would split its header, counts as not configured.
QString usableKey(const QString& stored)
{
    const QString key = text::trimmed(stored);
    if (key.isEmpty() || !HttpExchange::fitsInHeader(key)) {
        throw TranslatorError::apiError(QStringLiteral("没有配置 Google API Key。"));
    }
    return key;
}

// The language code a voice speaks: its name begins with it ("cmn-TW-Wavenet-A" speaks
// "cmn-TW"), and the service refuses a request whose code differs. Without a voice (or with a
// name that begins otherwise), the language's usual code.
QString languageCode(const QString& voice, bool japanese)
{
    // The hyphen after the code is required, so "ja-JP-Neural2-B" gives "ja-JP" but a bare "ja-JP"
    // does not match and takes the fallback. The region may be two capitals or three digits, as in
    // "es-419-".
    static const QRegularExpression code(QStringLiteral("^([a-z]{2,3}-(?:[A-Z]{2}|[0-9]{3}))-"));
    const QRegularExpressionMatch match = code.match(voice);
    if (match.hasMatch()) {
        return match.captured(1);
    }
    return japanese ? QStringLiteral("ja-JP") : QStringLiteral("cmn-CN");
}

QNetworkRequest keyedRequest(const QUrl& url, const QString& key)
{
    QNetworkRequest request(url);
    // Qt takes milliseconds, so 60 seconds become 60000. The limit applies to a transfer that
    // stands still, not to its total length.
    request.setTransferTimeout(GoogleSpeechClient::timeoutSeconds * 1000);
    request.setRawHeader(keyHeader, key.toUtf8());
    return request;
}

// Reports a failed status and throws it as failure + "（status）：" + the reason.
[[noreturn]] void fail(const HttpExchange::Reply& reply, const QString& key, const DebugCallback& onDebug,
                       const QString& title, const QString& code, const QString& failure)
{
    // -1 stands for a reply that carried no HTTP status.
    const int status = reply.status.value_or(-1);
    if (onDebug) {
        // A body that is not UTF-8 is logged as empty, while the status is still shown.
        const QString body = text::prefix(HttpExchange::utf8Text(reply.body).value_or(QString()), 500);
        onDebug({Level::warning, DebugEvent::Category::assistant, title,
                 HttpExchange::withoutSecret(QStringLiteral("status: %1\n").arg(status) + body, key), code});
    }
    // The reason repeats text from the service, which may quote the key back, so the whole message
    // is masked.
    throw TranslatorError::apiError(
        HttpExchange::withoutSecret(failure + QStringLiteral("（%1）：").arg(status) + GoogleSpeechClient::reason(reply.body), key));
}

} // namespace

GoogleSpeechClient::GoogleSpeechClient(QNetworkAccessManager& session, const ServiceEndpoint& service)
    : session_(&session), endpoint_(service.url(u"text:synthesize")), voicesURL_(service.url(u"voices"))
{
}

QCoro::Task<std::vector<GoogleVoice>> GoogleSpeechClient::allVoices(TranslatorSettings settings, DebugCallback onDebug,
                                                                    CancelToken token) const
{
    const QString key = usableKey(settings.googleAPIKey);
    HttpRequest request{keyedRequest(voicesURL_, key), "GET", {}};
    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(request), std::move(token));
    if (!reply.succeeded()) {
        fail(reply, key, onDebug, QStringLiteral("音色列表失败（Google）"), QStringLiteral("google_voices_failed"),
             QStringLiteral("取不到 Google 音色列表"));
    }
    std::vector<GoogleVoice> voices;
    // The loop's reference keeps the decoded reply alive until the last entry, so its strings can
    // be moved out. A body that does not decode throws JsonError to the caller.
    for (VoiceListResponse::Voice& entry : VoiceListResponse::decode(reply.body).voices) {
        // GoogleVoice has no optional fields: a missing gender becomes an empty string and missing
        // codes an empty list, which GoogleVoice::speaks handles by looking at the name.
        voices.push_back({std::move(entry.name), entry.ssmlGender.value_or(QString()),
                          entry.languageCodes.value_or(QStringList())});
    }
    co_return voices;
}

QCoro::Task<QByteArray> GoogleSpeechClient::speak(QString text, SpeechSegment::Language language,
                                                  TranslatorSettings settings, DebugCallback onDebug,
                                                  CancelToken token) const
{
    const QString key = usableKey(settings.googleAPIKey);
    const bool japanese = language == SpeechSegment::Language::japanese;
    SynthesizeRequest body;
    body.input.text = text;
    body.voice.name = japanese ? settings.googleJapaneseVoice : settings.googleChineseVoice;
    // Derived from the chosen voice and not from the language alone, so that the two agree in the
    // request.
    body.voice.languageCode = languageCode(body.voice.name, japanese);
    body.audioConfig.audioEncoding = QStringLiteral("MP3");
    body.audioConfig.speakingRate = settings.speechRate;
    // encoded() throws for a rate that is not finite, so such a call ends before it is logged or
    // sent.
    HttpRequest request{keyedRequest(endpoint_, key), "POST", body.encoded()};
    request.request.setRawHeader("Content-Type", "application/json");

    if (onDebug) {
        // Logs the length of the text, not the text itself.
        onDebug({Level::info, DebugEvent::Category::assistant, QStringLiteral("请求语音（Google）"),
                 QStringLiteral("language: ") + body.voice.languageCode + QStringLiteral("\nvoice: ") + body.voice.name
                     + QStringLiteral("\nrate: ") + text::formatDouble(settings.speechRate)
                     + QStringLiteral("\nchars: ") + QString::number(text::length(text)),
                 std::nullopt});
    }
    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(request), std::move(token));
    if (!reply.succeeded()) {
        fail(reply, key, onDebug, QStringLiteral("语音失败（Google）"), QStringLiteral("google_speech_failed"),
             QStringLiteral("Google 语音合成失败"));
    }

    // Stays empty when the JSON, the length or the Base64 is wrong, so these failures share one
    // message below.
    std::optional<QByteArray> audio;
    try {
        const QByteArray content = SynthesizeResponse::decode(reply.body).audioContent.toLatin1();
        // Standard Base64 with its padding, nothing else in it.
        if (content.size() % 4 == 0) {
            auto decoded = QByteArray::fromBase64Encoding(content, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) {
                audio = std::move(*decoded);
            }
        }
    } catch (const JsonError&) {
        // Reported below as undecodable.
    }
    if (!audio) {
        throw TranslatorError::apiError(QStringLiteral("Google 语音返回的内容无法解码。"));
    }
    co_return *audio;
}

QString GoogleSpeechClient::reason(const QByteArray& from)
{
    try {
        const GoogleErrorEnvelope envelope = GoogleErrorEnvelope::decode(from);
        // A message "Bad voice" with status "INVALID_ARGUMENT" reads "Bad
        // voice（INVALID_ARGUMENT）"; without a status the message stands alone.
        return envelope.error.message
            + (envelope.error.status ? QStringLiteral("（") + *envelope.error.status + QStringLiteral("）") : QString());
    } catch (const JsonError&) {
        // Not an envelope: the body itself, when it is text.
    }
    // Empty, blank and non-UTF-8 bodies all end up as the fixed placeholder.
    const QString body = text::trimmed(HttpExchange::utf8Text(from).value_or(QString()));
    return body.isEmpty() ? QStringLiteral("（没有返回内容）") : text::prefix(body, 300);
}

} // namespace aurelin

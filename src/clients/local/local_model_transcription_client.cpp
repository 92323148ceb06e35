/*
 * Reads an audio file on a worker thread, wraps it in a multipart form, checks who listens on the
 * server's port and only then sends it. The transcribe method drives this path, while request
 * builds the upload without touching the network. The helpers turn the file's suffix, the language
 * and the time-out into what the form and Qt expect. Failures of size or port ownership are thrown
 * before any audio is sent, and a reply has to pass the status, decoding and blank-text checks in
 * turn.
 */
#include "clients/local/local_model_transcription_client.h"

#include "base/file_error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/local/local_transcription_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUuid>

#include <climits>
#include <cmath>

namespace aurelin {
namespace {

struct MediaType {
    QByteArray extension;
    QByteArray type;
};

// Goes by the suffix alone, in lower case: "Talk.M4A" gives m4a with audio/mp4, while "talk.flac"
// or a name without a suffix gives bin with application/octet-stream.
MediaType mediaType(const QString& audioURL)
{
    const QString extension = QFileInfo(audioURL).suffix().toLower();
    if (extension == u"m4a") {
        return {"m4a", "audio/mp4"};
    }
    if (extension == u"mp3") {
        return {"mp3", "audio/mpeg"};
    }
    if (extension == u"wav") {
        return {"wav", "audio/wav"};
    }
    return {"bin", "application/octet-stream"};
}

QByteArray languageField(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return "auto";
    case RecognitionLanguage::chinese: return "Chinese";
    case RecognitionLanguage::japanese: return "Japanese";
    }
    // Reached only by a value outside the enumeration, which then counts as auto.
    return "auto";
}

// Seconds to Qt's milliseconds, rounded up so that a tiny positive bound does not become 0, which
// means no time-out: 0.0004 gives 1, and 2.5 gives 2500.
int transferTimeoutMs(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, lands here along with zero
    // and negative values.
    if (!(seconds > 0)) {
        return 0; // no time-out of its own
    }
    // Clamped while still a double, because converting one beyond the range of int is undefined.
    return int(std::min(std::ceil(seconds * 1000), double(INT_MAX)));
}

// The file's bytes, refused before reading when the file system already reports it too large,
// and never more than one byte past the limit, so that a file that grew is refused too.
QByteArray readAudio(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        throw FileError::noSuchFile(path);
    }
    if (info.size() > LocalModelTranscriptionClient::maxAudioBytes) {
        throw LocalTranscriptionError::audioTooLarge();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError::unreadable(path, file.errorString());
    }
    QByteArray audio = file.read(LocalModelTranscriptionClient::maxAudioBytes + 1);
    // A failed read and an empty file can both give an empty array, so the error state is what
    // tells them apart. An empty file passes.
    if (file.error() != QFileDevice::NoError) {
        throw FileError::unreadable(path, file.errorString());
    }
    if (audio.size() > LocalModelTranscriptionClient::maxAudioBytes) {
        throw LocalTranscriptionError::audioTooLarge();
    }
    return audio;
}

} // namespace

LocalTranscriptionResponse LocalTranscriptionResponse::decode(const QByteArray& body)
{
    // A blank text is accepted here; transcribe refuses it after trimming.
    return {json::requiredString(json::parseObject(body), u"text")};
}

LocalModelTranscriptionClient::LocalModelTranscriptionClient(QNetworkAccessManager& session,
                                                             const ServiceEndpoint& server, ListeningSocketOwner sockets)
    : session_(&session), endpoint_(server.url(u"audio/transcriptions")), sockets_(std::move(sockets))
{
}

HttpRequest LocalModelTranscriptionClient::request(const QUrl& endpoint, const QString& audioURL, const QByteArray& audio,
                                                   RecognitionLanguage language, double timeout)
{
    // The boundary must not occur inside the audio, or the form would be split there; a random
    // UUID makes that practically impossible.
    const QByteArray boundary = "CorvaneHub-" + uuidText(QUuid::createUuid()).toLatin1();
    const QByteArray lineBreak = "\r\n";
    QByteArray body;
    // Appends one text part. The empty line ends the part's headers, and the value goes in
    // unescaped, which works because the calls below pass fixed texts.
    const auto field = [&](const QByteArray& name, const QByteArray& value) {
        body += "--" + boundary + lineBreak + "Content-Disposition: form-data; name=\"" + name + "\"" + lineBreak
            + lineBreak + value + lineBreak;
    };
    field("model", "active");
    field("language", languageField(language));
    field("response_format", "json");
    const MediaType media = mediaType(audioURL);
    body += "--" + boundary + lineBreak + "Content-Disposition: form-data; name=\"file\"; filename=\"audio."
        + media.extension + "\"" + lineBreak + "Content-Type: " + media.type + lineBreak + lineBreak;
    body += audio;
    // The line break before the boundary belongs to the delimiter and not to the audio; the two
    // dashes after it close the form.
    body += lineBreak + "--" + boundary + "--" + lineBreak;

    QNetworkRequest request(endpoint);
    request.setTransferTimeout(transferTimeoutMs(timeout));
    request.setRawHeader("X-Corvane-Hub", "1");
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    return {request, "POST", body};
}

QCoro::Task<LocalModelTranscriptionClient::Result> LocalModelTranscriptionClient::transcribe(
    QString audioURL, RecognitionLanguage language, double timeout, CancelToken token) const
{
    // The lambda owns a copy of the path because it runs on another thread. It ignores the token
    // it is given, and the caller's token is first handed on at the exchange below.
    QCoro::Task<QByteArray> reading = runOnWorkerThread<QByteArray>(
        QStringLiteral("Velmora.Upload"), [audioURL](const CancelToken&) { return readAudio(audioURL); });
    const QByteArray audio = co_await std::move(reading);
    HttpRequest upload = request(endpoint_, audioURL, audio, language, timeout);

    // Another user on this machine could hold the port and receive the audio. With nobody
    // listening the connection is simply refused.
    const int port = endpoint_.port(80);
    // Asked after the slow file read and right before sending, so that little time passes between
    // the verdict and the upload.
    const auto owner = sockets_.owner(QHostAddress(endpoint_.host()), quint16(port));
    if (owner == ListeningSocketOwner::Verdict::otherUser || owner == ListeningSocketOwner::Verdict::unknown) {
        throw LocalTranscriptionError::untrustedServer(port);
    }

    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(upload), std::move(token));
    // Has to come before the next check: succeeded() is also false without a status, and reading
    // the absent status there would be undefined.
    if (!reply.status) {
        throw LocalTranscriptionError::invalidResponse();
    }
    if (!reply.succeeded()) {
        throw LocalTranscriptionError::httpStatus(*reply.status);
    }
    const QString text = text::trimmed(LocalTranscriptionResponse::decode(reply.body).text);
    if (text.isEmpty()) {
        throw TranslatorError::emptyTranscript();
    }
    const auto header = [&](QByteArrayView name) -> std::optional<QString> {
        const auto value = reply.header(name);
        return value ? std::optional(QString::fromUtf8(*value)) : std::nullopt;
    };
    // "active" stands in only for an absent header; a header sent with an empty value gives an
    // empty model name.
    co_return Result{text, header("X-Corvane-Hub-Model").value_or(QStringLiteral("active")),
                     header("X-Corvane-Hub-Revision")};
}

} // namespace aurelin

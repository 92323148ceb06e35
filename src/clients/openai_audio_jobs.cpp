// The audio jobs of OpenAIClient: file transcription and the source-audio review post a
// multipart form to "audio/transcriptions"; speech posts JSON to "audio/speech" and gives the
// audio bytes back.

#include "clients/openai_client.h"

#include "base/file_error.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/transport_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <memory>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

const QString transcriptionsOperation = QStringLiteral("audio.transcriptions");
const QString sourceReviewOperation = QStringLiteral("audio.source_review");

// A text part of a form. Name and value are written as they are, so the name must hold no quote or
// line break.
struct FormField {
    QString name;
    QString value;
};

// The file part of a form. The bytes go out unchanged and fileName is made quotable on the way,
// but fieldName and mimeType are written as they are.
struct FormFile {
    QString fieldName;
    QString fileName;
    QString mimeType;
    QByteArray bytes;
};

// Random for each form, so that it does not turn up by chance inside the audio and split the body
// there.
QString newBoundary()
{
    return QStringLiteral("Boundary-") + uuidText(QUuid::createUuid());
}

// A file name inside the quoted filename parameter: a quote would end it early and a line
// break would start a header of the file's choosing, so quotes are escaped and breaks dropped.
QString quotableFileName(QString name)
{
    name.remove(u'\r');
    name.remove(u'\n');
    // A name such as my"take.m4a goes out as my%22take.m4a.
    name.replace(u'"', QStringLiteral("%22"));
    return name;
}

// Everything before the audio is gathered as text and converted to UTF-8 in one go. The audio is
// joined only afterwards, as bytes, because a detour through QString would damage it. The closing
// boundary carries two more dashes, which mark the end of the form.
QByteArray multipartBody(const QString& boundary, const std::vector<FormField>& fields, const FormFile& file)
{
    QString head;
    for (const FormField& field : fields) {
        head += QStringLiteral("--") + boundary + QStringLiteral("\r\n");
        head += QStringLiteral("Content-Disposition: form-data; name=\"") + field.name + QStringLiteral("\"\r\n\r\n");
        head += field.value + QStringLiteral("\r\n");
    }
    head += QStringLiteral("--") + boundary + QStringLiteral("\r\n");
    head += QStringLiteral("Content-Disposition: form-data; name=\"") + file.fieldName + QStringLiteral("\"; filename=\"")
        + quotableFileName(file.fileName) + QStringLiteral("\"\r\n");
    head += QStringLiteral("Content-Type: ") + file.mimeType + QStringLiteral("\r\n\r\n");
    return head.toUtf8() + file.bytes + (QStringLiteral("\r\n--") + boundary + QStringLiteral("--\r\n")).toUtf8();
}

// Puts the same boundary into the header and the body; the receiver splits the body by the one in
// the header, so the two must match.
OpenAIClient::Request multipartRequest(QNetworkRequest request, const QString& boundary,
                                       const std::vector<FormField>& fields, const FormFile& file)
{
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    return OpenAIClient::Request{std::move(request), "POST", multipartBody(boundary, fields, file)};
}

// Goes by the suffix in lower case: "Lecture.MP3" gives audio/mpeg. An unknown suffix is no error
// here; the file is still sent under the general type.
QString mimeType(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == u"m4a") {
        return QStringLiteral("audio/mp4");
    }
    if (extension == u"mp3") {
        return QStringLiteral("audio/mpeg");
    }
    if (extension == u"wav") {
        return QStringLiteral("audio/wav");
    }
    return QStringLiteral("application/octet-stream");
}

// Nothing for auto_, in which case transcribe leaves the language field out of the form altogether
// and logs "auto".
std::optional<QString> languageCode(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return std::nullopt;
    case RecognitionLanguage::chinese: return QStringLiteral("zh");
    case RecognitionLanguage::japanese: return QStringLiteral("ja");
    }
    return std::nullopt;
}

// The speaking style for each language. The text becomes part of the speech request's
// instructions, so editing it changes what the model is told. A value outside the enumeration
// gives an empty text.
QString persona(SpeechSegment::Language language)
{
    switch (language) {
    case SpeechSegment::Language::japanese:
        return QStringLiteral(R"(标准东京口音的日语。语速比平常稍慢、发音清楚，音调（アクセント）要准确自然，
像老师给学生示范一句话该怎么说——是说给人听的示范，不是朗读课文。
不要用中文的声调去念。)");
    case SpeechSegment::Language::chinese:
        return QStringLiteral(R"(用中文说，你是一位日语老师，正在跟学生面对面讲解。自然的口语节奏，有轻重、
有停顿，不要一个调子念到底，也不要像播报。语气亲切，像在解释一件你很熟的事。)");
    }
    return {};
}

// The bands are tested from slow to fast, so each test needs only its upper bound, which itself
// belongs to the next band: 0.8 is slightly slow, 1.0 natural, and 1.3 already the fastest. NaN
// fails every test and ends in the last band too.
QString pacePhrase(double rate)
{
    if (rate < 0.8) {
        return QStringLiteral("语速明显放慢，每个词都咬清楚，像在给初学者做示范。");
    }
    if (rate < 0.95) {
        return QStringLiteral("语速比平常稍慢一点，发音清楚。");
    }
    if (rate < 1.1) {
        return QStringLiteral("语速自然，就像平常说话。");
    }
    if (rate < 1.3) {
        return QStringLiteral("语速比平常稍快一点，但不要含糊。");
    }
    return QStringLiteral("语速偏快，接近日常快速交谈。");
}

// Cancels attempt when seconds pass on clock before finished is cancelled.
QCoro::Task<> expireAfter(Clock& clock, double seconds, CancelToken finished, CancelToken attempt,
                          std::shared_ptr<bool> expired)
{
    // Awaited outside the if: GCC 12 miscompiles a co_await inside an if condition.
    const bool elapsed = co_await clock.sleep(seconds, finished);
    // False when finished was cancelled first: the exchange is over and there is nothing left to
    // stop.
    if (elapsed) {
        *expired = true;
        // The flag is set before this call because cancelling can wake the exchange at once, and
        // its handler reads the flag to tell a time-out from a cancel by the caller.
        attempt.cancel();
    }
}

// A transcription exchange that ends early when token is cancelled or seconds pass on clock;
// the latter as a TransportError that timed out.
QCoro::Task<TranscriptionResponse> sendWithin(const OpenAIClient& client, OpenAIClient::Request form,
                                              QString operation, DebugCallback onDebug, CancelToken token,
                                              Clock& clock, double seconds)
{
    // The exchange listens to attempt alone, which both the caller's token and the timer cancel.
    // The finished token below works the other way: it stops the timer once the exchange is over.
    const CancelToken attempt;
    const auto forward = token.subscribe([attempt] { attempt.cancel(); });
    const CancelToken finished;
    // Shared ownership keeps the flag alive for both coroutines, the timer that writes it and this
    // one that reads it.
    const auto expired = std::make_shared<bool>(false);
    // QCoro tasks start running when called, so the time already counts before the request is
    // sent.
    QCoro::Task<> timer = expireAfter(clock, seconds, finished, attempt, expired);

    std::optional<TranscriptionResponse> reply;
    // A co_await is not allowed inside a catch handler, so the failure is kept here and rethrown
    // once the timer has been stopped and awaited.
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        QCoro::Task<TranscriptionResponse> sending =
            client.send<TranscriptionResponse>(std::move(form), std::move(operation), std::move(onDebug), attempt);
        reply = co_await std::move(sending);
    } catch (const TransportError& error) {
        // Only a cancelled exchange can count as timed out, and only when the timer fired and the
        // caller did not cancel. If both cancelled, the caller's cancel wins; a dropped connection
        // keeps its own error even if the timer has just fired.
        timedOut = error.isCancelled() && *expired && !token.isCancelled();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Needed after success and failure alike: without it, an exchange that took 2 of 60 seconds
    // would hold the caller for the other 58.
    finished.cancel();
    co_await timer; // already over: cancelling its sleep ended it
    if (timedOut) {
        throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The reply is filled by now, since an exchange that gave none has thrown above.
    co_return std::move(*reply);
}

} // namespace

AudioFileLimits OpenAIClient::transcriptionLimits(const QString& model)
{
    // The multipart boundaries, the text fields and the file's part header ride in the same body.
    constexpr qint64 formAllowance = 64 * 1024;
    // The byte limit is what the request limit leaves after 65,536 bytes for the form; 1500
    // seconds holds for models that match none of the tests below.
    AudioFileLimits limits{maxTranscriptionRequestBytes - formAllowance, 1500};
    // Matching by prefix on the trimmed, lower-case name lets a variant with a longer name share
    // the limits of its family.
    const QString family = text::trimmed(model).toLower();
    if (family.startsWith(u"whisper")) {
        limits.maxSeconds = 0;
    } else if (family.startsWith(u"gpt-4o-transcribe-diarize")) {
        // This family also matches the broader gpt-4o-transcribe prefix below, so its 1400 seconds
        // can still be lowered there.
        limits.maxSeconds = 1400;
    }
    // These models write at most 2,000 tokens, and say nothing when they stop there: fast
    // Japanese or Chinese speech takes about 4.5 a second, so a longer piece would come back
    // with its end missing.
    if (family.startsWith(u"gpt-4o-transcribe") || family.startsWith(u"gpt-4o-mini-transcribe")) {
        // Taking the smaller value means the output cap can tighten a limit set above but never
        // loosen it.
        limits.maxSeconds = std::min(limits.maxSeconds, maxSecondsWithinOutputCap);
    }
    return limits;
}

QCoro::Task<QString> OpenAIClient::transcribe(QUrl audioURL, TranslatorSettings settings,
                                              std::optional<RecognitionLanguage> language, DebugCallback onDebug,
                                              UsageCallback /*onUsage: no token counts for transcriptions*/,
                                              CancelToken token, std::optional<AudioRequestTime> time) const
{
    // Comes first, so that a call without a key ends before the file is read.
    requireKey(settings);
    const QString boundary = newBoundary();
    QNetworkRequest request = authorizedRequest(QStringLiteral("audio/transcriptions"), settings.apiKey);
    // A time without a clock counts as no bound; the request then keeps the transfer time-out it
    // came with, and send is used directly.
    const bool bounded = time && time->clock;
    if (bounded) {
        request.setTransferTimeout(0); // the service is silent while it works: bounded as a whole below
    }

    const QString path = audioURL.toLocalFile();
    // Up to the service's request limit: read off the main thread.
    QCoro::Task<QByteArray> reading = runOnWorkerThread<QByteArray>(
        QStringLiteral("Velmora.Upload"), [path](const CancelToken&) { return FileError::readWholeFile(path); });
    const QByteArray audio = co_await std::move(reading);
    const QString fileName = QFileInfo(path).fileName();
    const QString mime = mimeType(fileName);
    // The caller's language wins over the setting, even when it is auto_: with japanese in the
    // settings, an explicit auto_ still sends no language.
    const std::optional<QString> code = languageCode(language.value_or(settings.recognitionLanguage));
    const QString model = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    // Recorded before sending, so that an attempt that fails still leaves its model, file name,
    // type and size behind.
    record(onDebug, Level::info, Category::transcription, QStringLiteral("发送音频识别请求"),
           QStringLiteral("endpoint: /v1/audio/transcriptions\nmodel: ") + model + QStringLiteral("\nlanguage: ")
               + code.value_or(QStringLiteral("auto")) + QStringLiteral("\nfile: ") + fileName
               + QStringLiteral("\nmime: ") + mime + QStringLiteral("\nbytes: ") + QString::number(audio.size()));

    std::vector<FormField> fields{{QStringLiteral("model"), model}, {QStringLiteral("response_format"), QStringLiteral("json")}};
    if (code) {
        fields.push_back({QStringLiteral("language"), *code});
    }
    // Built before the co_await: temporaries inside a co_await expression are not safe with GCC.
    Request form = multipartRequest(std::move(request), boundary, fields,
                                    FormFile{QStringLiteral("file"), fileName, mime, audio});
    std::optional<TranscriptionResponse> reply;
    if (bounded) {
        // The bound follows from the size of the whole body, form parts included. It is taken
        // before the call because form is moved there and its size could no longer be relied on.
        const double bound = time->seconds(form.body.size());
        QCoro::Task<TranscriptionResponse> sending =
            sendWithin(*this, std::move(form), transcriptionsOperation, onDebug, std::move(token), *time->clock, bound);
        reply = co_await std::move(sending);
    } else {
        // onDebug is copied because the outcome is recorded below, while token is not used again
        // and can be moved.
        QCoro::Task<TranscriptionResponse> sending =
            send<TranscriptionResponse>(std::move(form), transcriptionsOperation, onDebug, std::move(token));
        reply = co_await std::move(sending);
    }

    const QString transcript = text::trimmed(reply->text);
    // A successful status with blank text is treated as a failure, so callers never receive an
    // empty transcript.
    if (transcript.isEmpty()) {
        record(onDebug, Level::warning, Category::transcription, QStringLiteral("识别结果为空"),
               QStringLiteral("OpenAI 返回了 200，但 text 为空。"), QStringLiteral("empty_transcript"));
        throw TranslatorError::emptyTranscript();
    }
    record(onDebug, Level::success, Category::transcription, QStringLiteral("识别完成"), transcript);
    co_return transcript;
}

// Success here is raw audio and not JSON, so the request goes through perform, which hands back
// status and body, and this method sorts out the failures itself.
QCoro::Task<QByteArray> OpenAIClient::speak(QString text, SpeechSegment::Language language, TranslatorSettings settings,
                                            DebugCallback onDebug, CancelToken token) const
{
    requireKey(settings);
    Request request{authorizedRequest(QStringLiteral("audio/speech"), settings.apiKey)};
    request.request.setRawHeader("Content-Type", "application/json");

    const QString model = settings.models.resolved(ModelJob::speech, settings.activeMode);
    // tts-1 and its HD variant take a speed; the newer voices take the pace from the instructions.
    const bool takesSpeed = text::trimmed(model).toLower().startsWith(u"tts-1");
    const bool japanese = language == SpeechSegment::Language::japanese;
    const QString voice = japanese ? settings.japaneseVoice : settings.chineseVoice;
    const double rate = settings.speechRate;
    // The pace travels one way only. At a rate of 0.9, tts-1-hd gets the plain persona and a speed
    // of 0.9, while another model gets the "slightly slower" phrase as its last instruction and no
    // speed field.
    const QString instructions = takesSpeed ? persona(language) : persona(language) + u'\n' + pacePhrase(rate);
    request.body = SpeechRequest{model, text, voice, instructions, QStringLiteral("mp3"),
                                 takesSpeed ? std::optional(rate) : std::nullopt}
                       .encoded();
    record(onDebug, Level::info, Category::assistant, QStringLiteral("请求老师语音"),
           QStringLiteral("model: ") + model + QStringLiteral("\nlanguage: ") + toRaw(language) + QStringLiteral("\nvoice: ")
               + voice + QStringLiteral("\nrate: ") + text::formatDouble(rate)
               + (takesSpeed ? QString() : QStringLiteral("（写进指令，这个模型不收 speed 字段）"))
               + QStringLiteral("\nchars: ") + QString::number(text::length(text)));

    // Copied before the move below, because withoutKey needs the request that was sent when an
    // error reply is recorded.
    const QNetworkRequest sent = request.request;
    const RawReply reply = co_await perform(std::move(request), std::move(token));
    if (reply.status && *reply.status >= 200 && *reply.status <= 299) {
        co_return reply.body;
    }
    // -1 stands for a reply that was not HTTP and so has no status.
    const QString status = QString::number(reply.status.value_or(-1));
    // The key is removed before the text is cut to 400 characters; the other way round, a cut
    // through the key would leave a piece that no longer matches. A body that is not UTF-8 is
    // recorded as empty text.
    record(onDebug, Level::warning, Category::assistant, QStringLiteral("老师语音失败"),
           QStringLiteral("status: ") + status + u'\n'
               + text::prefix(withoutKey(utf8Text(reply.body).value_or(QString()), sent), 400),
           QStringLiteral("speech_failed"));
    throw TranslatorError::apiError(QStringLiteral("语音合成失败（") + status + QStringLiteral("）。"));
}

// Transcribes audio already held in memory, with the same form and timed exchange as transcribe
// but always under a time limit. clock is kept as a reference across the waits, so it must live
// until the task ends.
QCoro::Task<QString> OpenAIClient::reviewSourceAudio(QByteArray wavAudio, TranslatorSettings settings, Clock& clock,
                                                     DebugCallback onDebug, CancelToken token) const
{
    // The stored key as it is: a blank one is sent and refused by the service.
    if (settings.apiKey.isEmpty()) {
        throw TranslatorError::missingAPIKey();
    }
    // A call cancelled beforehand ends here, before a form is built or anything is sent.
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }
    const QString boundary = newBoundary();
    QNetworkRequest request = authorizedRequest(QStringLiteral("audio/transcriptions"), settings.apiKey);

    // Unlike transcribe, which sends no language for auto_, the review names both candidates.
    QStringList languages;
    switch (settings.recognitionLanguage) {
    case RecognitionLanguage::auto_: languages = {QStringLiteral("ja"), QStringLiteral("zh")}; break;
    case RecognitionLanguage::chinese: languages = {QStringLiteral("zh")}; break;
    case RecognitionLanguage::japanese: languages = {QStringLiteral("ja")}; break;
    }
    // Language switches are mentioned only for auto_, so that a single chosen language is not put
    // in doubt. The space ending either opening keeps it apart from the sentence joined on.
    const QString prompt = (settings.recognitionLanguage == RecognitionLanguage::auto_
                                ? QStringLiteral(R"(A conversation in Japanese and Mandarin Chinese, including language switches. )")
                                : QStringLiteral(R"(A conversation. )"))
        + QStringLiteral(R"(Transcribe all audible speech faithfully in its original language, including quieter speech. Preserve names, numbers, dates and negation. Do not invent words for ringing, music or silence.)");
    QString model = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    // The realtime-only model has no file endpoint; its file counterpart reviews instead.
    if (model == u"gpt-realtime-whisper") {
        model = QStringLiteral("gpt-transcribe");
    }
    std::vector<FormField> fields{{QStringLiteral("model"), model},
                                  {QStringLiteral("response_format"), QStringLiteral("json")},
                                  {QStringLiteral("prompt"), prompt}};
    // A list is written as one part per entry under the same name: auto_ gives two "languages[]"
    // parts, ja and then zh.
    for (const QString& language : languages) {
        fields.push_back({QStringLiteral("languages[]"), language});
    }
    Request form = multipartRequest(std::move(request), boundary, fields,
                                    FormFile{QStringLiteral("file"), QStringLiteral("source-review.wav"),
                                             QStringLiteral("audio/wav"), wavAudio});

    // The exchange ends early when the caller cancels or the time limit passes on clock.
    QCoro::Task<TranscriptionResponse> sending =
        sendWithin(*this, std::move(form), sourceReviewOperation, onDebug, token, clock, sourceReviewTimeoutSeconds);
    const TranscriptionResponse reply = co_await std::move(sending);
    // The caller may cancel after the reply has arrived; this second check keeps a cancelled
    // review from giving a transcript. It is why token was copied into the exchange and not moved.
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }
    const QString transcript = text::trimmed(reply.text);
    // Blank text fails as it does in transcribe, but without a record of its own here.
    if (transcript.isEmpty()) {
        throw TranslatorError::emptyTranscript();
    }
    co_return transcript;
}

} // namespace aurelin

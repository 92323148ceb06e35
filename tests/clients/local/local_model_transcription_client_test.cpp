/*
 * Runs the local model's transcription client against a fake hub and checks the exact upload, the
 * size limit, the mapping of replies to errors and the rule on who may receive audio. Each test
 * writes its input into a temporary directory, queues a reply on the hub, and sends the file
 * through the fixture's transcribe, which waits for the outcome. Where a file or server has to be
 * refused before anything is sent, the test also checks the hub's request count, since an error
 * alone would not show that the audio stayed here.
 */
#include "clients/local/local_model_transcription_client.h"

#include "base/file_error.h"
#include "base/uuid_text.h"
#include "clients/client_outcome.h"
#include "clients/local/local_transcription_error.h"
#include "support/closed_port.h"
#include "support/fake_corvane_hub.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Result = LocalModelTranscriptionClient::Result;
using Response = FakeHttpServer::Response;

class LocalModelTranscriptionClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub.listen()); }

    // Tests that care about who owns the listening port pass their own ListeningSocketOwner; the
    // others use the default one. The address comes from the hub, so it must already be listening.
    [[nodiscard]] LocalModelTranscriptionClient client(ListeningSocketOwner sockets = ListeningSocketOwner()) const
    {
        return LocalModelTranscriptionClient(session, ServiceEndpoint::fromUrl(hub.transcriptionBase()), std::move(sockets));
    }

    QString audioFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The QFile closes as it goes out of scope, which flushes the bytes before the caller uses
        // the path.
        return path;
    }

    Outcome<Result> transcribe(const QString& path, RecognitionLanguage language = RecognitionLanguage::japanese,
                            const LocalModelTranscriptionClient* with = nullptr)
    {
        // The client built here is used unless the caller passes one in "with". Either way it
        // outlives the wait, as the task runs to its end inside this function.
        const LocalModelTranscriptionClient own = client();
        return QCoro::waitFor(attempt((with ? *with : own).transcribe(path, language, 30)));
    }

    FakeCorvaneHub hub;
    // Mutable so that the const client() can still pass it on as a non-const object.
    mutable QNetworkAccessManager session;
    QTemporaryDir dir;
};

TEST_F(LocalModelTranscriptionClientTest, TheUploadIsTheFormTheConsoleExpects)
{
    // NUL bytes inside: the length comes from the literal itself.
    static constexpr char bytes[] = "RIFF\0\0\0\0WAVE\r\n--not-a-boundary\r\n";
    // sizeof counts the closing NUL, so 33 - 1 leaves the 32 bytes written above. The content
    // holds CRLF and a line starting with "--", so a body that was escaped or cut at such bytes
    // would show up in the comparison below.
    const QByteArray audio(bytes, sizeof bytes - 1);
    hub.replyTranscription(QStringLiteral("  こんにちは、世界。\n "), QByteArray("sensevoice-small"), QByteArray("r3"));
    const Outcome<Result> outcome = transcribe(audioFile(QStringLiteral("clip.wav"), audio));
    ASSERT_TRUE(outcome.value);
    // The text comes back without its outer spaces and newline, while the model and revision are
    // taken over as the hub sent them.
    EXPECT_EQ(*outcome.value, (Result{QStringLiteral("こんにちは、世界。"), QStringLiteral("sensevoice-small"), QStringLiteral("r3")}));

    ASSERT_EQ(hub.requests().size(), 1u);
    const FakeHttpServer::Request& sent = hub.requests()[0];
    const QByteArray contentType = sent.header("content-type");
    // Cuts off the fixed part of the header. What remains is the boundary, used below to build the
    // expected body, since it differs from run to run.
    const QByteArray boundary = contentType.mid(QByteArray("multipart/form-data; boundary=").size());
    ASSERT_TRUE(boundary.startsWith("CorvaneHub-"));
    // "CorvaneHub-" is 11 characters long, so mid(11) is the UUID alone. It has to parse as one
    // and be in upper case.
    EXPECT_TRUE(parseUuid(QString::fromLatin1(boundary.mid(11))));
    EXPECT_EQ(boundary.mid(11), boundary.mid(11).toUpper());
    // The body is compared byte for byte, which pins the order of the fields, the CRLFs and the
    // closing boundary. The file is sent as "audio.wav", not under its own name "clip.wav".
    const QByteArray expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nactive\r\n"
        + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nJapanese\r\n"
        + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
        + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
        + "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.body, expected);
    EXPECT_EQ(sent.path(), QByteArray("/v1/audio/transcriptions"));
    EXPECT_EQ(sent.header("x-corvane-hub"), QByteArray("1"));
}

TEST_F(LocalModelTranscriptionClientTest, ExtensionLanguageAndBoundaryPerRequest)
{
    struct Case {
        const char* fileName;
        RecognitionLanguage language;
        QByteArray sentName;
        QByteArray mediaType;
        QByteArray languageField;
    };
    // The extension is matched without regard to case, so "talk.M4A" is sent as "audio.m4a". An
    // unknown or missing extension does not fail: it goes out as "audio.bin" with a generic media
    // type.
    const Case cases[] = {
        {"talk.M4A", RecognitionLanguage::auto_, "audio.m4a", "audio/mp4", "auto"},
        {"talk.mp3", RecognitionLanguage::chinese, "audio.mp3", "audio/mpeg", "Chinese"},
        {"talk.Wav", RecognitionLanguage::japanese, "audio.wav", "audio/wav", "Japanese"},
        {"talk.flac", RecognitionLanguage::auto_, "audio.bin", "application/octet-stream", "auto"},
        {"talk", RecognitionLanguage::auto_, "audio.bin", "application/octet-stream", "auto"},
    };
    QSet<QByteArray> boundaries;
    for (const Case& c : cases) {
        hub.replyTranscription(QStringLiteral("好"));
        const Outcome<Result> outcome = transcribe(audioFile(QString::fromUtf8(c.fileName), "audio"), c.language);
        ASSERT_TRUE(outcome.value) << c.fileName;
        // The hub keeps the requests of earlier rounds, so the one just sent is the last.
        const FakeHttpServer::Request& sent = hub.requests().back();
        const auto file = sent.part("file");
        ASSERT_TRUE(file && file->fileName) << c.fileName;
        EXPECT_EQ(*file->fileName, c.sentName) << c.fileName;
        EXPECT_EQ(file->contentType, c.mediaType) << c.fileName;
        EXPECT_EQ(sent.part("language")->body, c.languageField) << c.fileName;
        // The rest of this header is the same in each request, so its values differ only if the
        // boundary does. Five cases must therefore leave five entries in the set.
        boundaries.insert(sent.header("content-type"));
    }
    EXPECT_EQ(boundaries.size(), qsizetype(std::size(cases)));
}

TEST_F(LocalModelTranscriptionClientTest, TheSizeLimitIsTwentyMebibytes)
{
    // With no model header in the reply, the result names the model "active", the same word the
    // client sends in its "model" field.
    const LocalModelTranscriptionClient::Result heard{QStringLiteral("听到了"), QStringLiteral("active"), std::nullopt};
    hub.replyTranscription(heard.text);
    // Exactly the limit is still accepted, and the part's size shows that the file arrived whole.
    const Outcome<Result> atLimit =
        transcribe(audioFile(QStringLiteral("limit.wav"), QByteArray(LocalModelTranscriptionClient::maxAudioBytes, 'a')));
    ASSERT_TRUE(atLimit.value);
    EXPECT_EQ(*atLimit.value, heard); // no model or revision header
    EXPECT_EQ(hub.requests().back().part("file")->body.size(), LocalModelTranscriptionClient::maxAudioBytes);

    // One byte more is refused. The request count below stays at 1, from the upload at the limit,
    // so the file is turned down before any connection is made.
    const Outcome<Result> over = transcribe(
        audioFile(QStringLiteral("over.wav"), QByteArray(LocalModelTranscriptionClient::maxAudioBytes + 1, 'a')));
    ASSERT_TRUE(over.error<LocalTranscriptionError>());
    EXPECT_EQ(*over.error<LocalTranscriptionError>(), LocalTranscriptionError::audioTooLarge());
    EXPECT_EQ(over.error<LocalTranscriptionError>()->errorDescription(), QStringLiteral("本地模型单次最多接收 20 MB 音频"));
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(LocalModelTranscriptionClientTest, RepliesMapToErrors)
{
    // A nullopt or false column is checked too: each reply has to give the expected error and none
    // of the other kinds listed here.
    struct Case {
        const char* name;
        Response reply;
        std::optional<LocalTranscriptionError> localError;
        std::optional<TranslatorError> translatorError;
        bool decodingError;
    };
    Response truncated;
    // The header promises 50 bytes but only the 8 of {"text": follow, so the reply breaks off in
    // the middle of its body.
    truncated.raw = QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"text\":");
    // The 404 row carries a body that would decode as a transcript, so the status must win over
    // the body. The blank row mixes spaces, a newline and the ideographic space U+3000, all of
    // which count as blank. A missing or non-string "text" is a decoding error, not an empty
    // transcript.
    const Case cases[] = {
        {"503", Response::text(503, "warming up"), LocalTranscriptionError::httpStatus(503), std::nullopt, false},
        {"404 with a text body", Response::json(404, R"({"text":"x"})"), LocalTranscriptionError::httpStatus(404),
         std::nullopt, false},
        {"blank text", Response::json(200, "{\"text\":\" \\n\\u3000 \"}"), std::nullopt, TranslatorError::emptyTranscript(),
         false},
        {"no text", Response::json(200, R"({"transcript":"x"})"), std::nullopt, std::nullopt, true},
        {"text not a string", Response::json(200, R"({"text":5})"), std::nullopt, std::nullopt, true},
        {"not JSON", Response::text(200, "ok"), std::nullopt, std::nullopt, true},
    };
    const QString path = audioFile(QStringLiteral("a.mp3"), "mp3");
    for (const Case& c : cases) {
        hub.enqueue(FakeCorvaneHub::Endpoint::transcriptions, c.reply);
        const Outcome<Result> outcome = transcribe(path);
        EXPECT_FALSE(outcome.value) << c.name;
        EXPECT_EQ(outcome.error<LocalTranscriptionError>(), c.localError) << c.name;
        EXPECT_EQ(outcome.translatorError, c.translatorError) << c.name;
        EXPECT_EQ(outcome.decodingError.has_value(), c.decodingError) << c.name;
    }
    EXPECT_EQ(LocalTranscriptionError::httpStatus(503).errorDescription(), QStringLiteral("本地模型返回 HTTP 503"));
    EXPECT_EQ(LocalTranscriptionError::invalidResponse().errorDescription(), QStringLiteral("本地模型没有返回 HTTP 响应"));

    // Kept out of the table because it ends as a transport error, for which Case has no column. It
    // is queued after the loop so that no earlier case can receive it.
    hub.http().enqueue(truncated);
    EXPECT_TRUE(transcribe(path).transportError);
}

TEST_F(LocalModelTranscriptionClientTest, FileAndConnectionFailuresPassThrough)
{
    const auto missing = transcribe(dir.filePath(QStringLiteral("missing.wav"))).error<FileError>();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->errorCase(), FileError::Case::noSuchFile);
    if (::geteuid() != 0) { // root reads any file
        const QString locked = audioFile(QStringLiteral("locked.wav"), "x");
        // Leaves the owner with write permission only, so the file exists but cannot be opened for
        // reading. That must be told apart from a file that is missing.
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        const auto unreadable = transcribe(locked).error<FileError>();
        ASSERT_TRUE(unreadable);
        EXPECT_EQ(unreadable->errorCase(), FileError::Case::unreadable);
    }
    EXPECT_EQ(hub.requests().size(), 0u);

    const quint16 port = closedPort();
    ASSERT_NE(port, 0);
    // Points at a port with no listener. That has to surface as a refused connection and not as
    // untrustedServer, which is for a port whose owner cannot be confirmed.
    const LocalModelTranscriptionClient nowhere(
        session, ServiceEndpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port, QStringLiteral("/v1")});
    const Outcome<Result> refused = transcribe(audioFile(QStringLiteral("b.wav"), "x"), RecognitionLanguage::auto_, &nowhere);
    ASSERT_TRUE(refused.transportError);
    EXPECT_EQ(refused.transportError->error(), QNetworkReply::ConnectionRefusedError);
}

// The audio goes only to a listener of this user; the table files stand in for the kernel's.
TEST_F(LocalModelTranscriptionClientTest, AudioGoesOnlyToAListenerOfThisUser)
{
    const auto table = [&](const QString& name, quint32 uid) {
        const QByteArray row = "   0: 0100007F:" + QByteArray::number(hub.http().port(), 16).toUpper().rightJustified(4, '0')
            + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid)
            + "        0 1 1 0000000000000000 100 0 0 10 0\n";
        return audioFile(name, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" + row);
    };
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        GTEST_SKIP() << "the table rows are written in little-endian byte order";
    }
    const QString clip = audioFile(QStringLiteral("c.wav"), "x");
    const quint32 me = ::geteuid();
    // Three ways to fail the ownership check: the listener belongs to another user; one table
    // names this user but a second names another for the same port; or the table cannot be read. A
    // single foreign row is enough to refuse, and lacking evidence counts as a refusal too.
    for (const QStringList& tables : {QStringList{table(QStringLiteral("other"), me + 1)},
                                      QStringList{table(QStringLiteral("mine"), me), table(QStringLiteral("other6"), me + 1)},
                                      QStringList{dir.filePath(QStringLiteral("no-such-table"))}}) {
        const LocalModelTranscriptionClient guarded = client(ListeningSocketOwner(tables));
        const Outcome<Result> outcome = transcribe(clip, RecognitionLanguage::auto_, &guarded);
        ASSERT_TRUE(outcome.error<LocalTranscriptionError>()) << qPrintable(tables.join(u' '));
        EXPECT_EQ(*outcome.error<LocalTranscriptionError>(), LocalTranscriptionError::untrustedServer(hub.http().port()));
    }
    // The refusals came before any upload: the hub has seen no request from the three attempts.
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(LocalTranscriptionError::untrustedServer(18082).errorDescription(),
              QStringLiteral("无法确认端口 18082 上的本地模型属于当前用户，没有发送音频"));

    hub.replyTranscription(QStringLiteral("好的"));
    // The positive case, with the same clip and hub. Without it the loop above would also pass for
    // a client that refuses every server.
    const LocalModelTranscriptionClient mine = client(ListeningSocketOwner({table(QStringLiteral("mine"), me)}));
    EXPECT_TRUE(transcribe(clip, RecognitionLanguage::auto_, &mine).value);
}

} // namespace

#include "session/library/audio_processing_fixture.h"

#include "base/uuid_text.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"
#include "support/audio_length.h"
#include "support/await_task.h"
#include "support/scratch_files.h"
#include "support/speech_like_recording.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Endpoint = support::FakeOpenAIService::Endpoint;
using Field = TranslatorViewModel::Field;
using Request = support::FakeHttpServer::Request;
using Response = support::FakeHttpServer::Response;

// Cutting and sending a recording of a minute may take a while on a busy machine.
constexpr int patienceMs = 60000;

const QString summaryReply =
    QStringLiteral(R"({"overview":"讨论预算","topics":[{"title":"预算","points":["下调一成"]}],"actions":["周五前确认"]})");

Response transcription(const QString& text)
{
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
}

// The folders file transcriptions keep their pieces in while they work.
QStringList pieceFolders(const QString& supportFolder)
{
    QStringList found;
    QDirIterator it(ScratchSpace::root(supportFolder), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QLatin1String("transcription-"))) {
            found.append(path);
        }
    }
    return found;
}

// A piece as a service received it.
struct Heard {
    QString mimeType;
    double seconds = 0;
};

// Recordings of speech-like sound with pauses, longer than the 20 s one request may carry here
// (standing in for the services' own limits, which only hours of sound would reach).
class LongRecordingTest : public support::AudioProcessingTest {
protected:
    LongRecordingTest() : AudioProcessingTest(AudioFileLimits{0, 20})
    {
        vm->editSettings([](TranslatorSettings& s) {
            s.localASRPolicy = LocalASRPolicy::disabled;
            s.recognitionLanguage = RecognitionLanguage::chinese; // nothing to translate
        });
        talk = support::writeSpeechLikeRecording(fixture.temp.path(QStringLiteral("chunks/talk.wav")), 50, 16000, 1);
        QObject::connect(vm.get(), &TranslatorViewModel::changed, vm.get(), [this](Field field) {
            if (field == Field::statusText) {
                statuses.append(vm->statusText());
            }
        });
    }

    void useModel(const QString& model)
    {
        vm->editSettings([&](TranslatorSettings& s) { s.models.set(model, ModelJob::fileTranscribe, s.activeMode); });
    }
    // A record-mode recording whose audio is a copy of the talk, listed and selected.
    QUuid addTalk()
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.mode = SessionLabel::record;
        entry.status = RecordingStatus::ready;
        entry.relativeAudioPath = QStringLiteral("Recordings/") + uuidText(entry.id) + QStringLiteral(".wav");
        fixture.putSupportFile(*entry.relativeAudioPath, bytes(talk.path));
        const QUuid id = addRecording(entry);
        vm->selectRecording(recording(id));
        return id;
    }
    // Both services answer each piece they hear with its number, "第<n>段", once failingPiece
    // aside (the OpenAI one answers that with a server error).
    void answerEachPiece(int failingPiece = 0)
    {
        openAI.setResponder(Endpoint::transcriptions, [this, failingPiece](const Request& request) {
            const auto file = request.part("file");
            hear({QString::fromUtf8(file->contentType), support::audioSeconds(file->body, QStringLiteral("m4a")).value_or(-1)});
            if (int(heard.size()) == failingPiece) {
                return Response::json(500, support::FakeOpenAIService::errorBody(QStringLiteral("upstream down"),
                                                                                 QStringLiteral("server_error")));
            }
            return transcription(QStringLiteral(" 第%1段\n").arg(heard.size()));
        });
        gemini.setInteractionResponder([this](const QByteArray& audio, const QString& mimeType) {
            hear({mimeType, support::audioSeconds(audio, QStringLiteral("m4a")).value_or(-1)});
            return Response::json(200, support::FakeGeminiService::interactionBody(
                                           {QStringLiteral("第%1段").arg(heard.size())}, QStringLiteral("completed")));
        });
    }
    void hear(Heard piece) { heard.push_back(std::move(piece)); }

    bool waitForIdle()
    {
        return support::waitUntil([&] { return !vm->isTranscribingSelectedRecording(); }, patienceMs);
    }
    // Nothing of the pieces is left in the scratch space.
    void expectNoPieceLeft() const
    {
        EXPECT_TRUE(support::scratchFiles(fixture.supportFolder()).isEmpty())
            << support::scratchFiles(fixture.supportFolder()).join(u' ').toStdString();
        EXPECT_TRUE(pieceFolders(fixture.supportFolder()).isEmpty());
    }
    [[nodiscard]] QByteArray storedAudio(const QUuid& id) const
    {
        return fixture.supportFile(*recording(id).relativeAudioPath);
    }

    support::SpeechLikeRecording talk;
    std::vector<Heard> heard;
    QStringList statuses;
};

TEST_F(LongRecordingTest, ALongRecordingIsTranscribedPieceByPieceAndItsTextsJoinedInOrder)
{
    answerEachPiece();
    for (const char* model : {"gpt-4o-mini-transcribe", "gemini-3.5-transcribe"}) {
        SCOPED_TRACE(model);
        useModel(QString::fromUtf8(model));
        heard.clear();
        statuses.clear();
        const QUuid id = addTalk();
        openAI.replyText({summaryReply});

        library().processSavedRecording(id, true);
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(vm->lastError(), std::nullopt);
        ASSERT_EQ(heard.size(), 3u);
        double total = 0;
        for (const Heard& piece : heard) {
            EXPECT_EQ(piece.mimeType, QStringLiteral("audio/mp4"));
            EXPECT_GT(piece.seconds, 10.0);
            EXPECT_LE(piece.seconds, 20.0);
            total += piece.seconds;
        }
        EXPECT_NEAR(total, talk.seconds, 0.25); // each piece ends in one padded AAC frame at most

        const RecordingEntry& done = recording(id);
        EXPECT_EQ(done.status, RecordingStatus::complete);
        ASSERT_EQ(done.segments.size(), 1u);
        EXPECT_EQ(done.segments[0].sourceText, QStringLiteral("第1段\n第2段\n第3段"));
        ASSERT_TRUE(done.summary);
        EXPECT_EQ(storedAudio(id), bytes(talk.path)) << "the recording keeps its own audio";

        // The window tells how far it has got: cutting, then each piece of the three.
        const QStringList steps{QStringLiteral("正在切分长音频"), QStringLiteral("正在识别音频（1/3）"),
                                QStringLiteral("正在识别音频（2/3）"), QStringLiteral("正在识别音频（3/3）")};
        qsizetype last = -1;
        for (const QString& step : steps) {
            const qsizetype at = statuses.indexOf(step, last + 1);
            EXPECT_GT(at, last) << step.toStdString() << " in " << statuses.join(u'|').toStdString();
            last = std::max(last, at);
        }
        EXPECT_FALSE(debugTitled(QStringLiteral("长音频已分段识别")).empty());
        expectNoPieceLeft();
    }
}

// The cloud fails on the second piece: the user is told which one, unless the local server
// transcribes it instead.
TEST_F(LongRecordingTest, AFailingPieceIsNamedUnlessTheLocalServerTakesItOver)
{
    answerEachPiece(2);
    const QUuid failing = addTalk();
    library().processSavedRecording(failing, true);
    ASSERT_TRUE(waitForIdle());
    const QString named = QStringLiteral("第 2 段（共 3 段）识别失败：")
        + TranslatorError::apiError(QStringLiteral("upstream down")).errorDescription();
    EXPECT_EQ(vm->lastError(), named);
    EXPECT_EQ(recording(failing).status, RecordingStatus::failed);
    EXPECT_EQ(recording(failing).errorMessage, named);
    EXPECT_EQ(heard.size(), 2u) << "nothing is sent after the failing piece";
    EXPECT_EQ(storedAudio(failing), bytes(talk.path));
    expectNoPieceLeft();

    heard.clear();
    vm->editSettings([](TranslatorSettings& s) { s.localASRPolicy = LocalASRPolicy::onCloudFailure; });
    hub.replyTranscription(QStringLiteral("本地听写"), "sensevoice-small");
    const QUuid rescued = addTalk();
    openAI.replyText({summaryReply});
    library().processSavedRecording(rescued, true);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm->lastError(), std::nullopt);
    ASSERT_EQ(recording(rescued).segments.size(), 1u);
    EXPECT_EQ(recording(rescued).segments[0].sourceText, QStringLiteral("第1段\n本地听写\n第3段"));
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].part("file")->fileName, QByteArray("audio.m4a"));
    expectNoPieceLeft();
}

TEST_F(LongRecordingTest, ACancelledTranscriptionLeavesNoPieceBehind)
{
    openAI.setResponder(Endpoint::transcriptions, [](const Request&) {
        Response held = transcription(QStringLiteral("太晚了"));
        held.hold = true;
        return held;
    });
    const CancelToken token;
    QCoro::Task<QString> running =
        library().transcribeFile(talk.path, vm->settings(), RecognitionLanguage::chinese, {}, 90, token);
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }, patienceMs));
    EXPECT_FALSE(support::scratchFiles(fixture.supportFolder()).isEmpty()) << "the pieces are there while it works";

    token.cancel();
    try {
        support::awaitTask(std::move(running));
        ADD_FAILURE() << "a cancelled transcription must fail";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    expectNoPieceLeft();
    EXPECT_EQ(transcriptionRequests(), 1);
}

// Without a cap: the service's own limits, which its fake enforces too.
class RequestLimitTest : public support::AudioProcessingTest {};

// A minute of the microphone recorder's float WAV is past the 25 MiB the service takes in one
// request: it goes as one compact copy instead.
TEST_F(RequestLimitTest, ARecordingPastTheRequestLimitGoesAsACompactCopy)
{
    const support::SpeechLikeRecording talk =
        support::writeSpeechLikeRecording(fixture.temp.path(QStringLiteral("chunks/minute.wav")), 70);
    ASSERT_GT(QFileInfo(talk.path).size(), support::FakeOpenAIService::maxRequestBytes);

    // Sent as it is, the service refuses it.
    try {
        support::awaitTask(vm->client().transcribe(QUrl::fromLocalFile(talk.path), vm->settings()));
        ADD_FAILURE() << "the whole file must be refused";
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.detail().startsWith(QStringLiteral("Maximum content size limit (26214400) exceeded")))
            << error.detail().toStdString();
    }

    openAI.enqueue(Endpoint::transcriptions, transcription(QStringLiteral("整整一分钟的会议")));
    const QString text = support::awaitTask(
        library().transcribeFile(talk.path, vm->settings(), RecognitionLanguage::chinese, {}, 90));
    EXPECT_EQ(text, QStringLiteral("整整一分钟的会议"));
    const auto file = openAI.requests().back().part("file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, QByteArray("piece-1.m4a"));
    EXPECT_EQ(file->contentType, QByteArray("audio/mp4"));
    EXPECT_NEAR(support::audioSeconds(file->body, QStringLiteral("m4a")).value_or(0), talk.seconds, 0.1);
    EXPECT_TRUE(support::scratchFiles(fixture.supportFolder()).isEmpty());
}

} // namespace

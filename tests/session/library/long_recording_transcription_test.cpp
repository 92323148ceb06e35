#include "session/library/audio_processing_fixture.h"

#include "base/uuid_text.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"
#include "support/audio_length.h"
#include "support/await_task.h"
#include "support/scratch_files.h"
#include "support/speech_like_recording.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <utility>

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
            // Each entry comes first in the list as it is added.
            if (field == Field::debugEvents && !vm->debugEvents().isEmpty()) {
                const DebugEvent& newest = vm->debugEvents().front();
                if (newest.title == QStringLiteral("识别请求暂时失败，稍后重试") && newest.id != lastRetry) {
                    lastRetry = newest.id;
                    retries.append(newest.details);
                }
            }
        });
    }

    void useModel(const QString& model)
    {
        vm->editSettings([&](TranslatorSettings& s) { s.models.set(model, ModelJob::fileTranscribe, s.activeMode); });
    }
    // A record-mode recording whose audio is a copy of the talk (or of another file), listed and
    // selected.
    QUuid addTalk(const QString& audio = {})
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.mode = SessionLabel::record;
        entry.status = RecordingStatus::ready;
        entry.relativeAudioPath = QStringLiteral("Recordings/") + uuidText(entry.id) + QStringLiteral(".wav");
        fixture.putSupportFile(*entry.relativeAudioPath, bytes(audio.isEmpty() ? talk.path : audio));
        const QUuid id = addRecording(entry);
        vm->selectRecording(recording(id));
        return id;
    }
    // Both services answer each piece they hear with its number in the recording, "第<n>段"
    // (a piece is known by its bytes, so a piece sent again keeps its number), after the answers
    // failures holds for it.
    void answerEachPiece()
    {
        openAI.setResponder(Endpoint::transcriptions, [this](const Request& request) {
            const auto file = request.part("file");
            const int piece = hear(file->body, QString::fromUtf8(file->contentType));
            if (auto& answers = failures[piece]; !answers.empty()) {
                Response failure = answers.front();
                answers.pop_front();
                return failure;
            }
            return transcription(QStringLiteral(" 第%1段\n").arg(piece));
        });
        gemini.setInteractionResponder([this](const QByteArray& audio, const QString& mimeType) {
            const int piece = hear(audio, mimeType);
            if (auto& answers = failures[piece]; !answers.empty()) {
                Response failure = answers.front();
                answers.pop_front();
                return failure;
            }
            return Response::json(200, support::FakeGeminiService::interactionBody({QStringLiteral("第%1段").arg(piece)},
                                                                                  QStringLiteral("completed")));
        });
    }
    // The piece's number, counting the pieces in the order they were first heard.
    int hear(const QByteArray& audio, const QString& mimeType)
    {
        heard.push_back({mimeType, support::audioSeconds(audio, QStringLiteral("m4a")).value_or(-1)});
        const auto known = std::find(pieces.begin(), pieces.end(), audio);
        heardPieces.push_back(int(known - pieces.begin()) + 1);
        if (known == pieces.end()) {
            pieces.push_back(audio);
        }
        return heardPieces.back();
    }
    static Response serverError(const QString& message = QStringLiteral("upstream down"))
    {
        return Response::json(500, support::FakeOpenAIService::errorBody(message, QStringLiteral("server_error")));
    }
    // What the status says while a file or piece waits to be sent again.
    static QString waitStatus(double seconds, const QString& which = {})
    {
        return which + QStringLiteral("识别请求暂时失败，%1 秒后重试").arg(qint64(std::ceil(seconds)));
    }
    // The status said, from the first change after the wait was named, to be sent again.
    void expectSentAgainAfter(const QString& waiting, const QString& sending) const
    {
        const qsizetype at = statuses.indexOf(waiting);
        ASSERT_GE(at, 0) << statuses.join(u'|').toStdString();
        EXPECT_EQ(statuses.value(at + 1), sending) << statuses.join(u'|').toStdString();
    }

    // Waits for the job to end, moving the clock over each wait before a piece is tried again
    // (the wait the retry record names, and not a moment less); gives those waits in order.
    std::vector<double> runThroughRetries()
    {
        std::vector<double> waits;
        const qsizetype before = retries.size();
        for (;;) {
            const qsizetype seen = before + qsizetype(waits.size());
            const bool moved = support::waitUntil(
                [&] { return retries.size() > seen || !vm->isTranscribingSelectedRecording(); }, patienceMs);
            if (!moved) {
                ADD_FAILURE() << "the job neither ended nor waited to try again";
                return waits;
            }
            if (retries.size() == seen) {
                return waits;
            }
            static const QRegularExpression named(QStringLiteral("\nwait: ([0-9.]+) s"));
            const QRegularExpressionMatch match = named.match(retries[seen]);
            if (!match.hasMatch()) {
                ADD_FAILURE() << "no wait in " << retries[seen].toStdString();
                return waits;
            }
            const double wait = match.captured(1).toDouble();
            waits.push_back(wait);
            // The job sleeps on the clock: short of the wait it stays asleep, and nothing is sent.
            // Writing the index now leaves the job's sleep the only one on the clock.
            library().persistRecordingsNow();
            const std::size_t sleepers = fixture.clock.pendingSleepers();
            const int calls = openAI.transcriptionCalls();
            fixture.clock.advance(wait - 0.05);
            EXPECT_EQ(fixture.clock.pendingSleepers(), sleepers) << "woke before the wait of " << wait << " s";
            EXPECT_EQ(openAI.transcriptionCalls(), calls);
            fixture.clock.advance(0.05);
        }
    }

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
    std::vector<int> heardPieces; // the number of each piece heard, in the order of the requests
    std::vector<QByteArray> pieces;
    std::map<int, std::deque<Response>> failures; // by piece number
    QStringList statuses;
    QStringList retries; // the details of each retry record, in order
    QUuid lastRetry;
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

// The cloud keeps failing the second piece: after three tries the user is told which one,
// unless the local server transcribes it instead.
TEST_F(LongRecordingTest, AFailingPieceIsNamedUnlessTheLocalServerTakesItOver)
{
    answerEachPiece();
    failures[2] = {serverError(), serverError(), serverError()};
    const QUuid failing = addTalk();
    library().processSavedRecording(failing, true);
    const std::vector<double> waits = runThroughRetries();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_GT(waits[1], waits[0]) << "the wait grows";
    const QString named = QStringLiteral("第 2 段（共 3 段）识别失败：")
        + TranslatorError::apiError(QStringLiteral("upstream down")).errorDescription();
    EXPECT_EQ(vm->lastError(), named);
    EXPECT_EQ(recording(failing).status, RecordingStatus::failed);
    EXPECT_EQ(recording(failing).errorMessage, named);
    EXPECT_EQ(heardPieces, (std::vector<int>{1, 2, 2, 2})) << "nothing is sent after the failing piece";
    EXPECT_EQ(storedAudio(failing), bytes(talk.path));
    expectNoPieceLeft();

    heardPieces.clear();
    failures[2] = {serverError(), serverError(), serverError()};
    vm->editSettings([](TranslatorSettings& s) { s.localASRPolicy = LocalASRPolicy::onCloudFailure; });
    hub.replyTranscription(QStringLiteral("本地听写"), "sensevoice-small");
    const QUuid rescued = addTalk();
    openAI.replyText({summaryReply});
    library().processSavedRecording(rescued, true);
    EXPECT_EQ(runThroughRetries().size(), 2u);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    ASSERT_EQ(recording(rescued).segments.size(), 1u);
    EXPECT_EQ(recording(rescued).segments[0].sourceText, QStringLiteral("第1段\n本地听写\n第3段"));
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].part("file")->fileName, QByteArray("audio.m4a"));
    expectNoPieceLeft();
}

// A piece the service fails in passing is sent again after a wait on the clock (the one the
// service asks for when it names one) and the recording comes out whole; a refusal that asking
// again cannot mend fails the job at once.
TEST_F(LongRecordingTest, APieceFailedInPassingIsSentAgain)
{
    using Fault = support::FakeOpenAIService::Fault;
    answerEachPiece();
    struct Case {
        const char* name;
        std::optional<Fault> fault;        // of the second call, made by the fake
        std::optional<Response> refusal;   // else the second piece's first answer
        bool passing;
        const char* model = "gpt-4o-mini-transcribe";
    };
    const Case cases[] = {
        {"server error", Fault::serverError, std::nullopt, true},
        {"rate limit", Fault::rateLimited, std::nullopt, true},
        {"dropped connection", Fault::dropped, std::nullopt, true},
        {"Gemini overloaded", std::nullopt,
         Response::json(503, support::FakeGeminiService::errorBody(
                                 503, QStringLiteral("The model is overloaded. Please try again later."),
                                 QStringLiteral("UNAVAILABLE"))),
         true, "gemini-3.5-transcribe"},
        {"quota used up", std::nullopt,
         Response::json(429, support::FakeOpenAIService::errorBody(
                                 QStringLiteral("You exceeded your current quota, please check your plan and billing details."),
                                 QStringLiteral("insufficient_quota"), QStringLiteral("insufficient_quota"))),
         false},
        {"refused request", std::nullopt,
         Response::json(400, support::FakeOpenAIService::errorBody(QStringLiteral("Invalid file format."),
                                                                   QStringLiteral("invalid_request_error"),
                                                                   QStringLiteral("invalid_value"))),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useModel(QString::fromUtf8(c.model));
        heardPieces.clear();
        statuses.clear();
        const int before = openAI.transcriptionCalls();
        if (c.fault) {
            openAI.failTranscription(before + 2, *c.fault);
        } else {
            failures[2] = {*c.refusal};
        }
        const QUuid id = addTalk();
        if (c.passing) {
            openAI.replyText({summaryReply});
        }
        library().processSavedRecording(id, true);
        const std::vector<double> waits = runThroughRetries();
        if (!c.passing) {
            EXPECT_TRUE(waits.empty());
            EXPECT_EQ(heardPieces, (std::vector<int>{1, 2}));
            EXPECT_EQ(recording(id).status, RecordingStatus::failed);
            ASSERT_TRUE(vm->lastError());
            EXPECT_TRUE(vm->lastError()->startsWith(QStringLiteral("第 2 段（共 3 段）识别失败：")));
            continue;
        }
        ASSERT_EQ(waits.size(), 1u);
        if (c.fault == Fault::rateLimited) {
            EXPECT_GE(waits[0], support::FakeOpenAIService::retryAfterSeconds);
        }
        // While it waits, the window says so instead of naming the piece as being recognised.
        expectSentAgainAfter(waitStatus(waits[0], QStringLiteral("第 2 段（共 3 段）")), QStringLiteral("正在识别音频（2/3）"));
        EXPECT_EQ(vm->lastError(), std::nullopt);
        if (c.fault) {
            EXPECT_EQ(openAI.transcriptionCalls() - before, 4);
        } else {
            EXPECT_EQ(heardPieces, (std::vector<int>{1, 2, 2, 3}));
        }
        ASSERT_EQ(recording(id).segments.size(), 1u);
        EXPECT_EQ(recording(id).segments[0].sourceText, QStringLiteral("第1段\n第2段\n第3段"));
        expectNoPieceLeft();
    }
}

// A recording that one request carries is sent again by the same rules as a piece: after a
// wait on the clock (the one the service asks for when it names one), which the status names;
// a refusal that asking again cannot mend fails the job at once.
TEST_F(LongRecordingTest, AFileSentWholeFailedInPassingIsSentAgain)
{
    using Fault = support::FakeOpenAIService::Fault;
    answerEachPiece();
    const support::SpeechLikeRecording shortTalk =
        support::writeSpeechLikeRecording(fixture.temp.path(QStringLiteral("chunks/short.wav")), 8, 16000, 1);
    const auto refusal = [](int status, const QString& message, const QString& type, const QString& code) {
        return Response::json(status, support::FakeOpenAIService::errorBody(message, type, code));
    };
    struct Case {
        const char* name;
        std::optional<Fault> fault;      // of the first call, made by the fake
        std::optional<Response> refusal; // else the file's first answer
        std::optional<double> wait;      // before it is sent again; nothing: not sent again
        const char* model = "gpt-4o-mini-transcribe";
        bool wrongKey = false; // the fake refuses the key itself
    };
    const Case cases[] = {
        {"server error", Fault::serverError, std::nullopt, 2.0},
        {"rate limit", Fault::rateLimited, std::nullopt, double(support::FakeOpenAIService::retryAfterSeconds)},
        {"dropped connection", Fault::dropped, std::nullopt, 2.0},
        {"Gemini overloaded", std::nullopt,
         Response::json(503, support::FakeGeminiService::errorBody(
                                 503, QStringLiteral("The model is overloaded. Please try again later."),
                                 QStringLiteral("UNAVAILABLE"))),
         2.0, "gemini-3.5-transcribe"},
        {"refused request", std::nullopt,
         refusal(400, QStringLiteral("Invalid file format."), QStringLiteral("invalid_request_error"),
                 QStringLiteral("invalid_value")),
         std::nullopt},
        {"wrong key", std::nullopt, std::nullopt, std::nullopt, "gpt-4o-mini-transcribe", true},
        {"too large", std::nullopt,
         refusal(413, QStringLiteral("Maximum content size limit (26214400) exceeded (26214912 bytes read)"),
                 QStringLiteral("server_error"), QString()),
         std::nullopt},
        {"quota used up", std::nullopt,
         refusal(429, QStringLiteral("You exceeded your current quota, please check your plan and billing details."),
                 QStringLiteral("insufficient_quota"), QStringLiteral("insufficient_quota")),
         std::nullopt},
    };
    const QString key = vm->settings().apiKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useModel(QString::fromUtf8(c.model));
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = c.wrongKey ? QStringLiteral("sk-wrong-0000") : key; });
        heardPieces.clear();
        failures.clear();
        statuses.clear();
        const int before = openAI.transcriptionCalls();
        const int requests = transcriptionRequests();
        if (c.fault) {
            openAI.failTranscription(before + 1, *c.fault);
        } else if (c.refusal) {
            failures[1] = {*c.refusal};
        }
        const QUuid id = addTalk(shortTalk.path);
        if (c.wait) {
            openAI.replyText({summaryReply});
        }
        library().processSavedRecording(id, true);
        const std::vector<double> waits = runThroughRetries();
        EXPECT_TRUE(debugTitled(QStringLiteral("长音频已分段识别")).empty()) << "sent whole";
        for (const QString& status : std::as_const(statuses)) {
            EXPECT_FALSE(status.startsWith(QStringLiteral("正在识别音频（"))) << status.toStdString();
        }
        if (!c.wait) {
            EXPECT_TRUE(waits.empty());
            EXPECT_EQ(transcriptionRequests() - requests, 1);
            EXPECT_EQ(recording(id).status, RecordingStatus::failed);
            EXPECT_TRUE(vm->lastError().has_value());
            EXPECT_FALSE(statuses.join(u'|').contains(QStringLiteral("秒后重试"))) << statuses.join(u'|').toStdString();
            continue;
        }
        ASSERT_EQ(waits, std::vector<double>{*c.wait});
        expectSentAgainAfter(waitStatus(*c.wait), QStringLiteral("正在识别音频"));
        EXPECT_EQ(vm->lastError(), std::nullopt);
        if (c.fault) {
            EXPECT_EQ(openAI.transcriptionCalls() - before, 2);
        } else {
            EXPECT_EQ(heardPieces, (std::vector<int>{1, 1}));
        }
        EXPECT_EQ(recording(id).status, RecordingStatus::complete);
        ASSERT_EQ(recording(id).segments.size(), 1u);
        EXPECT_EQ(recording(id).segments[0].sourceText, QStringLiteral("第1段"));
    }
    vm->editSettings([&](TranslatorSettings& s) { s.apiKey = key; });
}

// Asked again after a piece failed for good, the job goes on from that piece with the texts
// of the pieces before it; a changed recording or another model starts afresh.
TEST_F(LongRecordingTest, AskedAgainTheJobGoesOnFromThePieceThatFailed)
{
    answerEachPiece();
    struct Case {
        const char* name;
        std::function<void(const QUuid&)> change; // between the two tries
        bool resumes;
    };
    const support::SpeechLikeRecording other =
        support::writeSpeechLikeRecording(fixture.temp.path(QStringLiteral("chunks/other.wav")), 52, 16000, 1);
    const Case cases[] = {
        {"unchanged", [](const QUuid&) {}, true},
        {"recording changed",
         [&](const QUuid& id) { fixture.putSupportFile(*recording(id).relativeAudioPath, bytes(other.path)); }, false},
        {"other model", [&](const QUuid&) { useModel(QStringLiteral("gpt-4o-transcribe")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useModel(QStringLiteral("gpt-4o-mini-transcribe"));
        pieces.clear();
        heardPieces.clear();
        failures.clear();
        failures[2] = {serverError(), serverError(), serverError()};
        const QUuid id = addTalk();
        library().processSavedRecording(id, true);
        EXPECT_EQ(runThroughRetries().size(), 2u);
        EXPECT_EQ(recording(id).status, RecordingStatus::failed);
        EXPECT_EQ(heardPieces, (std::vector<int>{1, 2, 2, 2}));
        const QByteArray audio = storedAudio(id);

        c.change(id);
        heardPieces.clear();
        openAI.replyText({summaryReply});
        library().processSavedRecording(id, true);
        EXPECT_TRUE(runThroughRetries().empty());
        EXPECT_EQ(vm->lastError(), std::nullopt);
        // Each piece once, from the second on when the job goes on, else from the first.
        ASSERT_FALSE(heardPieces.empty());
        EXPECT_EQ(heardPieces.front(), c.resumes ? 2 : 1);
        for (std::size_t i = 1; i < heardPieces.size(); ++i) {
            EXPECT_EQ(heardPieces[i], heardPieces[i - 1] + 1);
        }
        QStringList texts;
        if (c.resumes) {
            texts.append(QStringLiteral("第1段"));
        }
        for (const int piece : heardPieces) {
            texts.append(QStringLiteral("第%1段").arg(piece));
        }
        ASSERT_EQ(recording(id).segments.size(), 1u);
        EXPECT_EQ(recording(id).segments[0].sourceText, texts.join(u'\n'));
        if (c.resumes) {
            EXPECT_EQ(heardPieces, (std::vector<int>{2, 3}));
            EXPECT_EQ(storedAudio(id), audio) << "the recording keeps its own audio";
        }
        expectNoPieceLeft();
    }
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

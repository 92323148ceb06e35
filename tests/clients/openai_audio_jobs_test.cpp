/*
 * Tests the OpenAI client's audio jobs against a fake service: transcribing a file, speaking a
 * text and reviewing buffered source audio. A test sets up the settings, queues a reply, runs the
 * client's task to its end, then inspects the last request the service received, the outcome and,
 * for the first two jobs, the debug records. Those records are compared by position, so tests that
 * loop clear them at the start of each round. Time limits are driven by a manual clock, and the
 * test must wait until the service holds the request before moving that clock.
 */
#include "clients/openai_client.h"

#include "base/clock.h"
#include "clients/openai_job_test.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using Response = FakeHttpServer::Response;
using OpenaiAudioJobsEndpoint = FakeOpenAIService::Endpoint;
using Part = FakeHttpServer::Part;


// The persona texts are compared whole with what the client sends, line breaks included, so a
// change of wording in the client needs the same change here.
const char* const japanesePersona =
    "标准东京口音的日语。语速比平常稍慢、发音清楚，音调（アクセント）要准确自然，\n像老师给学生示范一句话该怎么说——是说给人听的示范，不是朗读课文。\n不要用中文的声调去念。";
const char* const chinesePersona =
    "用中文说，你是一位日语老师，正在跟学生面对面讲解。自然的口语节奏，有轻重、\n有停顿，不要一个调子念到底，也不要像播报。语气亲切，像在解释一件你很熟的事。";
// Follows directly after a prompt head in the review form; the heads end in a space for that
// reason.
const char* const reviewInstructions =
    "Transcribe all audible speech faithfully in its original language, including quieter speech. Preserve names, numbers, dates and negation. Do not invent words for ringing, music or silence.";

// Adds a temporary directory for input files to the base fixture, whose own SetUp runs first.
class OpenAIAudioJobsTest : public OpenAIJobTest {
protected:
    void SetUp() override
    {
        OpenAIJobTest::SetUp();
        ASSERT_TRUE(files.isValid());
    }

    // A local audio file of the test's own.
    QUrl audioFile(const QString& name, const QByteArray& bytes = QByteArray("ID3\x04" "audio-bytes", 15))
    {
        // The file is closed, and so flushed, when this object goes out of scope after the URL has
        // been built from its name.
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    QTemporaryDir files;
};

// Keeps order and repeats, so callers can check where a field stands and how often it occurs.
QStringList partNames(const std::vector<Part>& parts)
{
    QStringList names;
    for (const Part& part : parts) {
        names.append(QString::fromUtf8(part.name));
    }
    return names;
}

// The boundary of a form request, after checking the header's form.
QByteArray boundaryOf(const FakeHttpServer::Request& request)
{
    // The capture leaves out the "multipart/form-data" prefix but keeps "Boundary-", as that is
    // part of the delimiter in the body. On a mismatch the check fails and the result is empty.
    static const QRegularExpression form(
        QStringLiteral("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = form.match(QString::fromUtf8(request.header("content-type")));
    EXPECT_TRUE(match.hasMatch()) << request.header("content-type").constData();
    return match.captured(1).toUtf8();
}

// The file error a transcription ended with, if any.
QCoro::Task<std::optional<FileError>> fileReadFailure(QCoro::Task<QString> task)
{
    // Only a FileError is caught. Another exception passes on to the caller, and a transcription
    // that succeeds gives nullopt.
    try {
        co_await std::move(task);
    } catch (const FileError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

// --- file transcription -------------------------------------------------------------------------

TEST_F(OpenAIAudioJobsTest, TranscriptionPostsTheModelTheLanguageAndTheFile)
{
    struct Case {
        RecognitionLanguage setting;
        std::optional<RecognitionLanguage> given;
        std::optional<QByteArray> language; // the "language" field
        const char* detail;
    };
    // A language given with the call wins over the setting, even when it is auto. Auto is
    // expressed by leaving the field out: in the last row the setting is Japanese, the call says
    // auto, and the form has no "language" part while the log still says "auto".
    const Case cases[] = {
        {RecognitionLanguage::auto_, std::nullopt, std::nullopt, "auto"},
        {RecognitionLanguage::auto_, RecognitionLanguage::japanese, QByteArray("ja"), "ja"},
        {RecognitionLanguage::chinese, std::nullopt, QByteArray("zh"), "zh"},
        {RecognitionLanguage::japanese, RecognitionLanguage::auto_, std::nullopt, "auto"},
    };
    // The model is stored for record mode, so that mode has to be the active one for "whisper-1"
    // to be used.
    settings.activeMode = AppMode::record;
    settings.models.set(QStringLiteral("whisper-1"), ModelJob::fileTranscribe, AppMode::record);
    // Four raw bytes and nine letters make 13, the number the debug record must show. The explicit
    // length is needed because the data starts with a NUL.
    const QByteArray audio("\x00\x01\xff\xfe" "m4a-bytes", 13);
    const QUrl file = audioFile(QStringLiteral("会议 01.m4a"), audio);
    QSet<QByteArray> boundaries;
    for (const auto& c : cases) {
        debug.records.clear();
        settings.recognitionLanguage = c.setting;
        service.replyTranscription(u8("\n 明日の会議は十時からです。 "));
        const auto outcome = run(client->transcribe(file, settings, c.given, debug.callback()));
        ASSERT_TRUE(outcome.value) << c.detail;
        EXPECT_EQ(*outcome.value, u8("明日の会議は十時からです。"));

        const FakeHttpServer::Request& sent = last();
        EXPECT_EQ(sent.path(), QByteArray("/v1/audio/transcriptions"));
        const std::vector<Part> parts = sent.multipart();
        // Model, response format and file make three parts; a language makes it four. The file
        // comes last in both cases.
        ASSERT_EQ(parts.size(), c.language ? 4u : 3u) << c.detail;
        EXPECT_EQ(parts.back().name, QByteArray("file"));
        EXPECT_EQ(parts.back().fileName, QByteArray("会议 01.m4a"));
        EXPECT_EQ(parts.back().contentType, QByteArray("audio/mp4"));
        EXPECT_EQ(parts.back().body, audio);
        EXPECT_EQ(sent.part("model")->body, QByteArray("whisper-1"));
        EXPECT_EQ(sent.part("response_format")->body, QByteArray("json"));
        const auto language = sent.part("language");
        // Turns the part into an optional body, so that a missing field and an unexpected value
        // are both caught by one comparison.
        EXPECT_EQ(language ? std::optional(language->body) : std::optional<QByteArray>(), c.language);

        const QByteArray boundary = boundaryOf(sent);
        EXPECT_TRUE(sent.body.startsWith("--" + boundary + "\r\nContent-Disposition: form-data; name=\""));
        // The closing delimiter follows the audio after a single CRLF, so nothing was added to or
        // taken from the file's bytes.
        EXPECT_TRUE(sent.body.endsWith(audio + "\r\n--" + boundary + "--\r\n"));
        boundaries.insert(boundary);

        // One record for the request, one for the HTTP status and one for the result, in that
        // order.
        ASSERT_EQ(debug.records.size(), 3u);
        EXPECT_EQ(debug.records[0],
                  (OpenAIDebugLog{Level::info, Category::transcription, u8("发送音频识别请求"),
                                  u8("endpoint: /v1/audio/transcriptions\nmodel: whisper-1\nlanguage: ") + u8(c.detail)
                                      + u8("\nfile: 会议 01.m4a\nmime: audio/mp4\nbytes: 13"),
                                  std::nullopt}));
        EXPECT_EQ(debug.records[1].title, QStringLiteral("HTTP 200"));
        EXPECT_TRUE(debug.records[1].details.startsWith(QStringLiteral("operation: audio.transcriptions\n")));
        EXPECT_EQ(debug.records[2], (OpenAIDebugLog{Level::success, Category::transcription, u8("识别完成"),
                                                    u8("明日の会議は十時からです。"), std::nullopt}));
    }
    EXPECT_EQ(boundaries.size(), 4); // a new boundary for every request
}

TEST_F(OpenAIAudioJobsTest, TheFilesMimeTypeFollowsItsExtension)
{
    // Only the last extension counts, in any case: "talk.Wav" is audio/wav, while "talk.wav.gz" is
    // treated as unknown.
    const std::pair<const char*, const char*> cases[] = {
        {"talk.M4A", "audio/mp4"}, {"talk.mp3", "audio/mpeg"}, {"talk.Wav", "audio/wav"},
        {"talk.ogg", "application/octet-stream"}, {"talk", "application/octet-stream"},
        {"talk.wav.gz", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) {
        debug.records.clear();
        service.replyTranscription(QStringLiteral("ok"));
        ASSERT_TRUE(run(client->transcribe(audioFile(u8(name)), settings, std::nullopt, debug.callback())).value) << name;
        const auto file = last().part("file");
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->contentType, QByteArray(mime)) << name;
        // The newline on both sides makes the type match a whole line of the record and not just
        // its beginning.
        EXPECT_TRUE(debug.records.front().details.contains(u8("\nmime: ") + u8(mime) + u'\n')) << name;
    }
}

// A file name is the user's; it must not be able to end the filename parameter or add a header.
TEST_F(OpenAIAudioJobsTest, AFileNameCannotBreakTheForm)
{
    // The quote would end the filename parameter and the CRLF would start a header of its own.
    // "text-html" is written with a hyphen because a slash would split the path.
    const QString name = u8("客户\"访谈\r\nContent-Type: text-html\r\n.wav");
    service.replyTranscription(QStringLiteral("ok"));
    ASSERT_TRUE(run(client->transcribe(audioFile(name), settings, std::nullopt, debug.callback())).value);

    const std::vector<Part> parts = last().multipart();
    // Still the same three parts, so the name did not open another one.
    EXPECT_EQ(partNames(parts), (QStringList{QStringLiteral("model"), QStringLiteral("response_format"), QStringLiteral("file")}));
    // The quote becomes %22 and both CRLF pairs are dropped, which leaves the would-be header as
    // harmless text inside the name.
    EXPECT_EQ(parts.back().fileName, QByteArray("客户%22访谈Content-Type: text-html.wav"));
    EXPECT_EQ(parts.back().contentType, QByteArray("audio/wav"));
    EXPECT_TRUE(last().body.contains("filename=\"客户%22访谈Content-Type: text-html.wav\"\r\nContent-Type: audio/wav\r\n\r\n"));
    // The debug record names the file as it is.
    EXPECT_TRUE(debug.records.front().details.contains(u8("\nfile: ") + name + u8("\nmime: audio/wav")));
}

TEST_F(OpenAIAudioJobsTest, ABlankTranscriptIsAnErrorWithAWarning)
{
    // The ideographic space U+3000 counts as blank, along with the ordinary space and the newline.
    service.replyTranscription(u8(" \n\u3000"));
    const auto outcome = run(client->transcribe(audioFile(QStringLiteral("quiet.wav")), settings, std::nullopt, debug.callback()));
    // Stops the test if the helper fails fatally, before the next line dereferences the error.
    ASSERT_NO_FATAL_FAILURE(expectTranslatorError(outcome.translatorError, TranslatorError::Case::emptyTranscript));
    EXPECT_EQ(outcome.translatorError->errorDescription(), u8("这段音频没有检测到可识别的日语。"));
    ASSERT_EQ(debug.records.size(), 3u);
    EXPECT_EQ(debug.records[2], (OpenAIDebugLog{Level::warning, Category::transcription, u8("识别结果为空"),
                                                u8("OpenAI 返回了 200，但 text 为空。"), QStringLiteral("empty_transcript")}));
}

// The service sends nothing while it works through a file: the request waits as long as the
// file's audio needs, far past a minute for a long one, and ends as timed out only after that.
TEST_F(OpenAIAudioJobsTest, ATranscriptionWaitsAsLongAsItsAudioNeedsAndNoLonger)
{
    // Moves only when the test advances it, so waits of many minutes take no real time.
    ManualClock clock;
    const QUrl file = audioFile(QStringLiteral("meeting.m4a"));
    // Queues a good reply that the service keeps back until release is called. Each request below
    // needs one of its own.
    const auto hold = [&] {
        Response held = Response::json(200, R"({"text":"长会议"})");
        held.hold = true;
        service.http().enqueue(held);
    };
    // Zero stands for "not measured yet"; the first round fills it in for the second to compare
    // with.
    double shortBound = 0;
    for (const double audioSeconds : {10.0, 1400.0}) {
        SCOPED_TRACE(audioSeconds);
        const AudioRequestTime time{&clock, audioSeconds};
        hold();
        auto answered = attempt(client->transcribe(file, settings, std::nullopt, {}, {}, {}, time));
        // The request has to have arrived before its body size can be read and before the clock
        // may move.
        ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
        // The limit depends on the size of the whole request body, form included, as well as on
        // the length of the audio.
        const double bound = time.seconds(last().body.size());
        EXPECT_GE(bound, AudioRequestTime::floorSeconds);
        // One second short of the limit the request must still be waiting, and a reply that
        // arrives then must still count.
        clock.advance(bound - 1);
        EXPECT_FALSE(answered.isReady());
        service.http().release();
        const auto outcome = QCoro::waitFor(answered);
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, u8("长会议"));

        hold();
        // The same request again, this time without an answer. It is pending at bound - 1, and a
        // further 2 seconds bring it to bound + 1, where it must have timed out.
        auto silent = attempt(client->transcribe(file, settings, std::nullopt, {}, {}, {}, time));
        ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
        clock.advance(bound - 1);
        EXPECT_FALSE(silent.isReady());
        clock.advance(2);
        const auto timedOut = QCoro::waitFor(silent);
        ASSERT_TRUE(timedOut.transportError);
        EXPECT_TRUE(timedOut.transportError->isTimeout());
        // Waits until the service has noticed the dropped connection. Otherwise the leftover
        // request could be counted in the next round's wait for one held request.
        EXPECT_TRUE(waitUntil([&] { return service.http().heldCount() == 0; }));
        if (shortBound == 0) {
            shortBound = bound;
        } else {
            // Both rounds send the same file, so the difference comes from the audio length alone:
            // 1390 seconds more audio must add over 600 seconds to the limit.
            EXPECT_GT(bound, shortBound + 600) << "twenty minutes more audio, ten minutes more time";
        }
    }
    // Neither the answered requests nor the timed-out ones leave a timer waiting on the clock.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A file is cut into pieces the model takes whole and whose text it writes whole: even fast
// speech (about 4.5 tokens a second in Japanese or Chinese) stays within what the model writes.
TEST(OpenAITranscriptionLimitsTest, EachPieceOfFastSpeechFitsWhatTheModelWrites)
{
    constexpr double fastSpeechTokensPerSecond = 4.5;
    for (const char* model : {"gpt-4o-transcribe", "gpt-4o-mini-transcribe", "gpt-4o-transcribe-diarize",
                              "gpt-4o-mini-transcribe-2025-12-15", "whisper-1"}) {
        SCOPED_TRACE(model);
        const AudioFileLimits limits = OpenAIClient::transcriptionLimits(QString::fromUtf8(model));
        EXPECT_GT(limits.maxBytes, 0);
        const std::optional<int> written = FakeOpenAIService::maxTranscriptTokens(QString::fromUtf8(model));
        // No value means the fake service sets no token limit for this model, so only the byte
        // limit is checked.
        if (!written) {
            continue;
        }
        // Checked first because a limit of zero would pass the comparison below without bounding
        // anything. As an example of that comparison, a model that writes at most 900 tokens may
        // get pieces of up to 200 seconds, as 200 * 4.5 = 900.
        ASSERT_GT(limits.maxSeconds, 0);
        EXPECT_LE(limits.maxSeconds * fastSpeechTokensPerSecond, *written);
    }
}

TEST_F(OpenAIAudioJobsTest, NothingIsSentWithoutAKeyOrWithoutTheFile)
{
    const QUrl file = audioFile(QStringLiteral("a.m4a"));
    // For these two jobs a key of nothing but whitespace counts as missing, just like an empty
    // one.
    for (const QString& key : {QString(), QStringLiteral(" \n\t")}) {
        settings.apiKey = key;
        expectTranslatorError(run(client->transcribe(file, settings)).translatorError, TranslatorError::Case::missingAPIKey);
        expectTranslatorError(run(client->speak(u8("はい"), SpeechSegment::Language::japanese, settings)).translatorError,
                              TranslatorError::Case::missingAPIKey);
    }

    // With the key valid again, the failures below can only come from the file.
    settings.apiKey = service.apiKey();
    const auto missing = QCoro::waitFor(fileReadFailure(client->transcribe(
        QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.m4a"))), settings, std::nullopt, debug.callback())));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->errorCase(), FileError::Case::noSuchFile);
    EXPECT_EQ(missing->errorDescription(), u8("未能打开文件“gone.m4a”，因为它不存在。"));
    // A directory exists but cannot be read as a file, so it is reported as unreadable and not as
    // missing.
    const auto folder = QCoro::waitFor(fileReadFailure(client->transcribe(QUrl::fromLocalFile(files.path()), settings)));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->errorCase(), FileError::Case::unreadable);
    // Covers all the calls above. The empty records also show that the file is read before the
    // request is logged, since the call with the missing file had a debug callback.
    EXPECT_EQ(service.http().requestCount(), 0);
    EXPECT_TRUE(debug.records.empty());
}

// --- speech -------------------------------------------------------------------------------------

TEST_F(OpenAIAudioJobsTest, NewerVoicesTakeThePaceInTheirInstructions)
{
    // The pairs mark where the wording changes: 0.79 is still clearly slow, while 0.8 is only a
    // little slow. 0.95 and 1.0 share the natural pace, 1.1 and 1.2 the slightly faster one, and
    // 1.3 upward the fast one.
    const std::pair<double, const char*> paces[] = {
        {0.5, "语速明显放慢，每个词都咬清楚，像在给初学者做示范。"},
        {0.79, "语速明显放慢，每个词都咬清楚，像在给初学者做示范。"},
        {0.8, "语速比平常稍慢一点，发音清楚。"},
        {0.95, "语速自然，就像平常说话。"},
        {1.0, "语速自然，就像平常说话。"},
        {1.1, "语速比平常稍快一点，但不要含糊。"},
        {1.2, "语速比平常稍快一点，但不要含糊。"},
        {1.3, "语速偏快，接近日常快速交谈。"},
        {2.5, "语速偏快，接近日常快速交谈。"},
    };
    settings.japaneseVoice = QStringLiteral("shimmer");
    for (const auto& [rate, phrase] : paces) {
        settings.speechRate = rate;
        service.replySpeech();
        ASSERT_TRUE(run(client->speak(u8("こんにちは"), SpeechSegment::Language::japanese, settings)).value) << rate;
        // The whole object is compared, so a "speed" member would fail the test. The pace is the
        // last line of the instructions, after the persona.
        EXPECT_EQ(last().json(), (QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-4o-mini-tts")},
                                              {QStringLiteral("input"), u8("こんにちは")},
                                              {QStringLiteral("voice"), QStringLiteral("shimmer")},
                                              {QStringLiteral("instructions"), u8(japanesePersona) + u'\n' + u8(phrase)},
                                              {QStringLiteral("response_format"), QStringLiteral("mp3")}}))
            << rate;
    }
}

TEST_F(OpenAIAudioJobsTest, TheTts1FamilyTakesASpeedAndThePersonaAlone)
{
    struct Case {
        const char* model;
        SpeechSegment::Language language;
        double rate;
        const char* voice;
        const char* persona;
        const char* detail;
    };
    settings.japaneseVoice = QStringLiteral("alloy");
    settings.chineseVoice = QStringLiteral("nova");
    // The family is recognised in any case, but the name goes out as it was typed: "TTS-1" stays
    // "TTS-1". Each language brings its own voice and persona, and a rate of 1.0 is logged with
    // its decimal.
    const Case cases[] = {
        {"tts-1-hd", SpeechSegment::Language::japanese, 1.2, "alloy", japanesePersona,
         "model: tts-1-hd\nlanguage: japanese\nvoice: alloy\nrate: 1.2\nchars: 5"},
        {"TTS-1", SpeechSegment::Language::chinese, 1.0, "nova", chinesePersona,
         "model: TTS-1\nlanguage: chinese\nvoice: nova\nrate: 1.0\nchars: 5"},
    };
    for (const auto& c : cases) {
        debug.records.clear();
        settings.models.set(u8(c.model), ModelJob::speech);
        settings.speechRate = c.rate;
        service.replySpeech();
        const QString text = c.language == SpeechSegment::Language::japanese ? u8("こんにちは") : u8("我们来练习");
        ASSERT_TRUE(run(client->speak(text, c.language, settings, debug.callback())).value) << c.model;
        // The rate travels as "speed" here, and the instructions hold the persona without a
        // sentence about pace.
        EXPECT_EQ(last().json(), (QJsonObject{{QStringLiteral("model"), u8(c.model)},
                                              {QStringLiteral("input"), text},
                                              {QStringLiteral("voice"), u8(c.voice)},
                                              {QStringLiteral("instructions"), u8(c.persona)},
                                              {QStringLiteral("response_format"), QStringLiteral("mp3")},
                                              {QStringLiteral("speed"), c.rate}}))
            << c.model;
        EXPECT_EQ(debug.records, (std::vector{OpenAIDebugLog{Level::info, Category::assistant, u8("请求老师语音"),
                                                             u8(c.detail), std::nullopt}}));
    }
}

TEST_F(OpenAIAudioJobsTest, SpeechGivesTheReplyBytesUnchanged)
{
    // Ends in a NUL, a CRLF and a byte that is not valid UTF-8, so treating the reply as text or
    // trimming it would change the result.
    const QByteArray audio = FakeOpenAIService::silentMp3(3) + QByteArray("\x00\r\n\xff", 4);
    service.replySpeech(audio);
    settings.speechRate = 1.2;
    // The three people are joined into one visible character, so with です the record must say
    // "chars: 3", although the string holds 10 UTF-16 units.
    const auto outcome = run(client->speak(u8("👨‍👩‍👧です"), SpeechSegment::Language::japanese, settings, debug.callback()));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, audio);
    EXPECT_EQ(last().path(), QByteArray("/v1/audio/speech"));
    EXPECT_EQ(last().header("content-type"), QByteArray("application/json"));
    // Only the request record: speech does not go through the status mapping.
    EXPECT_EQ(debug.records,
              (std::vector{OpenAIDebugLog{Level::info, Category::assistant, u8("请求老师语音"),
                                          u8("model: gpt-4o-mini-tts\nlanguage: japanese\nvoice: shimmer\nrate: 1.2"
                                             "（写进指令，这个模型不收 speed 字段）\nchars: 3"),
                                          std::nullopt}}));
}

TEST_F(OpenAIAudioJobsTest, ARefusedSpeechNamesItsStatus)
{
    // Long enough to be cut: the JSON before the message is 21 characters and the message has 600,
    // so the 400 characters kept in the record end inside the message. The cut counts characters,
    // not UTF-8 bytes.
    QByteArray longBody = R"({"error":{"message":")";
    longBody += QByteArray("语音").repeated(300) + R"(","type":"invalid_request_error"}})";
    // A reply that repeats the key. The record must show *** in its place, so the key does not end
    // up in the log.
    const QByteArray echo = "Incorrect API key provided: " + service.apiKey().toUtf8();
    struct Case {
        Response reply;
        QString details;
    };
    // In the last row the body is not valid UTF-8. It is left out, and the record has only the
    // status line.
    const Case cases[] = {
        {Response::json(400, longBody), u8("status: 400\n") + QString::fromUtf8(longBody).left(400)},
        {Response::text(401, echo), u8("status: 401\nIncorrect API key provided: ***")},
        {Response::text(503, "\xff\xfe"), u8("status: 503\n")},
    };
    for (const auto& c : cases) {
        debug.records.clear();
        service.enqueue(OpenaiAudioJobsEndpoint::speech, c.reply);
        const auto outcome = run(client->speak(u8("はい"), SpeechSegment::Language::japanese, settings, debug.callback()));
        const QString status = QString::number(c.reply.status);
        ASSERT_NO_FATAL_FAILURE(expectTranslatorError(outcome.translatorError, TranslatorError::Case::apiError,
                                                      u8("语音合成失败（") + status + u8("）。")));
        EXPECT_EQ(outcome.translatorError->errorDescription(), u8("OpenAI API 错误：语音合成失败（") + status + u8("）。"));
        // The request record comes first and the warning second; the size is asserted because the
        // next line reads index 1.
        ASSERT_EQ(debug.records.size(), 2u);
        EXPECT_EQ(debug.records[1], (OpenAIDebugLog{Level::warning, Category::assistant, u8("老师语音失败"), c.details,
                                                    QStringLiteral("speech_failed")}));
    }

    // No reply at all passes through as the transport's error, with no record of its own.
    Response dropped;
    dropped.drop = true;
    service.http().enqueue(dropped);
    // Queued twice so that a second attempt by the transport would also be dropped and could not
    // get some other reply.
    service.http().enqueue(dropped);
    debug.records.clear();
    const auto outcome = run(client->speak(u8("はい"), SpeechSegment::Language::japanese, settings, debug.callback()));
    ASSERT_TRUE(outcome.transportError);
    // Only the record of the request itself.
    EXPECT_EQ(debug.records.size(), 1u);
}

// --- source-audio review ------------------------------------------------------------------------

class SourceReviewTest : public OpenAIAudioJobsTest {
protected:
    // Stands for the buffered PCM wrapped as a WAV file; the client sends it as it is.
    const QByteArray wav = QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(28, '\x01');
    // Handed to each review, which takes its time limit from it; time stands still unless a test
    // advances it.
    ManualClock clock;
};

TEST_F(SourceReviewTest, TheFormListsTheLanguagesInOrderAfterTheFields)
{
    struct Case {
        RecognitionLanguage language;
        const char* model;
        QStringList languages;
        const char* promptHead;
        const char* sentModel;
    };
    // Auto lists both languages, Japanese first, and gets the prompt that mentions switching; a
    // single language gets the short prompt. The realtime model is replaced by "gpt-transcribe",
    // even with spaces around its name, while "gpt-4o-transcribe" is kept.
    const Case cases[] = {
        {RecognitionLanguage::auto_, "gpt-realtime-whisper", {QStringLiteral("ja"), QStringLiteral("zh")},
         "A conversation in Japanese and Mandarin Chinese, including language switches. ", "gpt-transcribe"},
        {RecognitionLanguage::chinese, "gpt-4o-transcribe", {QStringLiteral("zh")}, "A conversation. ", "gpt-4o-transcribe"},
        {RecognitionLanguage::japanese, " gpt-realtime-whisper ", {QStringLiteral("ja")}, "A conversation. ",
         "gpt-transcribe"},
    };
    settings.activeMode = AppMode::interpret;
    for (const auto& c : cases) {
        settings.recognitionLanguage = c.language;
        settings.models.set(u8(c.model), ModelJob::realtimeTranscribe, AppMode::interpret);
        service.replyTranscription(u8(" 本日はよろしくお願いします。\n"));
        const auto outcome = run(client->reviewSourceAudio(wav, settings, clock));
        ASSERT_TRUE(outcome.value) << c.model;
        EXPECT_EQ(*outcome.value, u8("本日はよろしくお願いします。"));

        const std::vector<Part> parts = last().multipart();
        const QStringList names = partNames(parts);
        // Three fields, one part per language and the file. The assertion guards the fixed indexes
        // below.
        ASSERT_EQ(names.size(), 4 + c.languages.size());
        // Compared as a set because the order among these three does not matter, only that they
        // precede the languages.
        EXPECT_EQ((QSet<QString>{names[0], names[1], names[2]}),
                  (QSet<QString>{QStringLiteral("model"), QStringLiteral("response_format"), QStringLiteral("prompt")}));
        QStringList languages;
        // Walks the parts between the three fields and the file. With auto there are six parts, so
        // indexes 3 and 4 are languages and 5 is the file.
        for (qsizetype i = 3; i < names.size() - 1; ++i) {
            EXPECT_EQ(names[i], QStringLiteral("languages[]"));
            languages.append(QString::fromUtf8(parts[std::size_t(i)].body));
        }
        EXPECT_EQ(languages, c.languages);
        EXPECT_EQ(last().part("model")->body, QByteArray(c.sentModel));
        EXPECT_EQ(last().part("response_format")->body, QByteArray("json"));
        EXPECT_EQ(QString::fromUtf8(last().part("prompt")->body), u8(c.promptHead) + u8(reviewInstructions));
        EXPECT_EQ(parts.back().name, QByteArray("file"));
        EXPECT_EQ(parts.back().fileName, QByteArray("source-review.wav"));
        EXPECT_EQ(parts.back().contentType, QByteArray("audio/wav"));
        EXPECT_EQ(parts.back().body, wav);
        const QByteArray boundary = boundaryOf(last());
        EXPECT_TRUE(last().body.endsWith(wav + "\r\n--" + boundary + "--\r\n"));
    }
    EXPECT_EQ(clock.pendingSleepers(), 0u); // the time limit ends with the review
}

TEST_F(SourceReviewTest, KeysAndBlankTranscripts)
{
    // An empty key ends the review before anything is sent.
    settings.apiKey.clear();
    expectTranslatorError(run(client->reviewSourceAudio(wav, settings, clock)).translatorError,
                          TranslatorError::Case::missingAPIKey);
    EXPECT_EQ(service.http().requestCount(), 0);

    // The stored key is checked as it is: blank but not empty goes out and is refused there.
    settings.apiKey = QStringLiteral("   ");
    expectTranslatorError(run(client->reviewSourceAudio(wav, settings, clock)).translatorError,
                          TranslatorError::Case::apiError, QStringLiteral("Incorrect API key provided."));
    // Exactly one request, from the blank key, which shows that the empty one stayed here.
    EXPECT_EQ(service.http().requestCount(), 1);

    settings.apiKey = service.apiKey();
    service.replyTranscription(QStringLiteral("\n \n"));
    expectTranslatorError(run(client->reviewSourceAudio(wav, settings, clock)).translatorError,
                          TranslatorError::Case::emptyTranscript);
}

TEST_F(SourceReviewTest, AReviewGivesUpAfterTwelveSeconds)
{
    Response held = Response::json(200, R"({"text":"遅すぎた"})");
    held.hold = true;
    service.http().enqueue(held);
    auto pending = attempt(client->reviewSourceAudio(wav, settings, clock));
    // The request must be under way before the clock moves, so that the 12 seconds are counted
    // from its start.
    ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));

    // Still waiting at 11.9 seconds; the further 0.1 brings the clock to the limit of 12.
    clock.advance(11.9);
    EXPECT_FALSE(pending.isReady());
    clock.advance(0.1);
    const auto outcome = QCoro::waitFor(pending);
    ASSERT_TRUE(outcome.transportError);
    EXPECT_TRUE(outcome.transportError->isTimeout());
    EXPECT_EQ(outcome.transportError->errorDescription(), u8("请求超时。"));
    // Giving up must also close the connection, which the service sees as an aborted request.
    EXPECT_TRUE(waitUntil([&] { return service.http().abortedCount() == 1; }));
}

TEST_F(SourceReviewTest, ACancelledReviewGivesNoResult)
{
    Response held = Response::json(200, R"({"text":"もう要らない"})");
    held.hold = true;
    service.http().enqueue(held);
    CancelToken token;
    auto pending = attempt(client->reviewSourceAudio(wav, settings, clock, {}, token));
    ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
    // Cancelled while the service still holds the reply, so the outcome can only come from the
    // token.
    token.cancel();
    const auto outcome = QCoro::waitFor(pending);
    ASSERT_TRUE(outcome.transportError);
    EXPECT_TRUE(outcome.transportError->isCancelled());
    EXPECT_TRUE(waitUntil([&] { return service.http().abortedCount() == 1; }));
    // The review's time limit ends with it; a timer left behind would still be waiting on the
    // clock.
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // Already cancelled: nothing is sent; the time limit passing later changes nothing.
    const auto early = run(client->reviewSourceAudio(wav, settings, clock, {}, token));
    ASSERT_TRUE(early.transportError);
    EXPECT_TRUE(early.transportError->isCancelled());
    // Still the one request from the first review: a token that is already cancelled stops the
    // second before it reaches the service.
    EXPECT_EQ(service.http().requestCount(), 1);
}

} // namespace

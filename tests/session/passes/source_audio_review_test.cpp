/*
 * Runs a review of a stopped session's buffered audio against a fake transcription service and
 * checks what it leaves behind. The bytes of a channel go out as a WAV file, and the transcript
 * that comes back is aligned with the live sentences so that those that differ are revised. A test
 * builds a stopped session, fills the buffer, prepares the reply, dispatches the review and waits
 * for its jobs before it looks at results, revision events, usage and debug entries. Held replies
 * leave room to move the clock or change the session while the request is under way.
 */
#include "session/passes/passes_fixture.h"

#include "base/text.h"
#include "support/capture_channels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;
// The lengths matter to a later test: 8 and 7 characters with their full stops, so both sentences
// joined are stored as 15.
const QString first = u"今日は晴れです。"_s;
const QString second = u"明日は雨です。"_s;

// Tests that loop over cases reuse one view model, live session and fake server, so each pass has
// to reset the state it checks, and requests are counted from where the case before left off.
class SourceAudioReviewTest : public PassesTest {
protected:
    // A review of this realtime model goes to gpt-transcribe. With a realtime model such as
    // gpt-4o-transcribe no review would start, and the tests below would have nothing to wait for.
    SourceAudioReviewTest() { useRealtimeModel(u"gpt-realtime-whisper"_s); }

    void useRealtimeModel(const QString& model)
    {
        vm->editSettings([&](TranslatorSettings& settings) { settings.models.set(model, ModelJob::realtimeTranscribe); });
    }
    // A session that has just stopped: its recording still holds the live transcript.
    QUuid stoppedSession(const std::vector<std::pair<CaptureChannel, QString>>& sentences,
                         std::vector<CaptureChannel> channels = {sys})
    {
        // The sentences have to be spoken while the session is live. The live flag is cleared only
        // afterwards, because a review is refused as long as it is set.
        const QUuid id = startLive();
        for (const auto& [channel, text] : sentences) {
            (void)say(channel, text);
        }
        // Only the system channel is active by default, so a test with microphone audio has to
        // pass that channel as well.
        vm->setActiveChannels(std::move(channels));
        vm->setIsLiveInterpreting(false);
        // Its stop is still under way, so the end of a job does not complete the recording.
        vm->setStoppingRecordingID(id);
        return id;
    }
    void buffer(CaptureChannel channel, qsizetype bytes)
    {
        // The audio is 16-bit mono at 24 kHz, so the byte count sets the length: 48,000 bytes make
        // one second, 72,000 make 1.5.
        vm->editSourceAudioBuffer([&](SourceAudioReviewBuffer& b) { b.append(QByteArray(bytes, '\1'), channel); });
    }
    // With hold set, the server keeps the answer back until release() is called, which lets a test
    // act between the request and its answer.
    static FakeHttpServer::Response transcription(const QString& text, bool hold = false)
    {
        auto response = FakeHttpServer::Response::json(
            200, QJsonDocument(QJsonObject{{u"text"_s, text}}).toJson(QJsonDocument::Compact));
        response.hold = hold;
        return response;
    }
    // Picks the source revisions out of the live log in the order they were filed; as() gives null
    // for an event of another kind, which skips it.
    [[nodiscard]] std::vector<TranscriptEvent::Payload::SourceRevised> revisions() const
    {
        std::vector<TranscriptEvent::Payload::SourceRevised> found;
        for (const TranscriptEvent& event : live().log().events) {
            if (const auto* revised = event.payload.as<TranscriptEvent::Payload::SourceRevised>()) {
                found.push_back(*revised);
            }
        }
        return found;
    }
};

// One row per condition that decides whether a review starts. A row with no reviewedWith expects
// dispatch to return false and to leave no result; the others name the model that must do the
// review.
TEST_F(SourceAudioReviewTest, TheGate)
{
    struct Case {
        const char* name;
        QString realtimeModel;
        bool repairSource;
        bool live;
        qsizetype bytes;
        std::optional<QString> reviewedWith;
    };
    // Half a second is 24,000 bytes, so 23,998 is a single two-byte sample short of the limit. The
    // other rows use a full second, so their length cannot be what decides.
    const Case cases[] = {
        {"repair off", u"gpt-realtime-whisper"_s, false, false, 48'000, std::nullopt},
        {"the realtime-only model", u"gpt-realtime-whisper"_s, true, false, 48'000, u"gpt-transcribe"_s},
        {"a file model of its own", u"gpt-transcribe-2026"_s, true, false, 48'000, u"gpt-transcribe-2026"_s},
        {"another realtime model", u"gpt-4o-transcribe"_s, true, false, 48'000, std::nullopt},
        {"still live (a pause)", u"gpt-realtime-whisper"_s, true, true, 48'000, std::nullopt},
        {"less than half a second", u"gpt-realtime-whisper"_s, true, false, 23'998, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRealtimeModel(c.realtimeModel);
        vm->editSettings([&](TranslatorSettings& settings) { settings.repairSource = c.repairSource; });
        // Audio and results left by the case before would otherwise count towards this one, so
        // both are emptied before its session starts.
        vm->setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm->setSourceAudioReviews({});
        live().reset();
        const QUuid id = stoppedSession({{sys, first}});
        // Overrides the flag that stoppedSession has just cleared; the paused case needs it set
        // again.
        vm->setIsLiveInterpreting(c.live);
        buffer(sys, c.bytes);
        openAI.replyTranscription(first);
        EXPECT_EQ(passes().dispatchSourceAudioReview(id), c.reviewedWith.has_value());
        waitForJobs();
        if (c.reviewedWith) {
            ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
            EXPECT_EQ(vm->sourceAudioReviews().front().model, *c.reviewedWith);
            std::optional<FakeHttpServer::Part> model;
            // The server's list grows from case to case, so the loop runs to the end and keeps the
            // model of the last transcription request, which is this case's.
            for (const FakeHttpServer::Request& request : openAI.requests()) {
                if (request.path().endsWith("/audio/transcriptions")) {
                    model = request.part("model");
                }
            }
            // Stops here if no request carried a model part, since the next line reads through the
            // optional.
            ASSERT_TRUE(model);
            EXPECT_EQ(model->body, c.reviewedWith->toUtf8());
        } else {
            EXPECT_TRUE(vm->sourceAudioReviews().empty());
        }
    }
}

// Both channels are active and hold a full second of audio, so only the kind of sentence in each
// can explain why one is reviewed and the other is not.
TEST_F(SourceAudioReviewTest, OnlyChannelsWithSourceSentencesAreReviewed)
{
    const QUuid id = stoppedSession({{mic, first}}, {sys, mic});
    // The system channel holds only a sentence made from its translation stream.
    live().buildFromTranslation(true, sys, now());
    live().ingest(u"你好。"_s, TranscriptSegmenter::DeltaKind::streamedTranslation, sys, now(), std::nullopt);
    live().closeUtterance(sys, BoundaryReason::idle, now());
    buffer(sys, 48'000);
    buffer(mic, 48'000);
    openAI.replyTranscription(first);
    EXPECT_TRUE(passes().dispatchSourceAudioReview(id));
    waitForJobs();
    ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
    EXPECT_EQ(vm->sourceAudioReviews().front().channel, mic);
    // A channel that is passed over is not claimed and keeps all its audio, rather than being
    // emptied along with the reviewed one.
    EXPECT_FALSE(vm->sourceAudioBuffer().claimed.contains(sys));
    EXPECT_EQ(vm->sourceAudioBuffer().bytes.at(sys).size(), 48'000);
}

// Follows one correction from end to end: two translations, the review request, the revision of
// the second sentence and a translation of the new text, four requests in all.
TEST_F(SourceAudioReviewTest, ACorrectedTranscriptRevisesAndRetranslates)
{
    const QUuid id = stoppedSession({{sys, first}, {sys, second}});
    fixture.clock.advance(1);
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{1, 1}));
    });
    passes().dispatchPendingTranslations(id);
    waitForJobs();
    // Serves as an index from here on: with two translations sent, the review is request 2 and the
    // new translation request 3.
    const size_t translated = openAI.requests().size();
    ASSERT_EQ(translated, 2u);

    buffer(sys, 72'000);
    // The first sentence comes back as it was and the second with snow in place of rain, so
    // exactly one revision is due. The reply is held so that the state in between can be checked.
    openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, transcription(first + u"明日は雪です。"_s, true));
    ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
    ASSERT_TRUE(openAI.http().waitForRequests(int(translated) + 1));
    // The session has stopped, but a review under way keeps the recording from showing as
    // complete.
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::translating);
    EXPECT_EQ(vm->liveUsage().totalRequests(), 3) << "counted before the answer";
    // The clock moves after the request has gone out and before the answer is let through, so the
    // elapsed time is exactly 0.25 s.
    fixture.clock.advance(0.25);
    openAI.http().release();
    waitForJobs();

    const auto file = openAI.requests().at(translated).part("file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, "source-review.wav");
    const QByteArray& wav = file->body;
    // A WAV header of 44 bytes comes before the samples, and the 72,000 buffered bytes follow at
    // their full length.
    ASSERT_EQ(wav.size(), 44 + 72'000);
    EXPECT_EQ(wav.left(4), "RIFF");
    // Offsets 22, 24 and 34 of the header hold the channel count, the sample rate and the bits per
    // sample, all little-endian. They have to match the buffered audio, or its length would be
    // misread.
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 24'000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);

    const auto revised = revisions();
    ASSERT_EQ(revised.size(), 1u);
    EXPECT_EQ(revised.front().text, u"明日は雪です。"_s);
    EXPECT_EQ(revised.front().origin, SourceRevisionOrigin::repaired);
    ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
    const SourceAudioReviewResult& result = vm->sourceAudioReviews().front();
    EXPECT_EQ(result.status, u"complete"_s);
    EXPECT_EQ(result.changedSentences, 1);
    EXPECT_EQ(result.audioSeconds, 1.5);
    EXPECT_EQ(result.elapsedSeconds, 0.25);
    EXPECT_EQ(result.transcript, first + u"明日は雪です。"_s);
    const auto logged = debugTitled(u"原音复核完成，更新 1 句"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().details, u"model: gpt-transcribe; audio: 1.5s; elapsed: 0.25s"_s);
    EXPECT_EQ(logged.front().code, u"source_audio_review_applied"_s);

    ASSERT_EQ(openAI.requests().size(), translated + 2) << "the revised sentence is translated again";
    EXPECT_TRUE(input(translated + 1).endsWith(u"明日は雪です。"_s));
    EXPECT_EQ(recording(id).segments.back().sourceText, u"明日は雪です。"_s);
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::complete);
}

// Neither answer may touch the transcript: one matches it already, the other cannot be aligned.
// Both still leave a result, and only the status and log title tell them apart.
TEST_F(SourceAudioReviewTest, UnchangedAndUnalignableTranscripts)
{
    struct Case {
        const char* name;
        QString transcript;
        QString status;
        QString title;
        qsizetype stored;
    };
    // The stored transcript is cut at 4,096 characters: the 5,000 of the second case come back as
    // 4,096, while the 15 of the first are kept whole.
    const Case cases[] = {
        {"the live text", first + second, u"complete"_s, u"原音复核完成，更新 0 句"_s, 15},
        {"too long to align", u"あ"_s.repeated(5000), u"unaligned"_s, u"原音复核无法安全对齐，保留原字幕"_s, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm->setSourceAudioReviews({});
        live().reset();
        const QUuid id = stoppedSession({{sys, first}, {sys, second}});
        buffer(sys, 48'000);
        openAI.replyTranscription(c.transcript);
        ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
        waitForJobs();
        ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
        EXPECT_EQ(vm->sourceAudioReviews().front().status, c.status);
        EXPECT_EQ(vm->sourceAudioReviews().front().changedSentences, 0);
        EXPECT_EQ(text::length(*vm->sourceAudioReviews().front().transcript), c.stored);
        // Debug entries are not cleared between the cases; a count of one holds because each case
        // logs a title of its own.
        EXPECT_EQ(debugTitled(c.title).size(), 1u);
        EXPECT_TRUE(revisions().empty());
    }
    EXPECT_EQ(debugTitled(u"原音复核无法安全对齐，保留原字幕"_s).front().code, u"source_audio_review_unaligned"_s);
}

// The second sentence is revised while the review waits for its answer, so the text the review
// started from is out of date when it aligns. The first sentence must still get its correction.
TEST_F(SourceAudioReviewTest, ARevisionByAnotherPassMeanwhileDoesNotStopTheAlignment)
{
    const QUuid id = stoppedSession({{sys, first}, {sys, second}});
    buffer(sys, 48'000);
    openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, transcription(u"今日は曇りです。"_s + second, true));
    ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
    ASSERT_TRUE(openAI.http().waitForRequests(1));
    // The change is made after the request is known to have arrived, which places it between
    // dispatch and alignment.
    const SentenceID revisedMeanwhile = live().snapshot().sentences[1].id;
    live().recordSourceRevision(u"明日も雨です。"_s, revisedMeanwhile, SourceRevisionOrigin::repaired, sys, now());
    openAI.http().release();
    waitForJobs();
    ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
    EXPECT_EQ(vm->sourceAudioReviews().front().status, u"complete"_s);
    // Only a lower bound: the first sentence must change, and the count leaves open whether the
    // review also revises the second.
    EXPECT_GE(vm->sourceAudioReviews().front().changedSentences, 1);
    EXPECT_EQ(live().snapshot().sentences[0].bestText(), u"今日は曇りです。"_s);
}

// Both failures end alike: a failed result without a transcript, no revision, and the request
// still counted as usage.
TEST_F(SourceAudioReviewTest, AFailedOrLateRequestKeepsTheLiveTextAndItsUsage)
{
    struct Case {
        const char* name;
        bool timesOut;
        double elapsed;
    };
    for (const Case& c : {Case{"a service error", false, 0}, Case{"past 12 seconds", true, 12}}) {
        SCOPED_TRACE(c.name);
        vm->setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm->setSourceAudioReviews({});
        // Usage adds up over the session, so it starts from zero here to make the count of one
        // below hold in both cases.
        vm->setLiveUsage(UsageTally{});
        live().reset();
        const QUuid id = stoppedSession({{sys, first}});
        buffer(sys, 48'000);
        if (c.timesOut) {
            openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, transcription(first, true));
        } else {
            openAI.replyError(FakeOpenAIService::Endpoint::transcriptions, 500, u"boom"_s);
        }
        const size_t before = openAI.requests().size();
        ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
        // The clock may move only once the request is out; the 12 seconds are meant to run against
        // a request already waiting.
        ASSERT_TRUE(openAI.http().waitForRequests(int(before) + 1));
        if (c.timesOut) {
            fixture.clock.advance(12);
        }
        // The job has to end by its timeout while the answer is still held. Releasing first would
        // let the reply arrive and turn the case into a success.
        waitForJobs();
        openAI.http().release();
        ASSERT_EQ(vm->sourceAudioReviews().size(), 1u);
        const SourceAudioReviewResult& result = vm->sourceAudioReviews().front();
        EXPECT_EQ(result.status, u"failed"_s);
        EXPECT_EQ(result.transcript, std::nullopt);
        EXPECT_EQ(result.elapsedSeconds, c.elapsed);
        EXPECT_EQ(vm->liveUsage().totalRequests(), 1);
        EXPECT_EQ(recording(id).usage.totalRequests(), 1);
        EXPECT_TRUE(revisions().empty());
    }
    const auto logged = debugTitled(u"原音复核未完成，保留实时结果"_s);
    // One entry from each case, as the debug events are not cleared in between.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged.front().code, u"source_audio_review_failed"_s);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::warning);
}

// The first line of the entry's details gives the cause in the app's own words; a second line
// follows only where Qt adds a description.
TEST_F(SourceAudioReviewTest, AFailedReviewSaysWhyInItsEntry)
{
    enum class Failure { timeout, badKey, dropped };
    struct Case {
        const char* name;
        Failure failure;
        QString cause;          // the entry's first line
        bool systemWords;       // Qt's own words follow on a line of their own
        std::optional<QString> exchangeCode; // the client's record of the exchange
    };
    const Case cases[] = {
        {"past 12 seconds", Failure::timeout, u"请求超时。"_s, true, std::nullopt},
        {"a key the service refuses", Failure::badKey, u"OpenAI API 错误：Incorrect API key provided."_s, false,
         u"http_401"_s},
        {"the connection drops", Failure::dropped, u"网络连接已中断。"_s, true, std::nullopt},
    };
    const QString wrongKey = u"sk-wrong-0123456789"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm->setSourceAudioReviews({});
        vm->clearDebugEvents();
        live().reset();
        vm->editSettings([&](TranslatorSettings& settings) {
            // Set in every case, so that the refused key does not carry over into the one that
            // follows.
            settings.apiKey = c.failure == Failure::badKey ? wrongKey : openAI.apiKey();
        });
        const QUuid id = stoppedSession({{sys, first}});
        buffer(sys, 48'000);
        if (c.failure == Failure::timeout) {
            openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, transcription(first, true));
        }
        if (c.failure == Failure::dropped) {
            // Qt sends a request once more when its connection closes unanswered.
            FakeHttpServer::Response drop;
            drop.drop = true;
            openAI.http().enqueue(drop);
            openAI.http().enqueue(drop);
        }
        // No reply is prepared for the refused key: the fake service checks the key itself and
        // answers with a 401.
        const size_t before = openAI.requests().size();
        ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
        ASSERT_TRUE(openAI.http().waitForRequests(int(before) + 1));
        if (c.failure == Failure::timeout) {
            fixture.clock.advance(12);
        }
        waitForJobs();
        openAI.http().release();

        const auto logged = debugTitled(u"原音复核未完成，保留实时结果"_s);
        ASSERT_EQ(logged.size(), 1u);
        const QStringList lines = logged.front().details.split(u'\n');
        EXPECT_EQ(lines.first(), c.cause);
        // Compares two booleans, so it also fails when a second line turns up where none is
        // expected.
        EXPECT_EQ(lines.size() > 1 && !lines.at(1).isEmpty(), c.systemWords) << logged.front().details.toStdString();
        if (c.exchangeCode) {
            // The client's record may reach the debug log after the review job has ended, hence
            // the wait instead of a direct check.
            EXPECT_TRUE(waitUntil([&] { return !debugEntries(*vm, *c.exchangeCode).empty(); }))
                << "the client's own records reach the debug log";
        }
        // The key must not appear in any entry, neither in the review's own nor in the client's
        // record, which has arrived by now.
        for (const DebugEvent& event : vm->debugEvents()) {
            EXPECT_FALSE(event.details.contains(wrongKey) || event.title.contains(wrongKey));
        }
    }
}

// A result belongs to the session it was made for. Once that recording is no longer the active
// one, a late answer is dropped without a result or an applied entry.
TEST_F(SourceAudioReviewTest, AnotherActiveRecordingLeavesNoResult)
{
    const QUuid id = stoppedSession({{sys, first}});
    buffer(sys, 48'000);
    openAI.enqueue(FakeOpenAIService::Endpoint::transcriptions, transcription(u"今日は雪です。"_s, true));
    ASSERT_TRUE(passes().dispatchSourceAudioReview(id));
    ASSERT_TRUE(openAI.http().waitForRequests(1));
    vm->setActiveRecordingID(std::nullopt);
    openAI.http().release();
    waitForJobs();
    EXPECT_TRUE(vm->sourceAudioReviews().empty());
    // The answer differs from the live text in its one sentence, so this is the title that would
    // appear if it had been applied.
    EXPECT_TRUE(debugTitled(u"原音复核完成，更新 1 句"_s).empty());
}

} // namespace

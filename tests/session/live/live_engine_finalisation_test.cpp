/*
 * Checks what happens when a live utterance is finalised. Text goes in per channel through hear(),
 * and finalizeRealtimeSegment then closes the channel's utterance, called directly or by a timer
 * that runs on the fixture's clock. The outcome is read from the transcript's events, the
 * recording's segments, the requests the fake service received and the debug entries. The last
 * test goes on to flushPendingReverseTranslation, which closes what finalisation left open. Jobs
 * are tracked before a call returns but run later, so a test calls waitForJobs() before it looks
 * at lanes or at new requests.
 */
#include "session/passes/passes_fixture.h"

#include "session/live/live_engine.h"
#include "support/capture_channels.h"

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;
using Kind = TranscriptSegmenter::DeltaKind;

class LiveEngineFinalisationTest : public PassesTest {
protected:
    LiveEngineFinalisationTest()
    {
        // One fixed reply serves any number of translation requests, so a test need not queue
        // replies. The tests look at which sentences were sent and on which lane, not at the
        // translated text.
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{3, 2}));
        });
    }

    [[nodiscard]] LiveEngine& engine() const { return vm->live(); }

    // Source text arriving on a channel, as the delta intake hands it over.
    std::optional<TranscriptSegmenter::Directive> hear(CaptureChannel channel, const QString& text)
    {
        // The delta is stamped with the time before the clock moves, so two successive calls give
        // deltas 0.2 apart. A timer armed after hear() counts its delay from the moved clock.
        auto directive = live().ingest(text, Kind::source, channel, now(), std::nullopt);
        fixture.clock.advance(0.2);
        return directive;
    }

    // Finalisation timers are kept by channel, and finalising a channel removes its key, so a
    // present key means a timer that is still pending.
    [[nodiscard]] bool hasTimer(CaptureChannel channel) const { return vm->finalizeTasks().contains(channel); }

    // The sentence of the live transcript whose text is text.
    [[nodiscard]] std::optional<Sentence> sentence(const QString& text)
    {
        // The first match wins, so the texts within one test must differ. The result is a copy and
        // does not follow later changes: a test asks again after each call that may close the
        // sentence.
        for (const Sentence& s : live().snapshot().sentences) {
            if (s.text == text) {
                return s;
            }
        }
        return std::nullopt;
    }
    // Lanes are looked up by the sentence's id as text. A missing sentence fails the test here but
    // yields an empty key, so the remaining checks still run.
    [[nodiscard]] QString key(const QString& text)
    {
        const auto found = sentence(text);
        EXPECT_TRUE(found) << text.toStdString();
        return found ? uuidText(found->id.raw) : QString();
    }

    // Every entry read is also checked for its level, category and missing error code, so a test
    // that compares the details covers those too. The debug list has its newest entry first, and
    // inserting at the front turns that round.
    [[nodiscard]] std::vector<QString> finalisationDetails() const
    {
        std::vector<QString> details;
        for (const DebugEvent& event : debugTitled(u"同传片段完成"_s)) {
            EXPECT_EQ(event.level, DebugEvent::Level::info);
            EXPECT_EQ(event.category, DebugEvent::Category::translation);
            EXPECT_FALSE(event.code);
            details.insert(details.begin(), event.details); // oldest first
        }
        return details;
    }

    // The expected entry text. "sentences" counts the closed sentences of the whole transcript and
    // "sourceChars" is the length of the last closed one alone: 今日は会議です。 gives 8. The numbers
    // become strings first because this form of arg() takes strings and fills all the places in
    // one pass.
    [[nodiscard]] static QString details(const QString& channel, const QString& reason, int sentences, int chars,
                                         bool pass)
    {
        return u"engine: realtime\nchannel: %1\nreason: %2\nsentences: %3\nsourceChars: %4\nsentencePass: %5"_s.arg(
            channel, reason, QString::number(sentences), QString::number(chars), pass ? u"true"_s : u"false"_s);
    }
};

// A closed utterance reaches the recording, its due translation goes to the sentence lane and
// the still open sentence's provisional one to its own lane, each under the sentence's id.
TEST_F(LiveEngineFinalisationTest, ClosingAnUtteranceProjectsSubmitsAndLogs)
{
    const QUuid id = startLive();
    const Date anchor = now();
    // Sets an anchor so that its removal can be seen after the call. A call that finds nothing
    // open keeps it, as a later test shows.
    vm->setRealtimeSpeechAnchorAt(anchor);
    (void)hear(sys, u"今日は会議です。"_s);
    (void)hear(sys, u"次の議題について話したいと"_s);
    // Both timers carry the reason idle while the direct call below gives punctuation, so the
    // logged reason shows which of them closed the utterance. The clock does not move afterwards,
    // so neither timer can fire by itself.
    passes().scheduleRealtimeFinalization(id, sys, 5, BoundaryReason::idle);
    passes().scheduleRealtimeFinalization(id, mic, 5, BoundaryReason::idle);
    const qsizetype eventsBefore = live().log().events.size();

    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);

    EXPECT_FALSE(hasTimer(sys)) << "the channel's timer is cancelled and removed";
    EXPECT_TRUE(hasTimer(mic)) << "the other channel's stays";
    ASSERT_GT(live().log().events.size(), eventsBefore);
    // The closing of the utterance has to be the last event of the call, after whatever else it
    // appended. as() gives a null pointer for another kind of payload, hence the check before use.
    const auto* closed = live().log().events.back().payload.as<TranscriptEvent::Payload::UtteranceClosed>();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reason, BoundaryReason::punctuation);
    ASSERT_TRUE(sentence(u"次の議題について話したいと"_s));
    EXPECT_FALSE(sentence(u"次の議題について話したいと"_s)->isClosed) << "short and unpunctuated: left open";

    // Two segments, although one sentence is still open: the projection shows open sentences as
    // well as closed ones.
    ASSERT_EQ(recording(id).segments.size(), 2u) << "the active recording shows the transcript";
    EXPECT_EQ(recording(id).segments.front().sourceText, u"今日は会議です。"_s);
    EXPECT_EQ(recording(id).status, RecordingStatus::recording);
    EXPECT_FALSE(vm->realtimeSpeechAnchorAt());

    EXPECT_EQ(vm->processingTasks().size(), 2) << "both jobs are tracked before the call returns";
    const QString closedKey = key(u"今日は会議です。"_s);
    const QString openKey = key(u"次の議題について話したいと"_s);
    // Holds only if the key has no lower-case letters. QUuid's own text form is lower case, so a
    // key made that way would fail here.
    EXPECT_EQ(closedKey, closedKey.toUpper());
    waitForJobs();
    // Each sentence is checked on both lanes, since a sentence sent twice would pass the positive
    // checks alone.
    EXPECT_TRUE(laneRun(closedKey, LaneID::sentenceTranslation));
    EXPECT_FALSE(laneRun(closedKey, LaneID::provisionalTranslation));
    EXPECT_TRUE(laneRun(openKey, LaneID::provisionalTranslation));
    EXPECT_FALSE(laneRun(openKey, LaneID::sentenceTranslation));
    ASSERT_EQ(openAI.requests().size(), 2u);

    // One sentence and 8 characters: the open sentence is neither counted nor measured.
    EXPECT_EQ(finalisationDetails(), std::vector{details(u"system"_s, u"punctuation"_s, 1, 8, true)});
}

// With sentences closed on both channels the entry counts them all and measures the last in
// the transcript's order, whichever channel it came from.
TEST_F(LiveEngineFinalisationTest, TheEntryCountsEveryChannelsClosedSentences)
{
    const QUuid id = startLive();
    (void)hear(mic, u"好的，我们开始吧。"_s);
    (void)hear(sys, u"今日は会議です。"_s);
    // At this point the microphone's sentence is not closed yet, although its text ends with a
    // full stop, so the first entry counts 1. The second call closes it and the count becomes 2.
    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
    engine().finalizeRealtimeSegment(id, mic, BoundaryReason::sessionEnd);

    // The room spoke first, so the computer's sentence is the last closed one in the
    // transcript's order, though the call was for the microphone.
    const auto& sentences = live().snapshot().sentences;
    ASSERT_EQ(sentences.size(), 2);
    EXPECT_EQ(sentences.back().text, u"今日は会議です。"_s);
    const std::vector<QString> got = finalisationDetails();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], details(u"system"_s, u"punctuation"_s, 1, 8, true));
    // The length tells the two sentences apart: the microphone's has 9 characters and the
    // computer's 8. An entry that measured the sentence just closed would say 9.
    EXPECT_EQ(got[1], details(u"microphone"_s, u"sessionEnd"_s, 2, 8, true));
    waitForJobs();
    EXPECT_TRUE(laneRun(key(u"好的，我们开始吧。"_s), LaneID::sentenceTranslation)) << "the reverse translation";
}

// A channel with nothing open: no event, no entry, no job, the anchor kept; only its timer goes.
TEST_F(LiveEngineFinalisationTest, NothingOpenChangesNothingButTheChannelsTimer)
{
    const QUuid id = startLive();
    (void)hear(mic, u"好的，我们开始吧。"_s);
    const Date anchor = now();
    vm->setRealtimeSpeechAnchorAt(anchor);
    passes().scheduleRealtimeFinalization(id, sys, 5, BoundaryReason::idle);
    // Counted after the microphone's text came in, so that text's own events do not hide one
    // appended by the call.
    const qsizetype events = live().log().events.size();

    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::idle);

    EXPECT_FALSE(hasTimer(sys));
    EXPECT_EQ(live().log().events.size(), events);
    EXPECT_TRUE(finalisationDetails().empty());
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_EQ(vm->realtimeSpeechAnchorAt(), anchor);
    // The microphone's sentence is in the transcript but not in the recording, so the projection
    // was skipped along with the rest.
    EXPECT_TRUE(recording(id).segments.empty());
}

// A recording other than the active one is not projected; the transcript's work still goes out.
TEST_F(LiveEngineFinalisationTest, AnotherRecordingIsNotProjectedButItsWorkGoesOut)
{
    const QUuid active = startLive();
    const QUuid other = addRecording();
    (void)hear(sys, u"今日は会議です。"_s);

    engine().finalizeRealtimeSegment(other, sys, BoundaryReason::punctuation);

    EXPECT_TRUE(recording(other).segments.empty());
    // The active recording stays empty too: a call for another id does not fall back to the active
    // one.
    EXPECT_TRUE(recording(active).segments.empty());
    EXPECT_EQ(vm->processingTasks().size(), 1);
    EXPECT_EQ(finalisationDetails().size(), 1u);
    // Lets the job end before the fixture is torn down.
    waitForJobs();
}

// Each sentence is submitted once: a second call sends only what became due since.
TEST_F(LiveEngineFinalisationTest, ASecondCallSubmitsOnlyWhatBecameDueSince)
{
    const QUuid id = startLive();
    (void)hear(sys, u"今日は会議です。"_s);
    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 1u);

    (void)hear(sys, u"よろしくお願いします。"_s);
    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
    // One task, not two: the first sentence is closed as well but was already submitted.
    EXPECT_EQ(vm->processingTasks().size(), 1);
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 2u);
    // Requests are numbered from 0, so this is the second one. Only the end of its input is
    // compared, because that is where the new sentence stands.
    EXPECT_TRUE(input(1).endsWith(u"よろしくお願いします。"_s));

    engine().finalizeRealtimeSegment(id, sys, BoundaryReason::punctuation);
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    const std::vector<QString> got = finalisationDetails();
    ASSERT_EQ(got.size(), 2u) << "the third call found nothing open";
    // The count runs over the whole transcript, so it is 2 although this call closed one sentence.
    // 11 is the length of よろしくお願いします。, the last of them.
    EXPECT_EQ(got[1], details(u"system"_s, u"punctuation"_s, 2, 11, true));
}

// The timer a delta arms finalises its channel once, with the reason the segmenter gave.
TEST_F(LiveEngineFinalisationTest, TheTimerFinalisesItsChannelOnceWithItsDirectivesReason)
{
    struct Case {
        QString text;
        BoundaryReason reason;
        QString expected;
    };
    // The second case still logs an entry, with 0 sentences, 0 characters and no pass, because an
    // utterance was open. With no open utterance there would be no entry at all.
    const std::vector<Case> cases{
        {u"今日は会議です。"_s, BoundaryReason::punctuation, details(u"system"_s, u"punctuation"_s, 1, 8, true)},
        // Short and unpunctuated: the utterance closes, its sentence stays open.
        {u"えーと"_s, BoundaryReason::idle, details(u"system"_s, u"idle"_s, 0, 0, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Without this the first case's entry would still be listed and the comparison with a
        // single expected entry would fail in the second.
        vm->clearDebugEvents();
        live().reset();
        const QUuid id = startLive();
        const auto directive = hear(sys, c.text);
        ASSERT_TRUE(directive);
        EXPECT_EQ(directive->reason, c.reason);
        // hear() only returns the directive; the test arms the timer with it, so the delay and the
        // reason are those the segmenter chose.
        passes().scheduleRealtimeFinalization(id, sys, directive->delay, directive->reason);

        // The two steps bracket the deadline: nothing is logged 0.01 before the delay is over, and
        // the entry is there 0.01 after it.
        fixture.clock.advance(directive->delay - 0.01);
        EXPECT_TRUE(finalisationDetails().empty());
        fixture.clock.advance(0.02);
        EXPECT_EQ(finalisationDetails(), std::vector{c.expected});
        EXPECT_FALSE(hasTimer(sys));
        // Moves well past the deadline, so that a timer which ran again would leave a second
        // entry.
        fixture.clock.advance(10);
        EXPECT_EQ(finalisationDetails().size(), 1u) << "once";
        waitForJobs();
    }
}

// What the finalisation leaves open the session's end closes, translates and shows; then it
// reviews the session's source audio, or, when no review starts, repairs the last sentences in
// context. Text after it starts a new sentence.
TEST_F(LiveEngineFinalisationTest, TheFlushClosesWhatWasLeftOpenThenReviewsTheAudioOrRepairsInContext)
{
    // A review starts only when repairSource is on, the session is not paused and enough audio is
    // kept. Each of the last three cases breaks one of these conditions and expects the context
    // repair instead.
    struct Case {
        const char* name;
        bool repairSource;
        bool paused;
        qsizetype buffered; // bytes of the channel's audio kept for the review
        bool reviews;
    };
    const Case cases[] = {
        {"a stop with audio kept", true, false, 48'000, true},
        {"a stop with the review off", false, false, 48'000, false},
        {"a stop with too little audio", true, false, 1'000, false},
        {"a pause: the session is still live", true, true, 48'000, false},
    };
    // The review's transcription reply repeats the two sentences of the test word for word.
    openAI.setResponder(FakeOpenAIService::Endpoint::transcriptions, [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(200, QByteArray(R"({"text":"今日は会議です。次の議題について話したいと"})"));
    });
    const QString unfinished = u"次の議題について話したいと"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live().reset();
        // The buffer and the started reviews live in the view model, not in the transcript, so
        // reset() is not relied on for them. A claim or a review left from the first case would
        // break the later cases, which expect none.
        vm->setSourceAudioBuffer(SourceAudioReviewBuffer{});
        vm->setSourceAudioReviews({});
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.repairSource = c.repairSource;
            settings.models.set(u"gpt-transcribe"_s, ModelJob::realtimeTranscribe, settings.activeMode);
        });
        // The fake service's request log grows over the cases, so each case looks only at requests
        // from this index on.
        const size_t requestsBefore = openAI.requests().size();
        const QUuid id = startLive();
        vm->setActiveChannels({sys});
        (void)hear(sys, u"今日は会議です。"_s);
        (void)hear(sys, unfinished);
        // Even with the reason sessionEnd, finalising leaves the short unpunctuated sentence open.
        // Only the flush below closes it.
        engine().finalizeRealtimeSegment(id, sys, BoundaryReason::sessionEnd);
        ASSERT_TRUE(sentence(unfinished));
        EXPECT_FALSE(sentence(unfinished)->isClosed);
        waitForJobs();
        const QString openKey = key(unfinished);
        // Shows that the sentence lane had not run for it before the flush, so the later positive
        // check is owed to the flush.
        EXPECT_FALSE(laneRun(openKey, LaneID::sentenceTranslation));
        vm->editSourceAudioBuffer(
            [&](SourceAudioReviewBuffer& buffer) { buffer.append(QByteArray(c.buffered, '\1'), sys); });

        // The closing steps of a pause leave the session live; those of a stop do not.
        vm->setIsLivePaused(c.paused);
        vm->setIsLiveInterpreting(c.paused);
        vm->setStoppingRecordingID(id);
        engine().flushPendingReverseTranslation(id);

        ASSERT_TRUE(sentence(unfinished));
        EXPECT_TRUE(sentence(unfinished)->isClosed);
        const SentenceID closedID = sentence(unfinished)->id;
        // Each SentenceClosed event overwrites the flag, so the last one decides: it has to be for
        // this sentence and carry sessionEnd.
        bool closedAtSessionEnd = false;
        for (const TranscriptEvent& event : live().log().events) {
            if (const auto* closed = event.payload.as<TranscriptEvent::Payload::SentenceClosed>()) {
                closedAtSessionEnd = closed->sentenceID == closedID && closed->reason == BoundaryReason::sessionEnd;
            }
        }
        EXPECT_TRUE(closedAtSessionEnd);
        ASSERT_EQ(recording(id).segments.size(), 2u);
        EXPECT_EQ(recording(id).segments.back().sourceText, unfinished);
        EXPECT_EQ(recording(id).status, c.paused ? RecordingStatus::recording : RecordingStatus::translating);
        waitForJobs();
        EXPECT_TRUE(laneRun(openKey, LaneID::sentenceTranslation)) << "its translation was due";

        // Sorts the case's requests: uploads are told by their path, context repairs by a phrase
        // in their prompt, and plain translations match neither. The path is checked first, so
        // input() is not asked about an upload.
        int reviews = 0;
        std::vector<QString> repairs;
        for (size_t i = requestsBefore; i < openAI.requests().size(); ++i) {
            const FakeHttpServer::Request& request = openAI.requests()[i];
            if (request.path().endsWith("/audio/transcriptions")) {
                ++reviews;
            } else if (input(i).contains(u"待校准的编号句："_s)) {
                repairs.push_back(input(i));
            }
        }
        EXPECT_EQ(reviews, c.reviews ? 1 : 0);
        EXPECT_EQ(vm->sourceAudioReviews().size(), c.reviews ? 1u : 0u);
        // A last context repair only when no review started, over both sentences.
        ASSERT_EQ(repairs.size(), c.reviews ? 0u : 1u);
        if (!repairs.empty()) {
            // The repair prompt ends with the sentences numbered from 0, one per line. The full
            // ending shows that both went in, in transcript order.
            EXPECT_TRUE(repairs[0].endsWith(u"0: 今日は会議です。\n1: "_s + unfinished));
        }
        // A started review marks the channel as claimed in the buffer. Without a review no claim
        // may be left.
        EXPECT_EQ(vm->sourceAudioBuffer().claimed.contains(sys), c.reviews);

        (void)hear(sys, u"まだ続きます"_s);
        const auto late = sentence(u"まだ続きます"_s);
        ASSERT_TRUE(late);
        EXPECT_FALSE(late->isClosed);
        EXPECT_NE(late->id, closedID);
        // Undoes the state that would otherwise reach the next case: the stopping id, the pause
        // and the active recording.
        vm->setStoppingRecordingID(std::nullopt);
        vm->setIsLivePaused(false);
        vm->setActiveRecordingID(std::nullopt);
    }
}

} // namespace

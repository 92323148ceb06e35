/*
 * Drives two model calls that read along with a live session: the glossary scan, which learns
 * terms, and the running summary. The tests say enough sentences, prepare an answer, dispatch, and
 * wait for a lane run whose key carries the number of sentences covered. The summary's round, busy
 * flag and latest text live in the view model and are not tied to one recording, so the last two
 * tests hold back an answer and let it arrive when another recording is shown.
 */
#include "session/passes/passes_fixture.h"

#include "session/assist/answer_assistant.h"
#include "session/core/lane_runner.h"
#include "support/capture_channels.h"

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;

class GlossarySummaryTest : public PassesTest {
protected:
    void saySentences(int count)
    {
        // The numbering starts at 0 on each call, so a second batch repeats the texts of the
        // first.
        for (int i = 0; i < count; ++i) {
            (void)say(sys, u"第%1句。"_s.arg(i));
        }
    }
    [[nodiscard]] std::optional<LaneRun> run(const QString& key, LaneID lane) const { return laneRun(key, lane); }
    void waitForRun(const QString& key, LaneID lane) { waitForLaneRun(key, lane); }

    static FakeHttpServer::Response text(const QString& answer, bool hold = false)
    {
        auto response = FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answer}, std::pair{2, 1}));
        response.hold = hold;
        return response;
    }
    // A live recording whose first summary round waits for its answer, "甲的总结".
    QUuid heldRound()
    {
        const QUuid id = startLive();
        saySentences(20);
        openAI.enqueue(FakeOpenAIService::Endpoint::responses, text(summaryAnswer(u"甲的总结"_s), true));
        passes().dispatchSummary(id);
        // The request has to be out before the callers take the session down, or there would be no
        // late answer. It is a non-fatal check because a fatal gtest assertion cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(openAI.http().waitForRequests(1));
        return id;
    }
    static QString summaryAnswer(const QString& overview)
    {
        // The overview is pasted into the JSON unescaped, so it must not contain quotes or
        // backslashes.
        return uR"({"overview":")"_s + overview + uR"(","topics":[{"title":"预算","points":["下调"]}],"actions":[]})"_s;
    }
};

TEST_F(GlossarySummaryTest, LearnedTermsAreFiledLoggedAndReachTheNextPrompts)
{
    const QUuid id = startLive();
    saySentences(16);
    openAI.replyText(
        {uR"([{"written":"佐藤","heard":"佐藤","translated":"佐藤"},{"written":"Aurelin","heard":"オーレリン"}])"_s});
    passes().dispatchGlossaryScan(id);
    // The key combines the 16 texts scanned with the recording's id in upper case.
    const QString key = u"glossary-16-"_s + uuidText(id);
    EXPECT_EQ(uuidText(id), uuidText(id).toUpper());
    waitForRun(key, LaneID::glossary);
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_EQ(run(key, LaneID::glossary)->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(live().snapshot().glossary.size(), 2);
    const auto logged = debugTitled(u"记下本场术语"_s);
    ASSERT_EQ(logged.size(), 1u);
    // A translation is shown after an arrow and a differing recognition in brackets. 佐藤 was heard
    // as it is written, so it has no brackets; Aurelin came without a translation, so it has no
    // arrow.
    EXPECT_EQ(logged.front().details, u"佐藤 → 佐藤\nAurelin（识别常写成：オーレリン）"_s);
    EXPECT_EQ(logged.front().code, u"glossary_learned"_s);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::info);
    EXPECT_EQ(logged.front().category, DebugEvent::Category::transcription);
    EXPECT_TRUE(vm->assist().settingsWithGlossary().glossary.endsWith(u"Aurelin（识别常写成：オーレリン）"_s));

    // The next scan sends the learned terms as known ones.
    saySentences(8);
    openAI.replyText({u"[]"_s});
    passes().dispatchGlossaryScan(id);
    waitForRun(key, LaneID::glossary); // same key: 16 texts again
    // The first scan's run already stands under this key, so waiting for the run could end at
    // once. The request count shows that the second scan was really sent.
    ASSERT_TRUE(waitUntil([&] { return openAI.requests().size() == 2; }));
    EXPECT_TRUE(input(1).contains(u"Aurelin"_s));
}

TEST_F(GlossarySummaryTest, NoScanWhenTurnedOffAndNoFilingAfterTheSession)
{
    vm->editSettings([](TranslatorSettings& settings) { settings.learnGlossary = false; });
    const QUuid id = startLive();
    saySentences(8);
    passes().dispatchGlossaryScan(id);
    EXPECT_EQ(vm->lanes().waiting(LaneID::glossary) + vm->lanes().active(LaneID::glossary), 0);

    vm->editSettings([](TranslatorSettings& settings) { settings.learnGlossary = true; });
    // Held back so that interpreting can end between the request and its answer.
    auto held = text(uR"([{"written":"佐藤"}])"_s, true);
    openAI.enqueue(FakeOpenAIService::Endpoint::responses, held);
    passes().dispatchGlossaryScan(id);
    ASSERT_TRUE(openAI.http().waitForRequests(1)) << "the sentences were not claimed while it was off";
    vm->setIsLiveInterpreting(false);
    openAI.http().release();
    const QString key = u"glossary-8-"_s + uuidText(id);
    waitForRun(key, LaneID::glossary);
    // The run is done because the call succeeded. What the end of interpreting prevents is the
    // filing of its terms and the log entry.
    EXPECT_EQ(run(key, LaneID::glossary)->outcome, LaneRun::Outcome::done());
    EXPECT_TRUE(live().snapshot().glossary.isEmpty());
    EXPECT_TRUE(debugTitled(u"记下本场术语"_s).empty());
}

TEST_F(GlossarySummaryTest, ASummaryRoundIsShownAndStored)
{
    vm->editSettings([](TranslatorSettings& settings) { settings.runningSummary = false; });
    const QUuid id = startLive();
    vm->setSelectedRecordingID(id);
    saySentences(20);
    passes().dispatchSummary(id);
    // A dispatch while switched off must not use up a round number or the 20 sentences, because
    // the next dispatch expects to be round 1 over the same 20.
    EXPECT_FALSE(vm->isSummarizing());
    EXPECT_EQ(vm->summaryRound(), 0);

    vm->editSettings([](TranslatorSettings& settings) { settings.runningSummary = true; });
    openAI.replyText({summaryAnswer(u"第一轮"_s)});
    passes().dispatchSummary(id);
    // The flag and the round number change on dispatch, before the answer is in.
    EXPECT_TRUE(vm->isSummarizing());
    EXPECT_EQ(vm->summaryRound(), 1);
    waitForRun(u"summary-20"_s, LaneID::summary);
    EXPECT_EQ(run(u"summary-20"_s, LaneID::summary)->outcome, LaneRun::Outcome::done());
    EXPECT_FALSE(vm->isSummarizing());
    ASSERT_TRUE(vm->latestSummary());
    EXPECT_EQ(vm->latestSummary()->overview, u"第一轮"_s);
    EXPECT_EQ(vm->latestSummary()->basedOnSentenceCount, 20);
    EXPECT_EQ(recording(id).summary, vm->latestSummary());
    EXPECT_TRUE(vm->processingTasks().isEmpty());

    saySentences(20);
    // The answer is not the expected JSON, so the round fails. The busy flag must still be
    // cleared, and the first round's summary stays.
    openAI.replyText({u"没有总结"_s});
    passes().dispatchSummary(id);
    waitForRun(u"summary-40"_s, LaneID::summary);
    EXPECT_TRUE(input(1).contains(u"第一轮"_s)) << "the previous summary goes with the new lines";
    EXPECT_EQ(run(u"summary-40"_s, LaneID::summary)->outcome, LaneRun::Outcome::failed(u"总结未返回可用内容"_s));
    EXPECT_FALSE(vm->isSummarizing());
    EXPECT_EQ(vm->latestSummary()->overview, u"第一轮"_s);
}

// A round that arrives after its recording stopped being shown goes into its own recording only.
TEST_F(GlossarySummaryTest, ALateRoundIsStoredIntoItsRecordingAndNeverShownForAnother)
{
    const QUuid a = heldRound();
    vm->setSelectedRecordingID(a);

    // A stops; B starts (a new session numbers its rounds from 0 again).
    vm->setIsLiveInterpreting(false);
    // These steps end A's session by hand. The transcript is reset too, so that B's sentences are
    // counted from zero.
    vm->setActiveRecordingID(std::nullopt);
    live().reset();
    vm->setSummaryRound(0);
    vm->setIsSummarizing(false);
    vm->setLatestSummary(std::nullopt);
    const QUuid b = startLive();
    vm->setSelectedRecordingID(b);
    saySentences(20);
    openAI.replyText({summaryAnswer(u"乙的总结"_s)});
    passes().dispatchSummary(b);
    // A's held round also had number 1, so the round number alone cannot tell A's late answer from
    // B's.
    ASSERT_EQ(vm->summaryRound(), 1);
    ASSERT_TRUE(vm->isSummarizing());

    openAI.http().release();
    // Both rounds cover 20 sentences and would share the key summary-20, so the test waits for the
    // stored summary and not for a lane run.
    ASSERT_TRUE(waitUntil([&] { return recording(a).summary.has_value(); }));
    EXPECT_EQ(recording(a).summary->overview, u"甲的总结"_s);
    // A's answer must leave the shared state alone: clearing the flag would end B's round on
    // screen, and setting the latest summary would show A's text under B.
    EXPECT_TRUE(vm->isSummarizing()) << "B's round still runs";
    EXPECT_FALSE(vm->latestSummary());

    ASSERT_TRUE(waitUntil([&] { return recording(b).summary.has_value(); }));
    EXPECT_FALSE(vm->isSummarizing());
    ASSERT_TRUE(vm->latestSummary());
    EXPECT_EQ(vm->latestSummary()->overview, u"乙的总结"_s);
}

TEST_F(GlossarySummaryTest, ALateRoundLeavesTheSelectedRecordingsSummaryAlone)
{
    const QUuid a = heldRound();

    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    RecordingEntry other;
    other.summary = SessionSummary{u"丙的总结"_s, {}, {}, now(), 3};
    const QUuid c = addRecording(other);
    vm->setSelectedRecordingID(c);
    // Sets the view model up as if the stored recording's own summary were on display, which gives
    // the late round something to overwrite.
    vm->setLatestSummary(other.summary);
    vm->setIsSummarizing(false);

    openAI.http().release();
    ASSERT_TRUE(waitUntil([&] { return recording(a).summary.has_value(); }));
    // The summary reaches its recording although that one is neither active nor selected any more.
    EXPECT_EQ(recording(a).summary->overview, u"甲的总结"_s);
    EXPECT_EQ(vm->latestSummary()->overview, u"丙的总结"_s);
    EXPECT_FALSE(vm->isSummarizing());
}

} // namespace

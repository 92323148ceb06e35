/*
 * Drives the context repair pass, which sends a window of sentences to the model as numbered lines
 * and files the corrections that come back by position. The tests close sentences in a live
 * session, set up the fake service's answer, and then call dispatchContextRepair, whose flag tells
 * a finishing window from a running one. waitForJobs lets the answer be filed before texts, lane
 * runs and debug entries are checked. Held answers stay open until release, which leaves room to
 * change the session while a request is under way.
 */
#include "session/passes/passes_fixture.h"

#include "session/core/lane_runner.h"
#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Request = TranscriptPasses::Request;
using aurelin::testing::sys;

// The model's answer: corrections by position in the window.
FakeHttpServer::Response corrections(const QJsonObject& byPosition, bool hold = false)
{
    // The corrections travel as JSON text inside the response's own JSON. The pair is the token
    // usage: its 4 comes back as inputTokens in the test of late corrections.
    const QString answer = QString::fromUtf8(QJsonDocument(byPosition).toJson(QJsonDocument::Compact));
    auto response = FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answer}, std::pair{4, 2}));
    response.hold = hold;
    return response;
}

// Source repairs use the same endpoint, so the heading above the numbered sentences is what tells
// the two kinds of request apart.
bool isContextRepair(const FakeHttpServer::Request& request)
{
    return request.json().value(u"input").toString().contains(u"待校准的编号句："_s);
}

class ContextRepairTest : public PassesTest {
protected:
    ContextRepairTest()
    {
        // Nothing but the context repair reaches the fake: no translations, no source repairs,
        // no glossary scan or running summary.
        TranslationRouter::Config routing = live().routing();
        routing.translates = false;
        live().setRouting(routing);
        vm->editSettings([](TranslatorSettings& settings) {
            settings.learnGlossary = false;
            settings.runningSummary = false;
        });
    }

    // Closes count sentences "第n句の内容です。" from the next number on.
    std::vector<SentenceID> sayNumbered(int count)
    {
        std::vector<SentenceID> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(say(sys, u"第%1句の内容です。"_s.arg(said_++)));
        }
        return ids;
    }

    // A run is filed under the first numbered sentence of its window, not under the context lines
    // before it. Windows that start at the same sentence share a key, as the first and third
    // windows of the next test do. The result is empty when the lane has no run under that key.
    [[nodiscard]] std::optional<LaneRun> run(SentenceID firstOfWindow) const
    {
        const auto runs = vm->lanes().runs(u"context-"_s + uuidText(firstOfWindow.raw));
        const auto found = runs.find(LaneID::contextRepair);
        return found == runs.end() ? std::nullopt : std::optional(found->second);
    }

    // Reads the live transcript, not the recording, so it shows what was filed even before a
    // projection. An unknown id gives a null string.
    [[nodiscard]] QString bestText(SentenceID id)
    {
        for (const Sentence& sentence : live().snapshot().sentences) {
            if (sentence.id == id) {
                return sentence.bestText();
            }
        }
        return {};
    }

    [[nodiscard]] std::vector<Sentence> closedSentences()
    {
        std::vector<Sentence> closed;
        for (const Sentence& sentence : live().snapshot().sentences) {
            closed.push_back(sentence);
        }
        return closed;
    }

    // Counts from the start of the test, so the expected numbers add up over successive
    // dispatches.
    [[nodiscard]] size_t contextRequests() const
    {
        return size_t(std::count_if(openAI.requests().begin(), openAI.requests().end(), isContextRepair));
    }

    // Runs on over calls, so sentence texts stay unique within a test: after sayNumbered(8), the
    // next call starts at 第8句.
    int said_ = 0;
};

TEST_F(ContextRepairTest, WindowsAreClaimedEveryEighthSentenceWhileRunningAndAtTheEnd)
{
    const QUuid id = startLive();
    std::vector<SentenceID> ids = sayNumbered(8);

    // Neither the switched-off pass nor the paused one may claim the 8 sentences. If one did, the
    // dispatch further down would find nothing new and create no task.
    vm->editSettings([](TranslatorSettings& settings) { settings.contextRepair = false; });
    passes().dispatchContextRepair(id, false);
    passes().dispatchContextRepair(id, true);
    EXPECT_TRUE(vm->processingTasks().isEmpty()) << "switched off";
    vm->editSettings([](TranslatorSettings& settings) { settings.contextRepair = true; });
    vm->setIsLivePaused(true);
    passes().dispatchContextRepair(id, false);
    EXPECT_TRUE(vm->processingTasks().isEmpty()) << "paused";
    vm->setIsLivePaused(false);

    openAI.http().enqueue(corrections({}));
    // Context repair is also started from here. With translation routed off, the one task counted
    // is the repair.
    passes().dispatchPendingTranslations(id);
    EXPECT_EQ(vm->processingTasks().size(), 1);
    waitForJobs();
    ASSERT_EQ(contextRequests(), 1u);
    EXPECT_EQ(run(ids[0])->outcome, LaneRun::Outcome::done());

    // 15 sentences are closed and 8 were claimed, so 7 are new, one short of the step. The next
    // sentence makes it 16 closed and 8 new.
    const auto more = sayNumbered(7);
    ids.insert(ids.end(), more.begin(), more.end());
    passes().dispatchContextRepair(id, false);
    EXPECT_TRUE(vm->processingTasks().isEmpty()) << "7 new sentences";
    ids.push_back(sayNumbered(1).front());
    openAI.http().enqueue(corrections({}));
    passes().dispatchContextRepair(id, false);
    waitForJobs();
    ASSERT_EQ(contextRequests(), 2u);
    // The last 10 of 16, with the 6 before them as context.
    const QString sent = input(1);
    EXPECT_TRUE(sent.contains(u"不得修改或输出：\n第0句の内容です。\n"_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"第5句の内容です。\n\n待校准的编号句：\n0: 第6句の内容です。\n"_s));
    EXPECT_TRUE(sent.endsWith(u"\n9: 第15句の内容です。"_s));
    // Position 0 is 第6句, so the run is found under ids[6], although the request text begins with
    // 第0句.
    EXPECT_TRUE(run(ids[6]));

    // A pause or a stop takes up to 20 after one new sentence, whatever the session's state.
    ids.push_back(sayNumbered(1).front());
    vm->setIsLivePaused(true);
    openAI.http().enqueue(corrections({}));
    // The finishing flag gets past the pause that stopped the same call with false above.
    passes().dispatchContextRepair(id, true);
    EXPECT_EQ(vm->processingTasks().size(), 1) << "tracked";
    waitForJobs();
    ASSERT_EQ(contextRequests(), 3u);
    // With 17 sentences closed, fewer than the limit of 20, the window reaches back to the first
    // one. No context lines are left over, and position and sentence number agree throughout.
    EXPECT_TRUE(input(2).endsWith(u"\n\n待校准的编号句：\n0: 第0句の内容です。\n"_s
                                  u"1: 第1句の内容です。\n2: 第2句の内容です。\n3: 第3句の内容です。\n"_s
                                  u"4: 第4句の内容です。\n5: 第5句の内容です。\n6: 第6句の内容です。\n"_s
                                  u"7: 第7句の内容です。\n8: 第8句の内容です。\n9: 第9句の内容です。\n"_s
                                  u"10: 第10句の内容です。\n11: 第11句の内容です。\n12: 第12句の内容です。\n"_s
                                  u"13: 第13句の内容です。\n14: 第14句の内容です。\n15: 第15句の内容です。\n"_s
                                  u"16: 第16句の内容です。"_s));
    EXPECT_TRUE(run(ids[0]));

    // A stopped session: still the active recording, no longer interpreting.
    vm->setIsLivePaused(false);
    vm->setIsLiveInterpreting(false);
    (void)sayNumbered(1);
    openAI.http().enqueue(corrections({}));
    passes().dispatchContextRepair(id, true);
    EXPECT_EQ(vm->processingTasks().size(), 1);
    // Read before waiting for the jobs: while the repair is still tracked, the stopped session
    // counts as translating.
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::translating);
    waitForJobs();
    EXPECT_EQ(contextRequests(), 4u);
}

TEST_F(ContextRepairTest, TheFinishingWindowNeedsTwoSentences)
{
    const QUuid id = startLive();
    (void)sayNumbered(1);
    // The minimum applies to the window, not to the new sentences. One new sentence was enough in
    // the test above because older ones filled the window; here there is nothing to join it.
    passes().dispatchContextRepair(id, true);
    EXPECT_TRUE(vm->processingTasks().isEmpty());
}

TEST_F(ContextRepairTest, PositionsOutsideTheWindowAreIgnored)
{
    const QUuid id = startLive();
    (void)sayNumbered(10);
    const std::vector<Sentence> window = closedSentences();
    ASSERT_EQ(window.size(), 10u);
    // The window has positions 0 to 9, so -1 and 10 lie just outside either end. The text at 10 is
    // a plausible correction of the last sentence, so pulling 10 back to 9 would show up in
    // window[9].
    const std::map<int, QString> given{
        {-1, u"第0句の内容でした。"_s}, {0, u"第0句の内容でした。"_s}, {10, u"第9句の内容でした。"_s}};
    const auto revised = passes().applyContextCorrections(given, window, id, CancelToken());
    EXPECT_EQ(revised, std::vector<SentenceID>{window[0].id});
    EXPECT_EQ(bestText(window[0].id), u"第0句の内容でした。"_s);
    EXPECT_EQ(bestText(window[9].id), u"第9句の内容です。"_s);

    // Position 1 is valid and its correction is of the same kind as the one accepted above, so the
    // cancelled token alone accounts for the empty result and the unchanged text.
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_TRUE(passes().applyContextCorrections({{1, u"第1句の内容でした。"_s}}, window, id, cancelled).empty());
    EXPECT_EQ(bestText(window[1].id), u"第1句の内容です。"_s);
}

TEST_F(ContextRepairTest, AFailedCallLogsNothingAndLateCorrectionsAreCancelled)
{
    const QUuid id = startLive();
    const auto ids = sayNumbered(3);
    // The failure is visible in the lane run's outcome; the debug log must keep its length.
    const qsizetype debugBefore = vm->debugEvents().size();
    openAI.replyError(FakeOpenAIService::Endpoint::responses, 500, u"boom"_s);
    passes().dispatchContextRepair(id, true);
    waitForJobs();
    EXPECT_EQ(run(ids[0])->outcome, LaneRun::Outcome::failed(u"上下文校准失败"_s));
    EXPECT_EQ(vm->debugEvents().size(), debugBefore);

    (void)sayNumbered(1);
    // Brings the recording up to date before the window is sent, so that the comparison at the end
    // turns on the late answer alone.
    passes().projectTranscript(id, passes().liveProjectionStatus());
    openAI.http().enqueue(corrections({{u"0"_s, u"第0句の内容でした。"_s}}, true));
    passes().dispatchContextRepair(id, true);
    // The count includes the failed request. Waiting for the second one makes sure that the
    // session is left while the call is under way, not before it was sent.
    ASSERT_TRUE(openAI.http().waitForRequests(2));
    leaveLive();
    // Taken after leaving the session, so changes made by leaving it are already in the copy and
    // only what follows release can make a difference.
    const RecordingEntry before = recording(id);
    openAI.http().release();
    waitForJobs();
    EXPECT_EQ(run(ids[0])->outcome, LaneRun::Outcome::cancelled());
    // The answer did arrive, so its token usage is kept although its correction is not filed.
    EXPECT_EQ(run(ids[0])->inputTokens, 4);
    EXPECT_EQ(recording(id).eventLog, before.eventLog);
    EXPECT_EQ(recording(id).segments, before.segments);
}

TEST_F(ContextRepairTest, ACopiedNeighbourIsCutOffUnlessItIsShort)
{
    const QUuid id = startLive();
    vm->setSelectedRecordingID(id);
    const SentenceID weather = say(sys, u"今日は天気がいいですね。"_s);
    const SentenceID meeting = say(sys, u"かいぎを始めます。"_s);
    const SentenceID yes = say(sys, u"そうですね。"_s);
    const SentenceID please = say(sys, u"よろしくおねがいします。"_s);
    const QString copiedHead = u"今日は天気がいいですね。会議を始めます。"_s;
    const QString shortHead = u"そうですね。よろしくお願いします。"_s;
    // Both corrections carry the sentence before them at their head. Position 1 repeats the long
    // weather sentence, which is cut off and leaves 会議を始めます。 Position 3 repeats そうですね。, which is
    // too short to count as a copy, so the whole answer is filed.
    openAI.http().enqueue(corrections({{u"1"_s, copiedHead}, {u"3"_s, shortHead}}));
    passes().dispatchContextRepair(id, true);
    waitForJobs();

    EXPECT_EQ(bestText(meeting), u"会議を始めます。"_s) << "the head goes, the sentence's own end stays";
    EXPECT_EQ(bestText(please), shortHead) << "a 5-letter neighbour is judged as it came";
    EXPECT_EQ(bestText(weather), u"今日は天気がいいですね。"_s);
    EXPECT_EQ(bestText(yes), u"そうですね。"_s);
    const auto removed = debugTitled(u"上下文校准已去除相邻句重复"_s);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front().details, u"返回："_s + copiedHead + u"\n保留：会議を始めます。"_s);
    EXPECT_EQ(removed.front().code, u"context_repair_neighbor_copy_removed"_s);
    EXPECT_EQ(removed.front().level, DebugEvent::Level::info);
    // The number in the title counts the sentences revised: the one that was cut and the one filed
    // as it came.
    const auto applied = debugTitled(u"上下文校准改了 2 句"_s);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.front().code, u"context_repair_applied"_s);
    EXPECT_EQ(recording(id).segments[1].sourceText, u"会議を始めます。"_s) << "projected";
    EXPECT_EQ(vm->captionBlocks()[1].source, u"会議を始めます。"_s) << "a caption that has not settled follows";
}

// Which corrections of one window are filed, and what the applied entry says.
TEST_F(ContextRepairTest, OnlyTheSameSentenceIsFiledAndASourceRepairFiledFirstWins)
{
    const QUuid id = startLive();
    const SentenceID stop = say(sys, u"今日は、会議です。"_s);
    const SentenceID plan = say(sys, u"明日の予定を確認します。"_s);
    const SentenceID yes = say(sys, u"はい。"_s);
    const SentenceID repaired = say(sys, u"今日のかいぎです。"_s);
    const SentenceID kept = say(sys, u"以上です。"_s);
    // One case for each position: 0 drops a comma, 1 keeps a fragment, 2 adds words, and 3
    // corrects a sentence that changes in the meantime. Position 4 gets no correction. Only the
    // window's answer is held, so the source repair can overtake it.
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request& request) {
        if (isContextRepair(request)) {
            QJsonObject byPosition{{u"0"_s, u"今日は会議です。"_s},
                                   {u"1"_s, u"明日"_s},
                                   {u"2"_s, u"はい、わかりました。"_s},
                                   {u"3"_s, u"今日の会議です！"_s}};
            return corrections(byPosition, true);
        }
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"今日の会議です。"_s}, std::pair{1, 1}));
    });
    passes().dispatchContextRepair(id, true);
    // The source repair may start only once the window has been sent, since the window must have
    // been claimed with the old text 今日のかいぎです。 for the later change to matter.
    ASSERT_TRUE(openAI.http().waitForRequests(1));

    // The source repair of the fourth sentence answers and files while the window waits.
    passes().performSourceRepair(Request{repaired, u"今日のかいぎです。"_s, {}, TranslationOrigin::refined, sys}, id);
    ASSERT_TRUE(waitUntil([&] { return bestText(repaired) == u"今日の会議です。"_s; }));
    const qsizetype debugBefore = vm->debugEvents().size();
    openAI.http().release();
    waitForJobs();

    EXPECT_EQ(bestText(stop), u"今日は会議です。"_s) << "punctuation alone passes";
    EXPECT_EQ(bestText(plan), u"明日の予定を確認します。"_s);
    EXPECT_EQ(bestText(yes), u"はい。"_s);
    EXPECT_EQ(bestText(repaired), u"今日の会議です。"_s) << "changed since the claim: dropped";
    EXPECT_EQ(bestText(kept), u"以上です。"_s);

    const auto rewrote = debugTitled(u"上下文校准改写了句子，已丢弃"_s);
    // The entries stand in reverse window order: index 0 belongs to position 2 and index 1 to
    // position 1.
    ASSERT_EQ(rewrote.size(), 2u);
    EXPECT_EQ(rewrote[1].details, u"原句：明日の予定を確認します。\n返回：明日"_s);
    EXPECT_EQ(rewrote[0].details, u"原句：はい。\n返回：はい、わかりました。"_s);
    EXPECT_EQ(rewrote[0].code, u"context_repair_rewrote"_s);
    EXPECT_EQ(rewrote[0].level, DebugEvent::Level::warning);
    const auto applied = debugTitled(u"上下文校准改了 1 句"_s);
    ASSERT_EQ(applied.size(), 1u);
    // The applied entry lists the whole window as it was claimed. Thus the first sentence still
    // has its comma and the fourth its old spelling, although both have changed by now.
    EXPECT_EQ(applied.front().details,
              u"今日は、会議です。\n明日の予定を確認します。\nはい。\n今日のかいぎです。\n以上です。"_s);
    EXPECT_EQ(applied.front().category, DebugEvent::Category::transcription);
    // Two discarded rewrites and one applied entry make three. Neither the correction dropped for
    // the fourth sentence nor the missing one for the fifth is logged.
    EXPECT_EQ(vm->debugEvents().size(), debugBefore + 3);
    // Discarded corrections do not make the run a failure.
    EXPECT_EQ(run(stop)->outcome, LaneRun::Outcome::done());
}

} // namespace

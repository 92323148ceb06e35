/*
 * Tests how a judge service decides whether an automatic answer round is worth answering, and what
 * that does to the round. A round is opened on a stored row, its conversation lines go to a fake
 * Zor service, and the returned probabilities keep the round, withdraw it or mark its question
 * unclear. Outcomes are read mainly from the coded debug entries filed since a remembered count,
 * so each test takes that count before it acts. Replies can be held at the fake servers, and time
 * moves only through the fixture clock, which lets the tests place cancellations and late answers
 * precisely.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/answer_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Probabilities = AnswerJudge::Probabilities;

// Title filed when judging a round fails. A direct askZor call files the title it was given
// instead, so the two paths can be told apart.
const QString unavailableTitle = u"Zor 没有给出判断，按该答处理"_s;

// A judge reply with these probabilities, bypassing the fake's checks; held until released.
FakeHttpServer::Response heldJudgement(const Probabilities& answers)
{
    QJsonObject named;
    for (const auto& [name, probability] : answers) {
        named.insert(name, QJsonObject{{u"noul"_s, probability}});
    }
    FakeHttpServer::Response response = FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{u"answers"_s, named}}).toJson(QJsonDocument::Compact));
    // A held reply shows up in heldCount, which lets a test wait until the request has really
    // arrived before it cancels, replaces or times it.
    response.hold = true;
    return response;
}

// What an apply closure was handed.
struct Applied {
    Probabilities answers;
    QString token;
    double took = -1;
};

// Adds a Zor key and judging helpers to the answer fixture. The draft and considered requests of a
// round still run against the fake OpenAI service, so a test that opens a round has to finish or
// withdraw them as well.
class AnswerJudgementTest : public AnswerFixture {
protected:
    AnswerJudgementTest()
    {
        // Without a key no judgement job is created at all, and judge() would fail on the absent
        // task.
        vm->editSettings([&](TranslatorSettings& s) { s.zorAPIKey = zor.apiKey(); });
    }

    // The judgement's entries filed after the first `before`, oldest first (the client's own
    // records of a failed call are left out).
    [[nodiscard]] std::vector<DebugEvent> judgeEntries(size_t before) const
    {
        // Entries with other codes are skipped silently, so a new judgement code has to be added
        // here before these tests can notice it.
        static const QStringList judgement{u"zor_dropped"_s, u"zor_late"_s,  u"zor_superseded"_s,
                                           u"zor_kept"_s,    u"zor_unclear"_s, u"zor_unavailable"_s};
        std::vector<DebugEvent> found;
        for (const DebugEvent& event : newDebug(before)) {
            if (event.code && judgement.contains(*event.code)) {
                found.push_back(event);
            }
        }
        return found;
    }
    [[nodiscard]] static std::vector<QString> codes(const std::vector<DebugEvent>& events)
    {
        std::vector<QString> found;
        for (const DebugEvent& event : events) {
            found.push_back(event.code.value_or(QString()));
        }
        return found;
    }
    // Opens an automatic round answering the stored row `latest`; returns its number.
    int openAutomaticRound()
    {
        // Opening a round also starts its answer requests and cancels a judgement still running
        // for the previous one. The number is read after the call because the call is what
        // advances it.
        vm->suggestResponse({.replacingInFlight = true, .answeringRecordedSegment = latest});
        return vm->suggestionRound();
    }
    [[nodiscard]] QStringList linesOfRound() const
    {
        // Needs a selected recording to dereference; the base fixture selects one in its
        // constructor.
        return vm->assist().recentConversationLines(*vm->selectedRecording(), SentenceID{latest.id}, false, false,
                                                    std::nullopt, true);
    }
    // Judges the current round and waits until the judge's job has ended.
    void judge(int round)
    {
        // Fits only rounds whose judgement really starts and can end by itself. finish() fails
        // when there is no task, and a held reply would keep it waiting, so tests of those cases
        // call judgeWorthAnswering directly.
        vm->assist().judgeWorthAnswering(round, linesOfRound());
        finish(vm->judgeTask());
        runQueuedCalls();
    }
    void setAnswers(const Probabilities& answers)
    {
        // Names that are not passed are left as they are. The failure test relies on this to leave
        // question_is_clear without an answer.
        for (const auto& [name, probability] : answers) {
            zor.setProbability(name, probability);
        }
    }
    // Calls askZor with closures that only record what happens. They share ownership of the
    // results, so a closure that outlives the calling scope still writes to live memory. The token
    // returned with the state must come back unchanged in the apply closure.
    TaskRef ask(double after, std::shared_ptr<std::optional<Applied>> applied, std::shared_ptr<bool> stateRead,
                const QString& title = u"问不到 Zor"_s)
    {
        return vm->assist().askZor(
            AnswerJudge::onClose(), after, title,
            [stateRead](TranslatorViewModel&) {
                *stateRead = true;
                return std::optional(AnswerAssistant::ZorState{u"对方：价格怎么样？"_s, u"token-7"_s});
            },
            [applied](TranslatorViewModel&, const Probabilities& answers, const QString& token, double took) {
                *applied = Applied{answers, token, took};
            });
    }
};

TEST_F(AnswerJudgementTest, AskingWaitsItsTimeAndCarriesTheStateTheQuestionsAndTheKey)
{
    setAnswers({{u"their_turn"_s, 0.8}, {u"wants_answer"_s, 0.7}, {u"question_is_clear"_s, 0.9}});

    // Cancelled during its wait: the service never hears of it.
    auto applied = std::make_shared<std::optional<Applied>>();
    auto stateRead = std::make_shared<bool>(false);
    const TaskRef waiting = ask(0.45, applied, stateRead);
    // Lets the job begin its wait before the clock moves. The clock then stops at 0.3 of the 0.45
    // seconds for the cancellation, and the further second carries it well past the point where
    // the request would have gone out.
    runQueuedCalls();
    fixture.clock.advance(0.3);
    waiting.cancel();
    fixture.clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return waiting.isFinished(); }));
    EXPECT_FALSE(*stateRead);
    EXPECT_EQ(zor.http().requestCount(), 0);

    // With no wait it asks once the event loop runs, never inside the call.
    const TaskRef now = ask(0, applied, stateRead);
    // Even with a wait of zero the state is not read inside askZor, so a caller can finish its own
    // work before the closure runs.
    EXPECT_FALSE(*stateRead);
    ASSERT_TRUE(waitUntil([&] { return now.isFinished(); }));
    EXPECT_TRUE(*stateRead);
    ASSERT_EQ(zor.http().requestCount(), 1);
    const FakeHttpServer::Request& request = zor.requests().front();
    EXPECT_EQ(request.header("authorization"), "Bearer " + zor.apiKey().toUtf8());
    const QJsonObject body = request.json();
    EXPECT_EQ(body.value(u"state"_s).toString(), u"对方：价格怎么样？"_s);
    const QJsonObject questions = body.value(u"questions"_s).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order in which the questions were asked.
    EXPECT_EQ(questions.keys(), (QStringList{u"question_is_clear"_s, u"their_turn"_s, u"wants_answer"_s}));
    for (const ZorQuestion& question : AnswerJudge::onClose()) {
        const QJsonObject asked = questions.value(question.name).toObject();
        EXPECT_EQ(asked.value(u"instructions"_s).toString(), question.instructions) << question.name.toStdString();
        const QJsonObject criteria = asked.value(u"criteria"_s).toObject();
        EXPECT_EQ(criteria.value(u"true"_s).toString(), question.trueCriterion);
        EXPECT_EQ(criteria.value(u"false"_s).toString(), question.falseCriterion);
    }
    ASSERT_TRUE(applied->has_value());
    EXPECT_EQ((*applied)->answers,
              (Probabilities{{u"their_turn"_s, 0.8}, {u"wants_answer"_s, 0.7}, {u"question_is_clear"_s, 0.9}}));
    EXPECT_EQ((*applied)->token, u"token-7"_s);
    // The fixture clock did not move between request and reply, so the measured time is exactly 0.
    EXPECT_EQ((*applied)->took, 0);

    // A key changed after the job was made does not reach it.
    zor.http().enqueue(heldJudgement({{u"their_turn"_s, 0.8}}));
    const TaskRef keyed = ask(0, applied, stateRead);
    // The edit comes after the job is made but before the event loop has run it, so the old key in
    // the header shows that the key was captured at creation, not read when sending.
    vm->editSettings([](TranslatorSettings& s) { s.zorAPIKey = u"zor-other"_s; });
    ASSERT_TRUE(waitUntil([&] { return zor.http().heldCount() == 1; }));
    EXPECT_EQ(zor.requests().back().header("authorization"), "Bearer " + zor.apiKey().toUtf8());
    zor.http().release();
    ASSERT_TRUE(waitUntil([&] { return keyed.isFinished(); }));
}

TEST_F(AnswerJudgementTest, AFailedQuestionFilesOneWarningAndAppliesNothing)
{
    struct Case {
        const char* what;
        // When empty, the fake answers from the probabilities set below. These lack
        // question_is_clear, and the reply is rejected as a whole with that name in the details,
        // although the other two answers are present.
        std::optional<FakeHttpServer::Response> reply;
        QString errorPart;
    };
    const Case cases[] = {
        {"the service failing", FakeHttpServer::Response::json(500, R"({"detail":"boom"})"), u"500"_s},
        {"a reply without one question", std::nullopt, u"question_is_clear"_s},
    };
    setAnswers({{u"their_turn"_s, 0.9}, {u"wants_answer"_s, 0.9}});
    for (const Case& c : cases) {
        if (c.reply) {
            zor.http().enqueue(*c.reply);
        }
        auto applied = std::make_shared<std::optional<Applied>>();
        auto stateRead = std::make_shared<bool>(false);
        const size_t before = vm->debugEvents().size();
        const TaskRef job = ask(0, applied, stateRead, u"问不到 Zor"_s);
        ASSERT_TRUE(waitUntil([&] { return job.isFinished(); })) << c.what;
        runQueuedCalls();

        const std::vector<DebugEvent> entries = judgeEntries(before);
        // Exactly one entry is expected: a failure is reported once and is not followed by a kept
        // or dropped verdict.
        ASSERT_EQ(codes(entries), std::vector<QString>{u"zor_unavailable"_s}) << c.what;
        EXPECT_EQ(entries.front().level, DebugEvent::Level::warning);
        EXPECT_EQ(entries.front().category, DebugEvent::Category::assistant);
        EXPECT_EQ(entries.front().title, u"问不到 Zor"_s);
        EXPECT_TRUE(entries.front().details.contains(c.errorPart)) << c.what << ": " << entries.front().details.toStdString();
        EXPECT_FALSE(applied->has_value()) << c.what;
    }

    // A round judged while the service fails stands as if kept, without a kept entry.
    zor.http().enqueue(FakeHttpServer::Response::json(500, R"({"detail":"boom"})"));
    const size_t before = vm->debugEvents().size();
    const int round = openAutomaticRound();
    judge(round);
    const std::vector<DebugEvent> entries = judgeEntries(before);
    ASSERT_EQ(codes(entries), std::vector<QString>{u"zor_unavailable"_s});
    EXPECT_EQ(entries.front().title, unavailableTitle);
    // A failed judgement must not cost the user an answer, so the round goes on waiting for its
    // considered card.
    EXPECT_EQ(vm->awaitingRound(), round);
    // Waits for the round's own answer jobs, so that none is still running when the fixture is
    // torn down.
    finishAnswers();
}

TEST_F(AnswerJudgementTest, ACancelledOrOrphanedQuestionLeavesNoTrace)
{
    zor.http().enqueue(heldJudgement({{u"their_turn"_s, 0.05}, {u"wants_answer"_s, 0.9}}));
    auto applied = std::make_shared<std::optional<Applied>>();
    auto stateRead = std::make_shared<bool>(false);
    const size_t before = vm->debugEvents().size();
    const TaskRef cancelled = ask(0, applied, stateRead);
    // Cancelling only once the service holds the reply covers a request already on its way, unlike
    // a cancellation during the initial wait. Releasing it afterwards shows that a late reply is
    // neither applied nor reported as a failure.
    ASSERT_TRUE(waitUntil([&] { return zor.http().heldCount() == 1; }));
    cancelled.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled.isFinished(); }));
    zor.http().release();
    runQueuedCalls();
    EXPECT_FALSE(applied->has_value());
    EXPECT_TRUE(judgeEntries(before).empty());

    // The view model goes while the service holds the reply.
    zor.http().enqueue(heldJudgement({{u"their_turn"_s, 0.05}, {u"wants_answer"_s, 0.9}}));
    const TaskRef orphaned = ask(0, applied, stateRead);
    ASSERT_TRUE(waitUntil([&] { return zor.http().heldCount() == 1; }));
    // The task reference is held by the test and stays usable after the view model is gone. The
    // debug entries went with the view model, so from here on only the apply closure's result can
    // be checked.
    vm.reset();
    ASSERT_TRUE(waitUntil([&] { return orphaned.isFinished(); }));
    zor.http().release();
    runQueuedCalls();
    EXPECT_FALSE(applied->has_value());
}

TEST_F(AnswerJudgementTest, ARoundIsJudgedOnlyWithAKeyAndLines)
{
    const int round = openAutomaticRound();
    // A key of nothing but whitespace counts as no key. The round was opened before the change, so
    // only the judgement is affected by it.
    vm->editSettings([](TranslatorSettings& s) { s.zorAPIKey = u" \n"_s; });
    vm->assist().judgeWorthAnswering(round, linesOfRound());
    EXPECT_FALSE(vm->judgeTask());

    vm->editSettings([&](TranslatorSettings& s) { s.zorAPIKey = zor.apiKey(); });
    vm->assist().judgeWorthAnswering(round, {});
    EXPECT_FALSE(vm->judgeTask());
    finishAnswers();
    // Checked after the answer jobs have ended, so a request sent late by either call above would
    // be counted too.
    EXPECT_EQ(zor.http().requestCount(), 0);

    // The state is the lines with blank lines between them.
    setAnswers({{u"their_turn"_s, 0.9}, {u"wants_answer"_s, 0.9}, {u"question_is_clear"_s, 0.9}});
    // The two refused calls left the round untouched, so the same number can still be judged.
    judge(round);
    ASSERT_EQ(zor.http().requestCount(), 1);
    EXPECT_EQ(zor.requests().front().json().value(u"state"_s).toString(), linesOfRound().join(u"\n\n"_s));
}

TEST_F(AnswerJudgementTest, ASecondRoundCancelsTheFirstJudgementWhichLogsNothing)
{
    // The queued reply goes to the first judgement and would count against answering; the second
    // gets the probabilities set on the next line. A dropped entry would therefore betray that the
    // first verdict was used.
    zor.http().enqueue(heldJudgement({{u"their_turn"_s, 0.05}, {u"wants_answer"_s, 0.9}}));
    setAnswers({{u"their_turn"_s, 0.9}, {u"wants_answer"_s, 0.9}, {u"question_is_clear"_s, 0.9}});
    const size_t before = vm->debugEvents().size();
    const int first = openAutomaticRound();
    vm->assist().judgeWorthAnswering(first, linesOfRound());
    // Keeps a reference of its own, because the view model lets go of the task when the second
    // round opens, and the cancelled job must still be waited for.
    const std::optional<TaskRef> firstJudgement = vm->judgeTask();
    ASSERT_TRUE(waitUntil([&] { return zor.http().heldCount() == 1; }));

    const int second = openAutomaticRound();
    EXPECT_FALSE(vm->judgeTask()) << "the new request cancels the running judgement";
    judge(second);
    finish(firstJudgement);
    zor.http().release();
    finishAnswers();

    const std::vector<DebugEvent> entries = judgeEntries(before);
    ASSERT_EQ(codes(entries), std::vector<QString>{u"zor_kept"_s});
    // Both judgements could have produced a kept entry, so the round number is what proves that it
    // came from the second.
    EXPECT_TRUE(entries.front().details.startsWith(u"round: "_s + QString::number(second) + u"\n"_s));
}

TEST_F(AnswerJudgementTest, OutcomesOfTheJudgement)
{
    const QString t = u"their_turn"_s;
    const QString w = u"wants_answer"_s;
    const QString q = u"question_is_clear"_s;
    struct Case {
        const char* what;
        Probabilities answers;
        // How far the judged round lies behind the current one; 1 means that a newer round opened
        // while the judge was still thinking.
        int roundsBack; // 0: the current round
        bool filed;     // an answer of the round is on screen
        std::vector<QString> codes;
    };
    // A verdict against answering needs both their_turn and wants_answer, with at least one
    // strictly below 0.15: 0.149 drops the round, while 0.15 keeps it. The unclear mark uses the
    // same limit on question_is_clear, but is skipped for dropped and superseded rounds, since
    // none of their answers will be shown. A kept round can be marked even when a newer one
    // exists.
    const Case cases[] = {
        {"their turn at the limit", {{t, 0.15}, {w, 0.90}}, 0, false, {u"zor_kept"_s}},
        {"their turn just below", {{t, 0.149}, {w, 0.90}}, 0, false, {u"zor_dropped"_s}},
        {"no answer wanted", {{t, 0.90}, {w, 0.10}, {q, 0.05}}, 0, false, {u"zor_dropped"_s}},
        {"only one of the two", {{t, 0.05}}, 0, false, {u"zor_kept"_s}},
        {"already on screen", {{t, 0.05}, {w, 0.9}, {q, 0.05}}, 0, true, {u"zor_late"_s, u"zor_unclear"_s}},
        {"an older round", {{t, 0.05}, {w, 0.9}, {q, 0.05}}, 1, false, {u"zor_superseded"_s}},
        {"kept but unclear", {{t, 0.9}, {w, 0.9}, {q, 0.10}}, 0, false, {u"zor_kept"_s, u"zor_unclear"_s}},
        {"clear at the limit", {{t, 0.9}, {w, 0.9}, {q, 0.15}}, 0, false, {u"zor_kept"_s}},
        {"kept for an older round", {{t, 0.9}, {w, 0.9}, {q, 0.05}}, 1, true, {u"zor_kept"_s, u"zor_unclear"_s}},
    };
    int round = 10;
    for (const Case& c : cases) {
        // Steps of two give each case its own current round and its own predecessor. With 12 for
        // the first case, 11 is free for an older round, and no unclear mark left by one case can
        // show up in the next.
        round += 2;
        vm->setSuggestionRound(round);
        // With filed set, the newest answer on screen belongs to the judged round; otherwise it
        // belongs to the round just before it. For round 16 judged as the current one, that is 16
        // or 15.
        vm->setNewestFiledRound(c.filed ? std::optional(round - c.roundsBack) : std::optional(round - c.roundsBack - 1));
        const size_t before = vm->debugEvents().size();

        // Called directly with made-up round numbers, so no service or answer job takes part and
        // only the decision itself is tested.
        vm->assist().applyJudgement(c.answers, round - c.roundsBack, 0.25);

        const std::vector<DebugEvent> entries = judgeEntries(before);
        EXPECT_EQ(codes(entries), c.codes) << c.what;
        // Where an unclear entry is expected it is the last one, so the last code also tells
        // whether the round must carry the mark.
        EXPECT_EQ(vm->unclearRounds().contains(round - c.roundsBack), c.codes.back() == u"zor_unclear"_s) << c.what;
        for (const DebugEvent& entry : entries) {
            EXPECT_EQ(entry.level, DebugEvent::Level::info) << c.what;
            EXPECT_EQ(entry.category, DebugEvent::Category::assistant) << c.what;
        }
        // The details hold the round, the readings and the time taken, here 0.25 seconds shown as
        // 250ms.
        EXPECT_EQ(entries.front().details, u"round: "_s + QString::number(round - c.roundsBack) + u"\n"_s
                                               + AnswerJudge::reading(c.answers, AnswerJudge::onClose())
                                               + u"\n判断耗时: 250ms"_s)
            << c.what;
    }

    const std::map<QString, QString> titles{
        {u"zor_dropped"_s, u"Zor 判断这句不用答，已拦下"_s},
        {u"zor_late"_s, u"Zor 判断这句不用答，但答案已经上屏，不收回"_s},
        {u"zor_superseded"_s, u"Zor 的判断回来时，对话已经翻篇了"_s},
        {u"zor_kept"_s, u"Zor 判断这句该答"_s},
        {u"zor_unclear"_s, u"Zor 判断这句听不出在问什么，这一轮的答案都标成没听清"_s},
    };
    // Runs over the entries left by the whole table, in which each of the five codes occurs at
    // least once. The unavailable code is absent because its title comes from the caller.
    for (const DebugEvent& event : vm->debugEvents()) {
        if (event.code && titles.contains(*event.code)) {
            EXPECT_EQ(event.title, titles.at(*event.code)) << event.code->toStdString();
        }
    }

    // Empty answers keep the round and say so.
    const size_t before = vm->debugEvents().size();
    // Without any answers there is nothing to count against the round, so it is kept; a missing
    // verdict is treated like a favourable one.
    vm->assist().applyJudgement({}, round, 0.0);
    const std::vector<DebugEvent> entries = judgeEntries(before);
    ASSERT_EQ(codes(entries), std::vector<QString>{u"zor_kept"_s});
    EXPECT_EQ(entries.front().details, u"round: "_s + QString::number(round) + u"\n没有拿到任何答案\n判断耗时: 0ms"_s);

    // A second mark of a round logs nothing.
    const size_t beforeMark = vm->debugEvents().size();
    // The last table case judged the round before the current one and marked it unclear, so this
    // is a repeated mark: with the current round at 28, it is 27.
    vm->assist().noteRoundUnclear(round - 1);
    EXPECT_TRUE(judgeEntries(beforeMark).empty());
}

TEST_F(AnswerJudgementTest, NotWorthAnsweringWithNothingShownWithdrawsTheRound)
{
    // Both answer replies are held, so nothing of the round can reach the screen before the
    // verdict. An unheld draft would be filed at once and turn the outcome into the late one.
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    setAnswers({{u"their_turn"_s, 0.05}, {u"wants_answer"_s, 0.9}, {u"question_is_clear"_s, 0.05}});
    const int round = openAutomaticRound();
    // Both requests must have arrived before judging, or the count of aborted connections below
    // could fall short of two.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 2; }));
    ASSERT_TRUE(vm->awaitsAnswer());
    const size_t before = vm->debugEvents().size();

    judge(round);

    EXPECT_EQ(codes(judgeEntries(before)), std::vector<QString>{u"zor_dropped"_s});
    EXPECT_TRUE(waitUntil([&] { return openAI.http().abortedCount() == 2; })) << "both requests aborted";
    EXPECT_FALSE(vm->suggestionTask());
    EXPECT_FALSE(vm->draftTask());
    EXPECT_FALSE(vm->isSuggesting());
    EXPECT_FALSE(vm->draftingRound());
    EXPECT_FALSE(vm->draftingToken());
    EXPECT_FALSE(vm->awaitingRound());
    EXPECT_FALSE(vm->awaitsAnswer());
    // Withdrawing clears the tasks and the waiting state but does not turn the round number back,
    // so the number is not handed out a second time.
    EXPECT_EQ(vm->suggestionRound(), round);
    EXPECT_FALSE(vm->unclearRounds().contains(round)) << "a withdrawn round is not marked";
    // Letting the replies go after the withdrawal shows that they no longer produce a suggestion.
    openAI.http().release();
    runQueuedCalls();
    EXPECT_FALSE(vm->latestSuggestion());
}

TEST_F(AnswerJudgementTest, AfterTheQuickDraftWasShownNothingIsWithdrawnAndTheRoundMayBeMarkedUnclear)
{
    // Only the considered reply is held. No draft is scripted, so the fixture's fixed sentence is
    // returned at once and the draft gets filed.
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    setAnswers({{u"their_turn"_s, 0.05}, {u"wants_answer"_s, 0.9}, {u"question_is_clear"_s, 0.05}});
    const int round = openAutomaticRound();
    // Once the draft is filed the round counts as shown, which is what turns the same low
    // their_turn value from dropped into late.
    ASSERT_TRUE(waitUntil([&] { return vm->newestFiledRound() == round; }));
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    const size_t before = vm->debugEvents().size();

    judge(round);

    EXPECT_EQ(codes(judgeEntries(before)), (std::vector<QString>{u"zor_late"_s, u"zor_unclear"_s}));
    EXPECT_TRUE(vm->isSuggesting());
    ASSERT_TRUE(vm->suggestionTask());
    EXPECT_FALSE(vm->suggestionTask()->isFinished());
    // The considered request must survive a late verdict: the user has already seen the draft, and
    // its full card is still to come.
    EXPECT_EQ(openAI.http().abortedCount(), 0);

    // The considered card of the round, filed after the mark, carries it.
    openAI.http().release();
    finishAnswers();
    ASSERT_TRUE(vm->latestSuggestion());
    EXPECT_EQ(vm->latestSuggestion()->kind, AnswerKind::considered());
    // The mark belongs to the round, not to the cards existing at the time, so an answer filed
    // after the verdict takes it over.
    EXPECT_TRUE(vm->latestSuggestion()->questionJudgedUnclear);
}

TEST_F(AnswerJudgementTest, TheTimeTakenIsTruncatedToMilliseconds)
{
    // Holding the reply leaves room to move the clock while the request is under way, so the time
    // taken is exactly what the test adds.
    zor.http().enqueue(heldJudgement({{u"their_turn"_s, 0.9}, {u"wants_answer"_s, 0.9}, {u"question_is_clear"_s, 0.9}}));
    const int round = openAutomaticRound();
    const size_t before = vm->debugEvents().size();
    vm->assist().judgeWorthAnswering(round, linesOfRound());
    ASSERT_TRUE(waitUntil([&] { return zor.http().heldCount() == 1; }));
    // 0.8129 seconds is 812.9 milliseconds: truncation gives 812, whereas rounding would give 813.
    fixture.clock.advance(0.8129);
    zor.http().release();
    finish(vm->judgeTask());
    runQueuedCalls();

    const std::vector<DebugEvent> entries = judgeEntries(before);
    ASSERT_EQ(codes(entries), std::vector<QString>{u"zor_kept"_s});
    EXPECT_TRUE(entries.front().details.endsWith(u"\n判断耗时: 812ms"_s)) << entries.front().details.toStdString();
    finishAnswers();
}

} // namespace

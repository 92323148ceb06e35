#include "session/coach/coach_fixture.h"

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// What the readings request asks the model, as the learner's notes give it.
const QString instruction = QStringLiteral(R"(下面是一段中文，里面用「」引着几处日语。只给「」**里面**的日语汉字标上读音假名，
写成「汉字(かな)」的行内形式。
规则：
- 「」外面的中文一个字都不要动，不要注音、不要翻译、不要改写。
- 「」里面：只在汉字后面加括号注音；假名、标点、数字、字母原样保留。
- 括号内只放该词的读音，用平假名；外来语和外国人名地名用片假名。
- 一个词整体注一次音，不要逐字拆开。
- 除了在「」内插入括号注音以外，不得增删或改动任何字符。
例：说「誕生日おめでとう」就行。→ 说「誕生日(たんじょうび)おめでとう」就行。)");
const QString sentenceHeading = QStringLiteral("\n\n待处理的原句：\n");

const QString plainAnswer = QStringLiteral("说「誕生日おめでとう」就行。");
const QString annotatedAnswer = QStringLiteral("说「誕生日(たんじょうび)おめでとう」就行。");

class CoachReadingsTest : public CoachTest {
protected:
    CoachReadingsTest()
    {
        vm->editSettings([](TranslatorSettings& settings) { settings.coach.speaksAloud = false; });
    }

    // A card shown in the list and stored in the recording, as filing leaves it.
    CoachReview showCard(const QUuid& recordingID, const QString& answer)
    {
        const CoachReview card{QUuid::createUuid(), QStringLiteral("生日快乐怎么说"), answer, now()};
        vm->editCoachCards([&](std::vector<CoachReview>& cards) { cards.push_back(card); });
        library().updateRecording(recordingID, false, [&](RecordingEntry& entry) { entry.coachCards.push_back(card); });
        return card;
    }
    [[nodiscard]] static QString keyOf(const QUuid& cardID)
    {
        return QStringLiteral("coach-") + cardID.toString(QUuid::WithoutBraces).toUpper();
    }
    [[nodiscard]] std::optional<LaneRun> readingsRun(const QUuid& cardID) const
    {
        return laneRun(keyOf(cardID), LaneID::readings);
    }
    void waitForReadings(const QUuid& cardID) { waitForLaneRun(keyOf(cardID), LaneID::readings); }
    [[nodiscard]] static FakeHttpServer::Response reply(const QString& text)
    {
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({text}, std::pair{23, 19}));
    }
    [[nodiscard]] QString shownAnswer(const QUuid& cardID) const
    {
        for (const CoachReview& card : vm->coachCards()) {
            if (card.id == cardID) {
                return card.answer;
            }
        }
        return {};
    }
    [[nodiscard]] QString storedAnswer(const QUuid& recordingID, const QUuid& cardID) const
    {
        for (const CoachReview& card : recording(recordingID).coachCards) {
            if (card.id == cardID) {
                return card.answer;
            }
        }
        return {};
    }
};

TEST_F(CoachReadingsTest, AFiledCardsAnswerGetsItsReadingsInTheListAndTheRecording)
{
    // The model may wrap its answer in line breaks; they are not part of the readings.
    for (const QString& replied : {annotatedAnswer, QStringLiteral("\n") + annotatedAnswer + QStringLiteral("\n")}) {
        SCOPED_TRACE(replied.toStdString());
        vm->setCoachCards({});
        otherBodies.clear();
        const QUuid id = startPractice();
        teacherReplies.push_back(teacherReply(QStringLiteral(R"({"answer":"说「誕生日おめでとう」就行。"})")));
        otherReplies.push_back(reply(replied));
        flushTurn(id, QStringLiteral("生日快乐怎么说"));
        ASSERT_TRUE(waitUntil([&] { return vm->coachCards().size() == 1; }));
        const QUuid cardID = vm->coachCards()[0].id;
        waitForReadings(cardID);

        EXPECT_EQ(readingsRun(cardID)->outcome, LaneRun::Outcome::done());
        EXPECT_EQ(readingsRun(cardID)->inputTokens, 23);
        ASSERT_EQ(otherBodies.size(), 1u);
        EXPECT_EQ(otherBodies[0].value(u"input").toString(), instruction + sentenceHeading + plainAnswer);
        EXPECT_EQ(shownAnswer(cardID), annotatedAnswer);
        EXPECT_EQ(storedAnswer(id, cardID), annotatedAnswer);
        ASSERT_TRUE(waitUntil([&] { return recording(id).usage.requests.count(QStringLiteral("furigana")) > 0; }));
        EXPECT_EQ(recording(id).usage.requests.at(QStringLiteral("furigana")), 1);
    }
}

TEST_F(CoachReadingsTest, OnlyTheUsersOwnGlossaryStandsBeforeTheAnswer)
{
    const QUuid id = startPractice();
    // Terms the session learned belong to the captions, not to this prompt.
    vm->liveTranscript()->attachGlossary({GlossaryTerm{QStringLiteral("李四"), std::nullopt, QStringLiteral("李四")}},
                                         now());
    const struct {
        const char* name;
        QString glossary;
        QString section;
    } cases[] = {
        {"trimmed", QStringLiteral(" 张三=張三 "), QStringLiteral("\n\n固定译法（人名/产品名等，必须照用）：\n张三=張三")},
        {"spaces only", QStringLiteral("   "), QString()},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        otherBodies.clear();
        vm->editSettings([&](TranslatorSettings& settings) { settings.glossary = c.glossary; });
        otherReplies.push_back(reply(annotatedAnswer));
        const CoachReview card = showCard(id, plainAnswer);
        coach().annotateCoachCard(card.id, id);
        waitForReadings(card.id);
        ASSERT_EQ(otherBodies.size(), 1u);
        EXPECT_EQ(otherBodies[0].value(u"input").toString(), instruction + c.section + sentenceHeading + plainAnswer);
    }
}

TEST_F(CoachReadingsTest, AReplyThatAltersTheChineseIsDiscardedAndLoggedWithBothTexts)
{
    const QUuid id = startPractice();
    const QString altered = QStringLiteral("说「誕生日(たんじょうび)おめでとう」就好。");
    otherReplies.push_back(reply(altered));
    const CoachReview card = showCard(id, plainAnswer);
    coach().annotateCoachCard(card.id, id);
    waitForReadings(card.id);

    EXPECT_EQ(readingsRun(card.id)->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(shownAnswer(card.id), plainAnswer);
    EXPECT_EQ(storedAnswer(id, card.id), plainAnswer);
    const std::vector<DebugEvent> entries = debugEntries(*vm, QStringLiteral("coach_furigana_altered"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(entries[0].category, DebugEvent::Category::translation);
    EXPECT_EQ(entries[0].title, QStringLiteral("陪练注音改动了回答，已丢弃"));
    EXPECT_EQ(entries[0].details, QStringLiteral("原文：") + plainAnswer + QStringLiteral("\n返回：") + altered);
}

TEST_F(CoachReadingsTest, NoRequestForAnswersWithoutQuotedJapaneseWithReadingsOrOffTheList)
{
    const QUuid id = startPractice();
    const struct {
        const char* name;
        QString answer;
        bool shown;
        bool wantsReadings;
    } cases[] = {
        {"kanji but no quotes", QStringLiteral("生日快乐用日语说誕生日おめでとう。"), true, true},
        {"already annotated", annotatedAnswer, true, true},
        {"not in the list", plainAnswer, false, true},
        {"readings off", plainAnswer, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        otherBodies.clear();
        vm->editSettings([&](TranslatorSettings& settings) { settings.coach.wantsReadings = c.wantsReadings; });
        CoachReview card = showCard(id, c.answer);
        if (!c.shown) {
            vm->setCoachCards({});
        }
        coach().annotateCoachCard(card.id, id);

        // A card that does get readings afterwards shows that nothing went before it.
        vm->editSettings([&](TranslatorSettings& settings) { settings.coach.wantsReadings = true; });
        otherReplies.push_back(reply(annotatedAnswer));
        const CoachReview control = showCard(id, plainAnswer);
        coach().annotateCoachCard(control.id, id);
        waitForReadings(control.id);
        EXPECT_EQ(otherBodies.size(), 1u);
        EXPECT_FALSE(readingsRun(card.id).has_value());
        EXPECT_EQ(storedAnswer(id, card.id), c.answer);
    }
}

TEST_F(CoachReadingsTest, AFailedRequestLeavesTheCardPlainAndShowsNothing)
{
    const QUuid id = startPractice();
    const struct {
        const char* name;
        std::optional<FakeHttpServer::Response> reply;
        bool withKey;
    } cases[] = {
        {"no key", std::nullopt, false},
        {"service error", FakeHttpServer::Response::json(500, FakeOpenAIService::errorBody(QStringLiteral("boom"))), true},
        {"blank reply", reply(QStringLiteral(" \n ")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        otherBodies.clear();
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.apiKey = c.withKey ? openAI.apiKey() : QStringLiteral("  ");
        });
        if (c.reply) {
            otherReplies.push_back(*c.reply);
        }
        const QString statusBefore = vm->statusText();
        const CoachReview card = showCard(id, plainAnswer);
        coach().annotateCoachCard(card.id, id);
        waitForReadings(card.id);

        EXPECT_EQ(readingsRun(card.id)->outcome, LaneRun::Outcome::failed(QStringLiteral("陪练注音失败")));
        EXPECT_EQ(otherBodies.size(), c.withKey ? 1u : 0u);
        EXPECT_EQ(shownAnswer(card.id), plainAnswer);
        EXPECT_EQ(storedAnswer(id, card.id), plainAnswer);
        EXPECT_EQ(vm->lastError(), std::nullopt);
        EXPECT_EQ(vm->statusText(), statusBefore);
    }
}

TEST_F(CoachReadingsTest, ACardThatLeftTheListWhileAskedIsUpdatedInTheRecordingOnly)
{
    const QUuid id = startPractice();
    FakeHttpServer::Response held = reply(annotatedAnswer);
    held.hold = true;
    otherReplies.push_back(held);
    const CoachReview card = showCard(id, plainAnswer);
    coach().annotateCoachCard(card.id, id);
    ASSERT_TRUE(waitUntil([&] { return otherBodies.size() == 1; }));

    // Another recording was selected meanwhile.
    const CoachReview other{QUuid::createUuid(), QStringLiteral("别的"), QStringLiteral("别的回答"), now()};
    vm->setCoachCards(std::vector<CoachReview>{other});
    openAI.http().release();
    waitForReadings(card.id);

    EXPECT_EQ(storedAnswer(id, card.id), annotatedAnswer);
    EXPECT_EQ(vm->coachCards(), std::vector<CoachReview>{other});
}

} // namespace

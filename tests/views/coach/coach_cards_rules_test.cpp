/*
 * Checks the free functions that decide what the coach cards area shows, without creating a
 * widget. The tests feed plain values such as card counts, practice flags and pending texts into a
 * function and compare the returned layout, control or scroll decision with a table or a literal.
 * Most functions judge a single state, while scrollTarget and reusedCards compare the state before
 * an update with the state after it, so the order of their two arguments matters. The tests share
 * no state, and SCOPED_TRACE identifies the failing row in the table loops.
 */
#include "views/coach/coach_cards_rules.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::coach_cards;

namespace {

// Each call creates a new id, so two cards built from the same texts still differ. A test that
// needs the same card twice has to copy it.
CoachReview card(const QString& heard, const QString& answer)
{
    return CoachReview{QUuid::createUuid(), heard, answer, 0};
}

TEST(CoachCardsRulesTest, TheContentAreaAndTheBarFollowThePractice)
{
    struct Case {
        const char* name;
        std::size_t cards;
        bool isRunning;
        bool hasTalk;
        bool hasInProgress;
        bool hasAsking;
        bool stream;
        QString title;
        Bar bar;
    };
    // Two rules meet in these rows. The stream shows as soon as there is a card, collected text or
    // a sent turn, whether or not a practice runs. The bar needs a running practice: push-to-talk
    // keeps its bar while a turn is pending, but the listening bar gives way to collected text or
    // a sent turn. Three cards with nothing pending therefore still give Bar::listening.
    const Case cases[] = {
        {"nothing at all", 0, false, false, false, false, false, QStringLiteral("陪练"), Bar::none},
        {"only a sent turn", 0, false, false, false, true, true, QStringLiteral("陪练"), Bar::none},
        {"push-to-talk, nothing yet", 0, true, true, false, false, false, QStringLiteral("按下面的按钮开始说"), Bar::talk},
        {"push-to-talk keeps its bar while a turn is sent", 2, true, true, false, true, true,
         QStringLiteral("按下面的按钮开始说"), Bar::talk},
        {"automatic, nothing pending", 0, true, false, false, false, false, QStringLiteral("说点什么吧"), Bar::listening},
        {"automatic with collected text", 0, true, false, true, false, true, QStringLiteral("说点什么吧"), Bar::none},
        {"automatic waiting for the teacher", 1, true, false, false, true, true, QStringLiteral("说点什么吧"), Bar::none},
        {"automatic with cards, nothing pending", 3, true, false, false, false, true, QStringLiteral("说点什么吧"),
         Bar::listening},
        {"after the practice", 3, false, false, false, false, true, QStringLiteral("陪练"), Bar::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // showsStream takes no running flag, which is why a sent turn alone gives true in the
        // second row although no practice runs.
        EXPECT_EQ(showsStream(c.cards, c.hasInProgress, c.hasAsking), c.stream);
        EXPECT_EQ(placeholder(c.isRunning, c.hasTalk).title, c.title);
        EXPECT_EQ(bottomBar(c.isRunning, c.hasTalk, c.hasInProgress, c.hasAsking), c.bar);
    }
}

TEST(CoachCardsRulesTest, ThePlaceholderNamesItsSymbolAndText)
{
    // The talk flag is set here but has no effect outside a practice: the title is the one the
    // table above expects for (false, false).
    EXPECT_EQ(placeholder(false, true),
              (Placeholder{QStringLiteral("bubble.left.and.text.bubble.right"), QStringLiteral("陪练"),
                           QStringLiteral("我说，它用我听得懂的话讲给我，陪我把这段练下去。")}));
    EXPECT_EQ(placeholder(true, true),
              (Placeholder{QStringLiteral("waveform"), QStringLiteral("按下面的按钮开始说"),
                           QStringLiteral("想停多久都行，说完了再按一下。")}));
    EXPECT_EQ(placeholder(true, false),
              (Placeholder{QStringLiteral("waveform"), QStringLiteral("说点什么吧"),
                           QStringLiteral("想说什么都行：说日语、问「这句怎么说」、问语法，它都接。")}));
}

TEST(CoachCardsRulesTest, TheTalkButtonFollowsTheTurn)
{
    struct Case {
        CoachTurn turn;
        TalkButton look;
    };
    // Only the thinking turn disables the button, and it keeps the accent tint of the ready turn.
    // The negative tint belongs to listening, where a press ends the recording.
    const Case cases[] = {
        {CoachTurn::ready,
         {QStringLiteral("开始说"), QStringLiteral("mic.fill"), &Palette::accent, true,
          QStringLiteral("日语、中文、混着说都行")}},
        {CoachTurn::listening,
         {QStringLiteral("说完了"), QStringLiteral("stop.fill"), &Palette::negative, true,
          QStringLiteral("说完按一下，不用管停顿")}},
        {CoachTurn::thinking,
         {QStringLiteral("正在看"), QStringLiteral("ellipsis"), &Palette::accent, false,
          QStringLiteral("在想这句该怎么说")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.turn));
        const TalkButton look = talkButton(c.turn);
        EXPECT_EQ(look.title, c.look.title);
        EXPECT_EQ(look.symbol, c.look.symbol);
        // The tint is a pointer to a Palette member, so this compares which colour role was chosen
        // and not a colour value of some skin.
        EXPECT_TRUE(look.tint == c.look.tint);
        EXPECT_EQ(look.enabled, c.look.enabled);
        EXPECT_EQ(look.hint, c.look.hint);
    }
}

TEST(CoachCardsRulesTest, TheCardsTrailingControl)
{
    using Kind = CardControl::Kind;
    struct Case {
        bool isSpeaking;
        bool hasReplay;
        CardControl control;
    };
    // The replay action decides between button and indicator, and speaking decides the symbol and
    // tint. With both flags set the card gets a replay button that carries the speaker symbol, so
    // it stays clickable while it is spoken. With neither, the default CardControl is expected.
    const Case cases[] = {
        {false, false, {}},
        {true, false, {Kind::speakingIndicator, QStringLiteral("speaker.wave.2.fill"), Tint::accent}},
        {false, true, {Kind::replayButton, QStringLiteral("play.circle"), Tint::secondary}},
        {true, true, {Kind::replayButton, QStringLiteral("speaker.wave.2.fill"), Tint::accent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speaking " << c.isSpeaking << ", replay " << c.hasReplay);
        EXPECT_EQ(cardControl(c.isSpeaking, c.hasReplay), c.control);
    }
}

TEST(CoachCardsRulesTest, TheCollectingTurnsTrailingControlIsNeverADisabledButton)
{
    EXPECT_EQ(pendingControl(false, false), PendingControl::none);
    EXPECT_EQ(pendingControl(false, true), PendingControl::sendButton);
    // Closing wins over sending: the result is the same whether or not a send action exists.
    EXPECT_EQ(pendingControl(true, true), PendingControl::closing);
    EXPECT_EQ(pendingControl(true, false), PendingControl::closing);
}

TEST(CoachCardsRulesTest, TheStreamFollowsTheNewestItem)
{
    const QString a = QStringLiteral("a");
    const QString ab = QStringLiteral("ab");
    struct Case {
        // The Followed values hold the card count, the collected text and the sent text, in that
        // order.
        const char* name;
        Followed before;
        Followed after;
        ScrollTarget target;
    };
    // Only growth or new text moves the stream; clearing cards or losing text gives none. When
    // several things change at once, a newly sent turn comes first, then collected text, then a
    // new card. For example, {2, a, ab} to {3, ab, nullopt} adds a card and also changes the
    // collected text from a to ab, so the collecting turn is the target.
    const Case cases[] = {
        {"nothing changes", {2, a, std::nullopt}, {2, a, std::nullopt}, ScrollTarget::none},
        {"a card is appended", {2, std::nullopt, std::nullopt}, {3, std::nullopt, std::nullopt}, ScrollTarget::lastCard},
        {"the cards are cleared", {2, std::nullopt, std::nullopt}, {0, std::nullopt, std::nullopt}, ScrollTarget::none},
        {"text starts being collected", {2, std::nullopt, std::nullopt}, {2, a, std::nullopt},
         ScrollTarget::collectingTurn},
        {"the collected text grows", {2, a, std::nullopt}, {2, ab, std::nullopt}, ScrollTarget::collectingTurn},
        {"the collected text goes", {2, a, std::nullopt}, {2, std::nullopt, std::nullopt}, ScrollTarget::none},
        {"the turn is sent", {2, a, std::nullopt}, {2, std::nullopt, a}, ScrollTarget::askingTurn},
        {"the sent turn gets its card", {2, std::nullopt, a}, {3, std::nullopt, std::nullopt}, ScrollTarget::lastCard},
        {"the card arrives while the next turn grows", {2, a, ab}, {3, ab, std::nullopt}, ScrollTarget::collectingTurn},
        {"a sent turn and new text at once", {2, std::nullopt, std::nullopt}, {2, ab, a}, ScrollTarget::askingTurn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrollTarget(c.before, c.after), c.target);
    }
}

TEST(CoachCardsRulesTest, TheScrollShowsTheTargetsBottomEdgeWithinTheRange)
{
    // The bottom edge and the padding under it end at the viewport's bottom.
    EXPECT_EQ(scrollValue(900, 400, 1000), 900 + padding - 400);
    // A target near the top needs no scroll; one at the end stops at the maximum.
    EXPECT_EQ(scrollValue(100, 400, 1000), 0);
    // Here 1400 - 400 is already 1000, so the padding cannot push the value past the maximum.
    EXPECT_EQ(scrollValue(1400, 400, 1000), 1000);
    // With a maximum of 0 the content cannot scroll, so the 100 from 500 - 400 is cut to 0.
    EXPECT_EQ(scrollValue(500, 400, 0), 0);
}

TEST(CoachCardsRulesTest, OnlyChangedCardsNeedNewWidgets)
{
    const CoachReview first = card(QStringLiteral("駅"), QStringLiteral("駅はあちらです。"));
    const CoachReview second = card(QStringLiteral("誕生日"), QStringLiteral("誕生日おめでとう"));
    const CoachReview third = card(QStringLiteral("ありがとう"), QStringLiteral("どういたしまして"));
    // The copy keeps the id of the second card and changes only its answer. A match by id alone
    // would wrongly keep the old widget.
    CoachReview secondWithReadings = second;
    secondWithReadings.answer = QStringLiteral("誕生日(たんじょうび)おめでとう");
    using Plan = std::vector<std::optional<std::size_t>>;
    // The plan has one entry per wanted card: the index of the shown card whose widget can stay,
    // or nullopt where a new widget is needed.
    struct Case {
        const char* name;
        std::vector<CoachReview> shown;
        std::vector<CoachReview> wanted;
        Plan plan;
    };
    // Indices refer to the old list, not to the new positions. After the middle of three cards is
    // removed, the plan is {0, 2}: the second wanted card reuses old widget 2.
    const Case cases[] = {
        {"first showing", {}, {first, second}, {std::nullopt, std::nullopt}},
        {"a card appended", {first, second}, {first, second, third}, {0, 1, std::nullopt}},
        {"readings arrive for one card", {first, second, third}, {first, secondWithReadings, third}, {0, std::nullopt, 2}},
        {"a card removed in the middle", {first, second, third}, {first, third}, {0, 2}},
        {"all cards gone", {first, second}, {}, {}},
        {"a new practice's cards", {first}, {third}, {std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reusedCards(c.shown, c.wanted), c.plan);
    }
}

TEST(CoachCardsRulesTest, TheReplayListDrawsTheLastTwoCards)
{
    std::vector<CoachReview> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(card(QString::number(i), QStringLiteral("答")));
    }
    // The last two cards keep their order, so cards 3 and 4 of the five come back with 4 at the
    // end. A shorter list is returned as it is.
    EXPECT_EQ(replayCards(five), (std::vector<CoachReview>{five[3], five[4]}));
    EXPECT_EQ(replayCards({five[0]}), (std::vector<CoachReview>{five[0]}));
    EXPECT_TRUE(replayCards({}).empty());
}

} // namespace

/*
 * Drives a real CoachCardsView in a shown window and checks which widgets it displays, where they
 * stand and which callbacks they fire. Data goes in through setFields, which takes the complete
 * state at once. Tests change a local Fields value, pass it again and then read the result through
 * the accessors of the view. Repeated calls on one view are the point of several tests: they show
 * that unchanged card widgets survive, that old items disappear and that scrolling happens only
 * for new content. Positions depend on the layout, so some checks first let the event loop run.
 */
#include "views/coach/coach_cards_view.h"

#include "support/qstring_printer.h"
#include "views/coach/coach_card.h"
#include "views/coach/coach_panel_widgets.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/controls/filled_action_button.h"
#include "views/design/furigana_text.h"
#include "views/design/window_painter.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Fields = CoachCardsView::Fields;
using coach_cards::Bar;

// The number goes into both texts, so cards of one list differ in content as well as in id. The
// answer carries a reading in brackets, which the card keeps as annotated text.
CoachReview coachCardsViewReview(int number)
{
    return CoachReview{QUuid::createUuid(), QStringLiteral("第%1句").arg(number),
                       QStringLiteral("「駅(えき)」はあちらです。%1").arg(number), 0};
}

std::vector<CoachReview> reviews(int count)
{
    std::vector<CoachReview> cards;
    for (int i = 0; i < count; ++i) {
        cards.push_back(coachCardsViewReview(i));
    }
    return cards;
}

// Gives each test a fresh window with one view. The window owns the view: addWidget makes it a
// child, so the raw pointer needs no delete and is valid only as long as the window lives.
class CoachCardsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowPainter::apply(&window, Skin::indigo, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CoachCardsView;
        layout->addWidget(view);
        // The size is fixed because the width and scroll checks depend on it. At 420 high, a dozen
        // cards must overflow the viewport for the scroll test to work.
        window.resize(520, 420);
        // isVisible is true only when the ancestors are shown too, so without this the visibility
        // checks would fail even for widgets the view has turned on.
        window.show();
    }

    QWidget window;
    CoachCardsView* view = nullptr;
};

TEST_F(CoachCardsViewTest, TheLayoutFollowsThePractice)
{
    const std::vector<CoachReview> cards = reviews(2);
    struct Case {
        const char* name;
        // Edits a default Fields value, so a row states only what differs from the idle state.
        std::function<void(Fields&)> arrange;
        QString placeholder; // empty: the stream shows
        QStringList items;   // the stream's items: "card", "asking", "collecting"
        Bar bar;
    };
    // The presence of onTalk is what selects push-to-talk. The callback can be empty because this
    // test clicks nothing.
    const auto talk = [](Fields& f) {
        f.isRunning = true;
        f.onTalk = [] {};
    };
    const Case cases[] = {
        {"nothing, no practice", [](Fields&) {}, QStringLiteral("陪练"), {}, Bar::none},
        {"no cards but a sent turn", [](Fields& f) { f.asking = QStringLiteral("駅は"); }, {}, {"asking"}, Bar::none},
        {"push-to-talk, nothing yet", talk, QStringLiteral("按下面的按钮开始说"), {}, Bar::talk},
        {"push-to-talk with cards and a sent turn",
         [&](Fields& f) {
             talk(f);
             f.cards = cards;
             f.asking = QStringLiteral("駅は");
         },
         {},
         {"card", "card", "asking"},
         Bar::talk},
        {"automatic, nothing pending", [](Fields& f) { f.isRunning = true; }, QStringLiteral("说点什么吧"), {},
         Bar::listening},
        {"automatic with collected text",
         [&](Fields& f) {
             f.isRunning = true;
             f.cards = cards;
             f.inProgress = QStringLiteral("駅は");
         },
         {},
         {"card", "card", "collecting"},
         Bar::none},
        {"a sent turn and collected text",
         [](Fields& f) {
             f.isRunning = true;
             f.asking = QStringLiteral("駅は");
             f.inProgress = QStringLiteral("どこ");
         },
         {},
         {"asking", "collecting"},
         Bar::none},
        {"after the practice", [&](Fields& f) { f.cards = cards; }, {}, {"card", "card"}, Bar::none},
    };
    // One view passes through the rows in order, so each row also checks that the items and bars
    // of the row before it are gone. The last row, for example, must drop the asking and
    // collecting turns and keep only the two cards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        c.arrange(fields);
        view->setFields(fields);
        // An empty expected placeholder stands for the stream, so this one comparison covers both
        // directions.
        EXPECT_EQ(view->showsStream(), c.placeholder.isEmpty());
        if (!c.placeholder.isEmpty()) {
            EXPECT_EQ(view->placeholderTitle().text(), c.placeholder);
            EXPECT_TRUE(view->placeholderTitle().isVisible());
        }
        QStringList items;
        // The two pending turns are recognised by address, since the view hands out the same
        // objects that sit in the stream. Anything else counts as a card. The order of the list
        // matters: cards, then the sent turn, then the collected text.
        for (QWidget* item : view->streamItems()) {
            items << (item == &view->askingTurn()        ? QStringLiteral("asking")
                      : item == &view->collectingTurn() ? QStringLiteral("collecting")
                                                         : QStringLiteral("card"));
        }
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(view->bar(), c.bar);
        // The divider belongs to the bar and must go with it, so that no line is left under the
        // content when neither bar shows.
        EXPECT_EQ(view->divider().isVisible(), c.bar != Bar::none);
        EXPECT_EQ(view->talkBar().isVisible(), c.bar == Bar::talk);
        EXPECT_EQ(view->listeningBar().isVisible(), c.bar == Bar::listening);
    }
}

TEST_F(CoachCardsViewTest, ThePlaceholderAndTheListeningBarSayWhatToDo)
{
    view->setFields({});
    EXPECT_EQ(view->placeholderSymbol().symbol(), QStringLiteral("bubble.left.and.text.bubble.right"));
    EXPECT_EQ(view->placeholderSymbol().tint(), coach_cards::Tint::tertiary);
    QLabel& text = view->placeholderText();
    EXPECT_EQ(text.text(), QStringLiteral("我说，它用我听得懂的话讲给我，陪我把这段练下去。"));
    EXPECT_TRUE(text.wordWrap());
    // Layout work is done through posted events. The geometry read below is dependable only after
    // they have been handled.
    QCoreApplication::processEvents();
    // At most 260 wide, centred, and tall enough for every wrapped line.
    EXPECT_LE(text.width(), coach_cards::placeholderWidth);
    // The label sits inside nested widgets, so its centre is mapped into view coordinates before
    // the comparison. The tolerance of one pixel absorbs integer halving of odd widths.
    const QPoint centre = text.mapTo(view, text.rect().center());
    EXPECT_LE(std::abs(centre.x() - view->width() / 2), 1);
    // For a label with word wrap, heightForWidth gives the height the text needs at its current
    // width. A smaller label would cut off the last line.
    EXPECT_GE(text.height(), text.heightForWidth(text.width()));
    EXPECT_GT(text.height(), text.fontMetrics().lineSpacing()) << "the text wraps onto a second line";

    Fields running;
    running.isRunning = true;
    view->setFields(running);
    EXPECT_EQ(view->placeholderSymbol().symbol(), QStringLiteral("waveform"));
    EXPECT_EQ(view->listeningLabel().text(), QStringLiteral("正在听——说完停一下就会出卡片"));
    // The divider sits between the content and the bar.
    EXPECT_LT(view->divider().geometry().bottom(), view->listeningBar().geometry().top() + 1);
}

TEST_F(CoachCardsViewTest, TheTalkBarFollowsTheTurnAndCallsTalk)
{
    int talks = 0;
    Fields fields;
    fields.isRunning = true;
    fields.onTalk = [&talks] { ++talks; };
    struct Case {
        CoachTurn turn;
        QString title;
        QString symbol;
        bool enabled;
        QString hint;
        // A running total, not a count per row: the ready and listening clicks bring it to 1 and
        // 2, and the thinking row stays at 2 because its button is disabled.
        int talksAfterClick;
    };
    const Case cases[] = {
        {CoachTurn::ready, QStringLiteral("开始说"), QStringLiteral("mic.fill"), true,
         QStringLiteral("日语、中文、混着说都行"), 1},
        {CoachTurn::listening, QStringLiteral("说完了"), QStringLiteral("stop.fill"), true,
         QStringLiteral("说完按一下，不用管停顿"), 2},
        {CoachTurn::thinking, QStringLiteral("正在看"), QStringLiteral("ellipsis"), false,
         QStringLiteral("在想这句该怎么说"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        fields.turn = c.turn;
        view->setFields(fields);
        // The button is fetched again after each update, so the test does not rely on the view
        // keeping the same one.
        FilledActionButton* button = view->talkButton();
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->text(), c.title);
        EXPECT_EQ(button->icon(), c.symbol);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(view->talkHint().text(), c.hint);
        EXPECT_TRUE(view->talkButtonLook().tint == (c.turn == CoachTurn::listening ? &Palette::negative
                                                                                   : &Palette::accent));
        // Full width of its bar.
        EXPECT_GT(button->width(), view->width() / 2);
        // The click is sent in the disabled state too. Qt delivers no click signal from a disabled
        // button, so onTalk must not run then.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(talks, c.talksAfterClick);
    }
}

TEST_F(CoachCardsViewTest, CardsGetTheReplayActionWithTheirOwnID)
{
    const std::vector<CoachReview> cards = reviews(3);
    std::vector<QUuid> replayed;
    Fields fields;
    fields.cards = cards;
    // A speaking card without a replay action shows only the indicator. Once onReplay is set
    // below, the same card shows a button instead.
    fields.speakingCardID = cards[1].id;
    view->setFields(fields);
    ASSERT_EQ(view->cards().size(), 3u);
    for (CoachCard* card : view->cards()) {
        EXPECT_EQ(card->replayButton(), nullptr);
    }
    EXPECT_NE(view->cards()[1]->speakingIndicator(), nullptr);
    EXPECT_EQ(view->cards()[0]->speakingIndicator(), nullptr);

    fields.onReplay = [&replayed](const QUuid& id) { replayed.push_back(id); };
    // The ids are unchanged and only the callback is new, so this update has to give existing
    // cards their buttons.
    view->setFields(fields);
    ASSERT_NE(view->cards()[1]->replayButton(), nullptr);
    EXPECT_EQ(view->cards()[1]->replayButton()->symbol(), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(view->cards()[2]->replayButton()->symbol(), QStringLiteral("play.circle"));
    // Clicking two different cards shows that each button reports the id of its own card and not,
    // say, that of the speaking one.
    QTest::mouseClick(view->cards()[1]->replayButton(), Qt::LeftButton);
    QTest::mouseClick(view->cards()[2]->replayButton(), Qt::LeftButton);
    EXPECT_EQ(replayed, (std::vector<QUuid>{cards[1].id, cards[2].id}));

    // The speaking card moves on without new card widgets.
    const std::vector<CoachCard*> before = view->cards();
    fields.speakingCardID = cards[2].id;
    view->setFields(fields);
    // Comparing the pointers proves reuse: the symbols move from card 1 to card 2 on the widgets
    // that were already there.
    EXPECT_EQ(view->cards(), before);
    EXPECT_EQ(view->cards()[1]->replayButton()->symbol(), QStringLiteral("play.circle"));
    EXPECT_EQ(view->cards()[2]->replayButton()->symbol(), QStringLiteral("speaker.wave.2.fill"));
}

TEST_F(CoachCardsViewTest, TheCollectingTurnCarriesClosingAndSend)
{
    int sends = 0;
    Fields fields;
    // Both pending turns are present together, so the checks can tell them apart: the send action
    // must reach the collecting turn only.
    fields.isRunning = true;
    fields.inProgress = QStringLiteral("駅は");
    fields.asking = QStringLiteral("前の");
    fields.onSend = [&sends] { ++sends; };
    view->setFields(fields);
    EXPECT_EQ(view->collectingTurn().control(), coach_cards::PendingControl::sendButton);
    EXPECT_FALSE(view->collectingTurn().thinking());
    // The sent turn never offers to send.
    EXPECT_TRUE(view->askingTurn().thinking());
    EXPECT_EQ(view->askingTurn().control(), coach_cards::PendingControl::none);
    EXPECT_EQ(view->askingTurn().text().text(), QStringLiteral("前の"));
    QTest::mouseClick(&view->collectingTurn().sendButton(), Qt::LeftButton);
    EXPECT_EQ(sends, 1);

    // onSend is still set, so this shows that closing takes the place of the send button even when
    // sending would be possible.
    fields.isClosing = true;
    view->setFields(fields);
    EXPECT_EQ(view->collectingTurn().control(), coach_cards::PendingControl::closing);
    EXPECT_EQ(view->askingTurn().objectName(), CoachCardsView::askingID);
    EXPECT_EQ(view->collectingTurn().objectName(), CoachCardsView::pendingID);
}

TEST_F(CoachCardsViewTest, TheStreamFollowsTheNewestItem)
{
    QScrollBar* bar = view->scrollArea().verticalScrollBar();
    // Converts the bottom edge of the target from content to viewport coordinates. A bottom at 900
    // with an end value of 600 gives 300, which passes in a viewport at least 300 high. Using the
    // end value keeps the check independent of where the bar stands at that moment.
    const auto showsBottomOf = [&](QWidget* target) {
        // The end value leaves the target's bottom edge inside the viewport.
        const int bottom = target->geometry().bottom() - view->scrollEndValue();
        return bottom <= view->scrollArea().viewport()->height() && bottom >= 0;
    };

    Fields fields;
    fields.isRunning = true;
    fields.cards = reviews(12);
    view->setFields(fields);
    // Never at the first showing.
    EXPECT_EQ(view->scrollTarget(), nullptr);
    // The range of the bar is known only after layout. The assertion below stops the test if
    // twelve cards fit, since no scroll could then be seen.
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);

    // The learner scrolled to the top; a new card brings the view back to it.
    bar->setValue(0);
    fields.cards.push_back(coachCardsViewReview(12));
    view->setFields(fields);
    EXPECT_EQ(view->scrollTarget(), view->cards().back());
    EXPECT_TRUE(showsBottomOf(view->cards().back()));
    EXPECT_GT(view->scrollEndValue(), 0);
    // The new card is the last item, so showing its bottom edge together with the padding under it
    // reaches the end of the range.
    EXPECT_EQ(view->scrollEndValue(), bar->maximum());

    struct Step {
        const char* name;
        std::function<void(Fields&)> change;
        QWidget* target; // null: no new scroll
    };
    // The steps build on each other because they edit the same fields. By the time the turn is
    // sent, the collected text has already been reset, and the last step has neither pending text.
    const Step steps[] = {
        {"text starts being collected", [](Fields& f) { f.inProgress = QStringLiteral("a"); }, &view->collectingTurn()},
        {"the text grows", [](Fields& f) { f.inProgress = QStringLiteral("ab"); }, &view->collectingTurn()},
        {"the text goes", [](Fields& f) { f.inProgress.reset(); }, nullptr},
        {"a turn is sent", [](Fields& f) { f.asking = QStringLiteral("ab"); }, &view->askingTurn()},
        {"the sent turn goes", [](Fields& f) { f.asking.reset(); }, nullptr},
        {"the speaking card changes", [](Fields& f) { f.speakingCardID = f.cards.front().id; }, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Starting again from the top makes the earlier position irrelevant for the step that
        // follows.
        bar->setValue(0);
        // The count separates a new scroll from an old one, which the target alone could not do
        // when two steps in a row aim at the collecting turn.
        const int scrolls = view->scrollCount();
        view->setFields(fields); // the same value again follows nothing
        EXPECT_EQ(view->scrollCount(), scrolls);
        step.change(fields);
        view->setFields(fields);
        if (step.target) {
            EXPECT_EQ(view->scrollCount(), scrolls + 1);
            EXPECT_EQ(view->scrollTarget(), step.target);
            EXPECT_TRUE(showsBottomOf(step.target));
        } else {
            EXPECT_EQ(view->scrollCount(), scrolls);
        }
    }
}

TEST_F(CoachCardsViewTest, UpdatesTouchOnlyWhatChanged)
{
    Fields fields;
    fields.isRunning = true;
    // The list is long so that a rebuild of unrelated cards would show up as changed pointers.
    fields.cards = reviews(200);
    view->setFields(fields);
    const std::vector<CoachCard*> before = view->cards();
    ASSERT_EQ(before.size(), 200u);
    QWidget* collecting = &view->collectingTurn();

    QString text;
    for (int i = 0; i < 50; ++i) {
        // The text grows by one character per pass, so each of the 50 updates carries a real
        // change while the cards stay equal.
        text += QStringLiteral("あ");
        fields.inProgress = text;
        view->setFields(fields);
        ASSERT_EQ(view->cards(), before);
    }
    EXPECT_EQ(view->collectingTurn().text().text(), text);
    EXPECT_EQ(&view->collectingTurn(), collecting);

    // Readings arrive for one card: only its widget is replaced.
    fields.cards[120].answer = QStringLiteral("「駅(えき)」はあちらです。");
    view->setFields(fields);
    const std::vector<CoachCard*> after = view->cards();
    ASSERT_EQ(after.size(), 200u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i == 120) {
            EXPECT_NE(after[i], before[i]);
            EXPECT_EQ(after[i]->answer().annotated(), fields.cards[120].answer);
        } else {
            // An assertion, not an expectation, so a full rebuild stops at the first wrong index
            // and does not report nearly 200 failures.
            ASSERT_EQ(after[i], before[i]) << i;
        }
    }
    // The new widget stands where the old one did.
    EXPECT_EQ(view->streamItems()[120], after[120]);
    // The neighbour is still at 121, so the new widget replaced the old one and was not inserted
    // beside it.
    EXPECT_EQ(view->streamItems()[121], after[121]);
}

} // namespace

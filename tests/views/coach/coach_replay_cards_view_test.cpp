/*
 * Feeds frames of replay data to the coach column through setFields and reads back the widgets it
 * shows, their order, positions and controls. The fixture puts a new view into a shown window with
 * no margins for each test, so geometry can be read straight after setFields. One test examines a
 * single full frame. The other sends several frames to the same view, where it matters that
 * widgets are kept and not only that their content is right.
 */
#include "views/coach/coach_replay_cards_view.h"

#include "support/qstring_printer.h"
#include "views/coach/coach_card.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/design/window_painter.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Every review gets a fresh random id, so the tests can match cards by id whatever position they
// are drawn at.
std::vector<CoachReview> coachReplayCardsViewReviews(int count)
{
    std::vector<CoachReview> cards;
    for (int i = 0; i < count; ++i) {
        cards.push_back(CoachReview{QUuid::createUuid(), QStringLiteral("第%1句").arg(i),
                                    QStringLiteral("「駅(えき)」です。%1").arg(i), 0});
    }
    return cards;
}

class CoachReplayCardsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowPainter::apply(&window, Skin::night, Appearance::dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CoachReplayCardsView;
        layout->addWidget(view);
        window.resize(480, 720);
        window.show();
    }

    QWidget window;
    // Owned by the window, because the layout makes the view its child; the pointer is valid as
    // long as the fixture's window.
    CoachReplayCardsView* view = nullptr;
};

TEST_F(CoachReplayCardsViewTest, DrawsTheLastTwoCardsThenThePendingTurns)
{
    const std::vector<CoachReview> cards = coachReplayCardsViewReviews(5);
    CoachReplayCardsView::Fields fields;
    fields.cards = cards;
    fields.asking = QStringLiteral("駅は");
    fields.inProgress = QStringLiteral("どこ");
    fields.speakingCardID = cards[4].id;
    view->setFields(fields);

    ASSERT_EQ(view->cards().size(), 2u);
    EXPECT_EQ(view->cards()[0]->card().id, cards[3].id);
    EXPECT_EQ(view->cards()[1]->card().id, cards[4].id);
    const std::vector<QWidget*> items = view->items();
    EXPECT_EQ(items, (std::vector<QWidget*>{view->cards()[0], view->cards()[1], &view->askingTurn(),
                                            &view->collectingTurn()}));
    // Top to bottom, from the top-leading corner.
    EXPECT_EQ(items.front()->geometry().topLeft(), QPoint(coach_cards::padding, coach_cards::padding));
    // QRect::bottom() is top + height - 1, hence the extra 1. An item at top 10 with height 30 has
    // bottom 39, so the next one must start at 40 + itemSpacing.
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->geometry().top(), items[i - 1]->geometry().bottom() + 1 + coach_cards::itemSpacing);
    }
    EXPECT_TRUE(view->askingTurn().thinking());
    EXPECT_FALSE(view->collectingTurn().thinking());
    // The collecting turn's header has no button, and nothing can be pressed anywhere.
    EXPECT_EQ(view->collectingTurn().control(), coach_cards::PendingControl::none);
    EXPECT_EQ(view->collectingTurn().returnShortcut(), nullptr);
    // The search is recursive, so buttons nested inside cards and turns count too. They may exist,
    // but none may be visible.
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(button->isVisible()) << button->metaObject()->className();
    }
    // The speaking card shows the speaker without a button.
    ASSERT_NE(view->cards()[1]->speakingIndicator(), nullptr);
    EXPECT_EQ(view->cards()[1]->speakingIndicator()->symbol(), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(view->cards()[0]->speakingIndicator(), nullptr);
    EXPECT_TRUE(view->findChildren<QScrollArea*>().isEmpty());
}

TEST_F(CoachReplayCardsViewTest, FramesOneAfterAnother)
{
    const std::vector<CoachReview> cards = coachReplayCardsViewReviews(4);
    CoachReplayCardsView::Fields fields;
    fields.cards = {cards[0]};
    view->setFields(fields);
    ASSERT_EQ(view->cards().size(), 1u);

    // The next card: the shown one keeps its widget.
    CoachCard* first = view->cards()[0];
    fields.cards = {cards[0], cards[1]};
    view->setFields(fields);
    ASSERT_EQ(view->cards().size(), 2u);
    // Comparing pointers proves the widget was reused; a rebuilt card with the same content would
    // fail.
    EXPECT_EQ(view->cards()[0], first);

    // One more: the first drops out and the others move up.
    CoachCard* second = view->cards()[1];
    // Three cards exceed the two that are drawn, so the column now holds indices 1 and 2, and the
    // widget from position 1 must turn up at position 0.
    fields.cards = {cards[0], cards[1], cards[2]};
    view->setFields(fields);
    ASSERT_EQ(view->cards().size(), 2u);
    EXPECT_EQ(view->cards()[0], second);
    EXPECT_EQ(view->items().front(), second);

    // Seeking back to an empty frame draws an empty column.
    view->setFields({});
    EXPECT_TRUE(view->cards().empty());
    EXPECT_TRUE(view->items().empty());
}

} // namespace

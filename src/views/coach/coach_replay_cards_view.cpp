/*
 * Shows one replay moment as a column: cards, then the asking turn, then the collecting turn, then
 * a stretch. The constructor creates both turns once and hides them; setFields matches the wanted
 * cards against the present ones, keeps, drops or creates card widgets, and then updates the turns
 * in place. shownCards_ and cardWidgets_ run index for index and must be replaced together,
 * because reuse indices computed from the first are used on the second.
 */
#include "views/coach/coach_replay_cards_view.h"

#include "views/coach/coach_card.h"
#include "views/coach/coach_cards_rules.h"
#include "views/coach/coach_pending_turn.h"

#include <QVBoxLayout>

namespace aurelin {

CoachReplayCardsView::CoachReplayCardsView(QWidget* parent)
    : QWidget(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(coach_cards::padding, coach_cards::padding, coach_cards::padding,
                                coach_cards::padding);
    column_->setSpacing(coach_cards::itemSpacing);
    askingTurn_ = new CoachPendingTurn;
    askingTurn_->hide();
    column_->addWidget(askingTurn_);
    collectingTurn_ = new CoachPendingTurn;
    collectingTurn_->hide();
    column_->addWidget(collectingTurn_);
    // Pinned to the top: the space left over goes under the items.
    column_->addStretch(1);
}

void CoachReplayCardsView::setFields(const Fields& fields)
{
    // A replay draws frame after frame: cards that stay keep their widgets.
    const std::vector<CoachReview> wanted = coach_cards::replayCards(fields.cards);
    // One entry per wanted card: the index of the old widget to keep, or none. With A, B shown and
    // B, C wanted, a match on B gives {1, none}: A goes, B slides to slot 0 and C is inserted at
    // slot 1.
    const std::vector<std::optional<std::size_t>> reused = coach_cards::reusedCards(shownCards_, wanted);
    std::vector<bool> kept(cardWidgets_.size(), false);
    for (const auto& index : reused) {
        if (index) {
            kept[*index] = true;
        }
    }
    for (std::size_t i = 0; i < cardWidgets_.size(); ++i) {
        if (!kept[i]) {
            cardWidgets_[i]->hide();
            // Dropped cards leave the layout now, although deleteLater frees them later, so that
            // slot numbers below count only kept cards.
            column_->removeWidget(cardWidgets_[i]);
            cardWidgets_[i]->deleteLater();
        }
    }
    std::vector<CoachCard*> widgets;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const bool isSpeaking = fields.speakingCardID == wanted[i].id;
        CoachCard* widget = nullptr;
        if (reused[i]) {
            widget = cardWidgets_[*reused[i]];
            widget->setSpeaking(isSpeaking, {});
        } else {
            widget = new CoachCard(wanted[i], isSpeaking, {});
        }
        // itemAt cannot be null here: the two turns and the stretch always follow the cards.
        if (column_->itemAt(int(i))->widget() != widget) {
            column_->removeWidget(widget);
            column_->insertWidget(int(i), widget);
            widget->show();
        }
        widgets.push_back(widget);
    }
    cardWidgets_ = std::move(widgets);
    shownCards_ = wanted;

    askingTurn_->setTurn(fields.asking.value_or(QString()), true, false, {});
    askingTurn_->setVisible(fields.asking.has_value());
    collectingTurn_->setTurn(fields.inProgress.value_or(QString()), false, false, {});
    collectingTurn_->setVisible(fields.inProgress.has_value());
}

std::vector<QWidget*> CoachReplayCardsView::items() const
{
    std::vector<QWidget*> items;
    for (int i = 0; i < column_->count(); ++i) {
        QWidget* widget = column_->itemAt(i)->widget();
        // The stretch has no widget. isHidden tests the item's own flag, so the result also holds
        // while the whole view is off screen.
        if (widget && !widget->isHidden()) {
            items.push_back(widget);
        }
    }
    return items;
}

} // namespace aurelin

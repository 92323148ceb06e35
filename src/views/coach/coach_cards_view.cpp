/*
 * Draws the coach's work column from one value and patches its widgets when the next value comes.
 * setFields stores the value, then updates the cards, the two pending turns, the visible page and
 * the bottom bar, and last scrolls to what is new. The scroll has to come last because it measures
 * the finished layout. Button actions look up their callbacks in the stored value when pressed, so
 * a kept widget acts on the latest one. The rules functions make the decisions; this class keeps
 * what was shown before, to compare against.
 */
#include "views/coach/coach_cards_view.h"

#include "base/uuid_text.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/coach/coach_card.h"
#include "views/coach/coach_panel_widgets.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/controls/filled_action_button.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace aurelin {

namespace {

QLabel* centredLabel(const QFont& font, PaletteLabel::Colour colour)
{
    auto* label = new PaletteLabel({}, font, std::move(colour), true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// The stream's column. Its height is that for the width it is given: the column asks for no
// minimum height, which would be the sum of every card at its narrowest and leave empty space
// under the cards.
class StreamColumn : public QWidget {
public:
    using QWidget::QWidget;

    [[nodiscard]] QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

} // namespace

CoachCardsView::CoachCardsView(QWidget* parent)
    : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    content_ = new QStackedWidget;
    placeholder_ = buildPlaceholder();
    content_->addWidget(placeholder_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    column_ = new StreamColumn;
    column_->setAutoFillBackground(false);
    columnLayout_ = new QVBoxLayout(column_);
    // The layout puts no size limits of its own on the column, which leaves the zero minimum
    // height of StreamColumn in force.
    columnLayout_->setSizeConstraint(QLayout::SetNoConstraint);
    columnLayout_->setContentsMargins(coach_cards::padding, coach_cards::padding, coach_cards::padding,
                                      coach_cards::padding);
    columnLayout_->setSpacing(coach_cards::itemSpacing);
    // The pending turns live as long as the view and are shown or hidden in place. They follow the
    // cards in the layout, which updateCards relies on when it inserts cards by index.
    askingTurn_ = new CoachPendingTurn;
    askingTurn_->setObjectName(askingID);
    askingTurn_->hide();
    columnLayout_->addWidget(askingTurn_);
    collectingTurn_ = new CoachPendingTurn;
    collectingTurn_->setObjectName(pendingID);
    collectingTurn_->hide();
    columnLayout_->addWidget(collectingTurn_);
    // Takes the spare height when the items are shorter than the viewport, so they stay at the top
    // instead of spreading out.
    columnLayout_->addStretch(1);
    scroll_->setWidget(column_);
    content_->addWidget(scroll_);
    root->addWidget(content_, 1);

    divider_ = new HairlineRule;
    root->addWidget(divider_);
    talkBar_ = buildTalkBar();
    root->addWidget(talkBar_);
    listeningBar_ = buildListeningBar();
    root->addWidget(listeningBar_);

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(coach_cards::scrollMilliseconds);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });

    // The default value is not running and has no cards, so this fills in the idle placeholder and
    // hides both bars and the divider before the first setFields. It does not set shown_, so that
    // first call still counts as the first showing.
    updateCards(fields_);
    updateBar(fields_);
    content_->setCurrentWidget(placeholder_);
}

QWidget* CoachCardsView::buildPlaceholder()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(coach_cards::padding, coach_cards::padding, coach_cards::padding, coach_cards::padding);
    outer->addStretch(1);
    // The column takes up to its greatest width and is centred by the stretches beside it; no
    // alignment flag, so the wrapping texts get the height their width needs.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* column = new QWidget;
    column->setMaximumWidth(coach_cards::placeholderWidth);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    placeholderSymbol_ = new SymbolView({}, coach_cards::Tint::tertiary, 34);
    inner->addWidget(placeholderSymbol_, 0, Qt::AlignHCenter);
    placeholderTitle_ = centredLabel(fonts::sized(15, QFont::DemiBold), primaryText);
    inner->addWidget(placeholderTitle_);
    placeholderText_ = centredLabel(fonts::style(fonts::TextStyle::callout), secondaryText);
    inner->addWidget(placeholderText_);
    // The large stretch gives the column nearly the whole row until it reaches its maximum width;
    // the rest is split between the sides. In a row 400 wide the column gets 260 and each side
    // about 70.
    row->addWidget(column, 1000);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return page;
}

QWidget* CoachCardsView::buildTalkBar()
{
    auto* bar = new QWidget;
    talkLayout_ = new QVBoxLayout(bar);
    talkLayout_->setContentsMargins(coach_cards::padding, 12, coach_cards::padding, 12);
    talkLayout_->setSpacing(6);
    talkHint_ = centredLabel(fonts::style(fonts::TextStyle::caption), secondaryText);
    talkLayout_->addWidget(talkHint_);
    return bar;
}

QWidget* CoachCardsView::buildListeningBar()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(coach_cards::padding, 10, coach_cards::padding, 10);
    row->setSpacing(5);
    row->addStretch(1);
    row->addWidget(new SymbolView(QStringLiteral("waveform"), coach_cards::Tint::secondary, 11), 0, Qt::AlignVCenter);
    listeningLabel_ = new PaletteLabel(coach_cards::listeningText, fonts::style(fonts::TextStyle::caption),
                                       secondaryText, false);
    row->addWidget(listeningLabel_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return bar;
}

bool CoachCardsView::showsStream() const
{
    // The page in the stack is the state itself, so there is no separate flag to keep in step.
    return content_->currentWidget() == scroll_;
}

std::vector<QWidget*> CoachCardsView::streamItems() const
{
    std::vector<QWidget*> items;
    for (int i = 0; i < columnLayout_->count(); ++i) {
        QWidget* widget = columnLayout_->itemAt(i)->widget();
        // The closing stretch has no widget and is skipped. isHidden asks about the item's own
        // state, so the answer is right even while the view itself is not on screen.
        if (widget && !widget->isHidden()) {
            items.push_back(widget);
        }
    }
    return items;
}

void CoachCardsView::setFields(const Fields& fields)
{
    // Stored first because the replay, talk and send paths must not act on an older value than the
    // one being drawn.
    fields_ = fields;
    updateCards(fields_);

    const bool hasInProgress = fields_.inProgress.has_value();
    const bool hasAsking = fields_.asking.has_value();
    // Set even when absent: the hidden turn then holds an empty text rather than the previous one.
    // A sent turn gets no send action.
    askingTurn_->setTurn(fields_.asking.value_or(QString()), true, false, {});
    askingTurn_->setVisible(hasAsking);
    collectingTurn_->setTurn(fields_.inProgress.value_or(QString()), false, fields_.isClosing, fields_.onSend);
    collectingTurn_->setVisible(hasInProgress);

    content_->setCurrentWidget(coach_cards::showsStream(fields_.cards.size(), hasInProgress, hasAsking)
                                   ? static_cast<QWidget*>(scroll_)
                                   : placeholder_);
    updateBar(fields_);

    const coach_cards::Followed followed{fields_.cards.size(), fields_.inProgress, fields_.asking};
    // Compared with the values of the previous call, which are replaced just below. Opening a
    // practice that already has ten cards therefore starts no scroll, while an eleventh card does.
    const coach_cards::ScrollTarget target =
        shown_ ? coach_cards::scrollTarget(followed_, followed) : coach_cards::ScrollTarget::none;
    followed_ = followed;
    shown_ = true;
    switch (target) {
    case coach_cards::ScrollTarget::lastCard:
        // The list is not empty here: lastCard is returned for a card count above zero, and
        // updateCards has made one widget per card.
        scrollTo(cardWidgets_.back());
        break;
    case coach_cards::ScrollTarget::askingTurn:
        scrollTo(askingTurn_);
        break;
    case coach_cards::ScrollTarget::collectingTurn:
        scrollTo(collectingTurn_);
        break;
    case coach_cards::ScrollTarget::none:
        break;
    }
}

void CoachCardsView::updateCards(const Fields& fields)
{
    // The replay action reads the value shown when it is pressed.
    const bool hasReplay = bool(fields.onReplay);
    // An empty function tells the card to leave its replay button out. The id is captured by value
    // because the action outlives this call.
    const auto replayOf = [this, hasReplay](const QUuid& id) -> std::function<void()> {
        if (!hasReplay) {
            return {};
        }
        return [this, id] {
            if (fields_.onReplay) {
                fields_.onReplay(id);
            }
        };
    };

    // The indexes refer to shownCards_ and are used on cardWidgets_, so the two lists must keep
    // the same length and order.
    const std::vector<std::optional<std::size_t>> reused = coach_cards::reusedCards(shownCards_, fields.cards);
    std::vector<bool> kept(cardWidgets_.size(), false);
    for (const auto& index : reused) {
        if (index) {
            kept[*index] = true;
        }
    }
    // Dropped cards leave the layout before the others are placed, so that layout indexes match
    // card indexes. A dropped card is hidden at once and deleted later from the event loop, as the
    // update may have been started by a signal from that very card.
    for (std::size_t i = 0; i < cardWidgets_.size(); ++i) {
        if (!kept[i]) {
            CoachCard* gone = cardWidgets_[i];
            gone->hide();
            columnLayout_->removeWidget(gone);
            gone->deleteLater();
        }
    }

    // Kept cards are touched only when the speaking card or the presence of a replay action
    // changed. A new replay function in place of an old one needs no update, since the action
    // reads fields_.
    const bool speakingChanged = speakingCardID_ != fields.speakingCardID || hasReplay_ != hasReplay;
    std::vector<CoachCard*> widgets;
    widgets.reserve(fields.cards.size());
    for (std::size_t i = 0; i < fields.cards.size(); ++i) {
        const CoachReview& card = fields.cards[i];
        const bool isSpeaking = fields.speakingCardID == card.id;
        CoachCard* widget = nullptr;
        if (reused[i]) {
            widget = cardWidgets_[*reused[i]];
            if (speakingChanged) {
                widget->setSpeaking(isSpeaking, replayOf(card.id));
            }
        } else {
            widget = new CoachCard(card, isSpeaking, replayOf(card.id));
            widget->setObjectName(uuidText(card.id));
        }
        // Cards come first, in order; a widget at its place stays where it is.
        const int at = int(i);
        // There is an item at this index even past the last card, because the pending turns and
        // the stretch follow. From A, B to B, C: A is already gone, B is in place, and C meets the
        // sent turn at index 1 and goes in before it. A new widget counts as hidden until shown
        // and a layout skips hidden ones, so show() must run before scrollTo measures.
        if (columnLayout_->itemAt(at)->widget() != widget) {
            columnLayout_->removeWidget(widget);
            columnLayout_->insertWidget(at, widget);
            widget->show();
        }
        widgets.push_back(widget);
    }
    // Both lists are replaced together to keep their indexes matching for the next update.
    cardWidgets_ = std::move(widgets);
    shownCards_ = fields.cards;
    speakingCardID_ = fields.speakingCardID;
    hasReplay_ = hasReplay;
}

void CoachCardsView::updateBar(const Fields& fields)
{
    const coach_cards::Placeholder placeholder = coach_cards::placeholder(fields.isRunning, bool(fields.onTalk));
    placeholderSymbol_->setSymbol(placeholder.symbol, coach_cards::Tint::tertiary);
    placeholderSymbol_->setAccessibleName(placeholder.title);
    placeholderTitle_->setText(placeholder.title);
    placeholderText_->setText(placeholder.text);

    bar_ = coach_cards::bottomBar(fields.isRunning, bool(fields.onTalk), fields.inProgress.has_value(),
                                  fields.asking.has_value());
    divider_->setVisible(bar_ != coach_cards::Bar::none);
    talkBar_->setVisible(bar_ == coach_cards::Bar::talk);
    listeningBar_->setVisible(bar_ == coach_cards::Bar::listening);
    // The button keeps its last look while the bar is hidden, and is compared again when the bar
    // returns.
    if (bar_ != coach_cards::Bar::talk) {
        return;
    }
    const coach_cards::TalkButton look = coach_cards::talkButton(fields.turn);
    if (!talkButton_ || !(look == talkLook_)) {
        // The button draws its label, symbol and tint as built: a new look is a new button.
        if (talkButton_) {
            // Pressing this button can lead to the change of look that replaces it, so it is
            // deleted later, not inside its own click.
            talkButton_->hide();
            talkLayout_->removeWidget(talkButton_);
            talkButton_->deleteLater();
        }
        talkButton_ = new FilledActionButton(look.title, look.symbol, look.tint, look.enabled, true, [this] {
            if (fields_.onTalk) {
                fields_.onTalk();
            }
        });
        // Index 0 keeps the button above the hint, which was added when the bar was built.
        talkLayout_->insertWidget(0, talkButton_);
        talkButton_->show();
        talkLook_ = look;
    }
    talkHint_->setText(look.hint);
}

void CoachCardsView::scrollTo(QWidget* target)
{
    // Lay the column out at once, so the target's place and the scroll range are those of the
    // new value.
    columnLayout_->activate();
    QEvent request(QEvent::LayoutRequest);
    // The request makes the scroll area fit the column to its new content and update the scroll
    // range. That can resize the column, so its layout is activated again to give the items their
    // final places.
    QCoreApplication::sendEvent(scroll_, &request);
    columnLayout_->activate();

    QScrollBar* bar = scroll_->verticalScrollBar();
    scrollTarget_ = target;
    ++scrollCount_;
    scrollEndValue_ =
        coach_cards::scrollValue(target->geometry().bottom() + 1, scroll_->viewport()->height(), bar->maximum());
    // A scroll still under way is stopped, and the new one starts from where the bar is now, so
    // quick updates bend the movement instead of jumping.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(scrollEndValue_);
    scrollAnimation_->start();
}

} // namespace aurelin

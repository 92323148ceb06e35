/*
 * Draws rows of selectable cards and keeps one selection per row. OptionCards owns the selection:
 * a click on a card runs select, which updates the cards and then reports the index. Each
 * OptionCardButton switches its state at once but lets its look follow through a short fade, held
 * as a number from 0 to 1 that paintEvent uses to blend the two colour sets. Measuring and
 * painting share the same fonts and rectangles, so a card's height for a given width fits its
 * wrapped text.
 */
#include "views/assist/option_cards.h"

#include "views/design/fonts.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <climits>

namespace aurelin {

namespace {

QFont titleFont()
{
    return fonts::sized(12, QFont::DemiBold);
}

QFont detailFont()
{
    return fonts::sized(10);
}

// The height text needs at width, wrapped, never cut.
int wrappedHeight(const QFont& font, const QString& text, int width)
{
    if (text.isEmpty()) {
        return 0;
    }
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), INT_MAX), Qt::TextWordWrap, text).height();
}

// Blends each channel, alpha included: from 0.2 to 1.0 at t = 0.5 gives 0.6. A t of 0 returns the
// first colour and 1 the second.
QColor mixed(const QColor& from, const QColor& to, double t)
{
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                            float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

} // namespace

OptionCardButton::OptionCardButton(OptionCard card, QWidget* parent)
    : QAbstractButton(parent)
    , card_(std::move(card))
{
    setText(card_.title);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard and not by click, so the dotted ring in paintEvent does not appear
    // after a mouse press.
    setFocusPolicy(Qt::TabFocus);
    // Ignored makes the layout disregard the hinted width, so a long title cannot claim more of
    // the row than its neighbours.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(fadeMilliseconds);
    // This curve does not overshoot, which keeps shownSelection_ within 0 and 1 as the blending
    // expects.
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownSelection_ = value.toDouble();
        update();
    });
}

void OptionCardButton::setSelected(bool selected)
{
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    const double target = selected ? 1.0 : 0.0;
    // The next fade starts from what is drawn now: a card deselected at 0.6 runs from 0.6 back to
    // 0 without a jump.
    fade_->stop();
    // A card that is not on screen takes its final look directly, so a new row appears with its
    // selection already drawn.
    if (!isVisible()) {
        shownSelection_ = target;
        update();
        return;
    }
    fade_->setStartValue(shownSelection_);
    fade_->setEndValue(target);
    fade_->start();
}

// Only the plain look has a border. paintEvent dereferences plain.border unchecked, so that case
// must keep returning one.
OptionCardButton::Colours OptionCardButton::colours(bool selected, const Palette& palette, const LabelColors& labels)
{
    if (selected) {
        return {palette.accent, std::nullopt, palette.onAccent, withOpacity(palette.onAccent, 0.85)};
    }
    return {withOpacity(palette.fill, 0.55), palette.hairline, labels.primary, labels.secondary};
}

QRect OptionCardButton::titleRect(int width) const
{
    const int inner = std::max(1, width - 2 * horizontalPadding);
    return {horizontalPadding, verticalPadding, inner, wrappedHeight(titleFont(), card_.title, inner)};
}

// QRect::bottom() is the last row inside the rectangle, hence the + 1. A title 15 pixels high
// starts at 7 and ends at 21, so the detail starts at 21 + 1 + 2 = 24.
QRect OptionCardButton::detailRect(int width) const
{
    const QRect title = titleRect(width);
    const int inner = title.width();
    const int top = title.bottom() + 1 + (card_.detail.isEmpty() ? 0 : lineSpacing);
    return {horizontalPadding, top, inner, wrappedHeight(detailFont(), card_.detail, inner)};
}

// With that title and a detail 12 pixels high the bottom is 35 and the card 43 high. Without a
// detail the gap is dropped too, leaving 7 + 15 + 7 = 29.
int OptionCardButton::heightForWidth(int width) const
{
    return detailRect(width).bottom() + 1 + verticalPadding;
}

QSize OptionCardButton::sizeHint() const
{
    const int width = 160;
    return {width, heightForWidth(width)};
}

// Leaves one pixel of text width between the paddings; the height is left to heightForWidth.
QSize OptionCardButton::minimumSizeHint() const
{
    return {2 * horizontalPadding + 1, 0};
}

void OptionCardButton::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const Colours plain = colours(false, palette, labels);
    const Colours chosen = colours(true, palette, labels);
    const double t = shownSelection_;
    // The chosen look has no border to blend toward, so the plain one fades out instead.
    const Colours look{mixed(plain.fill, chosen.fill, t), withOpacity(*plain.border, 1 - t),
                       mixed(plain.title, chosen.title, t), mixed(plain.detail, chosen.detail, t)};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, look.fill);
    if (look.border && look.border->alpha() > 0) {
        // Inside the shape: the half-pixel inset keeps the whole line within it.
        QPainterPath inner;
        inner.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
        painter.setPen(QPen(*look.border, 1));
        painter.drawPath(inner);
    }
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(look.title, 0.5), 1, Qt::DotLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), cornerRadius - 2, cornerRadius - 2);
    }
    painter.setPen(look.title);
    painter.setFont(titleFont());
    painter.drawText(titleRect(width()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, card_.title);
    painter.setPen(look.detail);
    painter.setFont(detailFont());
    painter.drawText(detailRect(width()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, card_.detail);
}

// Colours are looked up at every paint, so a repaint is enough.
void OptionCardButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

// The selected index should name one of the cards, or none starts out selected. Construction does
// not call onSelect.
OptionCards::OptionCards(std::vector<OptionCard> cards, int selected, std::function<void(int)> onSelect,
                         QWidget* parent)
    : QWidget(parent)
    , selected_(selected)
    , onSelect_(std::move(onSelect))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto* button = new OptionCardButton(std::move(cards[i]), this);
        button->setSelected(int(i) == selected_);
        connect(button, &QAbstractButton::clicked, this, [this, i] { select(int(i)); });
        // Equal stretch over ignored widths: the cards share the row equally.
        row->addWidget(button, 1, Qt::AlignVCenter);
        buttons_.push_back(button);
    }
    // Wrapped details make the row's height depend on its width, and this flag tells the
    // surrounding layout so.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void OptionCards::select(int index)
{
    if (index == selected_) {
        return;
    }
    // The index and the cards are updated before the callback, so a receiver that reads
    // selectedIndex() sees the new choice. Only the old and the new card start a fade, as
    // setSelected ignores an unchanged state.
    selected_ = index;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setSelected(int(i) == selected_);
    }
    if (onSelect_) {
        onSelect_(index);
    }
}

} // namespace aurelin

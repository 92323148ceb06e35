/*
 * Draws a clickable preview of one skin and leaves the choosing to its owner: a click emits the
 * button's usual signal and changes nothing here until setSelectedSkin is called. Colours are not
 * stored; paintEvent asks swatch for them from the card's skin, the selected one and the window's
 * skin and appearance, so a repaint is enough after a change. The description serves as button
 * text, accessible name and the measure of the preferred size.
 */
#include "views/settings/skin_card.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace aurelin {

namespace {

QFont descriptionFont()
{
    return fonts::sized(10);
}

} // namespace

SkinCard::Swatch SkinCard::swatch(Skin cardSkin, Skin selected, Skin windowSkin, Appearance appearance)
{
    // Each skin goes through effectiveAppearance on its own. With indigo selected in an indigo
    // window, the pine card keeps pine's ground and dots but gets indigo's hairline, 1 wide; the
    // indigo card gets its own accent, 2 wide.
    const Palette card = Palette::of(cardSkin, effectiveAppearance(cardSkin, appearance));
    Swatch result{card.ground, card.accent, card.fill, card.accent, 2};
    if (cardSkin != selected) {
        result.border = Palette::of(windowSkin, effectiveAppearance(windowSkin, appearance)).hairline;
        result.borderWidth = 1;
    }
    return result;
}

QString SkinCard::description(Skin skin)
{
    switch (skin) {
    case Skin::indigo: return QStringLiteral("冷白与深蓝，默认");
    case Skin::vermilion: return QStringLiteral("暖纸与朱砂，最鲜明");
    case Skin::pine: return QStringLiteral("灰绿与松色，最耐看");
    case Skin::night: return QStringLiteral("始终深色，暗房间用");
    }
    return {};
}

SkinCard::SkinCard(Skin skin, QWidget* parent)
    : QAbstractButton(parent)
    , skin_(skin)
{
    setText(description(skin));
    setAccessibleName(description(skin));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SkinCard::setSelectedSkin(Skin selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QRect SkinCard::swatchRect() const
{
    return {0, 0, width(), swatchHeight};
}

QSize SkinCard::sizeHint() const
{
    const QFontMetrics metrics(descriptionFont());
    return {metrics.horizontalAdvance(text()), swatchHeight + spacing + metrics.height()};
}

QSize SkinCard::minimumSizeHint() const
{
    // Room for the two dots alone: 2 * 7 + 2 * 11 + 3 = 39 pixels. The text may be wider, so
    // paintEvent elides it.
    return {2 * dotInset + 2 * dotSize + dotSpacing, sizeHint().height()};
}

void SkinCard::paintEvent(QPaintEvent*)
{
    const Swatch colours = swatch(skin_, selected_, skinOf(this), appearanceOf(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(swatchRect());
    QPainterPath shape;
    shape.addRoundedRect(frame, swatchRadius, swatchRadius);
    painter.fillPath(shape, colours.ground);

    // QRectF's bottom is top plus height, 42 here, so the dots start at 42 - 7 - 11 = 24.
    const double dotTop = frame.bottom() - dotInset - dotSize;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.accentDot);
    painter.drawEllipse(QRectF(dotInset, dotTop, dotSize, dotSize));
    painter.setBrush(colours.fillDot);
    painter.drawEllipse(QRectF(dotInset + dotSize + dotSpacing, dotTop, dotSize, dotSize));

    // The border lies inside the edge.
    const double half = colours.borderWidth / 2.0;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.border, colours.borderWidth));
    // A pen is centred on its path: moving in by half its width, and shrinking the radius as much,
    // keeps a border of 2 within the swatch, at radius 6.
    painter.drawRoundedRect(frame.adjusted(half, half, -half, -half), swatchRadius - half, swatchRadius - half);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(descriptionFont());
    painter.setPen(labelColors(this).tertiary);
    const QFontMetrics metrics(descriptionFont());
    const QRect textRect(0, swatchHeight + spacing, width(), metrics.height());
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideRight, width()));
}

void SkinCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace aurelin

/*
 * Measures and paints a capsule button whose symbol and title are centred as one group. sizeHint
 * and paintEvent compute the same content width from the font, symbolSize and iconSpacing, so a
 * change to one must be made in the other. Colours are resolved on each paint from the current
 * palette and the enabled state, and a click runs the action given at construction.
 */
#include "views/controls/filled_action_button.h"

#include "views/design/fonts.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace aurelin {

FilledActionButton::FilledActionButton(const QString& title, const QString& icon, ThemeColor color, bool enabled,
                                       bool fullWidth, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , icon_(icon)
    , color_(color)
{
    setText(title);
    setFont(fonts::sized(13, QFont::DemiBold));
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a button without an action ignores the click.
        if (action) {
            action();
        }
    });
}

QColor FilledActionButton::labelColor(const ThemeColor& fill, const Palette& palette)
{
    // Takes the ThemeColor itself, because a resolved QColor no longer tells which palette entry
    // it came from.
    return fill.is(&Palette::accent, palette) ? palette.onAccent : QColor(Qt::white);
}

QColor FilledActionButton::fillColor(const QColor& fill, bool enabled, const LabelColors& labels)
{
    return enabled ? fill : withOpacity(labels.secondary, 0.45);
}

double FilledActionButton::symbolSize() const
{
    return QFontMetricsF(font()).ascent();
}

QSize FilledActionButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text());
    // Room is reserved only for an icon that has a source file. paintEvent decides by the pixmap
    // instead, and both must agree or the hint no longer fits the content.
    if (!Symbols::sourceFile(icon_).isEmpty()) {
        width += symbolSize() + iconSpacing;
    }
    // A 40.2 wide title with a 12 wide symbol needs 58.2, rounded up to 59, plus 36 of padding:
    // 95.
    return {int(std::ceil(width)) + 2 * horizontalPadding, int(std::ceil(metrics.height())) + 2 * verticalPadding};
}

void FilledActionButton::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const QColor color = color_.resolve(palette);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF bounds(rect());
    // A radius of half the height turns both ends into half circles.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, fillColor(color, isEnabled(), labelColors(this)));

    const QColor label = labelColor(color_, palette);
    const QFontMetricsF metrics(font());
    const double size = symbolSize();
    const QPixmap symbol = Symbols::pixmap(icon_, label, size, devicePixelRatioF());
    const double textWidth = metrics.horizontalAdvance(text());
    const double contentWidth = textWidth + (symbol.isNull() ? 0 : size + iconSpacing);
    double x = (width() - contentWidth) / 2;
    // drawText places text by its baseline, so the line box is centred first. For height 34, line
    // height 16 and ascent 12 this is 9 + 12 = 21.
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (!symbol.isNull()) {
        // Lowered by half the descent to look centred beside the text: with baseline 21, size 12
        // and descent 4 the top is at 11 and the bottom at 23.
        painter.drawPixmap(QPointF(x, baseline - size + metrics.descent() / 2), symbol);
        x += size + iconSpacing;
    }
    painter.setPen(label);
    painter.setFont(font());
    painter.drawText(QPointF(x, baseline), text());
}

void FilledActionButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace aurelin

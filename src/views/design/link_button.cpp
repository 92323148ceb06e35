/*
 * Draws a button as a line of link text whose look follows the pointer, the enabled state and the
 * focus. The enter and leave events keep hovering_ and ask for a repaint, and paintEvent reads it;
 * clicks and keys are left to QAbstractButton.
 */
#include "views/design/link_button.h"

#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace aurelin {

LinkButton::LinkButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

QColor LinkButton::textColour() const
{
    const QColor accent = designPalette(this).accent;
    return isEnabled() ? accent : withOpacity(accent, 0.4);
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A copy, so underlining leaves the widget's own font alone and sends no font change from
    // within painting.
    QFont drawn = font();
    drawn.setUnderline(hovering_ && isEnabled());
    painter.setFont(drawn);
    painter.setPen(textColour());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(designPalette(this).accent, 0.5), 1, Qt::DotLine));
        // Half a pixel inwards puts the one-pixel line on pixel centres: at width 60 it runs from
        // 0.5 to 59.5, inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void LinkButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // sizeHint is measured from the font, so layouts must ask for it again.
        updateGeometry();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void LinkButton::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event)
{
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace aurelin

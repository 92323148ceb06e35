/*
 * Draws a caption row's time as a flat, right-aligned button and keeps repeated updates cheap.
 * configure compares incoming values with the current ones, and a new text or font drops the
 * cached size, which sizeHint measures again when next asked. paintEvent picks its colour from the
 * highlight flag alone, so disabling the label does not grey it.
 */
#include "views/captions/caption_time_label.h"

#include "views/captions/caption_row_layout.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace aurelin {

CaptionTimeLabel::CaptionTimeLabel(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void CaptionTimeLabel::configure(int row, const QString& text, bool highlighted, bool playable)
{
    row_ = row;
    // Rows in view are configured at every change of the stream: only what differs is touched.
    if (text != this->text()) {
        setText(text);
        setAccessibleName(text);
        sizeHint_.reset();
        updateGeometry();
    }
    // fontSet_ lets the first call set the font even when highlighted is false, which already
    // equals the member's default.
    if (highlighted != highlighted_ || !fontSet_) {
        highlighted_ = highlighted;
        fontSet_ = true;
        setFont(CaptionRowLayout::timeFont(highlighted));
        sizeHint_.reset();
        updateGeometry();
        update();
    }
    if (isEnabled() != playable) {
        setEnabled(playable);
    }
    const QString tip = playable ? QStringLiteral("从这里开始播放") : QString();
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

QSize CaptionTimeLabel::sizeHint() const
{
    if (!sizeHint_) {
        const QFontMetricsF metrics(font());
        // Rounded up plus a spare pixel: an advance of 31.2 gives a width of 33.
        sizeHint_ = QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 1, int(std::ceil(metrics.height())));
    }
    return *sizeHint_;
}

void CaptionTimeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(highlighted_ ? designPalette(this).accent : labelColors(this).tertiary);
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text());
}

} // namespace aurelin

/*
 * Draws a capsule button with a down arrow and a short text, which fades and grows in when it is
 * shown. present() switches the visibility and starts or stops the animation. Each animation step
 * stores its value in progress_ and asks for a repaint, and paintEvent() takes opacity and scale
 * from it. Hiding is immediate. sizeHint() and paintEvent() rely on the same paddings and margins,
 * so change them together.
 */
#include "views/captions/caption_newest_button.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace aurelin {

namespace {

constexpr double iconGap = 4;

} // namespace

CaptionNewestButton::CaptionNewestButton(QWidget* parent) : QAbstractButton(parent), appear_(new QVariantAnimation(this))
{
    setText(QStringLiteral("最新"));
    QFont font = fonts::style(fonts::TextStyle::caption);
    font.setWeight(QFont::Medium);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    appear_->setStartValue(0.0);
    appear_->setEndValue(1.0);
    appear_->setDuration(180);
    appear_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(appear_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    // sizeHint() measures the text in the current font, so both have to be set before this.
    resize(sizeHint());
    hide();
}

void CaptionNewestButton::present(bool shown)
{
    // A repeated call for a button already on screen ends here and does not restart the fade.
    if (shown == isVisible()) {
        return;
    }
    setVisible(shown);
    if (shown) {
        // After a finished run progress_ is still 1; the reset keeps a fully opaque frame from
        // showing first.
        progress_ = 0;
        appear_->start();
    } else {
        appear_->stop();
    }
}

QSize CaptionNewestButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const double textHeight = metrics.height();
    // The arrow is given a full text height of width but drawn at 0.8 of it: with a height of 15
    // it takes 12 and leaves 3 spare at the right.
    const double width = textHeight + iconGap + metrics.horizontalAdvance(text()) + 2 * paddingH;
    const double height = textHeight + 2 * paddingV;
    return QSize(int(std::ceil(width)) + 2 * shadowMargin, int(std::ceil(height)) + 2 * shadowMargin);
}

void CaptionNewestButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const QRectF body = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // Fade and scale from 0.9 about the centre while appearing.
    painter.setOpacity(progress_);
    const double scale = 0.9 + 0.1 * progress_;
    // Scaling works about the origin, hence the shift to the centre and back. Halfway through, the
    // scale is 0.95.
    painter.translate(body.center());
    painter.scale(scale, scale);
    painter.translate(-body.center());

    const double radius = body.height() / 2;
    // Five stacked shapes, each of alpha int(255 * 0.12 / 5) = 6, overlap most near the capsule
    // and so fade outwards.
    for (int step = 5; step >= 1; --step) {
        QPainterPath shadow;
        shadow.addRoundedRect(body.translated(0, 2).adjusted(-step, -step, step, step), radius + step, radius + step);
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.12 / 5)));
    }
    QPainterPath capsule;
    capsule.addRoundedRect(body, radius, radius);
    painter.fillPath(capsule, palette.raised);
    painter.setPen(QPen(palette.hairline, 1));
    painter.drawPath(capsule);

    const QFontMetricsF metrics(font());
    const double iconSize = metrics.height() * 0.8;
    const double x = body.left() + paddingH;
    painter.drawPixmap(QPointF(x, body.center().y() - iconSize / 2),
                       Symbols::pixmap(QStringLiteral("arrow.down"), labels.primary, iconSize, devicePixelRatioF()));
    painter.setFont(font());
    painter.setPen(labels.primary);
    // With left alignment only the left edge places the text, so the body's full width is passed
    // without taking off the arrow.
    painter.drawText(QRectF(x + iconSize + iconGap, body.top(), body.width(), body.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace aurelin

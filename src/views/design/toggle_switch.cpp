/*
 * Lays out and paints a labelled on/off row on top of QAbstractButton, which holds the checked
 * state and turns clicks into toggles. No colour is stored: each paint looks up the palette and
 * label colours for this widget and picks by isChecked(). The track constants feed both the size
 * hints and the painting, so the two must change together.
 */
#include "views/design/toggle_switch.h"

#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace aurelin {

namespace {

constexpr int labelGap = 12; // between the label and the track

} // namespace

ToggleSwitch::ToggleSwitch(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The extra 4 leaves 2 px above and below an 18 px track, exactly what the focus ring needs:
    // 1.5 px out plus half its 1 px pen.
    return {metrics.horizontalAdvance(text()) + labelGap + trackWidth, std::max(metrics.height(), trackHeight) + 4};
}

QSize ToggleSwitch::minimumSizeHint() const
{
    // The label counts for nothing here (12 + 32 = 44 wide), since paintEvent elides it.
    return {labelGap + trackWidth, sizeHint().height()};
}

QColor ToggleSwitch::trackColour() const
{
    return isChecked() ? designPalette(this).accent : designPalette(this).fill;
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const QRectF track(width() - trackWidth, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const QRect labelRect(0, 0, int(track.left()) - labelGap, height());
    painter.setFont(font());
    painter.setPen(labels.primary);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, labelRect.width()));

    const double radius = trackHeight / 2.0;
    painter.setPen(isChecked() ? Qt::NoPen : QPen(palette.hairline, 1));
    painter.setBrush(trackColour());
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    // The knob sits at the trailing end while on.
    const double knob = trackHeight - 4;
    // QRectF::right() is left + width, so with a 14 px knob x is left + 16 when on and left + 2
    // when off.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(withOpacity(QColor(Qt::black), 0.12), 0.5));
    painter.setBrush(isChecked() ? palette.onAccent : QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(palette.accent, 0.5), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

void ToggleSwitch::changeEvent(QEvent* event)
{
    // A new font changes sizeHint(), which layouts cache until updateGeometry().
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace aurelin

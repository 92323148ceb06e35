/*
 * Draws a status dot whose opacity is driven by a back-and-forth animation. active_ is what the
 * caller asked for, pulsing_ whether the swing should run, and shownOnce_ holds the start back
 * until the first show. After that, setActive passes changes on to setPulsing, and painting reads
 * the result through opacity.
 */
#include "views/controls/pulsing_dot.h"

#include <QPainter>
#include <QVariantAnimation>

namespace aurelin {

PulsingDot::PulsingDot(ThemeColor color, bool active, QWidget* parent)
    : SkinnedWidget(parent)
    , color_(color)
    , active_(active)
    , pulse_(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    pulse_->setStartValue(1.0);
    pulse_->setEndValue(dimOpacity);
    pulse_->setDuration(pulseMilliseconds);
    pulse_->setEasingCurve(QEasingCurve::InOutSine);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Each run ends where the next one starts, in the other direction: a swing back and forth.
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        // Keeps a run that ends after pulsing was switched off from starting another.
        if (!pulsing_) {
            return;
        }
        // A backward start begins at the end value, so the opacity does not jump; a full swing
        // takes 2 × 850 = 1700 ms.
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        pulse_->start();
    });
}

void PulsingDot::setColor(ThemeColor color)
{
    color_ = color;
    update();
}

void PulsingDot::setActive(bool active)
{
    if (active == active_) {
        return;
    }
    active_ = active;
    // Before the first show only active_ is recorded; showEvent then starts from its latest value.
    if (shownOnce_) {
        setPulsing(active);
    }
    update();
}

void PulsingDot::showEvent(QShowEvent* event)
{
    if (!shownOnce_) {
        shownOnce_ = true;
        setPulsing(active_);
    }
    SkinnedWidget::showEvent(event);
}

void PulsingDot::setPulsing(bool pulsing)
{
    pulsing_ = pulsing;
    if (pulsing) {
        // An earlier pulse may have stopped on its way back; resetting the direction makes each
        // new one begin at full opacity.
        pulse_->setDirection(QAbstractAnimation::Forward);
        pulse_->start();
    } else {
        pulse_->stop();
    }
    update();
}

double PulsingDot::opacity() const
{
    // Inactive gives 0.55. Active but not yet pulsing, as before the first show, gives 1.0, the
    // value the pulse starts from.
    if (!active_ || !pulsing_) {
        return active_ ? 1.0 : restingOpacity;
    }
    return pulse_->currentValue().toDouble();
}

void PulsingDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(opacity());
    painter.setBrush(color_.resolve(designPalette(this)));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace aurelin

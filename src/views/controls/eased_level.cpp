#include "views/controls/eased_level.h"

#include "views/controls/input_level.h"

#include <QVariantAnimation>
#include <QWidget>

namespace aurelin {

EasedLevel::EasedLevel(double level, int milliseconds, QWidget* meter)
    : QObject(meter)
    , level_(level)
    , shown_(InputLevel::clamped(level))
    , easing_(new QVariantAnimation(this))
{
    easing_->setDuration(milliseconds);
    easing_->setEasingCurve(QEasingCurve::OutCubic);
    connect(easing_, &QVariantAnimation::valueChanged, this, [this, meter](const QVariant& value) {
        shown_ = value.toDouble();
        meter->update();
    });
}

void EasedLevel::set(double level)
{
    // A level that is not a number never equals itself: it is taken like any change.
    if (level == level_) {
        return;
    }
    level_ = level;
    easing_->setStartValue(shown_);
    easing_->setEndValue(InputLevel::clamped(level));
    // A running easing starts over from where the bars are: stopping and starting it again
    // would wake the event loop once more for every captured buffer.
    if (easing_->state() == QAbstractAnimation::Running) {
        easing_->setCurrentTime(0);
    } else {
        easing_->start();
    }
}

} // namespace aurelin

#include "views/controls/input_level_meter.h"

#include "views/controls/input_level.h"

#include <QPainter>
#include <QVariantAnimation>

namespace aurelin {

InputLevelMeter::InputLevelMeter(double level, QWidget* parent)
    : SkinnedWidget(parent)
    , level_(level)
    , shownLevel_(InputLevel::clamped(level))
    , easing_(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("音频输入电平"));
    easing_->setDuration(120);
    easing_->setEasingCurve(QEasingCurve::OutCubic);
    connect(easing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownLevel_ = value.toDouble();
        update();
    });
}

void InputLevelMeter::setLevel(double level)
{
    if (level == level_) {
        return;
    }
    level_ = level;
    easing_->stop();
    easing_->setStartValue(shownLevel_);
    easing_->setEndValue(InputLevel::clamped(level));
    easing_->start();
    update();
}

std::array<double, 5> InputLevelMeter::barHeights(double level)
{
    const double clamped = InputLevel::clamped(level);
    std::array<double, 5> heights{};
    for (std::size_t i = 0; i < weights.size(); ++i) {
        heights[i] = minimumBarHeight + (meterHeight - minimumBarHeight) * clamped * weights[i];
    }
    return heights;
}

QColor InputLevelMeter::barColor(double level, const Palette& palette)
{
    return InputLevel::isSound(level) ? palette.positive : withOpacity(palette.warning, 0.7);
}

QSize InputLevelMeter::sizeHint() const
{
    return {int(meterWidth), int(meterHeight)};
}

void InputLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor(level_, designPalette(this)));
    const std::array<double, 5> heights = barHeights(shownLevel_);
    double x = 0;
    for (const double height : heights) {
        const QRectF bar(x, (meterHeight - height) / 2, barWidth, height);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth + barSpacing;
    }
}

} // namespace aurelin

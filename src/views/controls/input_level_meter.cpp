/*
 * Paints five level bars from two values held by EasedLevel. The colour follows the level as set,
 * so it flips at once, while the heights follow the eased value and glide after it. EasedLevel
 * repaints this meter as it moves.
 */
#include "views/controls/input_level_meter.h"

#include "views/controls/eased_level.h"
#include "views/controls/input_level.h"

#include <QPainter>

namespace aurelin {

InputLevelMeter::InputLevelMeter(double level, QWidget* parent)
    : SkinnedWidget(parent)
    , level_(new EasedLevel(level, 120, this))
{
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("音频输入电平"));
}

double InputLevelMeter::level() const
{
    return level_->level();
}

void InputLevelMeter::setLevel(double level)
{
    level_->set(level);
    // Shows the new colour without waiting for the first easing step.
    update();
}

std::array<double, 5> InputLevelMeter::barHeights(double level)
{
    const double clamped = InputLevel::clamped(level);
    std::array<double, 5> heights{};
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // At level 0.5 the middle bar is 3 + 13 × 0.5 × 1 = 9.5 high and the first 5.925; at 0 all
        // stay at 3.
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
    painter.setBrush(barColor(level_->level(), designPalette(this)));
    const std::array<double, 5> heights = barHeights(level_->shown());
    double x = 0;
    for (const double height : heights) {
        const QRectF bar(x, (meterHeight - height) / 2, barWidth, height);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        // Five bars of 3 and four gaps of 2.5 fill meterWidth exactly, so these constants must
        // change together.
        x += barWidth + barSpacing;
    }
}

} // namespace aurelin

/*
 * Hands each new level to an EasedLevel and paints from it: bars() turns the level it shows into
 * rectangles, and barColor() picks one brush for the whole row from the level it reports. Both are
 * static and work from their arguments and the class constants, so geometry and colour can be
 * computed without a widget.
 */
#include "views/controls/wide_level_meter.h"

#include "views/controls/eased_level.h"
#include "views/controls/input_level.h"
#include "views/design/label_colors.h"

#include <QPainter>

#include <algorithm>

namespace aurelin {

WideLevelMeter::WideLevelMeter(double level, ThemeColor tint, QWidget* parent)
    : SkinnedWidget(parent)
    , tint_(tint)
    , level_(new EasedLevel(level, 100, this))
{
    setAccessibleName(QStringLiteral("音频输入电平"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

double WideLevelMeter::level() const
{
    return level_->level();
}

void WideLevelMeter::setLevel(double level)
{
    level_->set(level);
    update();
}

// In a 160 × 36 meter the ten gaps take 40, which leaves bars 120 / 11 ≈ 10.9 wide and a floor of
// 5.76; at level 0.5 the bar of weight 1.0 is 5.76 + 0.5 × 30.24 = 20.88 high, from y = 7.56.
std::vector<QRectF> WideLevelMeter::bars(double level, const QSizeF& size)
{
    const double count = double(weights.size());
    // Below a width of 40 the gaps alone overrun the meter; the bars then get width 0, not a
    // negative one.
    const double width = std::max(0.0, (size.width() - barSpacing * (count - 1)) / count);
    const double floor = size.height() * floorShare;
    const double clamped = InputLevel::clamped(level);
    std::vector<QRectF> result;
    result.reserve(weights.size());
    double x = 0;
    for (const double weight : weights) {
        const double height = floor + clamped * weight * (size.height() - floor);
        result.emplace_back(x, (size.height() - height) / 2, width, height);
        x += width + barSpacing;
    }
    return result;
}

QColor WideLevelMeter::barColor(double level, const QColor& tint, const QColor& secondary)
{
    return InputLevel::isSound(level) ? tint : withOpacity(secondary, 0.28);
}

QSize WideLevelMeter::sizeHint() const
{
    return {160, 36};
}

void WideLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor(level_->level(), tint_.resolve(designPalette(this)), labelColors(this).secondary));
    for (const QRectF& bar : bars(level_->shown(), QSizeF(size()))) {
        const double radius = std::min(bar.width(), bar.height()) / 2;
        painter.drawRoundedRect(bar, radius, radius);
    }
}

} // namespace aurelin

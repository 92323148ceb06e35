#pragma once

#include "views/design/skin_scope.h"
#include "views/design/theme_color.h"

#include <QRectF>
#include <QSizeF>

#include <array>
#include <vector>

namespace aurelin {

class EasedLevel;

// Eleven bars filling the size given, growing from the middle both ways with the input level:
// in the tint while there is sound, faint when quiet. Level changes ease in over 0.1 s.
class WideLevelMeter : public SkinnedWidget {
    Q_OBJECT

public:
    WideLevelMeter(double level, ThemeColor tint, QWidget* parent = nullptr);

    void setLevel(double level);
    [[nodiscard]] double level() const;

    static constexpr std::array<double, 11> weights{0.3, 0.55, 0.8, 1.0, 0.85, 0.6, 0.95, 0.7, 0.45, 0.75, 0.35};
    static constexpr double barSpacing = 4;
    static constexpr double floorShare = 0.16;

    // The bars in a meter of size: equal widths 4 apart, each H × 0.16 + clamp(level) ×
    // weight × (H − H × 0.16) high, centred vertically.
    [[nodiscard]] static std::vector<QRectF> bars(double level, const QSizeF& size);
    // The tint for sound; the secondary label colour at 28 % when quiet.
    [[nodiscard]] static QColor barColor(double level, const QColor& tint, const QColor& secondary);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColor tint_;
    EasedLevel* level_ = nullptr;
};

} // namespace aurelin

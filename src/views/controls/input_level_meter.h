#pragma once

#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <array>

namespace aurelin {

class EasedLevel;

// Five small bars showing the input level, 25 × 16: green while there is sound, amber when
// quiet. Level changes ease in over 0.12 s; the level itself changes at once.
class InputLevelMeter : public SkinnedWidget {
    Q_OBJECT

public:
    explicit InputLevelMeter(double level = 0, QWidget* parent = nullptr);

    void setLevel(double level);
    [[nodiscard]] double level() const;

    static constexpr std::array<double, 5> weights{0.45, 0.75, 1.0, 0.7, 0.5};
    static constexpr double barWidth = 3;
    static constexpr double barSpacing = 2.5;
    static constexpr double minimumBarHeight = 3;
    static constexpr double meterHeight = 16;
    static constexpr double meterWidth = 25;

    // Bar i is 3 + 13 × clamp(level) × weights[i] high.
    [[nodiscard]] static std::array<double, 5> barHeights(double level);
    // `positive` for sound, `warning` at 70 % when quiet.
    [[nodiscard]] static QColor barColor(double level, const Palette& palette);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EasedLevel* level_ = nullptr;
};

} // namespace aurelin

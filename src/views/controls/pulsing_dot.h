#pragma once

#include "views/design/skin_scope.h"
#include "views/design/theme_color.h"

class QVariantAnimation;

namespace aurelin {

// A 7 × 7 status dot. Active, it pulses between full and 0.35 opacity, 0.85 s each way; inactive
// it rests at 0.55. The pulse starts when the dot is first shown active and follows later
// changes of `active`; an inactive dot runs no animation.
class PulsingDot : public SkinnedWidget {
    Q_OBJECT

public:
    PulsingDot(ThemeColor color, bool active, QWidget* parent = nullptr);

    void setColor(ThemeColor color);
    // The colour as drawn in the current skin.
    [[nodiscard]] QColor color() const { return color_.resolve(designPalette(this)); }
    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return active_; }
    // The opacity the dot is drawn with now.
    [[nodiscard]] double opacity() const;
    [[nodiscard]] const QVariantAnimation& pulse() const { return *pulse_; }

    static constexpr int diameter = 7;
    static constexpr double restingOpacity = 0.55;
    static constexpr double dimOpacity = 0.35;
    static constexpr int pulseMilliseconds = 850;

    [[nodiscard]] QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setPulsing(bool pulsing);

    ThemeColor color_;
    bool active_ = false;
    bool pulsing_ = false;
    bool shownOnce_ = false;
    QVariantAnimation* pulse_ = nullptr;
};

} // namespace aurelin

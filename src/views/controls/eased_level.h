#pragma once

#include <QObject>

class QVariantAnimation;
class QWidget;

namespace aurelin {

// The input level a meter shows: the level changes at once, while the bars ease toward its
// clamped value with an ease-out curve, repainting the meter at each step.
class EasedLevel : public QObject {
    Q_OBJECT

public:
    EasedLevel(double level, int milliseconds, QWidget* meter);

    void set(double level);
    [[nodiscard]] double level() const { return level_; }
    // The clamped level the bars draw now.
    [[nodiscard]] double shown() const { return shown_; }

private:
    double level_ = 0;
    double shown_ = 0;
    QVariantAnimation* easing_ = nullptr;
};

} // namespace aurelin

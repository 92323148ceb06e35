#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace aurelin {

// "最新": floats over the stream's bottom-trailing corner while a live stream is not held at its
// end. Appears with a fade and a scale from 0.9 (visual only: it is shown at once).
class CaptionNewestButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CaptionNewestButton(QWidget* parent = nullptr);

    // Shows or hides the button; showing plays the appearing animation.
    void present(bool shown);

    [[nodiscard]] QSize sizeHint() const override;
    // The capsule's height inside the widget (which leaves room for its shadow).
    [[nodiscard]] int bodyHeight() const { return sizeHint().height() - 2 * shadowMargin; }

    static constexpr double paddingH = 12;
    static constexpr double paddingV = 7;
    static constexpr double inset = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int shadowMargin = 8;

    QVariantAnimation* appear_;
    double progress_ = 1;
};

} // namespace aurelin

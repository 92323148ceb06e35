#pragma once

#include <QAbstractButton>

namespace aurelin {

// A labelled switch: the label at the leading edge, a painted switch at the trailing edge, in
// the skin's `accent` while on. The whole row takes clicks; a click flips it and emits clicked
// and toggled. The label's font comes from its surroundings.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    static constexpr int trackWidth = 32;
    static constexpr int trackHeight = 18;

    // The track's colour for a state.
    [[nodiscard]] QColor trackColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

} // namespace aurelin

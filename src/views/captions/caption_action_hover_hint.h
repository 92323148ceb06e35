#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace aurelin {

// A short label beside a control while the pointer rests on it: drawn in the overlay widget
// (above the column's other controls and the caption text), ending 6 pixels before the control's
// leading edge, passing clicks through, and gone when the pointer leaves.
class CaptionActionHoverHint : public QObject {
    Q_OBJECT

public:
    // overlay: the widget the label is drawn in; it holds the control.
    CaptionActionHoverHint(QWidget* control, QString text, QWidget* overlay);
    ~CaptionActionHoverHint() override;

    [[nodiscard]] bool isHovering() const { return isHovering_; }
    [[nodiscard]] const QString& text() const { return text_; }
    // The label widget; visible only while hovering.
    [[nodiscard]] QWidget* label() const { return label_; }

    static constexpr double fontSize = 11;
    static constexpr double paddingH = 8;
    static constexpr double paddingV = 5;
    static constexpr double radius = 6;
    static constexpr double leadingShift = 30;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Label;

    void setHovering(bool hovering);

    QWidget* control_;
    QString text_;
    QPointer<QWidget> label_; // a Label
    bool isHovering_ = false;
};

} // namespace aurelin

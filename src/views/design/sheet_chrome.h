#pragma once

#include "views/design/skin_scope.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace aurelin {

// The frame of a modal sheet: a header band with the title, an optional subtitle and the one
// confirming button; the sheet's content filling the rest, centred, with no padding or scrolling
// of its own; and a footer band when a footer widget is given. The whole frame is on the skin's
// `raised` colour and clipped to a rounded rectangle.
class SheetChrome : public SkinnedWidget {
    Q_OBJECT

public:
    // content and footer are taken over; a footer widget that draws nothing still gets its band.
    // The button runs onDone; it is the sheet's default action (Return presses it) and is
    // disabled while doneEnabled is false.
    SheetChrome(const QString& title, const std::optional<QString>& subtitle, const QString& doneTitle,
                bool doneEnabled, std::function<void()> onDone, QWidget* content, QWidget* footer = nullptr,
                QWidget* parent = nullptr);

    void setDoneEnabled(bool enabled);
    // Whether Return presses the button (the default). A sheet whose own action takes Return
    // turns it off: the button then never takes Return, even when focused.
    void setDoneIsDefault(bool isDefault);
    [[nodiscard]] bool doneIsDefault() const { return doneIsDefault_; }
    [[nodiscard]] bool doneEnabled() const;

    [[nodiscard]] QPushButton& doneButton() const { return *doneButton_; }
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }
    // Nothing without a subtitle.
    [[nodiscard]] QLabel* subtitleLabel() const { return subtitle_; }
    [[nodiscard]] QWidget& headerBand() const { return *header_; }
    // Nothing without a footer widget.
    [[nodiscard]] QWidget* footerBand() const { return footer_; }

    static constexpr double cornerRadius = 14;
    static constexpr int horizontalPadding = 22;
    static constexpr int headerVerticalPadding = 13;
    static constexpr int footerVerticalPadding = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Band;

    void restyle();
    // Lines the button's label baseline up with the title's first baseline.
    void alignBaselines();

    std::function<void()> onDone_;
    bool doneIsDefault_ = true;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QVBoxLayout* titleColumn_ = nullptr;
    QVBoxLayout* buttonColumn_ = nullptr;
};

} // namespace aurelin

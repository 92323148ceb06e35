#pragma once

#include "views/design/label_colors.h"
#include "views/design/theme_color.h"

#include <QAbstractButton>

#include <functional>

namespace aurelin {

// A capsule filled with a colour, holding a symbol and a title. It paints itself; disabled, it
// is drawn muted and takes no clicks.
class FilledActionButton : public QAbstractButton {
    Q_OBJECT

public:
    // icon: a name of the Symbols table shown before the title; fullWidth: stretch to the width
    // offered instead of hugging the label.
    FilledActionButton(const QString& title, const QString& icon, ThemeColor color, bool enabled, bool fullWidth,
                       std::function<void()> action, QWidget* parent = nullptr);

    // `onAccent` on the palette's accent, white on any other colour (even one of the same value).
    [[nodiscard]] static QColor labelColor(const ThemeColor& fill, const Palette& palette);
    // The colour itself, or the secondary label colour at 45 % when disabled.
    [[nodiscard]] static QColor fillColor(const QColor& fill, bool enabled, const LabelColors& labels);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] const QString& icon() const { return icon_; }

    static constexpr int horizontalPadding = 18;
    static constexpr int verticalPadding = 9;
    static constexpr int iconSpacing = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] double symbolSize() const;

    QString icon_;
    ThemeColor color_;
};

} // namespace aurelin

#pragma once

#include "views/design/label_colors.h"
#include "views/design/theme_color.h"

#include <QAbstractButton>
#include <QKeySequence>

#include <functional>

class QShortcut;

namespace aurelin {

// The full-width filled session button. It paints itself; disabled, it is drawn muted and
// reacts neither to clicks nor to its keyboard shortcut.
class PrimaryAction : public QAbstractButton {
    Q_OBJECT

public:
    // shortcut: when given, a window-wide shortcut that presses the button while it is enabled
    // and visible.
    PrimaryAction(const QString& title, ThemeColor tint, bool enabled, std::function<void()> action,
                  const QKeySequence& shortcut = {}, QWidget* parent = nullptr);

    void setTint(ThemeColor tint);
    [[nodiscard]] QShortcut* shortcut() const { return shortcut_; }

    // `onAccent` when enabled, else the secondary label colour.
    [[nodiscard]] static QColor textColor(bool enabled, const Palette& palette, const LabelColors& labels);
    // The tint when enabled, else `fill`.
    [[nodiscard]] static QColor fillColor(const QColor& tint, bool enabled, const Palette& palette);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    static constexpr int verticalPadding = 8;
    static constexpr double cornerRadius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ThemeColor tint_;
    QShortcut* shortcut_ = nullptr;
};

} // namespace aurelin

#pragma once

#include "views/design/skin_scope.h"

#include <QPushButton>
#include <QStringList>

class QPlainTextEdit;

namespace aurelin {

// A button that opens its menu, as wide as its column: its label on one line at the leading
// edge, cut with an ellipsis when it does not fit.
class PracticeMenuButton : public QPushButton {
    Q_OBJECT

public:
    explicit PracticeMenuButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    // The label as drawn in a given width (the whole label on one line when it fits).
    [[nodiscard]] QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRect labelRect() const;
};

// A rounded box around a plain-text editor: `fill` at 45 % with a hairline border, 6 of inner
// padding; the editor keeps its own height and scrolls inside.
class EditorBox : public SkinnedWidget {
    Q_OBJECT

public:
    EditorBox(QPlainTextEdit* editor, QWidget* parent = nullptr);

    static constexpr double radius = 7;
    static constexpr int padding = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-pixel line across in the skin's `hairline`.
class HairlineRule : public SkinnedWidget {
    Q_OBJECT

public:
    explicit HairlineRule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace aurelin

#pragma once

#include "views/design/skin_scope.h"
#include "views/design/text_tint.h"

#include <QFont>
#include <QString>

namespace aurelin {

// How a text fits on one line of a given width: at its font's size when it fits; else at the
// largest size, down to minimumScale of it, that fits; past that at minimumScale, cut at the
// trailing edge with an ellipsis.
struct LineFit {
    QFont font;
    QString text;
    double scale = 1.0;
};

inline constexpr double defaultMinimumLineScale = 0.8;

[[nodiscard]] LineFit fitLine(const QString& text, const QFont& font, double width,
                              double minimumScale = defaultMinimumLineScale);

// A plain text on one line at the leading edge, fitted to the widget's width by fitLine (down
// to 80 % of its font's size before it is elided). It asks for its whole text at full size
// and keeps the full size's line height whatever it shows.
class FittedLine : public SkinnedWidget {
    Q_OBJECT

public:
    FittedLine(const QString& text, const QFont& font, TextTint tint, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    void setTint(TextTint tint);
    [[nodiscard]] QColor textColour() const { return tint_.resolve(this); }

    // What is drawn at the widget's current width.
    [[nodiscard]] LineFit shown() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    TextTint tint_;
};

} // namespace aurelin

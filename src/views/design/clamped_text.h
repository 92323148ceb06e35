#pragma once

#include "views/design/skin_scope.h"
#include "views/design/text_tint.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace aurelin {

// A plain text wrapped to the widget's width and cut after a number of lines, its last line
// ending in an ellipsis when more of the text follows. Its height follows its width.
class ClampedText : public SkinnedWidget {
    Q_OBJECT

public:
    ClampedText(const QString& text, int maxLines, const QFont& font, TextTint tint, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] int maxLines() const { return maxLines_; }
    void setTint(TextTint tint);
    [[nodiscard]] QColor textColour() const { return tint_.resolve(this); }

    // The lines drawn in a given width.
    [[nodiscard]] QStringList lines(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    int maxLines_;
    TextTint tint_;
};

} // namespace aurelin

#pragma once

#include "views/design/furigana_layout.h"
#include "views/design/skin_scope.h"

#include <optional>

namespace aurelin {

// Japanese text in ruby markup drawn with its readings over the kanji, wrapped between cells
// (never inside an annotated group). The bases are in the primary label level, the readings in
// the secondary. Lists draw the same text without a widget through FuriganaLayout::paint.
// A text may be made selectable: dragging selects whole base characters, Ctrl+C copies them
// without their readings.
class FuriganaText : public SkinnedWidget {
    Q_OBJECT

public:
    // size: the base text's size in logical pixels; face: a font face for both lines, in which
    // case weight is not applied.
    FuriganaText(const QString& annotated, double size, QFont::Weight weight,
                 const std::optional<FontFace>& face = std::nullopt, QWidget* parent = nullptr);

    // Another text clears a selection; readings added to the same text keep it.
    void setAnnotated(const QString& annotated);
    [[nodiscard]] const QString& annotated() const { return annotated_; }
    // A new size, weight or face for the same text: a selection stays where it is.
    void setTypeface(double size, QFont::Weight weight, const std::optional<FontFace>& face = std::nullopt);
    [[nodiscard]] const FuriganaLayout& layout() const { return layout_; }

    // Off by default: captions and other lists keep clicks for their rows.
    void setSelectable(bool selectable);
    [[nodiscard]] bool isSelectable() const { return selectable_; }
    // The selected base characters in reading order, readings left out.
    [[nodiscard]] QString selectedText() const;
    void clearSelection();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    // One row of all cells.
    [[nodiscard]] QSize sizeHint() const override;
    // The widest cell, at the height it then needs.
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // One base character as drawn at the widget's width.
    struct Glyph {
        QString text;
        QRectF box; // its advance across the base line's full height
        int row = 0;
    };

    [[nodiscard]] std::vector<Glyph> glyphs() const;
    // The caret position (0…glyph count) nearest to a point, rows taken top to bottom.
    [[nodiscard]] int caretAt(const QPointF& point) const;
    void setSelection(int anchor, int active);

    QString annotated_;
    double size_;
    QFont::Weight weight_;
    std::optional<FontFace> face_;
    FuriganaLayout layout_;
    bool selectable_ = false;
    bool dragging_ = false;
    int anchor_ = 0;
    int active_ = 0;
};

} // namespace aurelin

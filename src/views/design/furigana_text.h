#pragma once

#include "views/design/furigana_layout.h"
#include "views/design/skin_scope.h"

#include <optional>

namespace aurelin {

// Japanese text in ruby markup drawn with its readings over the kanji, wrapped between cells
// (never inside an annotated group). The bases are in the primary label level, the readings in
// the secondary. Lists draw the same text without a widget through FuriganaLayout::paint.
class FuriganaText : public SkinnedWidget {
    Q_OBJECT

public:
    // size: the base text's size in logical pixels; face: a font face for both lines, in which
    // case weight is not applied.
    FuriganaText(const QString& annotated, double size, QFont::Weight weight,
                 const std::optional<FontFace>& face = std::nullopt, QWidget* parent = nullptr);

    void setAnnotated(const QString& annotated);
    [[nodiscard]] const QString& annotated() const { return annotated_; }
    [[nodiscard]] const FuriganaLayout& layout() const { return layout_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    // One row of all cells.
    [[nodiscard]] QSize sizeHint() const override;
    // The widest cell, at the height it then needs.
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString annotated_;
    double size_;
    QFont::Weight weight_;
    std::optional<FontFace> face_;
    FuriganaLayout layout_;
};

} // namespace aurelin

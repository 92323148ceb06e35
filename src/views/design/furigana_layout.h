#pragma once

#include "views/design/ruby_flow.h"

#include <QColor>
#include "views/design/fonts.h"

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace aurelin {

// Text in ruby markup measured as furigana cells: one cell per run of FuriganaMarkup::runs,
// its reading (a blank when it has none, so every cell has a reading line) over its base. The
// cells are measured once, rows are kept for the last few widths, and painting needs no widget,
// so a list delegate can draw many texts with it. Main thread only (it caches).
class FuriganaLayout {
public:
    struct Cell {
        QString reading; // the run's reading, or " "
        QString base;
        double readingWidth = 0;
        double baseWidth = 0;
        QSizeF size; // the wider of the two lines, by both lines' heights
    };

    // size: the base text's size in logical pixels, the reading's is size × 0.45. Without a
    // face both lines use the system font, the base in weight; with one, both lines use that
    // face at fixed sizes and weight is not applied.
    FuriganaLayout(const QString& annotated, double size, QFont::Weight weight,
                   const std::optional<FontFace>& face = std::nullopt);

    [[nodiscard]] const std::vector<Cell>& cells() const { return cells_; }
    [[nodiscard]] const std::vector<QSizeF>& cellSizes() const { return cellSizes_; }
    [[nodiscard]] const QFont& readingFont() const { return readingFont_; }
    [[nodiscard]] const QFont& baseFont() const { return baseFont_; }

    // The size the text needs at a width; no width keeps it on one row. 0 × 0 when empty.
    [[nodiscard]] QSizeF sizeForWidth(std::optional<double> width) const;
    // The rows for a width (cached; the reference holds until the next call).
    [[nodiscard]] const std::vector<RubyFlow::Row>& rowsForWidth(double width) const;

    // Draws the text into rect, wrapped at its width: bases in baseColour, readings in readingColour.
    void paint(QPainter& painter, const QRectF& rect, const QColor& baseColour, const QColor& readingColour) const;

    static constexpr double readingScale = 0.45;
    static constexpr RubyFlow flow{0, 2};

private:
    struct CachedRows {
        double width;
        std::vector<RubyFlow::Row> rows;
    };

    QFont readingFont_;
    QFont baseFont_;
    double readingAscent_ = 0;
    double readingHeight_ = 0;
    double baseAscent_ = 0;
    std::vector<Cell> cells_;
    std::vector<QSizeF> cellSizes_;
    mutable std::vector<CachedRows> rowCache_; // the most recent last
};

} // namespace aurelin

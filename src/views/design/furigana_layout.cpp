/*
 * Measures annotated text once as cells of a reading over a base, then wraps and draws those cells
 * at whatever width is asked for. The constructor fixes the fonts, line metrics and cell sizes.
 * Sizing and painting both take their rows from rowsForWidth, so a height and a drawing at the
 * same width agree. cells_, cellSizes_ and the frames placed from them share one index.
 */
#include "views/design/furigana_layout.h"

#include "transcript/furigana_markup.h"
#include "views/design/fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <limits>

namespace aurelin {

namespace {
// A delegate asks for a few widths in turn (the list's width, the item's, one row).
constexpr std::size_t cachedWidths = 4;
} // namespace

FuriganaLayout::FuriganaLayout(const QString& annotated, double size, QFont::Weight weight,
                               const std::optional<FontFace>& face)
    : readingFont_(face ? fonts::sized(size * readingScale, face->weight, face->family)
                        : fonts::sized(size * readingScale))
    , baseFont_(face ? fonts::sized(size, face->weight, face->family) : fonts::sized(size, weight))
{
    const QFontMetricsF readingMetrics(readingFont_);
    const QFontMetricsF baseMetrics(baseFont_);
    readingAscent_ = readingMetrics.ascent();
    readingHeight_ = readingMetrics.height();
    baseAscent_ = baseMetrics.ascent();
    const double height = readingHeight_ + baseMetrics.height();
    for (FuriganaMarkup::Run& run : FuriganaMarkup::runs(annotated)) {
        Cell cell;
        // paint skips a reading equal to this single space, so both places must use the same
        // blank.
        cell.reading = run.ruby.value_or(QStringLiteral(" "));
        cell.base = std::move(run.base);
        cell.readingWidth = readingMetrics.horizontalAdvance(cell.reading);
        cell.baseWidth = baseMetrics.horizontalAdvance(cell.base);
        // The narrower line is centred later: a reading 30 wide over a base 26 wide makes a cell
        // of 30, with the base drawn 2 in from its left.
        cell.size = QSizeF(std::max(cell.readingWidth, cell.baseWidth), height);
        cellSizes_.push_back(cell.size);
        cells_.push_back(std::move(cell));
    }
}

const std::vector<RubyFlow::Row>& FuriganaLayout::rowsForWidth(double width) const
{
    for (auto it = rowCache_.begin(); it != rowCache_.end(); ++it) {
        // An exact comparison is enough, as a repeated request passes the same number; infinity
        // equals itself, so the one-row layout is cached too.
        if (it->width == width) {
            if (std::next(it) != rowCache_.end()) {
                // Moves the hit to the back and keeps the others in order: A B C D becomes A C D B
                // after a hit on B.
                std::rotate(it, std::next(it), rowCache_.end());
            }
            return rowCache_.back().rows;
        }
    }
    if (rowCache_.size() == cachedWidths) {
        // The front is the width unused for longest.
        rowCache_.erase(rowCache_.begin());
    }
    rowCache_.push_back({width, RubyFlow::rows(cellSizes_, width, flow.spacing)});
    return rowCache_.back().rows;
}

QSizeF FuriganaLayout::sizeForWidth(std::optional<double> width) const
{
    return flow.sizeOf(rowsForWidth(width.value_or(std::numeric_limits<double>::infinity())));
}

void FuriganaLayout::paint(QPainter& painter, const QRectF& rect, const QColor& baseColour,
                           const QColor& readingColour) const
{
    if (cells_.empty()) {
        return;
    }
    const std::vector<QRectF> frames = flow.place(cellSizes_, rowsForWidth(rect.width()), rect.topLeft());
    painter.save();
    painter.setFont(readingFont_);
    painter.setPen(readingColour);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell& cell = cells_[i];
        if (cell.reading == QLatin1String(" ")) {
            continue; // a blank reading line only holds the height
        }
        const QRectF& frame = frames[i];
        // drawText takes a point on the baseline, hence the ascent added to the line's top.
        painter.drawText(QPointF(frame.left() + (frame.width() - cell.readingWidth) / 2, frame.top() + readingAscent_),
                         cell.reading);
    }
    painter.setFont(baseFont_);
    painter.setPen(baseColour);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell& cell = cells_[i];
        const QRectF& frame = frames[i];
        painter.drawText(QPointF(frame.left() + (frame.width() - cell.baseWidth) / 2,
                                 frame.top() + readingHeight_ + baseAscent_),
                         cell.base);
    }
    painter.restore();
}

} // namespace aurelin

/*
 * Breaks text into positioned lines for drawing and measuring, and turns a selection into the
 * format range that highlights it.
 */
#include "views/design/text_lines.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cstdlib>

namespace aurelin {

double breakLines(QTextLayout& layout, double width, double lineGap)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double y = 0;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less is raised to 1, so lines still get a positive width.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height() + lineGap;
        ++lines;
    }
    layout.endLayout();
    // The loop adds a gap after each line, so the last one is taken off: three lines of 20 with a
    // gap of 4 reach y = 72 and return 68.
    return lines > 0 ? y - lineGap : QFontMetricsF(layout.font()).height();
}

std::unique_ptr<QTextLayout> laidOut(const QString& text, const QFont& font, double width, double* height)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    *height = breakLines(*layout, width);
    return layout;
}

QList<QTextLayout::FormatRange> selectionFormats(int text, const std::optional<MeasuredList::Selection>& selection,
                                                 const MeasuredList::SelectionColours& colours)
{
    QList<QTextLayout::FormatRange> formats;
    if (selection && selection->text == text && selection->start != selection->end) {
        QTextLayout::FormatRange selected;
        // A selection dragged backwards has its end before its start: 9 to 4 becomes start 4,
        // length 5. An empty one gives no range.
        selected.start = std::min(selection->start, selection->end);
        selected.length = std::abs(selection->end - selection->start);
        selected.format.setBackground(colours.background);
        selected.format.setForeground(colours.foreground);
        formats << selected;
    }
    return formats;
}

} // namespace aurelin

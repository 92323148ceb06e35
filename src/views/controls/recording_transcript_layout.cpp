#include "views/controls/recording_transcript_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace aurelin {

RecordingTranscriptLayout::RecordingTranscriptLayout(int gap, QWidget* parent)
    : QLayout(parent)
    , gap_(gap)
{
}

RecordingTranscriptLayout::~RecordingTranscriptLayout()
{
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

RecordingTranscriptLayout::Arrangement RecordingTranscriptLayout::arrangement(std::optional<double> proposedWidth,
                                                                              double gap)
{
    Arrangement result;
    result.width = std::max(proposedWidth.value_or(assumedWidth), 1.0);
    result.sideBySide = result.width >= sideBySideWidth;
    result.columnWidth = result.sideBySide ? (result.width - gap) * 0.5 : result.width;
    return result;
}

double RecordingTranscriptLayout::height(const Arrangement& arrangement, const std::vector<double>& childHeights,
                                         double gap)
{
    if (childHeights.empty()) {
        return 0;
    }
    if (arrangement.sideBySide) {
        return *std::max_element(childHeights.begin(), childHeights.end());
    }
    double sum = 0;
    for (const double h : childHeights) {
        sum += h;
    }
    return sum + gap * double(childHeights.size() - 1);
}

std::vector<QPointF> RecordingTranscriptLayout::origins(const Arrangement& arrangement,
                                                        const std::vector<double>& childHeights, double gap)
{
    std::vector<QPointF> result;
    double y = 0;
    for (std::size_t i = 0; i < childHeights.size(); ++i) {
        if (arrangement.sideBySide) {
            result.emplace_back(double(i) * (arrangement.columnWidth + gap), 0);
        } else {
            result.emplace_back(0, y);
            y += childHeights[i] + gap;
        }
    }
    return result;
}

void RecordingTranscriptLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int RecordingTranscriptLayout::count() const
{
    return int(items_.size());
}

QLayoutItem* RecordingTranscriptLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* RecordingTranscriptLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations RecordingTranscriptLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

std::vector<double> RecordingTranscriptLayout::childHeights(int columnWidth) const
{
    std::vector<double> heights;
    for (const QLayoutItem* item : items_) {
        heights.push_back(item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height());
    }
    return heights;
}

int RecordingTranscriptLayout::outerHeight(std::optional<double> innerWidth) const
{
    const Arrangement used = arrangement(innerWidth, gap_);
    const QMargins margins = contentsMargins();
    const double inner = height(used, childHeights(int(std::floor(used.columnWidth))), gap_);
    return int(std::ceil(inner)) + margins.top() + margins.bottom();
}

int RecordingTranscriptLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return outerHeight(double(width - margins.left() - margins.right()));
}

QSize RecordingTranscriptLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {int(assumedWidth) + margins.left() + margins.right(), outerHeight(std::nullopt)};
}

QSize RecordingTranscriptLayout::minimumSize() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), 0};
}

void RecordingTranscriptLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = contentsRect();
    const Arrangement used = arrangement(double(inner.width()), gap_);
    const int columnWidth = int(std::floor(used.columnWidth));
    const std::vector<double> heights = childHeights(columnWidth);
    const std::vector<QPointF> corners = origins(used, heights, gap_);
    for (int i = 0; i < items_.size(); ++i) {
        const QPoint corner = inner.topLeft() + corners[std::size_t(i)].toPoint();
        items_.at(i)->setGeometry(QRect(corner, QSize(columnWidth, int(std::ceil(heights[std::size_t(i)])))));
    }
}

} // namespace aurelin

/*
 * Keeps a list's item heights with their running tops, and finds the item at a height or the
 * cursor position in a laid-out text. Changes to the items only lower firstDirty_, so recompute()
 * must run before tops are read or indexAt is called. indexAt searches by halving, which needs
 * tops that never decrease.
 */
#include "views/design/item_offsets.h"

#include <QPointF>
#include <QTextLayout>

#include <algorithm>

namespace aurelin {

ItemOffsets::ItemOffsets(double start, double spacing) : start_(start), spacing_(spacing), tops_{start} {}

void ItemOffsets::insert(int first, int count)
{
    heights_.insert(heights_.begin() + first, size_t(count), 0.0);
    tops_.resize(heights_.size() + 1);
    markChanged(first);
}

void ItemOffsets::erase(int first, int count)
{
    heights_.erase(heights_.begin() + first, heights_.begin() + first + count);
    tops_.resize(heights_.size() + 1);
    markChanged(first);
}

bool ItemOffsets::setHeight(int index, double height)
{
    if (heights_[size_t(index)] == height) {
        return false;
    }
    heights_[size_t(index)] = height;
    markChanged(index);
    return true;
}

void ItemOffsets::markChanged(int index)
{
    // The item before the change ends with the spacing that depends on whether it is last.
    firstDirty_ = std::min(firstDirty_, std::max(0, index - 1));
}

void ItemOffsets::recompute()
{
    const int n = count();
    tops_.resize(size_t(n) + 1);
    tops_[0] = start_;
    for (int index = std::max(0, firstDirty_); index < n; ++index) {
        // The last item has no gap after it: start 0, spacing 4 and heights 10 and 20 give tops 0,
        // 14 and an end of 34.
        const double gap = index + 1 < n ? spacing_ : 0;
        tops_[size_t(index) + 1] = tops_[size_t(index)] + heights_[size_t(index)] + gap;
    }
    // The count means nothing is pending; markChanged lowers it again.
    firstDirty_ = n;
}

int ItemOffsets::indexAt(double y) const
{
    const int n = count();
    if (n == 0) {
        return -1;
    }
    // Finds the first top beyond y and steps back one: with tops 0 and 14, y = 13 gives item 0 and
    // y = 14 item 1. The clamp turns a y above the list into item 0.
    const auto it = std::upper_bound(tops_.begin(), tops_.begin() + n, y);
    return std::clamp(int(it - tops_.begin()) - 1, 0, n - 1);
}

int textCursorAt(const QTextLayout& layout, QPointF point)
{
    if (layout.lineCount() == 0 || point.y() < 0) {
        return 0;
    }
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (point.y() < line.rect().bottom() || i == layout.lineCount() - 1) {
            return line.xToCursor(point.x());
        }
    }
    return int(layout.text().size());
}

} // namespace aurelin

#pragma once

#include <cstddef>
#include <vector>

class QTextLayout;
class QPointF;

namespace aurelin {

// The heights of a long list's items, measured or estimated, and their tops as running sums.
// A change marks the first item it touched; the next recompute() redoes the tops from there
// only, so a change at the end of a long list costs little.
class ItemOffsets {
public:
    // start: the first item's top; spacing: the space between two items.
    explicit ItemOffsets(double start = 0, double spacing = 0);

    [[nodiscard]] int count() const { return int(heights_.size()); }
    [[nodiscard]] bool empty() const { return heights_.empty(); }
    [[nodiscard]] double height(int index) const { return heights_[std::size_t(index)]; }
    // Valid after recompute().
    [[nodiscard]] double top(int index) const { return tops_[std::size_t(index)]; }
    // The last item's bottom (the start without items).
    [[nodiscard]] double end() const { return tops_.back(); }

    // Inserts count items of height 0 before first.
    void insert(int first, int count);
    void erase(int first, int count);
    // Returns whether the height changed.
    bool setHeight(int index, double height);
    void markChanged(int index);
    void recompute();
    // The last item whose top is at or above y; -1 without items.
    [[nodiscard]] int indexAt(double y) const;

private:
    double start_;
    double spacing_;
    std::vector<double> heights_;
    std::vector<double> tops_; // one more than items
    int firstDirty_ = 0;
};

// The cursor position in a laid-out text nearest to point (relative to where it is drawn):
// the line under the point, else the nearest line above or below.
[[nodiscard]] int textCursorAt(const QTextLayout& layout, QPointF point);

} // namespace aurelin

#pragma once

#include <QSizeF>

#include <functional>
#include <optional>

namespace aurelin {

// How a still frame places its caption column: it takes the space offered and keeps the
// column's end in view. Content that fits starts at the top; taller content moves up by its
// excess, so its top is cut and nothing is squeezed. Pure.
class ReplayTranscriptLayout {
public:
    ReplayTranscriptLayout() = delete;

    // The proposed size where given, else the child's: its width, and its height at the width.
    [[nodiscard]] static QSizeF sizeThatFits(std::optional<double> proposedWidth, std::optional<double> proposedHeight,
                                             double childWidth, const std::function<double(double width)>& childHeightForWidth);
    // The child's top for bounds starting at top and boundsHeight high, the child h high.
    [[nodiscard]] static double placementY(double top, double boundsHeight, double childHeight);
};

} // namespace aurelin

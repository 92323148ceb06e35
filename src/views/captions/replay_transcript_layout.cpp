/*
 * Works out a column's size and top edge by arithmetic alone, with no state kept between calls.
 */
#include "views/captions/replay_transcript_layout.h"

#include <algorithm>

namespace aurelin {

QSizeF ReplayTranscriptLayout::sizeThatFits(std::optional<double> proposedWidth, std::optional<double> proposedHeight,
                                            double childWidth, const std::function<double(double width)>& childHeightForWidth)
{
    const double width = proposedWidth.value_or(childWidth);
    const double height = proposedHeight ? *proposedHeight : childHeightForWidth(width);
    return {width, height};
}

double ReplayTranscriptLayout::placementY(double top, double boundsHeight, double childHeight)
{
    // In bounds 400 high from top 0, a child of 520 lands at -120; one of 300 gives min(100, 0)
    // and stays at 0.
    return top + std::min(boundsHeight - childHeight, 0.0);
}

} // namespace aurelin

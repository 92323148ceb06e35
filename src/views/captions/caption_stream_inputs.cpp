/*
 * Works out from the input fields which block is lit, and how the assist callbacks set the
 * column's width and the rows' actions.
 */
#include "views/captions/caption_stream_inputs.h"

#include <algorithm>
#include <cmath>

namespace aurelin {

std::optional<int> CaptionStreamInputs::highlightIndex(int count) const
{
    if (count < 1) {
        return std::nullopt;
    }
    if (isLive) {
        return count - 1;
    }
    // Negated, so that NaN counts as no position too.
    if (!(playbackTime >= 0)) {
        return std::nullopt;
    }
    if (!(playbackDuration > 0)) {
        return 0;
    }
    const double share = std::clamp(playbackTime / playbackDuration, 0.0, 1.0);
    // A time that is not finite has no place in the recording.
    if (!std::isfinite(share)) {
        return std::nullopt;
    }
    // A share of 0.5 among 5 blocks gives 2; a share of 1 gives 5, which the minimum brings to 4.
    return std::min(count - 1, int(std::trunc(share * count)));
}

bool CaptionStreamInputs::offersAssist() const
{
    return bool(onAssistFromCaption) || bool(onSetAssistDisposition);
}

double CaptionStreamInputs::columnWidth() const
{
    return offersAssist() ? wideColumnWidth : narrowColumnWidth;
}

bool CaptionStreamInputs::showsActionColumn(const Block& block) const
{
    return !block.sentenceIDs.empty() && offersAssist();
}

} // namespace aurelin

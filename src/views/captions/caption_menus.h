#pragma once

#include "views/captions/caption_stream_inputs.h"

#include <QString>

#include <functional>
#include <vector>

class QMenu;

namespace aurelin {

// One entry of a caption menu: a plain text item or a divider.
struct CaptionMenuItem {
    QString text; // empty for a divider
    std::function<void()> action;

    [[nodiscard]] bool isDivider() const { return !action; }
    [[nodiscard]] static CaptionMenuItem divider() { return {}; }
};

// The marks menu of a caption's action column and the context menu of its row, built afresh
// from the block and the callbacks of the moment. Which items exist follows from which
// callbacks are present; answers concern the block's last sentence, marks all its sentences.
class CaptionMenus {
public:
    CaptionMenus() = delete;

    using Block = CaptionGrouping::CaptionBlock;
    using Items = std::vector<CaptionMenuItem>;

    // Empty unless the block has a sentence and marks can be set.
    [[nodiscard]] static Items assistMenu(const Block& block, const CaptionStreamInputs& inputs);
    // The marks, then the copy items by presence of the texts, then playback from the block.
    [[nodiscard]] static Items blockMenu(const Block& block, int index, int count, const CaptionStreamInputs& inputs);

    // Adds the items to menu: plain text actions (no icons, no check marks) and separators.
    static void fill(QMenu& menu, const Items& items);
};

} // namespace aurelin

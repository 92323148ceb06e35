#pragma once

#include "views/captions/caption_stream_inputs.h"

#include <QString>

#include <optional>

namespace aurelin {

// Where a block stands in the stream: turns, time dividers, the space above its row and the
// labels of its time and turn column. Pure functions of the block, its neighbour and the fields.
class CaptionRowRules {
public:
    CaptionRowRules() = delete;

    using Block = CaptionGrouping::CaptionBlock;

    // Whole seconds (halves away from zero, negatives as 0) as minutes and two-digit seconds;
    // minutes are not folded into hours. A value that is not finite gives the empty text.
    [[nodiscard]] static QString timestamp(double seconds);

    // The block starts a turn: its channel differs from the previous block's (an absent
    // channel counts as a value of its own); the first block does when it has a channel.
    [[nodiscard]] static bool startsTurn(const Block* previous, const Block& block);
    // The offset a time divider shows before the block: both offsets known and at least 30 s
    // apart; never before the first block.
    [[nodiscard]] static std::optional<double> dividerBefore(const Block* previous, const Block& block);
    // 0 for the first row, more at the start of a turn than inside one.
    [[nodiscard]] static double spaceAbove(bool isFirst, bool startsTurn);
    // "现场" or "电脑" on a row that starts a turn and knows its channel.
    [[nodiscard]] static std::optional<QString> turnLabel(const Block& block, bool startsTurn);

    // At most one mark under the turn label.
    struct MarkBadge {
        enum class Tint { accent, warning };
        QString text;
        Tint tint = Tint::accent;

        friend bool operator==(const MarkBadge&, const MarkBadge&) = default;
    };
    [[nodiscard]] static std::optional<MarkBadge> markBadge(const Block& block, const CaptionStreamInputs& inputs);

    static constexpr double dividerGapSeconds = 30;
    static constexpr double turnSpacing = 34;
    static constexpr double rowSpacing = 12;
    static constexpr double dividerSpaceAbove = 26;
};

} // namespace aurelin

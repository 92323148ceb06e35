/*
 * Works out, from a block, the block before it and the stream's inputs, what a row shows beside
 * its text and how much space precedes it. No state is held. The result of startsTurn feeds
 * spaceAbove and turnLabel, so it has to be computed first.
 */
#include "views/captions/caption_row_rules.h"

#include <cmath>

namespace aurelin {

// A value of 75.5 rounds to 76 and gives 1:16, and 3661 gives 61:01. The finite test comes first
// because converting an infinity to an integer is undefined.
QString CaptionRowRules::timestamp(double seconds)
{
    if (!std::isfinite(seconds)) {
        return {};
    }
    // std::round takes halves away from zero.
    const double whole = std::max(0.0, std::round(seconds));
    const qint64 n = qint64(whole);
    return QString::asprintf("%lld:%02lld", n / 60, n % 60);
}

bool CaptionRowRules::startsTurn(const Block* previous, const Block& block)
{
    if (!previous) {
        return block.channel.has_value();
    }
    return block.channel != previous->channel;
}

// Starts at 10 and 40 are exactly 30 apart and give a divider showing 40; a block that starts
// earlier than its predecessor gets none.
std::optional<double> CaptionRowRules::dividerBefore(const Block* previous, const Block& block)
{
    if (!previous || !previous->startOffset || !block.startOffset) {
        return std::nullopt;
    }
    if (*block.startOffset - *previous->startOffset >= dividerGapSeconds) {
        return block.startOffset;
    }
    return std::nullopt;
}

double CaptionRowRules::spaceAbove(bool isFirst, bool startsTurn)
{
    if (isFirst) {
        return 0;
    }
    return startsTurn ? turnSpacing : rowSpacing;
}

std::optional<QString> CaptionRowRules::turnLabel(const Block& block, bool startsTurn)
{
    if (!startsTurn || !block.channel) {
        return std::nullopt;
    }
    switch (*block.channel) {
    case CaptureChannel::microphone:
        return QStringLiteral("现场");
    case CaptureChannel::system:
        return QStringLiteral("电脑");
    }
    return std::nullopt;
}

std::optional<CaptionRowRules::MarkBadge> CaptionRowRules::markBadge(const Block& block,
                                                                     const CaptionStreamInputs& inputs)
{
    // automatic leaves the switch and goes on to the skipped test, while the other three
    // dispositions win over it. Either callback may be unset.
    if (inputs.assistDisposition) {
        switch (inputs.assistDisposition(block.sentenceIDs)) {
        case AssistCaptionDisposition::mine:
            return MarkBadge{QStringLiteral("我说的"), MarkBadge::Tint::accent};
        case AssistCaptionDisposition::theirs:
            return MarkBadge{QStringLiteral("对方说的"), MarkBadge::Tint::accent};
        case AssistCaptionDisposition::blocked:
            return MarkBadge{QStringLiteral("不自动助答"), MarkBadge::Tint::warning};
        case AssistCaptionDisposition::automatic:
            break;
        }
    }
    if (inputs.wasAutoAssistSkipped && inputs.wasAutoAssistSkipped(block.sentenceIDs)) {
        return MarkBadge{QStringLiteral("Zor 跳过"), MarkBadge::Tint::warning};
    }
    return std::nullopt;
}

} // namespace aurelin

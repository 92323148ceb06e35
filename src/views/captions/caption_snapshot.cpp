/*
 * Paints a whole caption stream as a still picture inside given bounds. paint asks arrange for a
 * frame; arrange builds a key for each block, gets its row from layout and stacks the rows, and
 * paint draws those that meet the bounds. layout keeps finished rows in a list, most recently used
 * first, with a hash index of iterators into it. List and index must change together, or the index
 * would point at removed entries.
 */
#include "views/captions/caption_snapshot.h"

#include "views/captions/caption_row_rules.h"
#include "views/captions/replay_transcript_layout.h"
#include "views/design/fonts.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace aurelin {

namespace {

size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t hashText(const std::optional<QString>& text)
{
    return text ? size_t(::qHash(*text)) : 0x51;
}

QFont emptyFont()
{
    return fonts::style(fonts::TextStyle::callout);
}

} // namespace

// Width beyond the maximum is split evenly to centre the column: 760 available against a maximum
// of 600 would shift it by 80. Bounds narrower than the two paddings give a width of 1 and no
// shift.
std::pair<double, double> CaptionSnapshot::column(QRectF bounds)
{
    const double available = bounds.width() - 2 * paddingH;
    const double width = std::max(1.0, std::min(maximumWidth, available));
    return {bounds.left() + paddingH + std::max(0.0, (available - width) / 2), width};
}

// Equal keys must give equal hashes, while a clash just costs one more comparison in layout, so a
// field such as badge can stay out. Eviction hashes the stored key again, so a key must not change
// while it is cached.
size_t CaptionSnapshot::hashOf(const Key& key)
{
    const auto& block = key.block;
    size_t seed = std::hash<double>{}(key.width);
    for (const auto* text : {&block.source, &block.translation, &block.furigana, &block.translationFailure,
                             &block.pendingSource, &block.lateCorrection, &block.lateTranslation}) {
        seed = combine(seed, hashText(*text));
    }
    seed = combine(seed, block.startOffset ? std::hash<double>{}(*block.startOffset) : 0x52);
    // Adding 1 keeps an enumerator of value 0 apart from an absent channel.
    seed = combine(seed, block.channel ? size_t(*block.channel) + 1 : 0);
    // One bit for each flag: awaiting a translation and starting a turn give 1 | 4 = 5.
    seed = combine(seed, size_t(block.isAwaitingTranslation) | size_t(block.isProvisional) << 1
                             | size_t(key.placement.startsTurn) << 2 | size_t(key.reservesFurigana) << 3
                             | size_t(key.actions) << 4);
    seed = combine(seed, std::hash<double>{}(key.placement.spaceAbove));
    seed = combine(seed, key.placement.divider ? std::hash<double>{}(*key.placement.divider) : 0x53);
    seed = combine(seed, std::hash<double>{}(key.textScale));
    return seed;
}

// A hit returns the stored row without looking at inputs: the key alone decides the match. Shared
// ownership lets a frame keep a row after it is evicted.
std::shared_ptr<const CaptionRowLayout> CaptionSnapshot::layout(Key key, const CaptionStreamInputs& inputs)
{
    const size_t hash = hashOf(key);
    const auto [from, to] = index_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        if (it->second->key == key) {
            // Moving the node by splice keeps its iterator valid, so index_ needs no update.
            cache_.splice(cache_.begin(), cache_, it->second);
            return it->second->layout;
        }
    }
    auto made = std::make_shared<const CaptionRowLayout>(
        CaptionRowLayout::Input{key.block, key.placement, inputs, key.width, key.badge});
    ++measureCount_;
    cache_.push_front(Entry{std::move(key), made});
    index_.emplace(hash, cache_.begin());
    while (int(cache_.size()) > cacheLimit) {
        const size_t oldest = hashOf(cache_.back().key);
        const auto [first, last] = index_.equal_range(oldest);
        // Several entries may share the hash, so the one to erase is found by its iterator, before
        // pop_back makes that iterator invalid.
        for (auto it = first; it != last; ++it) {
            if (it->second == std::prev(cache_.end())) {
                index_.erase(it);
                break;
            }
        }
        cache_.pop_back();
    }
    return made;
}

CaptionSnapshot::Frame CaptionSnapshot::arrange(QRectF bounds, const CaptionStreamInputs& inputs)
{
    Frame frame;
    const auto [x, width] = column(bounds);
    const auto& blocks = inputs.blocks;
    const int count = int(blocks.size());
    const std::optional<int> highlighted = inputs.highlightIndex(count);

    // Every block is measured: the frame needs the whole column's height to place it.
    double height = paddingV;
    for (int i = 0; i < count; ++i) {
        const CaptionStreamInputs::Block* previous = i > 0 ? &blocks[i - 1] : nullptr;
        const CaptionStreamInputs::Block& block = blocks[i];
        Key key;
        key.block = block;
        key.placement.startsTurn = CaptionRowRules::startsTurn(previous, block);
        key.placement.divider = CaptionRowRules::dividerBefore(previous, block);
        key.placement.spaceAbove = CaptionRowRules::spaceAbove(i == 0, key.placement.startsTurn);
        key.badge = CaptionRowRules::markBadge(block, inputs);
        key.width = width;
        key.textScale = inputs.textScale;
        key.reservesFurigana = inputs.reservesFurigana;
        key.actions = inputs.showsActionColumn(block);
        Row row;
        row.layout = layout(std::move(key), inputs);
        // Still relative to the column's top, which is unknown until the heights are summed; the
        // last loop adds it. Rows 40 and 52 high under a padding of 10 would get 10 and 50, and a
        // top of 5 makes them 15 and 55.
        row.origin = QPointF(x, height);
        row.highlighted = highlighted == i;
        row.time = block.startOffset ? CaptionRowRules::timestamp(*block.startOffset) : QString();
        height += row.layout->height();
        frame.rows.push_back(std::move(row));
    }
    if (count == 0) {
        frame.emptyText = QStringLiteral("正在聆听…");
        height += QFontMetricsF(emptyFont()).height();
    }
    height += paddingV;

    const double top = ReplayTranscriptLayout::placementY(bounds.top(), bounds.height(), height);
    frame.column = QRectF(x, top, width, height);
    for (Row& row : frame.rows) {
        row.origin.ry() += top;
    }
    return frame;
}

void CaptionSnapshot::paint(QPainter& painter, QRectF bounds, const CaptionStreamInputs& inputs,
                            const CaptionRowLayout::Colours& colours)
{
    const Frame frame = arrange(bounds, inputs);
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    if (!frame.emptyText.isEmpty()) {
        const QFont font = emptyFont();
        painter.setFont(font);
        painter.setPen(colours.labels.secondary);
        painter.drawText(QRectF(frame.column.left(), frame.column.top() + paddingV, frame.column.width(),
                                QFontMetricsF(font).height()),
                         Qt::AlignLeft | Qt::AlignVCenter, frame.emptyText);
    }
    const double devicePixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (const Row& row : frame.rows) {
        if (row.origin.y() > bounds.bottom() || row.origin.y() + row.layout->height() < bounds.top()) {
            continue;
        }
        row.layout->paint(painter, row.origin, colours, row.highlighted ? 1 : 0, std::nullopt, devicePixelRatio);
        // The time label, drawn as the stream's own label draws it.
        const QFont font = CaptionRowLayout::timeFont(row.highlighted);
        const QFontMetricsF metrics(font);
        const QPointF corner = row.origin + row.layout->timeLabelTopTrailing();
        // The label ends at the time column's trailing edge: an advance of 23.4 becomes a width of
        // 25, laid out to the left of that edge before its corner is rounded to whole positions.
        const double labelWidth = std::ceil(metrics.horizontalAdvance(row.time)) + 1;
        painter.setFont(font);
        painter.setPen(row.highlighted ? colours.palette.accent : colours.labels.tertiary);
        painter.drawText(QRectF(std::round(corner.x() - labelWidth), std::round(corner.y()), labelWidth,
                                std::ceil(row.layout->timeLabelHeight())),
                         Qt::AlignRight | Qt::AlignVCenter, row.time);
    }
    painter.restore();
}

} // namespace aurelin

#pragma once

#include "views/captions/caption_row_layout.h"
#include "views/captions/caption_stream_inputs.h"
#include "views/captions/caption_stream_model.h"

#include <QRectF>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

namespace aurelin {

// The caption stream as a still frame: every block's row, bottom-aligned in the bounds and cut
// at their top, the highlighted block drawn fully lit. Needs no widget, so that replay frames
// can be drawn into images. Row layouts are kept in a bounded cache keyed by the block's
// content and the width, so consecutive frames that share blocks reuse them although their
// positions shift; a drawing gives the same pixels whether the cache was warm or cold.
class CaptionSnapshot {
public:
    struct Row {
        QPointF origin; // the row's top-left at the column's leading edge
        std::shared_ptr<const CaptionRowLayout> layout;
        bool highlighted = false;
        QString time; // the time label's text
    };
    struct Frame {
        QRectF column;       // its width and leading edge; top and height of the content
        std::vector<Row> rows;
        QString emptyText;   // "正在聆听…" without blocks
    };

    // Where everything goes for the bounds.
    [[nodiscard]] Frame arrange(QRectF bounds, const CaptionStreamInputs& inputs);
    void paint(QPainter& painter, QRectF bounds, const CaptionStreamInputs& inputs,
               const CaptionRowLayout::Colours& colours);

    // The column's leading edge and width inside bounds.
    [[nodiscard]] static std::pair<double, double> column(QRectF bounds);

    [[nodiscard]] qint64 measureCount() const { return measureCount_; }
    [[nodiscard]] int cachedLayouts() const { return int(cache_.size()); }

    static constexpr double maximumWidth = 660;
    static constexpr double paddingH = 28;
    static constexpr double paddingV = 24;
    static constexpr int cacheLimit = 300;

private:
    // What a row's layout depends on.
    struct Key {
        CaptionStreamInputs::Block block;
        CaptionStreamModel::Placement placement;
        std::optional<CaptionRowRules::MarkBadge> badge;
        double width = 0;
        double textScale = 1;
        bool reservesFurigana = false;
        bool actions = false;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        std::shared_ptr<const CaptionRowLayout> layout;
    };

    [[nodiscard]] std::shared_ptr<const CaptionRowLayout> layout(Key key, const CaptionStreamInputs& inputs);
    [[nodiscard]] static size_t hashOf(const Key& key);

    std::list<Entry> cache_; // most recently used first
    std::unordered_multimap<size_t, std::list<Entry>::iterator> index_;
    qint64 measureCount_ = 0;
};

} // namespace aurelin

#pragma once

#include "views/captions/caption_block_content.h"
#include "views/captions/caption_row_rules.h"
#include "views/captions/caption_stream_model.h"
#include "views/design/furigana_layout.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace aurelin {

// One row of the caption stream laid out for one column width: the divider before it, its
// space above, the time and turn column, the block's text column and the place of its action
// column. Measured once per block and width; the stream paints it where it scrolls to.
// Coordinates are relative to the row's top-left at the column's leading edge.
class CaptionRowLayout {
public:
    using Block = CaptionGrouping::CaptionBlock;

    // A text of the block's column: plain or with a reading row, optionally after an icon.
    struct Element {
        QRectF rect;                         // the whole element
        std::shared_ptr<QTextLayout> layout; // plain text; its lines positioned from textOrigin
        QPointF textOrigin;
        std::shared_ptr<FuriganaLayout> readings; // drawn with a reading row instead of layout
        QString symbol;                                        // an icon before the text
        QRectF iconRect;
        CaptionTone tone = CaptionTone::secondary;
        int tailStart = -1; // pending tail: from here to the end, tertiary with a dotted underline
        bool selectable = false;

        [[nodiscard]] QString text() const;
    };

    struct Input {
        const Block& block;
        const CaptionStreamModel::Placement& placement;
        const CaptionStreamInputs& inputs;
        double columnWidth;                              // the column's actual width
        std::optional<CaptionRowRules::MarkBadge> badge; // the mark under the turn label
    };

    explicit CaptionRowLayout(const Input& input);

    [[nodiscard]] double width() const { return width_; }
    // The whole entry: divider, space above and the row.
    [[nodiscard]] double height() const { return height_; }
    // Where the row starts after the divider and its space above (a secondary click opens the
    // block's menu from here down).
    [[nodiscard]] double menuTop() const { return menuTop_; }
    [[nodiscard]] double rowTop() const { return rowTop_; }
    [[nodiscard]] double rowHeight() const { return height_ - rowTop_; }
    // The time label's trailing edge and top; its own font decides its size.
    [[nodiscard]] QPointF timeLabelTopTrailing() const { return {timeColumnWidth, rowTop_ + timeColumnDrop}; }
    [[nodiscard]] double timeLabelHeight() const { return timeHeight_; }
    [[nodiscard]] const std::optional<CaptionRowRules::MarkBadge>& badge() const { return badge_; }
    // The block's highlight: the text column widened on both sides.
    [[nodiscard]] QRectF blockRect() const { return blockRect_; }
    [[nodiscard]] double textColumnX() const { return timeColumnWidth + columnSpacing; }
    [[nodiscard]] double textColumnWidth() const { return textWidth_; }
    // Empty when the row has no action column.
    [[nodiscard]] QRectF actionColumnRect() const { return actionRect_; }
    [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }

    // Which selectable element lies at `point`, and the cursor position in its text there.
    struct Hit {
        int element = -1;
        int cursor = 0;
    };
    [[nodiscard]] std::optional<Hit> hit(QPointF point, bool selectableOnly) const;
    // The cursor position in an element's text nearest to `point`.
    [[nodiscard]] static int cursorAt(const Element& element, QPointF point);

    struct Selection {
        int element = -1;
        int start = 0;
        int end = 0;
    };
    struct Colours {
        Palette palette;
        LabelColors labels;
        QColor selection;
        QColor selectedText;
    };
    // Draws everything but the time label (a control of its own); origin is the row's top-left.
    void paint(QPainter& painter, QPointF origin, const Colours& colours, double highlight,
               const std::optional<Selection>& selection, double devicePixelRatio) const;

    [[nodiscard]] static QColor toneColour(CaptionTone tone, const Colours& colours);

    static constexpr double timeColumnWidth = 64;
    static constexpr double columnSpacing = 16;
    static constexpr double timeColumnDrop = 3;
    static constexpr double timeColumnSpacing = 3;
    static constexpr double actionColumnWidth = 26;
    static constexpr double actionColumnLead = 4;
    static constexpr double actionButtonHeight = 18;
    static constexpr double actionButtonSpacing = 2;
    static constexpr double stackSpacing = 7;
    static constexpr double blockPaddingV = 7;
    static constexpr double blockPaddingH = 12;
    static constexpr double blockRadius = 7;
    static constexpr double highlightOpacity = 0.55;
    static constexpr double dividerSpacing = 10;
    static constexpr double badgeExtraSpace = 2;
    static constexpr double labelSize = 9.5;
    static constexpr double markSize = 9;
    static constexpr double dividerTextSize = 10;

    [[nodiscard]] static QFont timeFont(bool highlighted);
    [[nodiscard]] static QFont turnFont();
    [[nodiscard]] static QFont markFont();
    [[nodiscard]] static QFont dividerFont();
    // How many controls the action column holds for the fields.
    [[nodiscard]] static int actionCount(const CaptionStreamInputs& inputs);

private:
    double addText(double y, const QString& text, const QFont& font, double lineGap, CaptionTone tone,
                   bool selectable, double x = 0, double width = -1);
    double addReadings(double y, const CaptionBlockContent::Readings& readings);
    double addIconText(double y, const QString& symbol, double iconSize, double gap, const QString& text,
                       const QFont& font, CaptionTone tone, bool selectable, bool baselineIcon);

    double width_ = 0;
    double height_ = 0;
    double menuTop_ = 0;
    double rowTop_ = 0;
    double timeHeight_ = 0;
    double textWidth_ = 0;
    std::optional<double> divider_;
    double dividerHeight_ = 0;
    std::optional<QString> turnLabel_;
    std::optional<CaptionRowRules::MarkBadge> badge_;
    QRectF blockRect_;
    QRectF actionRect_;
    std::vector<Element> elements_;
};

} // namespace aurelin

#pragma once

#include "views/captions/caption_row_layout.h"
#include "views/captions/caption_snapshot.h"
#include "views/captions/caption_stream_inputs.h"
#include "views/captions/caption_stream_model.h"
#include "views/design/item_offsets.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QMenu>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace aurelin {

class CaptionActionColumn;
class CaptionNewestButton;
class CaptionTimeLabel;

// The bilingual caption stream: caption blocks grouped in turns, with time dividers, readings,
// state badges, a highlight that follows the live edge or the playback position, and the
// caption actions and menus. Rows are painted by their layouts, only those in view; their
// controls are real buttons created for the rows in view and reused as rows scroll.
//
// While live and held at its end, growth keeps the end in view; otherwise growth never moves
// what the reader sees. With replaySnapshot it draws a still frame instead (CaptionSnapshot):
// no scrolling, no controls, no menus. Scroll animations are visual only: the scroll position is at once the
// animation's end value.
class CaptionStreamView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The scroll geometry the view reacts to, only when it changes.
    struct ScrollPlace {
        double viewport = -1;   // the visible height
        bool nearBottom = true; // less than 80 remain below the visible area

        friend bool operator==(const ScrollPlace&, const ScrollPlace&) = default;
    };

    explicit CaptionStreamView(QWidget* parent = nullptr);
    ~CaptionStreamView() override;

    // New fields; the view state (pinning, a queued re-pin, the scroll position) is kept.
    void setInputs(CaptionStreamInputs inputs);
    [[nodiscard]] const CaptionStreamInputs& inputs() const { return inputs_; }
    [[nodiscard]] const CaptionStreamModel& model() const { return *model_; }

    [[nodiscard]] bool isPinnedToBottom() const { return isPinnedToBottom_; }
    [[nodiscard]] bool repinQueued() const { return repinQueued_; }
    [[nodiscard]] ScrollPlace scrollPlace() const { return place_; }
    [[nodiscard]] std::optional<int> highlightIndex() const { return highlight_; }
    [[nodiscard]] static QString timestamp(double seconds);

    // Scrolls so that "block" + i sits at the bottom edge, or the end marker (bottomAnchor) does.
    void scrollTo(const QString& identifier, bool animated);
    void scrollToBottom(bool animated);

    // Geometry in content coordinates (0 at the top of the scrolled content).
    [[nodiscard]] double contentHeight() const;
    [[nodiscard]] double endMarkerBottom() const;
    // The row's area that opens its menu: its space above and the row, without a divider.
    [[nodiscard]] QRectF rowRect(int row);
    // Where the row's layout is drawn in the viewport.
    [[nodiscard]] QPointF rowOrigin(int row) const;
    [[nodiscard]] int scrollPosition() const;
    // The end marker sits at the bottom edge of the visible area (or the content fits).
    [[nodiscard]] bool showsEnd() const;
    // The column: its left edge and width in the viewport.
    [[nodiscard]] double columnX() const;
    [[nodiscard]] double columnWidth() const;
    // "正在聆听…" or "—" while there are no blocks, else empty.
    [[nodiscard]] QString emptyText() const;

    [[nodiscard]] QAbstractButton* newestButton() const;
    // Controls of rows in view; null for other rows.
    [[nodiscard]] CaptionTimeLabel* timeLabel(int row) const;
    [[nodiscard]] CaptionActionColumn* actionColumn(int row) const;
    // The layout of a row at the current width, measured now if needed.
    [[nodiscard]] const CaptionRowLayout& rowLayout(int row);
    // How many rows have been measured so far.
    [[nodiscard]] qint64 measureCount() const { return measureCount_; }
    // The rows painted by the last paint.
    [[nodiscard]] std::pair<int, int> lastPaintedRows() const { return lastPainted_; }

    // Opens the row's context menu at a global position; the open menu, if any.
    void openBlockMenu(int row, QPoint globalPosition);
    [[nodiscard]] QMenu* openMenu() const { return openMenu_; }

    [[nodiscard]] QString selectedText() const;

    static constexpr double paddingH = 28;
    static constexpr double paddingV = 24;
    static constexpr double nearBottomDistance = 80;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Anchor {
        int row = -1;       // the row under the reader, or -1 to keep the distance from the end
        double offset = 0;  // scroll position minus the row's top, or the distance from the end
    };
    struct Selection {
        int row = -1;
        int element = -1;
        int anchor = 0;
        int cursor = 0;
    };

    void rowsChanged(int first, int last);
    void remeasureChangedMarks();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);

    [[nodiscard]] double estimateHeight(int row) const;
    void measure(int row);
    void recomputeTops() { offsets_.recompute(); }
    [[nodiscard]] double rowTop(int row) const { return offsets_.top(row); }
    [[nodiscard]] int rowAt(double y) const { return offsets_.indexAt(y); }
    // Measures the rows in view (and keeps the reader's place while their heights settle).
    void measureVisible();
    [[nodiscard]] Anchor captureAnchor(bool keepEnd) const;
    void restore(const Anchor& anchor);
    void updateScrollRange();
    void setScrollValue(double value);
    void animateTo(double target, int milliseconds, QEasingCurve::Type curve);
    // Recomputes the scroll place and reacts when it changed.
    void updateScrollPlace();
    void queueRepin();
    void placeNewestButton();
    void syncControls();
    void releaseControls(int row);
    void enterSnapshot();
    void invalidateLayouts();
    void updateHighlight(std::optional<int> previous, bool first);
    [[nodiscard]] double highlightAmount(int row) const;
    [[nodiscard]] std::optional<CaptionRowRules::MarkBadge> badgeFor(int row) const;
    [[nodiscard]] double displayedPosition() const;
    [[nodiscard]] QPointF viewportPointToContent(QPointF point) const;
    [[nodiscard]] CaptionRowLayout::Colours colours() const;

    CaptionStreamInputs inputs_;
    CaptionStreamModel* model_;
    bool isPinnedToBottom_ = true;
    bool repinQueued_ = false;
    ScrollPlace place_;
    std::optional<int> highlight_;
    bool highlightKnown_ = false;

    double measuredWidth_ = -1;
    std::vector<std::unique_ptr<CaptionRowLayout>> layouts_; // null: not measured at this width
    ItemOffsets offsets_{paddingV};                          // row heights, measured or estimated
    int firstChangedRow_ = 0; // the first row a new stream inserted, removed or changed
    bool adjusting_ = false;

    double visualShift_ = 0;
    QVariantAnimation* scrollAnimation_;
    QVariantAnimation* highlightAnimation_;
    std::optional<int> fadingOut_;
    double highlightProgress_ = 1;

    std::map<int, CaptionTimeLabel*> timeLabels_;
    std::map<int, CaptionActionColumn*> actionColumns_;
    std::vector<CaptionTimeLabel*> freeTimeLabels_;
    std::vector<CaptionActionColumn*> freeActionColumns_;
    CaptionNewestButton* newest_;

    std::optional<Selection> selection_;
    bool selecting_ = false;
    QPointer<QMenu> openMenu_;
    std::pair<int, int> lastPainted_{0, -1};
    qint64 measureCount_ = 0;
    CaptionSnapshot snapshot_;
};

} // namespace aurelin

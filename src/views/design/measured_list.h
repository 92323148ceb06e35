#pragma once

#include "views/design/item_offsets.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QEasingCurve>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextLayout;
class QVariantAnimation;

namespace aurelin {

// A long vertical list of items drawn by their own layouts in one centred column. An item is
// measured for the column's width when it first comes into view and kept until it changes or
// the width does; the others stand in with an estimate. Item tops are running sums redone from
// the first item whose height changed, and only the items in the repainted area are painted,
// so a list of thousands stays cheap to change and to scroll.
//
// A press and drag selects text inside one text of one item; Ctrl+C copies it as plain text.
// Scrolling to the end may be animated; the animation is visual only: the scroll position is at
// once its end value.
class MeasuredList : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The part of one text that is selected, in its own characters.
    struct Selection {
        int text = -1;
        int start = 0;
        int end = 0;
    };
    struct SelectionColours {
        QColor background;
        QColor foreground;
    };

    // One item laid out for one width; coordinates from its top-left corner.
    class Item {
    public:
        virtual ~Item() = default;

        // A text that can be selected: its layout, drawn from origin.
        struct Text {
            const QTextLayout* layout = nullptr;
            QPointF origin;
            QRectF rect;
        };

        [[nodiscard]] virtual double height() const = 0;
        [[nodiscard]] virtual std::vector<Text> texts() const { return {}; }
        // selection is set when part of one of its texts is selected.
        virtual void paint(QPainter& painter, QPointF origin, const std::optional<Selection>& selection,
                           const SelectionColours& colours) const = 0;
    };

    struct Geometry {
        double maximumWidth = 600;
        double paddingH = 0;
        double paddingV = 0;
        double spacing = 0; // between items
    };

    explicit MeasuredList(Geometry geometry, QWidget* parent = nullptr);
    ~MeasuredList() override;

    [[nodiscard]] int itemCount() const { return offsets_.count(); }
    // The item at the current width, measured now if needed.
    [[nodiscard]] const Item& item(int index);
    // Whether the item is laid out for the current width; items in view always are.
    [[nodiscard]] bool isMeasured(int index) const;
    // Top of an item in content coordinates (0 at the top of the scrolled content).
    [[nodiscard]] double itemTop(int index) const { return offsets_.top(index); }
    [[nodiscard]] double contentHeight() const;
    // Where an item is drawn in the viewport.
    [[nodiscard]] QPointF itemOrigin(int index) const;
    [[nodiscard]] double columnX() const;
    [[nodiscard]] double columnWidth() const;
    [[nodiscard]] int scrollPosition() const;
    // The last item's bottom edge is in view.
    [[nodiscard]] bool showsEnd() const;

    // Scrolls until the last item's bottom edge reaches the bottom of the view.
    void scrollToEnd(bool animated);
    // Scrolls until the content's y (clamped to the scroll range) is at the top of the view;
    // an animation of durationMs eases the picture there.
    void scrollToTop(double y, int durationMs, QEasingCurve::Type easing);
    [[nodiscard]] bool isAnimatingScroll() const;

    [[nodiscard]] QString selectedText() const;
    // How many items have been measured so far, and the items the last paint reached.
    [[nodiscard]] qint64 measureCount() const { return measureCount_; }
    [[nodiscard]] std::pair<int, int> lastPaintedItems() const { return lastPainted_; }

signals:
    // The reader moved the list: the wheel, the scroll bar or a key. Never sent for the
    // list's own scrolls.
    void scrolledByUser();

protected:
    // What the list holds: the derived view's items.
    [[nodiscard]] virtual std::unique_ptr<Item> measureItem(int index, double width) const = 0;
    [[nodiscard]] virtual double estimateHeight(int index, double width) const = 0;
    [[nodiscard]] virtual SelectionColours selectionColours() const;

    // The derived view tells what changed; the list repaints once it is told.
    void itemsInserted(int first, int count);
    void itemsRemoved(int first, int count);
    void itemsChanged(int first, int last);
    // The reader's place is kept through the changes since the last settle().
    void settle();
    void invalidateAll();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Anchor {
        int index = -1;    // -1: the list's top
        double offset = 0; // scroll position minus the item's top
    };
    struct Selected {
        int index = -1;
        int text = -1;
        int anchor = 0;
        int cursor = 0;
    };

    void measure(int index);
    [[nodiscard]] int itemAt(double y) const { return offsets_.indexAt(y); }
    [[nodiscard]] Anchor captureAnchor() const;
    void restore(const Anchor& anchor);
    void measureVisible();
    void updateScrollRange();
    void setScrollValue(double value);
    [[nodiscard]] double displayedPosition() const;
    [[nodiscard]] QPointF viewportPointToContent(QPointF point) const;

    Geometry geometry_;
    double measuredWidth_ = -1;
    std::vector<std::unique_ptr<Item>> items_; // null: not measured at this width
    ItemOffsets offsets_;
    std::optional<Anchor> pendingAnchor_;
    bool adjusting_ = false;

    double visualShift_ = 0;
    QVariantAnimation* scrollAnimation_;

    std::optional<Selected> selection_;
    bool selecting_ = false;
    std::pair<int, int> lastPainted_{0, -1};
    qint64 measureCount_ = 0;
};

} // namespace aurelin

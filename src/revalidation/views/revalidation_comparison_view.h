#pragma once

#include "session/revalidation/revalidation_line.h"
#include "session/revalidation/revalidation_run.h"
#include "views/design/measured_list.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

// The lower part of the revalidation sheet, scrolled as one: the controller's error, the
// headline of the caption comparison, then one row per 15-second window with the captions of
// the "before" and "after" runs side by side. A two-hour recording gives thousands of lines per
// run, so each window is laid out only when it comes into view and kept per width; a position
// tick only changes which lines are lit and repaints the windows in view.
//
// Clicking a window's header or a line's time asks to play from there (not during a run).
// Texts are selectable within one text; Ctrl+C copies the selection.
//
// A widget may be embedded right below the error: it scrolls with the drawn content, in the
// column's width, and the header leaves room for its height.
class RevalidationComparisonView : public MeasuredList {
    Q_OBJECT

public:
    // What one window shows, for the tests and the accessibility of the drawn rows.
    struct LineContent {
        QString identity;   // "before-<UUID>" / "after-<UUID>"
        QString timeText;   // the time button's title, or "时间未记录"
        bool timeIsButton = false;
        QString source;     // empty: not shown
        QString translation; // "暂无译文" for none
    };
    struct ColumnContent {
        std::optional<QString> emptyText; // shown instead of lines
        std::vector<LineContent> lines;
    };
    struct WindowContent {
        qint64 bucket = -1;
        QString header;
        bool headerIsButton = false;
        ColumnContent before;
        ColumnContent after;
    };

    explicit RevalidationComparisonView(QWidget* parent = nullptr);
    ~RevalidationComparisonView() override;

    void setError(const std::optional<QString>& error);
    void setRunning(bool running);
    void setRuns(const std::optional<RevalidationRun>& before, const std::optional<RevalidationRun>& after);
    // Lights the current lines; only the windows in view repaint.
    void setPlayback(double position, bool isPlaying);
    // The widget becomes a child of the viewport, kept where the header leaves its room; it
    // takes no room while hidden.
    void setEmbeddedWidget(QWidget* widget);
    [[nodiscard]] QWidget* embeddedWidget() const { return embedded_; }
    // Where the embedded widget's room starts in the scrolled content.
    [[nodiscard]] double embeddedTop();

    [[nodiscard]] const std::vector<qint64>& buckets() const { return buckets_; }
    // The lines shown in each column (none without a run).
    [[nodiscard]] const std::vector<RevalidationLine>& beforeLines() const { return beforeLines_; }
    [[nodiscard]] const std::vector<RevalidationLine>& afterLines() const { return afterLines_; }
    [[nodiscard]] WindowContent window(int index) const;
    // The texts above the windows: the error, the headline, the subtitle and, without windows,
    // the hint.
    [[nodiscard]] QStringList headerTexts() const;
    [[nodiscard]] bool isHighlighted(const QString& identity) const;

    // Where a row starts in the scrolled content; nothing for an identity no row carries.
    [[nodiscard]] std::optional<double> rowTop(const QString& identity);
    // Puts the row at the top of the view, the picture easing there over 0.25 s.
    bool scrollToRow(const QString& identity);
    // In viewport coordinates, once the window is laid out; nothing when there is no button.
    [[nodiscard]] std::optional<QRectF> windowButtonRect(int windowIndex);
    [[nodiscard]] std::optional<QRectF> lineButtonRect(const QString& identity);
    // A highlighted row's background, in viewport coordinates.
    [[nodiscard]] std::optional<QRectF> rowRect(const QString& identity);

    static constexpr int followDurationMs = 250;

signals:
    void playRequested(double from);

protected:
    [[nodiscard]] std::unique_ptr<Item> measureItem(int index, double width) const override;
    [[nodiscard]] double estimateHeight(int index, double width) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    class HeaderItem;
    class WindowItem;
    // What a drawn window reads at paint time: it changes without a new layout.
    struct PaintState {
        bool isRunning = false;
        QSet<QUuid> litBefore;
        QSet<QUuid> litAfter;
    };

private:
    struct Window {
        qint64 bucket = -1;
        std::vector<int> before; // indices into beforeLines_
        std::vector<int> after;
    };
    struct Hit {
        std::optional<double> playFrom;
        bool isLine = false;
    };

    void rebuild();
    void headerChanged();
    [[nodiscard]] double embeddedHeight(double width) const;
    void remeasureEmbeddedSoon();
    void remeasureEmbedded();
    void placeEmbedded();
    // The row of an identity as its window draws it, with the index of that window's item.
    struct FoundRow;
    [[nodiscard]] std::optional<FoundRow> findRow(const QString& identity);
    [[nodiscard]] const WindowItem& windowItem(int windowIndex);
    [[nodiscard]] std::optional<Hit> hitAt(QPointF viewportPoint);

    std::optional<QString> error_;
    bool hasBefore_ = false;
    bool hasAfter_ = false;
    std::vector<RevalidationLine> beforeLines_;
    std::vector<RevalidationLine> afterLines_;
    std::vector<qint64> buckets_;
    std::vector<Window> windows_;
    // identity -> window index
    QHash<QString, int> rowWindows_;
    PaintState state_;
    bool hovering_ = false;
    QPointer<QWidget> embedded_;
    bool embeddedPending_ = false;
};

} // namespace aurelin

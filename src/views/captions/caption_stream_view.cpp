/*
 * Paints the caption rows in a scroll area, building a row's layout when it is needed and working
 * with estimated or earlier heights until then. setInputs hands the blocks to the model, whose
 * signals adjust layouts_, offsets_ and the selection; then the scroll place is restored, the rows
 * in view are measured, and time labels and action columns are laid over them. The scroll bar
 * holds the final position and visualShift_ is added while an animation runs, so painting and hit
 * testing go by displayedPosition(). Changed heights would move the text being read, so an anchor
 * is captured before and restored after.
 */
#include "views/captions/caption_stream_view.h"

#include "views/captions/caption_action_column.h"
#include "views/captions/caption_menus.h"
#include "views/captions/caption_newest_button.h"
#include "views/captions/caption_time_label.h"
#include "views/clipboard.h"
#include "views/design/fonts.h"
#include "views/design/skin_scope.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>
#include <limits>

namespace aurelin {

namespace {

// Shared by endMarkerBottom and paintEvent, so that the room kept for the empty text matches the
// height it is drawn in.
QFont emptyFont()
{
    return fonts::style(fonts::TextStyle::callout);
}

// The fields that change how a row is measured.
bool sameMeasure(const CaptionStreamInputs& a, const CaptionStreamInputs& b)
{
    return a.textScale == b.textScale && a.reservesFurigana == b.reservesFurigana
           && a.offersAssist() == b.offersAssist()
           && CaptionRowLayout::actionCount(a) == CaptionRowLayout::actionCount(b)
           && bool(a.assistDisposition) == bool(b.assistDisposition)
           && bool(a.wasAutoAssistSkipped) == bool(b.wasAutoAssistSkipped);
}

} // namespace

CaptionStreamView::CaptionStreamView(QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(new CaptionStreamModel(this)),
      scrollAnimation_(new QVariantAnimation(this)),
      highlightAnimation_(new QVariantAnimation(this)),
      newest_(new CaptionNewestButton(this))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    // The list paints its own ground, so that a changed caption repaints the list alone and not
    // every widget behind it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    // The model lives in the same thread, so these run inside setBlocks: when it returns, layouts_
    // and offsets_ again have one entry per row.
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { rowsChanged(from.row(), to.row()); });

    // Only the drawn place moves here. The bar already stands at its target while visualShift_
    // runs down to 0, and the controls, being real widgets, must be moved along with the painted
    // rows.
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        visualShift_ = value.toDouble();
        syncControls();
        viewport()->update();
    });
    highlightAnimation_->setStartValue(0.0);
    highlightAnimation_->setEndValue(1.0);
    highlightAnimation_->setDuration(180);
    highlightAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(highlightAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlightProgress_ = value.toDouble();
        viewport()->update();
    });
    connect(highlightAnimation_, &QVariantAnimation::finished, this, [this] {
        fadingOut_.reset();
        highlightProgress_ = 1;
    });

    // Pinned before scrolling, because measureVisible holds the end in place only while the view
    // is pinned.
    connect(newest_, &QAbstractButton::clicked, this, [this] {
        isPinnedToBottom_ = true;
        newest_->present(false);
        scrollToBottom(true);
    });
}

CaptionStreamView::~CaptionStreamView() = default;

QString CaptionStreamView::timestamp(double seconds)
{
    return CaptionRowRules::timestamp(seconds);
}

void CaptionStreamView::setInputs(CaptionStreamInputs inputs)
{
    // A snapshot is painted from inputs_ alone, so the model and the row layouts are left as they
    // are.
    if (inputs.replaySnapshot) {
        inputs_ = std::move(inputs);
        enterSnapshot();
        return;
    }
    // Back from a snapshot: undo the scroll bar policy and the transparency that enterSnapshot
    // set.
    if (std::exchange(inputs_.replaySnapshot, false)) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Growth keeps the end in view only while live and held there: the end marker goes back to
    // the bottom edge, so that rows measured taller or shorter than their estimate never leave
    // the end a little further away at each change.
    const Anchor anchor = inputs.isLive && isPinnedToBottom_ ? Anchor{-1, 0} : captureAnchor(false);
    // These are read before inputs_ and the model are replaced; afterwards the old measure,
    // highlight and position could no longer be compared with the new ones.
    const bool remeasure = !sameMeasure(inputs_, inputs);
    const std::optional<int> previous = highlight_;
    const double shownBefore = displayedPosition();
    // Copied before inputs is moved from, since both inputs_ and the model hold the stream.
    LiveTranscriptSession::Captions blocks = inputs.blocks;
    inputs_ = std::move(inputs);
    if (remeasure) {
        invalidateLayouts();
    }
    // The model's signals and remeasureChangedMarks lower this to the first row they touch; the
    // maximum means that none was touched.
    firstChangedRow_ = std::numeric_limits<int>::max();
    model_->setBlocks(std::move(blocks));
    if (selection_ && selection_->row >= model_->count()) {
        selection_.reset();
    }
    // The order matters from here: tops follow from the heights, the range from the tops, and the
    // bar accepts a restored value only within its range. The marks are compared next because that
    // looks at the rows in view, and measureVisible then rebuilds the layouts dropped on the way.
    recomputeTops();
    updateScrollRange();
    restore(anchor);
    remeasureChangedMarks();
    measureVisible();
    // The first stream sets the highlight without a fade and without scrolling to it.
    updateHighlight(previous, !highlightKnown_);
    syncControls();
    updateScrollPlace();
    newest_->present(inputs_.isLive && !isPinnedToBottom_);

    // Repaint only from the first row that changed when nothing above it moved.
    int first = firstChangedRow_;
    // Both the row that lost the light and the one that gained it need painting: with row 8
    // changed and the highlight going from 9 to 3, painting starts at row 3.
    if (previous != highlight_) {
        first = std::min({first, previous.value_or(first), highlight_.value_or(first)});
    }
    const bool moved = displayedPosition() != shownBefore;
    if (remeasure || moved || model_->count() == 0 || first == 0) {
        viewport()->update();
    } else if (first < model_->count()) {
        // A first row above the view is held to the top edge: a row top of 900 at position 1000
        // gives -100, which becomes 0. All below it is repainted because a new height shifts the
        // rows that follow.
        const int top = std::max(0, int(std::floor(rowTop(first) - displayedPosition())));
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    } else if (first != std::numeric_limits<int>::max()) {
        viewport()->update(); // rows removed at the end
    }
}

void CaptionStreamView::enterSnapshot()
{
    // A still frame: nothing scrolls, and the rows carry no controls of their own. It is drawn
    // over whatever lies behind it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    scrollAnimation_->stop();
    visualShift_ = 0;
    // The row numbers are collected first, since releaseControls erases from the very maps walked
    // here. A row with both controls is listed twice, and its second release finds nothing.
    std::vector<int> rows;
    for (const auto& [row, label] : timeLabels_) {
        rows.push_back(row);
    }
    for (const auto& [row, column] : actionColumns_) {
        rows.push_back(row);
    }
    for (const int row : rows) {
        releaseControls(row);
    }
    newest_->hide();
    selection_.reset();
    if (openMenu_) {
        openMenu_->close();
    }
    viewport()->update();
}

void CaptionStreamView::remeasureChangedMarks()
{
    if (!inputs_.assistDisposition && !inputs_.wasAutoAssistSkipped) {
        return;
    }
    // New fields may answer other marks: the rows in view whose mark changed are measured again.
    const double top = scrollPosition();
    const int count = model_->count();
    for (int row = count > 0 ? rowAt(top) : 0; row < count && rowTop(row) <= top + viewport()->height(); ++row) {
        auto& layout = layouts_[size_t(row)];
        // A row without a layout needs no check, because measure() asks for its mark anyway.
        if (layout && badgeFor(row) != layout->badge()) {
            layout.reset();
            offsets_.markChanged(row);
            firstChangedRow_ = std::min(firstChangedRow_, row);
        }
    }
}

// The model inserts only at the end, so the row numbers used as keys for the controls and kept in
// the selection stay right.
void CaptionStreamView::rowsInserted(int first, int last)
{
    const int count = last - first + 1;
    // A null layout marks a row as not yet measured. The pointers are unique, so the empty ones
    // are moved in rather than copied.
    std::vector<std::unique_ptr<CaptionRowLayout>> fresh(static_cast<size_t>(count));
    layouts_.insert(layouts_.begin() + first, std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
    offsets_.insert(first, count);
    for (int row = first; row <= last; ++row) {
        // The estimate reads the row's placement, which the model has filled in before it sends
        // this signal.
        offsets_.setHeight(row, estimateHeight(row));
    }
    firstChangedRow_ = std::min(firstChangedRow_, first);
}

void CaptionStreamView::rowsRemoved(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        releaseControls(row);
    }
    // The iterator range excludes its end, hence the + 1: removing rows 7 to 9 erases three
    // layouts and three offsets.
    layouts_.erase(layouts_.begin() + first, layouts_.begin() + last + 1);
    offsets_.erase(first, last - first + 1);
    firstChangedRow_ = std::min(firstChangedRow_, first);
    if (selection_ && selection_->row >= first) {
        selection_.reset();
    }
}

void CaptionStreamView::rowsChanged(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        layouts_[size_t(row)].reset();
        // The selection's element and cursors refer to the old text, so they cannot outlive it.
        if (selection_ && selection_->row == row) {
            selection_.reset();
        }
    }
    offsets_.markChanged(first);
    firstChangedRow_ = std::min(firstChangedRow_, first);
}

// A rough height for a row not yet laid out, so that the scroll range is plausible without
// measuring the whole stream. At a textScale of 1.5 the source line counts 20 * 1.5 = 30 and the
// rest 34 * 1.5 = 51, while paddings and spacing do not scale. measure() replaces it with the real
// height.
double CaptionStreamView::estimateHeight(int row) const
{
    const auto& block = model_->block(row);
    const auto& placement = model_->placement(row);
    const double s = inputs_.textScale;
    double height = placement.spaceAbove + (placement.divider ? CaptionRowRules::dividerSpaceAbove + 14 : 0);
    height += 2 * CaptionRowLayout::blockPaddingV;
    if (block.source) {
        height += 20 * s + CaptionRowLayout::stackSpacing;
    }
    height += 34 * s;
    return height;
}

// Drops the layouts but leaves offsets_ alone, so the earlier heights serve as estimates until the
// rows come into view. measuredWidth_ records the width that the next layouts are built for; when
// it differs from columnWidth(), the layouts held are out of date.
void CaptionStreamView::invalidateLayouts()
{
    for (auto& layout : layouts_) {
        layout.reset();
    }
    measuredWidth_ = columnWidth();
}

// Worked out anew at each call, so that comparing it with a layout's badge() shows whether the row
// was measured with a mark that has changed since.
std::optional<CaptionRowRules::MarkBadge> CaptionStreamView::badgeFor(int row) const
{
    return CaptionRowRules::markBadge(model_->block(row), inputs_);
}

// Stores the height but leaves the tops and the scroll range to the caller: rowLayout updates both
// at once, measureVisible after each pass over the rows.
void CaptionStreamView::measure(int row)
{
    auto layout = std::make_unique<CaptionRowLayout>(CaptionRowLayout::Input{
        model_->block(row), model_->placement(row), inputs_, columnWidth(), badgeFor(row)});
    offsets_.setHeight(row, layout->height());
    layouts_[size_t(row)] = std::move(layout);
    ++measureCount_;
}

double CaptionStreamView::columnWidth() const
{
    const double available = viewport()->width() - 2 * paddingH;
    // A viewport narrower than its paddings makes available negative; the floor of 1 keeps the
    // layout width positive.
    return std::max(1.0, std::min(inputs_.columnWidth(), available));
}

double CaptionStreamView::columnX() const
{
    const double available = viewport()->width() - 2 * paddingH;
    // Centres the column in what the paddings leave: 900 available and a width of 660 put it (900
    // - 660) / 2 = 120 further in.
    return paddingH + std::max(0.0, (available - columnWidth()) / 2);
}

// The place that counts as the end of the content, 1 below the last row or the empty text. The
// padding under it belongs to contentHeight() only, so scrolling to the end puts this marker, not
// the padding, at the bottom edge.
double CaptionStreamView::endMarkerBottom() const
{
    if (offsets_.empty()) {
        return paddingV + QFontMetricsF(emptyFont()).height() + 1;
    }
    return offsets_.end() + 1;
}

double CaptionStreamView::contentHeight() const
{
    return endMarkerBottom() + paddingV;
}

int CaptionStreamView::scrollPosition() const
{
    return verticalScrollBar()->value();
}

bool CaptionStreamView::showsEnd() const
{
    const double target = std::max(0.0, endMarkerBottom() - viewport()->height());
    // The bar holds whole numbers while heights may be fractional: a marker at 1000.4 in a view
    // 600 high gives a target of 400.4, and a bar at 400 still shows the end.
    return std::abs(scrollPosition() - std::min(target, double(verticalScrollBar()->maximum()))) < 1;
}

QString CaptionStreamView::emptyText() const
{
    if (model_->count() > 0) {
        return {};
    }
    return inputs_.isLive ? QStringLiteral("正在聆听…") : QStringLiteral("—");
}

QAbstractButton* CaptionStreamView::newestButton() const
{
    return newest_;
}

// Remembers the reading place in a form that survives changed heights. A row of -1 stands for the
// end, with the marker's distance below the view's bottom edge. Otherwise it is the row at the top
// edge and how far the view has gone into it: position 500 with row 7 starting at 480 gives {7,
// 20}, and if row 7 later starts at 530, restore() scrolls to 550.
CaptionStreamView::Anchor CaptionStreamView::captureAnchor(bool keepEnd) const
{
    const double value = scrollPosition();
    if (keepEnd || offsets_.empty()) {
        return {-1, endMarkerBottom() - (value + viewport()->height())};
    }
    const int row = rowAt(value);
    return {row, value - rowTop(row)};
}

void CaptionStreamView::restore(const Anchor& anchor)
{
    // A negative offset means that some padding showed below the marker; it counts as 0, which
    // brings the marker back to the bottom edge. If the anchor row is gone, the bar keeps its
    // value.
    if (anchor.row < 0) {
        setScrollValue(endMarkerBottom() - viewport()->height() - std::max(0.0, anchor.offset));
    } else if (anchor.row < offsets_.count()) {
        setScrollValue(rowTop(anchor.row) + anchor.offset);
    }
}

// adjusting_ tells scrollContentsBy that the program, not the reader, moves the bar; without it a
// range that clamps the value would stop a running animation. The former value is put back instead
// of false, because showing or hiding the bar can resize the viewport and lead back here through
// resizeEvent.
void CaptionStreamView::updateScrollRange()
{
    const bool wasAdjusting = std::exchange(adjusting_, true);
    const int height = viewport()->height();
    verticalScrollBar()->setPageStep(std::max(1, height));
    verticalScrollBar()->setSingleStep(20);
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.2 in a
    // height of 600 gives a maximum of 401.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight() - height))));
    adjusting_ = wasAdjusting;
}

void CaptionStreamView::setScrollValue(double value)
{
    // The range comes first, since the bar clamps a value to the range it has at that moment.
    updateScrollRange();
    const bool wasAdjusting = std::exchange(adjusting_, true);
    verticalScrollBar()->setValue(int(std::round(std::max(0.0, value))));
    adjusting_ = wasAdjusting;
}

void CaptionStreamView::measureVisible()
{
    if (measuredWidth_ != columnWidth()) {
        invalidateLayouts();
    }
    if (offsets_.empty()) {
        recomputeTops();
        updateScrollRange();
        return;
    }
    // Rows coming into view are measured; the reader's place (or a pinned end) stays put.
    const Anchor anchor = captureAnchor(isPinnedToBottom_ && showsEnd());
    // Measuring can change which rows are in view: two rows estimated at 100 that turn out 60 high
    // free 80, into which further rows move. Each pass therefore updates the tops, returns to the
    // anchor and looks again, until a pass finds nothing to measure. The limit of 8 bounds the
    // work.
    for (int pass = 0; pass < 8; ++pass) {
        recomputeTops();
        restore(anchor);
        const double top = scrollPosition();
        const int first = rowAt(top);
        const int last = rowAt(top + viewport()->height());
        bool measured = false;
        for (int row = first; row <= last; ++row) {
            if (!layouts_[size_t(row)]) {
                measure(row);
                measured = true;
            }
        }
        if (!measured) {
            break;
        }
    }
    // Needed when the eighth pass still measured a row, as its new height is not yet in the tops
    // or the scroll value.
    recomputeTops();
    restore(anchor);
}

// May measure the row and so shift those below it, but does not restore the scroll place; that is
// left to the caller. The reference holds until the row's layout is dropped or measured anew.
const CaptionRowLayout& CaptionStreamView::rowLayout(int row)
{
    if (measuredWidth_ != columnWidth()) {
        invalidateLayouts();
    }
    if (!layouts_[size_t(row)]) {
        measure(row);
        recomputeTops();
        updateScrollRange();
    }
    return *layouts_[size_t(row)];
}

// In content coordinates and starting at menuTop(), so that a divider before the row is left out.
// rowOrigin() gives viewport coordinates instead.
QRectF CaptionStreamView::rowRect(int row)
{
    const CaptionRowLayout& layout = rowLayout(row);
    return QRectF(columnX(), rowTop(row) + layout.menuTop(), layout.width(), layout.height() - layout.menuTop());
}

QPointF CaptionStreamView::rowOrigin(int row) const
{
    return QPointF(columnX(), rowTop(row) - displayedPosition());
}

// The bar jumps to the target at once and the drawing catches up. From a displayed 300 to a target
// of 500 the shift starts at 300 - 500 = -200, so the picture stands still at first and then
// glides. Starting from the displayed position lets a new animation take over a running one
// without a jump.
void CaptionStreamView::animateTo(double target, int milliseconds, QEasingCurve::Type curve)
{
    const double from = displayedPosition();
    setScrollValue(target);
    // Taken from the bar's actual value, because the target may have been clamped to the range or
    // rounded.
    const double shift = from - scrollPosition();
    scrollAnimation_->stop();
    if (std::abs(shift) < 0.5) {
        visualShift_ = 0;
        return;
    }
    visualShift_ = shift;
    scrollAnimation_->setStartValue(shift);
    scrollAnimation_->setEndValue(0.0);
    scrollAnimation_->setDuration(milliseconds);
    scrollAnimation_->setEasingCurve(curve);
    scrollAnimation_->start();
}

double CaptionStreamView::displayedPosition() const
{
    return scrollPosition() + visualShift_;
}

void CaptionStreamView::scrollToBottom(bool animated)
{
    if (model_->count() == 0) {
        return;
    }
    // Rows not yet measured count with their estimates here. measureVisible then measures the rows
    // near the end and, while pinned, holds the marker at the bottom edge.
    const double target = endMarkerBottom() - viewport()->height();
    if (animated) {
        animateTo(target, 180, QEasingCurve::OutCubic);
    } else {
        scrollAnimation_->stop();
        visualShift_ = 0;
        setScrollValue(target);
    }
    measureVisible();
    syncControls();
    updateScrollPlace();
    viewport()->update();
}

void CaptionStreamView::scrollTo(const QString& identifier, bool animated)
{
    if (identifier == inputs_.bottomAnchor) {
        scrollToBottom(animated);
        return;
    }
    if (!identifier.startsWith(QLatin1String("block"))) {
        return;
    }
    bool ok = false;
    const int row = identifier.mid(5).toInt(&ok);
    // Only the plain spelling of a number is accepted: toInt would also read "007" or "+7" as 7,
    // but neither equals QString::number(7).
    if (!ok || row < 0 || row >= model_->count() || identifier.mid(5) != QString::number(row)) {
        return;
    }
    const CaptionRowLayout& layout = rowLayout(row);
    // Puts the row's lower edge at the view's lower edge: a row at 900 with a height of 80 in a
    // view of 600 gives 380.
    const double target = rowTop(row) + layout.height() - viewport()->height();
    if (animated) {
        animateTo(target, 180, QEasingCurve::OutCubic);
    } else {
        setScrollValue(target);
    }
    measureVisible();
    syncControls();
    updateScrollPlace();
    viewport()->update();
}

// previous is the highlight from before the new inputs. The count comes from the model, so this
// must run after setBlocks.
void CaptionStreamView::updateHighlight(std::optional<int> previous, bool first)
{
    const std::optional<int> next = inputs_.highlightIndex(model_->count());
    highlightKnown_ = true;
    if (next == previous && !first) {
        return;
    }
    highlight_ = next;
    if (first) {
        return;
    }
    // While live the light moves at once. Stopping an animation early does not emit finished, so
    // the state that its handler would reset is reset here.
    if (inputs_.isLive) {
        highlightAnimation_->stop();
        fadingOut_.reset();
        highlightProgress_ = 1;
    } else {
        // In a recording the two rows cross-fade: highlightAmount() lights the new one by the
        // progress and the old one by the remainder.
        fadingOut_ = previous;
        highlightProgress_ = 0;
        highlightAnimation_->start();
    }
    // Following playback: the new row moves to the vertical centre.
    if (next && inputs_.isPlaying) {
        const CaptionRowLayout& layout = rowLayout(*next);
        // The divider and space above the row do not count: a row at 1000 whose rowTop() is 20 and
        // rowHeight() 60 has its centre at 1050, so a view 600 high scrolls to 750.
        const double centre = rowTop(*next) + layout.rowTop() + layout.rowHeight() / 2;
        animateTo(centre - viewport()->height() / 2.0, 250, QEasingCurve::InOutCubic);
        // animateTo moves the bar under adjusting_, where scrollContentsBy measures nothing, so
        // the rows at the new place are measured here.
        measureVisible();
    }
}

double CaptionStreamView::highlightAmount(int row) const
{
    if (highlight_ == row) {
        return highlightAnimation_->state() == QAbstractAnimation::Running ? highlightProgress_ : 1;
    }
    if (fadingOut_ == row && highlightAnimation_->state() == QAbstractAnimation::Running) {
        return 1 - highlightProgress_;
    }
    return 0;
}

void CaptionStreamView::updateScrollPlace()
{
    const double height = viewport()->height();
    // Compares the content left below the view with nearBottomDistance: content of 1000 at
    // position 300 in a height of 600 leaves 100.
    const ScrollPlace place{height, contentHeight() - scrollPosition() - height < nearBottomDistance};
    if (place == place_) {
        return;
    }
    const ScrollPlace old = std::exchange(place_, place);
    // With an unchanged height the view was scrolled or its content changed, so the pin follows
    // the place. A resize alone can push the end away from the edge; that must not unpin a live
    // view, so it scrolls back to the end instead.
    if (old.viewport == place.viewport) {
        isPinnedToBottom_ = place.nearBottom;
    } else if (place.nearBottom) {
        isPinnedToBottom_ = true;
    } else if (inputs_.isLive && isPinnedToBottom_ && !repinQueued_) {
        queueRepin();
    }
    newest_->present(inputs_.isLive && !isPinnedToBottom_);
}

// Waits for the event loop, so that the scroll does not run in the middle of the resize that asked
// for it.
void CaptionStreamView::queueRepin()
{
    repinQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (model_->count() > 0) {
                scrollToBottom(false);
            }
            // Cleared only after scrolling, because scrollToBottom calls updateScrollPlace, which
            // could otherwise queue another round.
            repinQueued_ = false;
        },
        Qt::QueuedConnection);
}

// The widgets are hidden and kept in the free lists, so that scrolling reuses them instead of
// creating and deleting widgets all the time.
void CaptionStreamView::releaseControls(int row)
{
    if (const auto found = timeLabels_.find(row); found != timeLabels_.end()) {
        found->second->hide();
        freeTimeLabels_.push_back(found->second);
        timeLabels_.erase(found);
    }
    if (const auto found = actionColumns_.find(row); found != actionColumns_.end()) {
        found->second->hide();
        freeActionColumns_.push_back(found->second);
        actionColumns_.erase(found);
    }
}

// Gives each row in view its time label and, where the layout has room for one, its action column.
// It goes by the displayed position, so the controls stay with their rows during an animation.
void CaptionStreamView::syncControls()
{
    const int count = model_->count();
    const double top = displayedPosition();
    const double bottom = top + viewport()->height();
    // Without blocks the range is 0 to -1: the controls are all released and the loop below does
    // not run.
    int first = count > 0 ? rowAt(top) : 0;
    int last = count > 0 ? rowAt(bottom) : -1;
    // Rows that left the view give their controls back.
    std::vector<int> gone;
    for (const auto& [row, label] : timeLabels_) {
        if (row < first || row > last) {
            gone.push_back(row);
        }
    }
    for (const auto& [row, column] : actionColumns_) {
        // A row that also has a time label is on the list already, and releasing it takes both
        // controls.
        if ((row < first || row > last) && !timeLabels_.contains(row)) {
            gone.push_back(row);
        }
    }
    for (const int row : gone) {
        releaseControls(row);
    }
    const double x = columnX();
    for (int row = first; row <= last; ++row) {
        const CaptionRowLayout& layout = rowLayout(row);
        const double rowY = rowTop(row) - top;

        // The lookup adds a null entry for a row without a label, which is filled through the
        // reference from the free list or with a new widget.
        CaptionTimeLabel*& label = timeLabels_[row];
        if (!label) {
            if (!freeTimeLabels_.empty()) {
                label = freeTimeLabels_.back();
                freeTimeLabels_.pop_back();
            } else {
                label = new CaptionTimeLabel(viewport());
                // Connected once per widget. The row is asked at the click, because a reused label
                // may by then serve another row than the one it was made for.
                connect(label, &QAbstractButton::clicked, this, [this, label] {
                    if (inputs_.onPlayFromSentence && label->row() >= 0) {
                        inputs_.onPlayFromSentence(label->row(), model_->count());
                    }
                });
            }
        }
        const auto& block = model_->block(row);
        label->configure(row, block.startOffset ? timestamp(*block.startOffset) : QString(), highlight_ == row,
                         bool(inputs_.onPlayFromSentence));
        const QSize size = label->sizeHint();
        const QPointF corner = layout.timeLabelTopTrailing();
        // The corner is the label's top-trailing one, so the width is taken off: a column at 100,
        // a corner at 640 and a width of 50 put the left edge at 690.
        label->setGeometry(int(std::round(x + corner.x() - size.width())), int(std::round(rowY + corner.y())),
                           size.width(), int(std::ceil(layout.timeLabelHeight())));
        label->show();

        const QRectF actions = layout.actionColumnRect();
        // The row no longer has actions. Only its column goes back, as releaseControls would take
        // the time label too.
        if (actions.isEmpty()) {
            if (const auto found = actionColumns_.find(row); found != actionColumns_.end()) {
                found->second->hide();
                freeActionColumns_.push_back(found->second);
                actionColumns_.erase(found);
            }
            continue;
        }
        CaptionActionColumn*& column = actionColumns_[row];
        if (!column) {
            if (!freeActionColumns_.empty()) {
                column = freeActionColumns_.back();
                freeActionColumns_.pop_back();
            } else {
                // The column gets the address of inputs_, a member that setInputs assigns in
                // place, so the address stays the same from one stream to the next.
                column = new CaptionActionColumn(&inputs_, viewport(), viewport());
            }
        }
        column->configure(row);
        column->setGeometry(QRectF(actions.translated(x, rowY)).toAlignedRect());
        column->show();
    }
}

// Null for a row without a label at present, such as one out of view.
CaptionTimeLabel* CaptionStreamView::timeLabel(int row) const
{
    const auto found = timeLabels_.find(row);
    return found == timeLabels_.end() ? nullptr : found->second;
}

CaptionActionColumn* CaptionStreamView::actionColumn(int row) const
{
    const auto found = actionColumns_.find(row);
    return found == actionColumns_.end() ? nullptr : found->second;
}

CaptionRowLayout::Colours CaptionStreamView::colours() const
{
    const QPalette palette = this->palette();
    return {designPalette(this), labelColors(this), palette.color(QPalette::Highlight),
            palette.color(QPalette::HighlightedText)};
}

void CaptionStreamView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const CaptionRowLayout::Colours colours = this->colours();
    // The ground is not filled here, because a snapshot lets what lies behind the viewport show
    // through.
    if (inputs_.replaySnapshot) {
        snapshot_.paint(painter, QRectF(viewport()->rect()), inputs_, colours);
        return;
    }
    // The viewport is marked as painting all its pixels, so Qt clears nothing beforehand and the
    // whole area must be covered.
    painter.fillRect(event->rect(), colours.palette.ground);
    const double top = displayedPosition();
    const double x = columnX();
    if (model_->count() == 0) {
        const QFont font = emptyFont();
        painter.setFont(font);
        painter.setPen(colours.labels.secondary);
        painter.drawText(QRectF(x, paddingV - top, columnWidth(), QFontMetricsF(font).height()),
                         Qt::AlignLeft | Qt::AlignVCenter, emptyText());
        lastPainted_ = {0, -1};
        return;
    }
    // Only the rows the repainted area reaches.
    const QRect area = event->rect();
    const int first = rowAt(top + area.top());
    // QRect::bottom() is the last pixel inside: an area from 0 with a height of 100 has its bottom
    // at 99, and the + 1 gives the true edge.
    const int last = rowAt(top + area.bottom() + 1);
    bool stale = false;
    for (int row = first; row <= last; ++row) {
        const CaptionRowLayout& layout = rowLayout(row);
        // The mark is asked at every repaint; a row whose mark appeared or went is measured again.
        if (badgeFor(row) != layout.badge()) {
            stale = true;
        }
        std::optional<CaptionRowLayout::Selection> selected;
        if (selection_ && selection_->row == row) {
            selected = CaptionRowLayout::Selection{selection_->element, selection_->anchor, selection_->cursor};
        }
        layout.paint(painter, QPointF(x, rowTop(row) - top), colours, highlightAmount(row), selected,
                     devicePixelRatioF());
    }
    lastPainted_ = {first, last};
    // Measuring anew changes heights, the scroll range and the places of the controls, so it waits
    // until painting is over.
    if (stale) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const double top = scrollPosition();
                for (int row = rowAt(top); row >= 0 && row <= rowAt(top + viewport()->height()); ++row) {
                    // Compared again, since the row may have been measured or its mark changed
                    // between the painting and this call.
                    if (layouts_[size_t(row)] && badgeFor(row) != layouts_[size_t(row)]->badge()) {
                        layouts_[size_t(row)].reset();
                        offsets_.markChanged(row);
                    }
                }
                measureVisible();
                syncControls();
                updateScrollPlace();
                viewport()->update();
            },
            Qt::QueuedConnection);
    }
}

void CaptionStreamView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (inputs_.replaySnapshot) {
        viewport()->update();
        return;
    }
    const bool widthChanged = measuredWidth_ != columnWidth();
    placeNewestButton();
    // The new height is already in force and may have moved the end off the bottom edge, so a
    // pinned view anchors to the end without asking showsEnd().
    if (widthChanged && !offsets_.empty()) {
        // Rows wrap anew: those in view now, the others when they come into view.
        const Anchor anchor = captureAnchor(isPinnedToBottom_);
        invalidateLayouts();
        restore(anchor);
        measureVisible();
    } else {
        // At the same width the rows wrap as before; only the range and the controls depend on the
        // height.
        updateScrollRange();
    }
    syncControls();
    updateScrollPlace();
}

void CaptionStreamView::placeNewestButton()
{
    // 20 in from the viewport's bottom-trailing corner; the button's own margin holds its shadow.
    const QRect area = viewport()->geometry();
    const QSize size = newest_->sizeHint();
    // The widget is larger than its visible body: a height of 56 with a body of 36 gives a margin
    // of 10, and shifting the widget outwards by 10 leaves the body itself at the inset.
    const int margin = (size.height() - newest_->bodyHeight()) / 2;
    newest_->setGeometry(area.right() + 1 - int(CaptionNewestButton::inset) - size.width() + margin,
                         area.bottom() + 1 - int(CaptionNewestButton::inset) - size.height() + margin, size.width(),
                         size.height());
    // The button is a sibling of the viewport, so raising it puts it above the rows and the
    // controls inside the viewport.
    newest_->raise();
}

void CaptionStreamView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window
    // returns; the reader's place is then kept.
    if (event->spontaneous() || inputs_.replaySnapshot) {
        return;
    }
    // A recording always opens at its end.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the inputs may have changed before the queued call runs.
            if (model_->count() > 0 && !inputs_.replaySnapshot) {
                scrollToBottom(false);
            }
        },
        Qt::QueuedConnection);
}

// Runs for every change of the bar's value. Under adjusting_ the caller takes care of measuring
// and the controls; otherwise the scroll ends a running animation and the drawing goes straight to
// the bar's position.
void CaptionStreamView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (adjusting_) {
        return;
    }
    scrollAnimation_->stop();
    visualShift_ = 0;
    measureVisible();
    syncControls();
    updateScrollPlace();
}

// x counts from the column's leading edge and y from the top of the content: at position 400 a
// point 50 down the view becomes 450. Callers subtract rowTop() to get a point within the row.
QPointF CaptionStreamView::viewportPointToContent(QPointF point) const
{
    return QPointF(point.x() - columnX(), point.y() + displayedPosition());
}

void CaptionStreamView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || model_->count() == 0 || inputs_.replaySnapshot) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPointF content = viewportPointToContent(event->position());
    const int row = rowAt(content.y());
    const CaptionRowLayout& layout = rowLayout(row);
    const auto hit = layout.hit(QPointF(content.x(), content.y() - rowTop(row)), true);
    if (hit) {
        // Anchor and cursor start out equal, so a plain click selects no text until the pointer is
        // dragged.
        selection_ = Selection{row, hit->element, hit->cursor, hit->cursor};
        selecting_ = true;
        setFocus(Qt::MouseFocusReason);
    } else {
        selection_.reset();
    }
    viewport()->update();
}

void CaptionStreamView::mouseMoveEvent(QMouseEvent* event)
{
    // The stream can change while the button is held and take the selection with it, so this is
    // checked at each move.
    if (!selecting_ || !selection_ || selection_->row >= model_->count()) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPointF content = viewportPointToContent(event->position());
    const CaptionRowLayout& layout = rowLayout(selection_->row);
    const auto& element = layout.elements()[size_t(selection_->element)];
    // The cursor is looked up in the element where the press landed, so a drag never reaches into
    // another text or row.
    selection_->cursor =
        CaptionRowLayout::cursorAt(element, QPointF(content.x(), content.y() - rowTop(selection_->row)));
    viewport()->update();
}

void CaptionStreamView::mouseReleaseEvent(QMouseEvent* event)
{
    selecting_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

QString CaptionStreamView::selectedText() const
{
    if (!selection_ || selection_->row >= model_->count()) {
        return {};
    }
    const auto& layout = layouts_[size_t(selection_->row)];
    // The layout may have been dropped and not yet rebuilt; this const method does not measure, so
    // it gives no text.
    if (!layout) {
        return {};
    }
    const QString text = layout->elements()[size_t(selection_->element)].text();
    // A drag may run backwards: an anchor of 9 and a cursor of 4 give the 5 characters from 4 on.
    const int start = std::min(selection_->anchor, selection_->cursor);
    const int end = std::max(selection_->anchor, selection_->cursor);
    return text.mid(start, end - start);
}

void CaptionStreamView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty()) {
            copyPlainText(text);
        }
        // Accepted even with nothing selected, so that the copy key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CaptionStreamView::contextMenuEvent(QContextMenuEvent* event)
{
    if (model_->count() == 0 || inputs_.replaySnapshot) {
        return;
    }
    const QPointF content = viewportPointToContent(event->pos());
    const int row = rowAt(content.y());
    const CaptionRowLayout& layout = rowLayout(row);
    if (content.y() < rowTop(row) + layout.menuTop()) {
        return; // the divider before the row
    }
    openBlockMenu(row, event->globalPos());
}

void CaptionStreamView::openBlockMenu(int row, QPoint globalPosition)
{
    if (row < 0 || row >= model_->count() || inputs_.replaySnapshot) {
        return;
    }
    const CaptionMenus::Items items = CaptionMenus::blockMenu(model_->block(row), row, model_->count(), inputs_);
    if (items.empty()) {
        return;
    }
    // Only one block menu is open at a time. popup() below returns at once, so the stream goes on
    // updating while the menu shows the items made for this moment.
    if (openMenu_) {
        openMenu_->close();
    }
    auto* menu = new QMenu(this);
    // Each opening makes a new menu, which deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    CaptionMenus::fill(*menu, items);
    openMenu_ = menu;
    menu->popup(globalPosition);
}

void CaptionStreamView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The colours are read afresh at each painting and do not enter the measuring, so a
        // repaint is enough.
        viewport()->update();
    }
}

} // namespace aurelin

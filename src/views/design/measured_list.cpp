/*
 * Draws a scrolled list from three pieces of state that have to agree: items_, null where nothing
 * is laid out, the heights and tops in offsets_, and the scroll bar's value. A derived view
 * reports its changes through itemsInserted(), itemsRemoved() and itemsChanged(), then calls
 * settle(), which redoes the tops, returns the reader to the saved anchor and measures what is in
 * view. Scroll bar moves made by the list run under adjusting_, so scrollContentsBy() can tell
 * them from the reader's. Painting and mouse handling work from displayedPosition(), which adds
 * the animation's shift.
 */
#include "views/design/measured_list.h"

#include "views/clipboard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace aurelin {

MeasuredList::MeasuredList(Geometry geometry, QWidget* parent)
    : QAbstractScrollArea(parent),
      geometry_(geometry),
      offsets_(geometry.paddingV, geometry.spacing),
      scrollAnimation_(new QVariantAnimation(this))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        visualShift_ = value.toDouble();
        viewport()->update();
    });
}

MeasuredList::~MeasuredList() = default;

MeasuredList::SelectionColours MeasuredList::selectionColours() const
{
    return {palette().color(QPalette::Highlight), palette().color(QPalette::HighlightedText)};
}

// With a viewport of 800, paddingH 20 and a maximum of 600, 760 is available, so the column is 600
// wide and columnX() is 20 + 160 / 2 = 100. The lower bound of 1 keeps the width positive when the
// padding exceeds the viewport.
double MeasuredList::columnWidth() const
{
    const double available = viewport()->width() - 2 * geometry_.paddingH;
    return std::max(1.0, std::min(geometry_.maximumWidth, available));
}

double MeasuredList::columnX() const
{
    const double available = viewport()->width() - 2 * geometry_.paddingH;
    return geometry_.paddingH + std::max(0.0, (available - columnWidth()) / 2);
}

double MeasuredList::contentHeight() const
{
    return offsets_.end() + geometry_.paddingV;
}

int MeasuredList::scrollPosition() const
{
    return verticalScrollBar()->value();
}

double MeasuredList::displayedPosition() const
{
    return scrollPosition() + visualShift_;
}

QPointF MeasuredList::itemOrigin(int index) const
{
    return QPointF(columnX(), itemTop(index) - displayedPosition());
}

// Taking paddingV off again leaves the last item's bottom edge. The extra 1 absorbs the rounding
// of the scroll value to whole pixels. The shift is left out, so this is already true while an
// animation is still on its way to the end.
bool MeasuredList::showsEnd() const
{
    return contentHeight() - geometry_.paddingV - scrollPosition() <= viewport()->height() + 1;
}

bool MeasuredList::isAnimatingScroll() const
{
    return scrollAnimation_->state() == QAbstractAnimation::Running;
}

// The derived view's data must already hold the new items, as estimateHeight() is asked for them
// here. The anchor is captured before offsets_ changes because it reads the old tops, and only by
// the first change since the last settle().
void MeasuredList::itemsInserted(int first, int count)
{
    if (count <= 0) {
        return;
    }
    if (!pendingAnchor_) {
        pendingAnchor_ = captureAnchor();
    }
    const double width = columnWidth();
    // unique_ptr cannot be copied, so the empty slots are built apart and moved in.
    std::vector<std::unique_ptr<Item>> fresh(static_cast<size_t>(count));
    items_.insert(items_.begin() + first, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    offsets_.insert(first, count);
    for (int i = 0; i < count; ++i) {
        offsets_.setHeight(first + i, estimateHeight(first + i, width));
    }
    // An anchor on item 5 becomes 8 when 3 items go in at 2. Items inserted exactly at the
    // anchor's index land above it, and the index -1 for the list's top is left alone, so that new
    // first items show.
    if (pendingAnchor_->index >= first && pendingAnchor_->index >= 0) {
        pendingAnchor_->index += count;
    }
    if (selection_ && selection_->index >= first) {
        selection_->index += count;
    }
}

// An anchor behind the removed range moves down by count; one inside it becomes the top of the
// item that takes the place of the first removed. A selection at or behind first is dropped, one
// before it stays.
void MeasuredList::itemsRemoved(int first, int count)
{
    if (count <= 0) {
        return;
    }
    if (!pendingAnchor_) {
        pendingAnchor_ = captureAnchor();
    }
    items_.erase(items_.begin() + first, items_.begin() + first + count);
    offsets_.erase(first, count);
    if (pendingAnchor_->index >= first + count) {
        pendingAnchor_->index -= count;
    } else if (pendingAnchor_->index >= first) {
        pendingAnchor_ = Anchor{first, 0};
    }
    if (selection_ && selection_->index >= first) {
        selection_.reset();
    }
}

// Drops the layouts of first to last, both included. No new height is set, so the old one stands
// in until the item is measured again.
void MeasuredList::itemsChanged(int first, int last)
{
    if (!pendingAnchor_) {
        pendingAnchor_ = captureAnchor();
    }
    for (int index = first; index <= last; ++index) {
        items_[size_t(index)].reset();
        if (selection_ && selection_->index == index) {
            selection_.reset();
        }
    }
    offsets_.markChanged(first);
}

// Heights in offsets_ stay as they were and serve as estimates for the new width. Recording the
// width here is what stops item() and measureVisible() from invalidating again.
void MeasuredList::invalidateAll()
{
    for (auto& item : items_) {
        item.reset();
    }
    measuredWidth_ = columnWidth();
}

// The anchor is taken out first, so the next change captures a fresh one. The tops must be
// recomputed before restore() turns the anchor back into a scroll value.
void MeasuredList::settle()
{
    const std::optional<Anchor> anchor = std::exchange(pendingAnchor_, std::nullopt);
    offsets_.recompute();
    updateScrollRange();
    if (anchor) {
        restore(*anchor);
    }
    measureVisible();
    viewport()->update();
}

// Stores the layout and its height only; callers run offsets_.recompute() before they rely on the
// tops below this item.
void MeasuredList::measure(int index)
{
    auto item = measureItem(index, columnWidth());
    offsets_.setHeight(index, item->height());
    items_[size_t(index)] = std::move(item);
    ++measureCount_;
}

// The reference lasts until the item is changed, removed or dropped for a new width. Measuring
// other items leaves it valid, since each item has its own allocation.
const MeasuredList::Item& MeasuredList::item(int index)
{
    if (measuredWidth_ != columnWidth()) {
        invalidateAll();
    }
    if (!items_[size_t(index)]) {
        measure(index);
        offsets_.recompute();
        updateScrollRange();
    }
    return *items_[size_t(index)];
}

bool MeasuredList::isMeasured(int index) const
{
    return measuredWidth_ == columnWidth() && items_[size_t(index)] != nullptr;
}

// With item 4 at 300 and the scroll value at 320 the anchor is {4, 20}. If the items above then
// grow by 50, restore() scrolls to 350 + 20 = 370 and the picture holds still.
MeasuredList::Anchor MeasuredList::captureAnchor() const
{
    if (offsets_.empty()) {
        return {-1, 0};
    }
    const double value = scrollPosition();
    if (value <= 0) {
        return {-1, 0}; // the top of the list stays in view
    }
    const int index = itemAt(value);
    return {index, value - itemTop(index)};
}

// An index past the end, as after removing the list's tail, leaves the scroll value to the
// clamping of the new range.
void MeasuredList::restore(const Anchor& anchor)
{
    if (anchor.index < 0) {
        setScrollValue(0);
    } else if (anchor.index < itemCount()) {
        setScrollValue(itemTop(anchor.index) + anchor.offset);
    }
}

void MeasuredList::updateScrollRange()
{
    // A smaller range can clamp the value and so trigger scrollContentsBy(), which must not take
    // that for the reader. The earlier flag is put back instead of false, so a nested call does
    // not end the outer guard.
    const bool wasAdjusting = std::exchange(adjusting_, true);
    const int height = viewport()->height();
    verticalScrollBar()->setPageStep(std::max(1, height));
    verticalScrollBar()->setSingleStep(20);
    // Rounded up so that the last fraction of a pixel can be reached: 1000.4 of content in a view
    // of 400 gives a maximum of 601.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight() - height))));
    adjusting_ = wasAdjusting;
}

void MeasuredList::setScrollValue(double value)
{
    // The scroll bar clamps to its range, so a range from before the content grew would cut the
    // new value short.
    updateScrollRange();
    const bool wasAdjusting = std::exchange(adjusting_, true);
    verticalScrollBar()->setValue(int(std::round(std::max(0.0, value))));
    adjusting_ = wasAdjusting;
}

void MeasuredList::measureVisible()
{
    if (measuredWidth_ != columnWidth()) {
        invalidateAll();
    }
    if (offsets_.empty()) {
        offsets_.recompute();
        updateScrollRange();
        return;
    }
    // Items coming into view are measured; the item at the top of the view stays where it is.
    const Anchor anchor = captureAnchor();
    // Real heights replace estimates and can bring further items into view, so the range is worked
    // out again until a pass measures nothing, at most 8 times. The recompute() and restore()
    // after the loop apply the heights of a last pass that still measured.
    for (int pass = 0; pass < 8; ++pass) {
        offsets_.recompute();
        restore(anchor);
        const double top = scrollPosition();
        const int first = itemAt(top);
        const int last = itemAt(top + viewport()->height());
        bool measured = false;
        for (int index = first; index <= last; ++index) {
            if (!items_[size_t(index)]) {
                measure(index);
                measured = true;
            }
        }
        if (!measured) {
            break;
        }
    }
    offsets_.recompute();
    restore(anchor);
}

void MeasuredList::scrollToEnd(bool animated)
{
    if (offsets_.empty()) {
        return;
    }
    // Starts from what is on screen, including the shift of a running animation, so an interrupted
    // scroll continues without a jump. Stopping the animation does not clear visualShift_, hence
    // the reset.
    const double from = displayedPosition();
    scrollAnimation_->stop();
    visualShift_ = 0;
    // The end's items are measured first, so that the target is their real end.
    for (int pass = 0; pass < 8; ++pass) {
        offsets_.recompute();
        setScrollValue(offsets_.end() - viewport()->height());
        const double top = scrollPosition();
        bool measured = false;
        for (int index = itemAt(top); index >= 0 && index < itemCount(); ++index) {
            if (!items_[size_t(index)]) {
                measure(index);
                measured = true;
            }
        }
        if (!measured) {
            break;
        }
    }
    // Going from 200 to 1000 gives a shift of -800: the first frame still shows 200, and the
    // picture arrives as the shift eases to 0.
    const double shift = from - scrollPosition();
    if (animated && std::abs(shift) >= 0.5) {
        visualShift_ = shift;
        scrollAnimation_->setStartValue(shift);
        scrollAnimation_->setEndValue(0.0);
        scrollAnimation_->setDuration(180);
        scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
        scrollAnimation_->start();
    }
    viewport()->update();
}

void MeasuredList::scrollToTop(double y, int durationMs, QEasingCurve::Type easing)
{
    if (offsets_.empty()) {
        return;
    }
    const double from = displayedPosition();
    scrollAnimation_->stop();
    visualShift_ = 0;
    // The items around the target are measured first, so that it lands on their real tops.
    setScrollValue(y);
    measureVisible();
    // measureVisible() holds on to the item at the top, not to y, so the value may have moved and
    // is set again.
    setScrollValue(y);
    const double shift = from - scrollPosition();
    if (durationMs > 0 && std::abs(shift) >= 0.5) {
        visualShift_ = shift;
        scrollAnimation_->setStartValue(shift);
        scrollAnimation_->setEndValue(0.0);
        scrollAnimation_->setDuration(durationMs);
        scrollAnimation_->setEasingCurve(easing);
        scrollAnimation_->start();
    }
    viewport()->update();
}

void MeasuredList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    if (itemCount() == 0) {
        lastPainted_ = {0, -1};
        return;
    }
    const double top = displayedPosition();
    const double x = columnX();
    const QRect area = event->rect();
    const int first = itemAt(top + area.top());
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach its lower edge.
    const int last = itemAt(top + area.bottom() + 1);
    const SelectionColours colours = selectionColours();
    for (int index = first; index <= last; ++index) {
        const Item& shown = item(index);
        std::optional<Selection> selected;
        if (selection_ && selection_->index == index) {
            // Anchor and cursor go in unsorted: a backward drag gives a start above the end.
            // selectedText() sorts them for itself.
            selected = Selection{selection_->text, selection_->anchor, selection_->cursor};
        }
        shown.paint(painter, QPointF(x, itemTop(index) - top), selected, colours);
    }
    lastPainted_ = {first, last};
}

// The anchor is captured before the layouts are dropped. Even at an unchanged column width a
// taller viewport can uncover unmeasured items, so measureVisible() runs either way.
void MeasuredList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (measuredWidth_ != columnWidth() && !offsets_.empty()) {
        // Items wrap anew: those in view now, the others when they come into view.
        const Anchor anchor = captureAnchor();
        invalidateAll();
        restore(anchor);
    }
    measureVisible();
    updateScrollRange();
}

void MeasuredList::scrollContentsBy(int, int)
{
    viewport()->update();
    // The list's own moves need only the repaint. A move by the reader ends the animation at once
    // and measures what came into view before scrolledByUser() is sent, so receivers find settled
    // tops.
    if (adjusting_) {
        return;
    }
    scrollAnimation_->stop();
    visualShift_ = 0;
    measureVisible();
    emit scrolledByUser();
}

QPointF MeasuredList::viewportPointToContent(QPointF point) const
{
    return QPointF(point.x() - columnX(), point.y() + displayedPosition());
}

void MeasuredList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || itemCount() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPointF content = viewportPointToContent(event->position());
    const int index = itemAt(content.y());
    const QPointF local(content.x(), content.y() - itemTop(index));
    const std::vector<Item::Text> texts = item(index).texts();
    // A press outside every text clears the selection. A press on one starts an empty selection,
    // anchor equal to cursor, which mouseMoveEvent() widens.
    selection_.reset();
    for (int i = 0; i < int(texts.size()); ++i) {
        if (texts[size_t(i)].rect.contains(local)) {
            const int cursor = textCursorAt(*texts[size_t(i)].layout, local - texts[size_t(i)].origin);
            selection_ = Selected{index, i, cursor, cursor};
            selecting_ = true;
            setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    viewport()->update();
}

// The drag stays with the text it began in, even when the pointer leaves it. If that item is
// changed or removed meanwhile, selection_ is empty and the move goes to the base class.
void MeasuredList::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !selection_ || selection_->index >= itemCount()) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPointF content = viewportPointToContent(event->position());
    const std::vector<Item::Text> texts = item(selection_->index).texts();
    if (selection_->text >= int(texts.size())) {
        return;
    }
    const Item::Text& text = texts[size_t(selection_->text)];
    selection_->cursor =
        textCursorAt(*text.layout, QPointF(content.x(), content.y() - itemTop(selection_->index)) - text.origin);
    viewport()->update();
}

void MeasuredList::mouseReleaseEvent(QMouseEvent* event)
{
    selecting_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// Yields nothing while the item has no layout, as after a width change until it is measured again.
// Anchor 9 and cursor 4 give the 5 characters from 4.
QString MeasuredList::selectedText() const
{
    if (!selection_ || selection_->index >= itemCount() || !items_[size_t(selection_->index)]) {
        return {};
    }
    const std::vector<Item::Text> texts = items_[size_t(selection_->index)]->texts();
    if (selection_->text >= int(texts.size())) {
        return {};
    }
    const QString text = texts[size_t(selection_->text)].layout->text();
    const int start = std::min(selection_->anchor, selection_->cursor);
    const int end = std::max(selection_->anchor, selection_->cursor);
    return text.mid(start, end - start);
}

void MeasuredList::keyPressEvent(QKeyEvent* event)
{
    // Copy is accepted even without a selection, but then copyPlainText() is not called.
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty()) {
            copyPlainText(text);
        }
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void MeasuredList::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Colours are read from the palette at each paint, so a repaint is enough and the layouts
    // stay.
    if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

} // namespace aurelin

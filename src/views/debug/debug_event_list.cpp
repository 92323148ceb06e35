#include "views/debug/debug_event_list.h"

#include "views/debug/debug_event_row.h"

#include <QHash>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

DebugEventList::DebugEventList(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column_ = new QWidget;
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(22, 22, 22, 22);
    layout_->setSpacing(10);
    layout_->addStretch(1);
    setWidget(column_);
    // The sheet's surface shows through.
    viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fill(); });
}

void DebugEventList::setEvents(const QList<DebugEvent>& events)
{
    // Cards cover a prefix of the list: up to the last event that had one, so that an event
    // added at the top adds one card and the oldest one going takes only its own card.
    qsizetype prefix = std::min(batchSize, events.size());
    if (!rows_.empty()) {
        const QUuid last = rows_.back()->event().id;
        const auto at = std::find_if(events.begin(), events.end(), [&](const DebugEvent& e) { return e.id == last; });
        prefix = at != events.end() ? qsizetype(at - events.begin()) + 1
                                    : std::min(qsizetype(rows_.size()), events.size());
    }

    QHash<QUuid, DebugEventRow*> existing;
    for (DebugEventRow* row : rows_) {
        existing.insert(row->event().id, row);
    }
    std::vector<DebugEventRow*> rows;
    rows.reserve(std::size_t(prefix));
    for (qsizetype i = 0; i < prefix; ++i) {
        DebugEventRow* row = existing.take(events[i].id);
        rows.push_back(row ? row : new DebugEventRow(events[i], column_));
    }
    for (DebugEventRow* gone : std::as_const(existing)) {
        delete gone;
    }
    rows_ = std::move(rows);
    events_ = events;
    placeRows();
    fill();
}

void DebugEventList::placeRows()
{
    for (int i = 0; i < int(rows_.size()); ++i) {
        DebugEventRow* row = rows_[std::size_t(i)];
        if (layout_->indexOf(row) != i) {
            layout_->removeWidget(row);
            layout_->insertWidget(i, row);
        }
        row->setVisible(true);
    }
}

void DebugEventList::fill()
{
    // A hidden list has no scroll range to judge by; it fills once it shows.
    if (qsizetype(rows_.size()) >= events_.size() || !isVisible()) {
        return;
    }
    const QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() - bar->value() >= viewport()->height()) {
        return;
    }
    const qsizetype end = std::min(events_.size(), qsizetype(rows_.size()) + batchSize);
    for (qsizetype i = qsizetype(rows_.size()); i < end; ++i) {
        rows_.push_back(new DebugEventRow(events_[i], column_));
    }
    placeRows();
    // The scroll range follows once the column has been laid out again; look again then, in
    // case the new cards still leave less than a screen below.
    if (!fillQueued_) {
        fillQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fillQueued_ = false;
                fill();
            },
            Qt::QueuedConnection);
    }
}

void DebugEventList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fill();
}

} // namespace aurelin

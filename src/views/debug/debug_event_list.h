#pragma once

#include "records/debug_event.h"

#include <QList>
#include <QScrollArea>

#include <vector>

class QVBoxLayout;

namespace aurelin {

class DebugEventRow;

// The debug events as a scrolling column of cards, newest on top. Cards are made lazily: only
// those in or a screen below the visible part exist, more as the user scrolls. A card stays the
// same widget for as long as its event is listed.
class DebugEventList : public QScrollArea {
    Q_OBJECT

public:
    explicit DebugEventList(QWidget* parent = nullptr);

    // The events to show, newest first.
    void setEvents(const QList<DebugEvent>& events);

    // The cards made so far, top to bottom: those of the first events.
    [[nodiscard]] const std::vector<DebugEventRow*>& rows() const { return rows_; }

    // Cards made at once and at each step further down.
    static constexpr qsizetype batchSize = 12;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the next batch of cards while less than a screen of them lies below the visible part.
    void fill();
    void placeRows();

    QList<DebugEvent> events_;
    std::vector<DebugEventRow*> rows_;
    QWidget* column_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    bool fillQueued_ = false;
};

} // namespace aurelin

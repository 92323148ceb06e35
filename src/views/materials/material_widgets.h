#pragma once

#include <QColor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QWidget>

namespace aurelin {

// Whether a drag carries at least one local file worth importing.
[[nodiscard]] bool carriesLocalFiles(const QMimeData* mime);

// A widget that takes local files dropped on it: it is told while a drag carrying files is over it,
// and gets the addresses of a drop.
template <class Base>
class FileDropTarget : public Base {
public:
    using Base::Base;

protected:
    virtual void setTargeted(bool targeted) = 0;
    virtual void takeDrop(const QList<QUrl>& urls) = 0;

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (carriesLocalFiles(event->mimeData())) {
            event->acceptProposedAction();
            setTargeted(true);
        } else {
            event->ignore();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (carriesLocalFiles(event->mimeData())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        setTargeted(false);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override
    {
        setTargeted(false);
        event->acceptProposedAction();
        takeDrop(event->mimeData() ? event->mimeData()->urls() : QList<QUrl>());
    }
};

// A filled circle of one colour, 6 across.
class ColourDot : public QWidget {
public:
    ColourDot(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour)
    {
        setFixedSize(6, 6);
        setProperty("colour", colour);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

} // namespace aurelin

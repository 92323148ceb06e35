/*
 * Draws the card around a side panel's content and turns drags on a strip into panel widths. The
 * card sizes its content by hand, without a layout. The strip keeps the press position itself but
 * leaves the drag's base width in the window state, which also receives each new width, so a move
 * does nothing until a left press has come first.
 */
#include "app/detail/side_panel.h"

#include "app/detail/detail_layout.h"
#include "app/window_state.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace aurelin {

SidePanelCard::SidePanelCard(QWidget* content, QWidget* parent) : QWidget(parent), content_(content)
{
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26)); // black at 10 %
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    if (content_) {
        content_->setParent(this);
    }
}

void SidePanelCard::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a pen 1 wide centred on 0.5, the line covers 0 to 1 and none of it is cut off at the
    // widget's edge.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5); // the border lies inside
    QPainterPath path;
    path.addRoundedRect(edge, radius, radius);
    painter.fillPath(path, palette.raised);
    painter.setPen(QPen(palette.hairline, 1));
    painter.drawPath(path);
}

void SidePanelCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (content_) {
        content_->setGeometry(rect());
    }
}

void SidePanelCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

PanelDragHandle::PanelDragHandle(WindowState& windowState, std::function<double()> shownWidth,
                                 std::function<double()> room, QWidget* parent)
    : QWidget(parent), windowState_(windowState), shownWidth_(std::move(shownWidth)), room_(std::move(room))
{
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedWidth(width);
}

void PanelDragHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Measured in screen coordinates: the strip itself moves while the panel widens.
    pressX_ = event->globalPosition().x();
    dragging_ = false;
    event->accept();
}

void PanelDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressX_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const double translation = event->globalPosition().x() - *pressX_;
    // Below one unit the press still counts as a click and writes nothing. Once dragging, small
    // translations count too, so the panel can be brought back to its starting width.
    if (!dragging_ && std::abs(translation) < 1) {
        return;
    }
    dragging_ = true;
    // The base is taken once per drag. Taken at every move, it would already contain the earlier
    // steps: from 300, translations worth 20 and then 30 would end at 350 instead of 330.
    if (!windowState_.panelDragBase()) {
        windowState_.setPanelDragBase(shownWidth_());
    }
    windowState_.setPanelWidth(DetailLayout::draggedWidth(*windowState_.panelDragBase(), translation, room_()));
    event->accept();
}

void PanelDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    pressX_.reset();
    dragging_ = false;
    // Without a base, the next drag starts from the width shown then.
    windowState_.setPanelDragBase(std::nullopt);
    event->accept();
}

} // namespace aurelin

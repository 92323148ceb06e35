/*
 * Paints the tinted symbols, the symbol button and the turning arc. Both symbol widgets share
 * drawSymbol and squareOf, and everything asks tintColour for its colour while painting, so a skin
 * change needs a repaint but no stored colour. Setters replace symbol and tint and request that
 * repaint; the size stays as constructed. The spinner's timer is started by showing and stopped by
 * hiding.
 */
#include "views/coach/coach_stream_widgets.h"

#include "views/design/label_colors.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace aurelin {

namespace {

void drawSymbol(QWidget& widget, const QString& symbol, const QColor& colour, double size)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pixmap = Symbols::pixmap(symbol, colour, size, widget.devicePixelRatioF());
    // The target is in logical pixels, the source rectangle in the pixmap's own pixels: a 24-pixel
    // pixmap drawn at size 12 still covers 12. In a 16-wide widget it starts at x = 2.
    const QRectF target((widget.width() - size) / 2, (widget.height() - size) / 2, size, size);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

QSize squareOf(double size)
{
    // Rounded up so that a fractional size is not cut off: 12.5 gives a side of 13.
    const int side = int(std::ceil(size));
    return {side, side};
}

} // namespace

QColor tintColour(coach_cards::Tint tint, const QWidget* widget)
{
    switch (tint) {
    case coach_cards::Tint::accent:
        return designPalette(widget).accent;
    case coach_cards::Tint::secondary:
        // Leaves the switch for the final return, which also gives any other value a colour.
        break;
    }
    return labelColors(widget).secondary;
}

SymbolView::SymbolView(const QString& symbol, coach_cards::Tint tint, double size, QWidget* parent)
    : SkinnedWidget(parent)
    , symbol_(symbol)
    , tint_(tint)
    , size_(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol, coach_cards::Tint tint)
{
    symbol_ = symbol;
    tint_ = tint;
    update();
}

QSize SymbolView::sizeHint() const
{
    return squareOf(size_);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    drawSymbol(*this, symbol_, tintColour(tint_, this), size_);
}

SymbolButton::SymbolButton(const QString& symbol, coach_cards::Tint tint, double size, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
    , tint_(tint)
    , size_(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab only: a click leaves the focus where it was, for example in a text field.
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString& symbol, coach_cards::Tint tint)
{
    symbol_ = symbol;
    tint_ = tint;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // The symbol keeps its size; the 4 extra pixels leave 2 on each side and enlarge the clickable
    // area.
    return squareOf(size_ + 4);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QColor colour = tintColour(tint_, this);
    if (isDown()) {
        colour = withOpacity(colour, 0.6);
    }
    drawSymbol(*this, symbol_, colour, size_);
}

void SymbolButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // The colour is looked up during painting, so a new palette shows only after a repaint.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

BusySpinner::BusySpinner(coach_cards::Tint tint, QWidget* parent)
    : SkinnedWidget(parent)
    , tint_(tint)
    , timer_(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 0.96 s. Step 3 starts the arc at -90 degrees, and
        // growing negative angles turn it clockwise.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(tintColour(tint_, this), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The inset keeps the stroke inside the widget: the 1.6 pen reaches 0.8 beyond the arc's line.
    const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // A three-quarter arc turned one twelfth at a time; angles are in sixteenths of a degree.
    painter.drawArc(arc, -step_ * 30 * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event)
{
    SkinnedWidget::showEvent(event);
    timer_->start();
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    SkinnedWidget::hideEvent(event);
    // step_ is kept, so the arc goes on from the same angle when shown again.
    timer_->stop();
}

} // namespace aurelin

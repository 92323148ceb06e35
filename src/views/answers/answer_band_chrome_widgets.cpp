/*
 * Paints the pieces of the band's frame and turns presses on the grip and the lip into drag
 * signals. Both handles pass press, move and release to a PressDrag of their own and emit what it
 * returns, so the threshold and the start point live there. Colours are looked up at each paint,
 * from a stored colour function or the design palette, and no widget here caches one. The frame's
 * fill, its mask and the border share one rounded shape, which keeps their corners together.
 */
#include "views/answers/answer_band_chrome_widgets.h"

#include "views/answers/answer_band_chrome_rules.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

constexpr double symbolGap = 3;

QPainterPath roundedShape(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, BandFrame::radius, BandFrame::radius);
    return path;
}

} // namespace

BandButton::BandButton(const QString& title, const QFont& font, BandColour colour, QWidget* parent)
    : QAbstractButton(parent), colour_(std::move(colour))
{
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // The button can be reached by keyboard, while a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BandButton::setSymbol(const QString& name, double size)
{
    symbol_ = name;
    symbolSize_ = size;
    // The symbol widens sizeHint(), so the layout has to be told as well as the painting.
    updateGeometry();
    update();
}

QSize BandButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text());
    double height = metrics.height();
    if (symbol_) {
        width += std::ceil(symbolSize_) + symbolGap;
        height = std::max(height, std::ceil(symbolSize_));
    }
    // The 2 extra pixels leave one on each side, matching the start at x = 1 in paintEvent(). A
    // title 40.2 wide with a symbol of 10.5 needs 40.2 + 11 + 3 = 54.2, rounded up to 55, and so
    // 57.
    return {int(std::ceil(width)) + 2, int(std::ceil(height)) + 4};
}

void BandButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Disabled is tested first, so a disabled button has the same opacity whether or not it is
    // down.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    } else if (isDown()) {
        painter.setOpacity(0.6);
    }
    const QColor colour = colour_(this);
    double x = 1;
    if (symbol_) {
        const QPixmap pixmap = Symbols::pixmap(*symbol_, colour, symbolSize_, devicePixelRatioF());
        const double top = (height() - symbolSize_) / 2;
        // The source is the whole pixmap in device pixels and the target is in logical ones, so
        // the symbol keeps its size at any pixel ratio.
        painter.drawPixmap(QRectF(x, top, symbolSize_, symbolSize_), pixmap, QRectF(pixmap.rect()));
        // This advance must equal the one in sizeHint(), or the title would be cut off or leave a
        // gap.
        x += std::ceil(symbolSize_) + symbolGap;
    }
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void BandButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A new font changes the size hint and a new palette changes the colour; both take the same
    // path.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
}

BandGrip::BandGrip(QWidget* parent) : SkinnedWidget(parent), drag_(AnswerBandChromeRules::gripSlop)
{
    setObjectName(QStringLiteral("grip"));
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("按住左半边上下拖，把回答放到字幕上方或下方"));
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool PressDrag::press(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return false;
    }
    // Global coordinates keep the translation steady when the widget itself moves under the
    // pointer during the drag.
    pressedAt_ = event->globalPosition();
    dragging_ = false;
    event->accept();
    return true;
}

std::optional<double> PressDrag::move(QMouseEvent* event)
{
    if (!pressedAt_) {
        return std::nullopt;
    }
    const QPointF moved = event->globalPosition() - *pressedAt_;
    // Distance counts in every direction although only dy is reported: with a slop of 6, a move of
    // (3, 4) is 5 long and gives nothing, while (6, 0) starts a drag with dy 0. Once started, the
    // drag goes on even when the pointer returns to its origin.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < slop_) {
        return std::nullopt;
    }
    dragging_ = true;
    return moved.y();
}

std::optional<PressDrag::Release> PressDrag::release(QMouseEvent* event)
{
    // Releasing another button leaves the followed left press untouched.
    if (!pressedAt_ || event->button() != Qt::LeftButton) {
        return std::nullopt;
    }
    // dy is filled in for a plain click too, so callers that care must check wasDragging, which
    // reflects earlier moves and not the release position.
    const Release ended{(event->globalPosition() - *pressedAt_).y(), dragging_};
    pressedAt_.reset();
    dragging_ = false;
    return ended;
}

void BandGrip::mousePressEvent(QMouseEvent* event)
{
    if (!drag_.press(event)) {
        QWidget::mousePressEvent(event);
    }
}

void BandGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (const auto dy = drag_.move(event)) {
        emit dragged(*dy);
    }
}

void BandGrip::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that never became a drag emits nothing, so released always follows at least one
    // dragged.
    if (const auto ended = drag_.release(event); ended && ended->wasDragging) {
        emit released(ended->dy);
    }
}

ResizeLip::ResizeLip(QWidget* parent) : QWidget(parent), drag_(1)
{
    setObjectName(QStringLiteral("resizeLip"));
    setCursor(Qt::SplitVCursor);
    setFixedHeight(AnswerBandChromeRules::lipHeight);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ResizeLip::mousePressEvent(QMouseEvent* event)
{
    if (!drag_.press(event)) {
        QWidget::mousePressEvent(event);
    }
}

void ResizeLip::mouseMoveEvent(QMouseEvent* event)
{
    if (const auto dy = drag_.move(event)) {
        emit dragged(*dy);
    }
}

void ResizeLip::mouseReleaseEvent(QMouseEvent* event)
{
    // Unlike the grip, the lip emits released after a plain click too, so a receiver must cope
    // with an end that had no dragged before it.
    if (drag_.release(event)) {
        emit released();
    }
}

BandFill::BandFill(BandColour colour, QWidget* parent) : SkinnedWidget(parent), colour_(std::move(colour)) {}

void BandFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), colour_(this));
}

BandFrame::BandFrame(QWidget* parent) : SkinnedWidget(parent)
{
    setObjectName(QStringLiteral("bandFrame"));
}

void BandFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedShape(QRectF(rect())), designPalette(this).raised);
}

void BandFrame::resizeEvent(QResizeEvent* event)
{
    // The mask is cut from the current size; one left from before would clip a grown frame to its
    // old outline.
    SkinnedWidget::resizeEvent(event);
    // The children (the rounds' tinted backgrounds) stop at the rounded edge.
    setMask(QRegion(roundedShape(QRectF(rect())).toFillPolygon().toPolygon()));
}

BandVeil::BandVeil(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bandVeil"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void BandVeil::setStrength(double strength)
{
    // Clamping keeps the alpha computed in paintEvent() within the range QColor accepts.
    strength_ = std::clamp(strength, 0.0, 1.0);
    update();
}

void BandVeil::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor colour = designPalette(this).raised;
    // Strength scales the palette colour's own alpha: 0.5 on an opaque colour gives half cover,
    // and 0 leaves the content fully visible.
    colour.setAlphaF(float(colour.alphaF() * strength_));
    painter.fillRect(rect(), colour);
}

BandBorder::BandBorder(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bandBorder"));
    // The border lies over the children, so without this it would take the clicks meant for them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void BandBorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(designPalette(this).hairline);
    pen.setWidthF(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inside the shape: half a pixel in from its edge.
    painter.drawPath(roundedShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

} // namespace aurelin

/*
 * Draws a follow-up button by hand and measures it for layouts. Two inputs, stretched_ and
 * textScale_, decide the fonts and lengths, and the hints and paintEvent() both take them from
 * metrics(), titleFont() and lineHeight(). That shared source is what keeps the space a layout
 * reserves equal to the space the painting needs. Nothing measured is cached, so a changed scale
 * needs only a new layout pass and a repaint.
 */
#include "views/answers/expansion_button.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

constexpr double disabledOpacity = 0.4;
constexpr double pressedOpacity = 0.7;

int up(double value)
{
    return int(std::ceil(value - 1e-9));
}

} // namespace

ExpansionButton::ExpansionButton(SuggestionExpansion option, bool stretched, double textScale, QWidget* parent)
    : QAbstractButton(parent), option_(option), stretched_(stretched), textScale_(textScale)
{
    setObjectName(toRaw(option));
    setText(title(option));
    setToolTip(help(option));
    setCursor(Qt::PointingHandCursor);
    // A tile's hinted width is ignored, so the grid's columns alone set it. A pill asks for its
    // natural width and may be squeezed, which makes its height depend on its width.
    QSizePolicy policy = stretched ? QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed)
                                   : QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Has to agree with hasHeightForWidth(), which also answers !stretched_.
    policy.setHeightForWidth(!stretched);
    setSizePolicy(policy);
}

QString ExpansionButton::symbolName(SuggestionExpansion option)
{
    switch (option) {
    case SuggestionExpansion::continueOn: return QStringLiteral("arrow.turn.down.right");
    case SuggestionExpansion::example: return QStringLiteral("text.badge.checkmark");
    case SuggestionExpansion::shorter: return QStringLiteral("arrow.down.right.and.arrow.up.left");
    case SuggestionExpansion::politer: return QStringLiteral("hands.sparkles");
    case SuggestionExpansion::confirmHeard: return QStringLiteral("quote.opening");
    case SuggestionExpansion::rephrase: return QStringLiteral("arrow.2.squarepath");
    case SuggestionExpansion::narrow: return QStringLiteral("scope");
    }
    return {};
}

QString ExpansionButton::help(SuggestionExpansion option)
{
    // Continuing builds on the line as said; every other option rewrites it.
    if (option == SuggestionExpansion::continueOn) {
        return QStringLiteral("当成上面那句已经说出口了，接着往下给一两句");
    }
    return QStringLiteral("重写上面那句，同一个意思");
}

void ExpansionButton::setTextScale(double textScale)
{
    if (textScale == textScale_) {
        return;
    }
    textScale_ = textScale;
    // The hints depend on the scale, so the layout must ask again. The repaint is requested
    // separately because the button may end up with the same size.
    updateGeometry();
    update();
}

QFont ExpansionButton::titleFont() const
{
    return fonts::sized((stretched_ ? 12 : 10.5) * textScale_, QFont::Medium);
}

// Only the symbol grows with textScale_; gap, paddings and radius are fixed. The braces below fill
// the fields by position: iconSize, gap, paddingX, paddingY, radius.
ExpansionButton::Metrics ExpansionButton::metrics() const
{
    // A symbol as tall as its font's size.
    const double iconSize = (stretched_ ? 10 : 8.5) * textScale_;
    if (stretched_) {
        return {iconSize, 5, 10, 7, 7};
    }
    // Qt caps a corner radius at half the side, so with 20 a pill lower than 40 pixels has no
    // straight part on its short sides.
    return {iconSize, 3.5, 7, 3.5, 20};
}

double ExpansionButton::lineHeight() const
{
    return QFontMetricsF(titleFont()).height();
}

// At scale 1 a tile 100 wide leaves 100 - 20 - 10 - 5 = 65 for its title, and a pill 60 wide
// leaves 60 - 14 - 8.5 - 3.5 = 34. A button narrower than its fixed parts gives 0, not a negative
// width.
double ExpansionButton::titleWidth(double width) const
{
    const Metrics m = metrics();
    return std::max(width - 2 * m.paddingX - m.iconSize - m.gap, 0.0);
}

double ExpansionButton::drawnOpacity() const
{
    if (!isEnabled()) {
        return disabledOpacity;
    }
    return isDown() ? pressedOpacity : 1.0;
}

LineFit ExpansionButton::fittedTitle() const
{
    return fitLine(text(), titleFont(), titleWidth(width()));
}

QStringList ExpansionButton::titleLines(int width) const
{
    QStringList lines;
    const double available = titleWidth(width);
    QTextLayout layout(text(), titleFont());
    QTextOption option;
    // Breaks between words where it can, and inside a word only when the word is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Setting the width is what breaks the line, so the start and length are read only after
        // it.
        line.setLineWidth(available);
        lines << text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// The natural size, with the whole title on one unwrapped line. The taller of symbol and text line
// sets the height.
QSize ExpansionButton::sizeHint() const
{
    const Metrics m = metrics();
    const double title = QFontMetricsF(titleFont()).horizontalAdvance(text());
    const double width = 2 * m.paddingX + m.iconSize + m.gap + title;
    const double height = 2 * m.paddingY + std::max(m.iconSize, lineHeight());
    return {up(width), up(height)};
}

QSize ExpansionButton::minimumSizeHint() const
{
    const Metrics m = metrics();
    const QFontMetricsF title(titleFont());
    // A pill can narrow to its widest character; a tile to the ellipsis at its smallest size.
    double least = 0;
    if (stretched_) {
        least = QFontMetricsF(fitLine(text(), titleFont(), 0).font).horizontalAdvance(QStringLiteral("…"));
    } else {
        for (const QChar c : text()) {
            least = std::max(least, title.horizontalAdvance(c));
        }
    }
    const int width = up(2 * m.paddingX + m.iconSize + m.gap + least);
    // A pill's least height is the one it needs at its least width, where the title wraps most.
    return {width, stretched_ ? sizeHint().height() : heightForWidth(width)};
}

int ExpansionButton::heightForWidth(int width) const
{
    const Metrics m = metrics();
    if (stretched_) {
        return sizeHint().height();
    }
    // Counts at least one line, so the height never drops below a line of text. Three lines of
    // height 13 in a pill give 2 * 3.5 + 39 = 46.
    const auto lines = double(std::max<qsizetype>(titleLines(width).size(), 1));
    return up(2 * m.paddingY + std::max(m.iconSize, lines * lineHeight()));
}

void ExpansionButton::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const Metrics m = metrics();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());

    // A 1-pixel pen is centred on its path. Half a pixel of inset keeps the whole border inside
    // the widget, where its outer half would otherwise be clipped.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(palette.accent, 0.28), 1));
    painter.setBrush(withOpacity(palette.accent, 0.10));
    painter.drawRoundedRect(shape, m.radius, m.radius);

    const QRectF content = QRectF(rect()).adjusted(m.paddingX, m.paddingY, -m.paddingX, -m.paddingY);
    const QPixmap icon = Symbols::pixmap(symbolName(option_), palette.accent, m.iconSize, devicePixelRatioF());
    if (!icon.isNull()) {
        const double iconTop = content.top() + (content.height() - m.iconSize) / 2;
        // The source rectangle is in the pixmap's own pixels and the target in logical units, so a
        // high-density pixmap is scaled into the same square.
        painter.drawPixmap(QRectF(content.left(), iconTop, m.iconSize, m.iconSize), icon, QRectF(icon.rect()));
    }

    // The symbol's room is kept even when its pixmap is null, in step with titleWidth(), which
    // always subtracts it.
    const double titleLeft = content.left() + m.iconSize + m.gap;
    painter.setPen(palette.accent);
    if (stretched_) {
        const LineFit fit = fittedTitle();
        painter.setFont(fit.font);
        painter.drawText(QRectF(titleLeft, content.top(), titleWidth(width()), content.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fit.text);
        return;
    }
    painter.setFont(titleFont());
    const QStringList lines = titleLines(width());
    const double height = double(lines.size()) * lineHeight();
    // Centres the lines as one block: two lines of 13 in a content height of 40 start 7 below its
    // top.
    double y = content.top() + (content.height() - height) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRectF(titleLeft, y, titleWidth(width()), lineHeight()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight();
    }
}

void ExpansionButton::changeEvent(QEvent* event)
{
    // Colours and opacity are looked up while painting, so a repaint is enough here. Presses need
    // no case, as QAbstractButton repaints itself for them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace aurelin

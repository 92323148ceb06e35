/*
 * Shows a string on a single line, shrinking the font when the width is short and cutting the text
 * only when the smallest allowed size is still too wide. Text passes through oneLine() before it
 * is stored, so what is measured and what is drawn contain no breaks. fitLine() makes the choice
 * and returns font, text and scale together; shown() runs it for the current width, and
 * paintEvent() draws exactly that result.
 */
#include "views/design/fitted_line.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

// font at scale of its size. A font sized in pixels can only take whole pixels.
QFont scaled(QFont font, double scale)
{
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        // Rounds down so that the result is not larger than the scale asked for: 13 pixels at 0.9
        // is 11.7 and becomes 11. The floor of 1 keeps the size valid.
        font.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * scale))));
    }
    return font;
}

double advance(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// One line: breaks become spaces.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029) {
            // Replaces one character by one, so "\r\n" turns into two spaces.
            c = QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

LineFit fitLine(const QString& text, const QFont& font, double width, double minimumScale)
{
    const double natural = advance(text, font);
    if (natural <= width) {
        return {font, text, 1.0};
    }
    minimumScale = std::clamp(minimumScale, 0.0, 1.0);
    // Advances grow about linearly with the size; hinting may round them up, so step down
    // from the estimate until the text fits.
    double scale = std::max(minimumScale, width > 0 ? width / natural : 0.0);
    // A natural width of 200 in 180 starts at 0.9 and tries 0.895 next if that is still too wide.
    // The 40 steps cover at most 0.2 of scale; after that, the minimum is tried directly. With a
    // minimum of 0.5 and a width of 80, the estimate of 0.4 is raised to 0.5 and the loop is
    // skipped.
    for (int step = 0; step < 40 && scale > minimumScale; ++step) {
        if (advance(text, scaled(font, scale)) <= width) {
            return {scaled(font, scale), text, scale};
        }
        scale = std::max(minimumScale, scale - 0.005);
    }
    const QFont smallest = scaled(font, minimumScale);
    if (advance(text, smallest) <= width) {
        return {smallest, text, minimumScale};
    }
    // Elided with the metrics of the smallest font, the one returned with it; measuring with the
    // full-size font would cut too much.
    const QString cut = QFontMetricsF(smallest).elidedText(text, Qt::ElideRight, std::max(width, 0.0));
    return {smallest, cut, minimumScale};
}

FittedLine::FittedLine(const QString& text, const QFont& font, TextTint tint, QWidget* parent)
    : SkinnedWidget(parent), text_(oneLine(text)), tint_(tint)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittedLine::setText(const QString& text)
{
    const QString line = oneLine(text);
    // Compared after conversion because text_ holds the converted form: "a\nb" over a stored "a b"
    // changes nothing.
    if (line == text_) {
        return;
    }
    text_ = line;
    updateGeometry();
    update();
}

void FittedLine::setTint(TextTint tint)
{
    tint_ = tint;
    update();
}

LineFit FittedLine::shown() const
{
    return fitLine(text_, font(), width());
}

QSize FittedLine::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up so that a widget given its hint is at least as wide as the text, and fitLine()
    // keeps the full size.
    return {int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height()))};
}

QSize FittedLine::minimumSizeHint() const
{
    // The ellipsis alone at the smallest size.
    const QFontMetricsF smallest(scaled(font(), defaultMinimumLineScale));
    const int least = text_.isEmpty() ? 0 : int(std::ceil(smallest.horizontalAdvance(QStringLiteral("…"))));
    // The height stays that of the full-size font, so the row doesn't change height when the text
    // shrinks.
    return {least, sizeHint().height()};
}

void FittedLine::paintEvent(QPaintEvent*)
{
    if (text_.isEmpty()) {
        return;
    }
    const LineFit fit = shown();
    QPainter painter(this);
    painter.setFont(fit.font);
    painter.setPen(textColour());
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fit.text);
}

void FittedLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The hints are measured with the widget's font, so the layout must ask for them again.
        updateGeometry();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin

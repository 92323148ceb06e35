/*
 * Wraps a string into a limited number of lines and uses the same result for measuring and
 * painting. lines() lays the text out afresh on each call from the stored text, the current font
 * and the width it is given. heightForWidth() counts those lines and paintEvent() draws them one
 * line spacing apart, so the height reserved and the height painted agree. A new text or font
 * therefore invalidates the geometry, while a new tint only repaints.
 */
#include "views/design/clamped_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace aurelin {

namespace {

// Every kind of line break as a line separator, which a text layout breaks at.
QString withLineSeparators(QString text)
{
    // Done before the loop so that a pair counts as one break: "a\r\nb" gives two lines, where
    // replacing each character alone would put an empty line between them.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2029) {
            c = QChar(QChar::LineSeparator);
        }
    }
    return text;
}

} // namespace

ClampedText::ClampedText(const QString& text, int maxLines, const QFont& font, TextTint tint, QWidget* parent)
    : SkinnedWidget(parent), text_(text), maxLines_(std::max(maxLines, 1)), tint_(tint)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void ClampedText::setTint(TextTint tint)
{
    tint_ = tint;
    update();
}

QStringList ClampedText::lines(int width) const
{
    QStringList shown;
    if (text_.isEmpty() || width <= 0) {
        return shown;
    }
    const QString laidOut = withLineSeparators(text_);
    const QFontMetrics metrics(font());
    QTextLayout layout(laidOut, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides how many characters the line takes, so its start and length may only
        // be read after this call.
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        // With a limit of 2 and a wide widget, "one\ntwo\nthree" reaches this branch on its second
        // line: the rest of that paragraph is "two", the text after it isn't blank, and "two…" is
        // shown. Trailing blank paragraphs alone add no ellipsis.
        if (shown.size() + 1 == maxLines_ && end < laidOut.size()) {
            // The last line runs on to the end of its paragraph; whatever is cut there, or
            // follows in later paragraphs, goes behind the ellipsis.
            const QString rest = laidOut.mid(line.textStart());
            const qsizetype cut = rest.indexOf(QChar(QChar::LineSeparator));
            QString last = cut >= 0 ? rest.left(cut) : rest;
            if (cut >= 0 && !rest.mid(cut + 1).trimmed().isEmpty()) {
                last += QStringLiteral("…");
            }
            shown << metrics.elidedText(last, Qt::ElideRight, width);
            break;
        }
        QString own = laidOut.mid(line.textStart(), line.textLength());
        // A line that ends at a break can count the separator in its length, and it must not reach
        // the drawn text.
        own.remove(QChar(QChar::LineSeparator));
        shown << own;
    }
    layout.endLayout();
    return shown;
}

int ClampedText::heightForWidth(int width) const
{
    return int(lines(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    // The hint is the height at the present width, taken as at least 100 so that a very narrow
    // widget doesn't ask for an extremely tall column.
    const int width = std::max(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const
{
    return {0, 0};
}

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(textColour());
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
}

void ClampedText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin

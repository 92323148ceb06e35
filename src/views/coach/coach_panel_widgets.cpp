#include "views/coach/coach_panel_widgets.h"

#include "views/design/label_colors.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

// Line breaks of every kind as one space: the label stays on one line.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

// The same breaks as line separators, which a text layout breaks at.
QString withLineSeparators(QString text)
{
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

PracticeMenuButton::PracticeMenuButton(QWidget* parent) : QPushButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PracticeMenuButton::sizeHint() const
{
    // The label never widens the column: it is cut instead.
    QSize size = QPushButton::sizeHint();
    size.setWidth(std::min(size.width(), 120));
    return size;
}

QSize PracticeMenuButton::minimumSizeHint() const
{
    return sizeHint();
}

QRect PracticeMenuButton::labelRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    rect.adjust(4, 0, 0, 0);
    if (menu()) {
        rect.setRight(rect.right() - style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this) - 4);
    }
    return rect;
}

QString PracticeMenuButton::shownText(int width) const
{
    QRect rect = labelRect();
    rect.setWidth(rect.width() + width - this->width());
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, std::max(0, rect.width()));
}

void PracticeMenuButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = {};
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    painter.drawItemText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shownText(width()),
                         QPalette::ButtonText);
}

ClippedText::ClippedText(int maxLines, QWidget* parent) : SkinnedWidget(parent), maxLines_(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClippedText::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

QStringList ClippedText::lines(int width) const
{
    QStringList shown;
    if (text_.isEmpty() || width <= 0) {
        return shown;
    }
    const QString laidOut = withLineSeparators(text_);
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
        line.setLineWidth(width);
        if (shown.size() + 1 == maxLines_) {
            // The last line runs to the end of its paragraph; whatever is cut, or follows,
            // goes behind an ellipsis.
            const QString rest = laidOut.mid(line.textStart());
            const qsizetype cut = rest.indexOf(QChar(QChar::LineSeparator));
            QString last = cut >= 0 ? rest.left(cut) : rest;
            if (cut >= 0 && cut + 1 < rest.size()) {
                last += QStringLiteral("…");
            }
            shown << fontMetrics().elidedText(last, Qt::ElideRight, width);
            break;
        }
        QString own = laidOut.mid(line.textStart(), line.textLength());
        own.remove(QChar(QChar::LineSeparator));
        shown << own;
    }
    layout.endLayout();
    return shown;
}

int ClippedText::heightForWidth(int width) const
{
    const qsizetype count = lines(width).size();
    return int(count) * fontMetrics().lineSpacing();
}

QSize ClippedText::sizeHint() const
{
    const int width = std::max(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize ClippedText::minimumSizeHint() const
{
    return {0, 0};
}

void ClippedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(labelColors(this).secondary);
    const QFontMetrics metrics = fontMetrics();
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

EditorBox::EditorBox(QPlainTextEdit* editor, QWidget* parent) : SkinnedWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    editor->setParent(this);
    editor->setFrameShape(QFrame::NoFrame);
    editor->viewport()->setAutoFillBackground(false);
    editor->setAutoFillBackground(false);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    layout->addWidget(editor);
}

void EditorBox::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.hairline, 1));
    painter.setBrush(withOpacity(palette.fill, 0.45));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

HairlineRule::HairlineRule(QWidget* parent) : SkinnedWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HairlineRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), designPalette(this).hairline);
}

} // namespace aurelin

/*
 * Paints three small widgets by hand: a menu button with a left-aligned, elided label, a rounded
 * frame around a text editor, and a thin rule. The button's size hint, label rectangle and shown
 * text work together so that a long label is cut and does not widen the column. The frame and the
 * rule look up their colours at each paint.
 */
#include "views/coach/coach_panel_widgets.h"

#include "views/design/label_colors.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QStylePainter>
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

} // namespace

PracticeMenuButton::PracticeMenuButton(QWidget* parent) : QPushButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PracticeMenuButton::sizeHint() const
{
    // The label never widens the column: it is cut instead.
    QSize size = QPushButton::sizeHint();
    // A hint of 300 becomes 120 and one of 80 stays 80; the Expanding policy then lets the button
    // grow to its column.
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
        // Keeps the label clear of the menu indicator: with an indicator 12 wide the right edge
        // moves 16 to the left.
        rect.setRight(rect.right() - style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this) - 4);
    }
    return rect;
}

QString PracticeMenuButton::shownText(int width) const
{
    QRect rect = labelRect();
    // Carries the label's margins over to the asked width: in a button 200 wide with 160 left for
    // the label, a width of 150 gives 160 + 150 - 200 = 110. A negative result is raised to 0
    // below.
    rect.setWidth(rect.width() + width - this->width());
    return fontMetrics().elidedText(oneLine(text()), Qt::ElideRight, std::max(0, rect.width()));
}

void PracticeMenuButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style gets neither text nor icon and draws the bevel; the label is then painted over it
    // at the leading edge.
    option.text.clear();
    option.icon = {};
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    painter.drawItemText(labelRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shownText(width()),
                         QPalette::ButtonText);
}

EditorBox::EditorBox(QPlainTextEdit* editor, QWidget* parent) : SkinnedWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    editor->setParent(this);
    editor->setFrameShape(QFrame::NoFrame);
    // Viewport, editor and style sheet all give up their background, so the fill painted by the
    // box shows through.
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
    // The half-pixel inset centres the 1-wide pen on whole pixels, so the border is neither
    // blurred nor clipped at the edge.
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

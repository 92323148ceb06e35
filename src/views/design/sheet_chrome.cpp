/*
 * Builds a modal sheet as one vertical stack of header band, content and optional footer band, and
 * keeps it in step with skin, font and size changes. The constructor creates the child widgets
 * first, then colours the labels and lines up the baselines, since both steps read those widgets.
 * Later change events rerun just the step they affect. Return and a click end in the same
 * callback, because the key handler clicks the button rather than calling the callback itself.
 */
#include "views/design/sheet_chrome.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace aurelin {

// A band on the skin's surface with a one-pixel hairline over its top or bottom edge.
class SheetChrome::Band : public QWidget {
public:
    enum class Edge { top, bottom };

    Band(Edge hairlineEdge, QWidget* parent)
        : QWidget(parent)
        , edge_(hairlineEdge)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Looked up anew at each paint, so a skin change needs a repaint and no stored colours to
        // refresh.
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.fillRect(rect(), palette.surface);
        // The last pixel row is height() - 1: a band 40 pixels high has its bottom hairline at y =
        // 39.
        const int y = edge_ == Edge::top ? 0 : height() - 1;
        painter.fillRect(QRect(0, y, width(), 1), palette.hairline);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QWidget::changeEvent(event);
    }

private:
    Edge edge_;
};

SheetChrome::SheetChrome(const QString& title, const std::optional<QString>& subtitle, const QString& doneTitle,
                         bool doneEnabled, std::function<void()> onDone, QWidget* content, QWidget* footer,
                         QWidget* parent)
    : SkinnedWidget(parent)
    , onDone_(std::move(onDone))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    header_ = new Band(Band::Edge::bottom, this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(horizontalPadding, headerVerticalPadding, horizontalPadding, headerVerticalPadding);
    headerRow->setSpacing(16);

    titleColumn_ = new QVBoxLayout;
    titleColumn_->setSpacing(2);
    title_ = new QLabel(title, header_);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setFont(fonts::style(fonts::TextStyle::headline));
    titleColumn_->addWidget(title_);
    if (subtitle) {
        subtitle_ = new QLabel(*subtitle, header_);
        subtitle_->setTextFormat(Qt::PlainText);
        subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Wrapped, never cut: its height follows its width.
        subtitle_->setWordWrap(true);
        subtitle_->setFont(fonts::style(fonts::TextStyle::caption));
        titleColumn_->addWidget(subtitle_);
    }
    // The title column takes what the button leaves: its labels are left-aligned, so the free
    // part of it is the gap before the button.
    headerRow->addLayout(titleColumn_, 1);

    buttonColumn_ = new QVBoxLayout;
    buttonColumn_->setSpacing(0);
    doneButton_ = new QPushButton(doneTitle, header_);
    doneButton_->setDefault(true);
    doneButton_->setEnabled(doneEnabled);
    // An empty callback is allowed and makes the click do nothing; calling an empty std::function
    // would throw.
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (onDone_) {
            onDone_();
        }
    });
    buttonColumn_->addWidget(doneButton_);
    // The stretch takes the spare height below the button, so the button stays at the top and the
    // column's top margin alone sets its baseline.
    buttonColumn_->addStretch(1);
    headerRow->addLayout(buttonColumn_);
    stack->addWidget(header_);

    // The content takes the rest; a content smaller than that is centred in it.
    stack->addWidget(content, 1);

    // Without a footer no band is made and footer_ stays null, so the content reaches the sheet's
    // lower edge.
    if (footer) {
        footer_ = new Band(Band::Edge::top, this);
        auto* footerStack = new QVBoxLayout(footer_);
        footerStack->setContentsMargins(horizontalPadding, footerVerticalPadding, horizontalPadding,
                                        footerVerticalPadding);
        footerStack->setSpacing(0);
        footerStack->addWidget(footer);
        stack->addWidget(footer_);
    }

    restyle();
    alignBaselines();
}

void SheetChrome::setDoneEnabled(bool enabled)
{
    doneButton_->setEnabled(enabled);
}

// Auto-default has to go off together with default: inside a dialog, a focused auto-default button
// would still act on Return.
void SheetChrome::setDoneIsDefault(bool isDefault)
{
    doneIsDefault_ = isDefault;
    doneButton_->setDefault(isDefault);
    doneButton_->setAutoDefault(isDefault);
}

bool SheetChrome::doneEnabled() const
{
    return doneButton_->isEnabled();
}

// Works out both baselines from the top of their columns, then pushes down whichever column sits
// higher. It needs the title, the button and both columns to exist, so the constructor calls it
// last.
void SheetChrome::alignBaselines()
{
    // The title's first baseline below the header's padding (the label draws from its top).
    const int titleBaseline = title_->contentsRect().top() + QFontMetrics(title_->font()).ascent();
    // The button draws its label centred in its contents rectangle.
    QStyleOptionButton option;
    option.initFrom(doneButton_);
    option.text = doneButton_->text();
    // Measured at the size hint rather than the current geometry, so the result is usable before
    // the layout has given the button a size.
    option.rect = QRect(QPoint(0, 0), doneButton_->sizeHint());
    const QRect contents = doneButton_->style()->subElementRect(QStyle::SE_PushButtonContents, &option, doneButton_);
    const QFontMetrics buttonMetrics(doneButton_->font());
    const int buttonBaseline =
        contents.top() + (contents.height() - buttonMetrics.height()) / 2 + buttonMetrics.ascent();
    const int shift = titleBaseline - buttonBaseline;
    // At most one margin is above zero, and both are set on each run, so repeated calls don't add
    // up. With a title baseline of 14 and a button baseline of 19, shift is -5: the title column
    // moves down 5 and the button column gets 0.
    titleColumn_->setContentsMargins(0, std::max(0, -shift), 0, 0);
    buttonColumn_->setContentsMargins(0, std::max(0, shift), 0, 0);
}

void SheetChrome::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*title_, QPalette::WindowText, labels.primary);
    if (subtitle_) {
        setRoleColor(*subtitle_, QPalette::WindowText, labels.secondary);
    }
}

void SheetChrome::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, designPalette(this).raised);
}

void SheetChrome::resizeEvent(QResizeEvent* event)
{
    // Nothing of the frame, its bands or its content shows outside the rounded corners.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The mask is made of whole pixels, so it follows the curve in steps; it depends on the size
    // and must be rebuilt at each resize.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    SkinnedWidget::resizeEvent(event);
}

void SheetChrome::keyPressEvent(QKeyEvent* event)
{
    // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as plain.
    // Shift+Return keeps its modifier and goes on to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (doneIsDefault_ && plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Taken either way, so that a dialog around the sheet does not act on it as well.
        event->accept();
        if (doneButton_->isEnabled()) {
            doneButton_->click();
        }
        return;
    }
    SkinnedWidget::keyPressEvent(event);
}

void SheetChrome::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Both events can change the ascent, the button's size hint or its contents rectangle,
        // which the margins were computed from.
        alignBaselines();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin

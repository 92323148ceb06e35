/*
 * Builds a card once from its own copy of an event and then changes only its colours and icons.
 * The constructor lays out the child widgets and leaves the pointers of absent parts null, so
 * later code has to test code_, details_ and copyCode_ before use. restyle() colours the children,
 * at the end of construction and again on each palette change. The card's fill, bar and border are
 * not widgets: paintEvent() draws them beneath the children with the palette of the moment.
 */
#include "views/debug/debug_event_row.h"

#include "records/date_formatter.h"
#include "views/clipboard.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr double symbolSize = 12;

// Plain text format shows event text as it is; with QLabel's automatic format, a response body
// that looks like HTML would be rendered as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Without a focus policy, a click on the button leaves the keyboard focus where it was and Tab
// passes it by.
QToolButton* iconButton(const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The details on their own rounded fill, padded apart from the card.
class DebugEventRow::DetailsBlock : public SkinnedWidget {
public:
    using SkinnedWidget::SkinnedWidget;

protected:
    // The fill is read at each paint, so the block needs no part in restyle().
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, designPalette(this).fill);
    }
};

DebugEventRow::DebugEventRow(DebugEvent event, QWidget* parent)
    : SkinnedWidget(parent)
    , event_(std::move(event))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    // The left margin counts the bar in: 3 + 14 = 17, so the content stands 14 from the bar just
    // as it stands 14 from the right edge.
    column->setContentsMargins(barWidth + 14, 10, 14, 10);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    const QString time =
        QLocale().toString(DateFormatter::localDateTime(event_.timestamp).time(), QLocale::ShortFormat);
    time_ = plainLabel(time, fonts::monospaced(10), this);
    category_ = plainLabel(label(event_.category), fonts::style(fonts::TextStyle::caption), this);
    // Time and category use different fonts, so they are aligned on their baselines.
    head->addWidget(time_, 0, Qt::AlignBaseline);
    head->addWidget(category_, 0, Qt::AlignBaseline);
    head->addStretch(1);
    if (event_.code) {
        copyCode_ = iconButton(QStringLiteral("复制错误码"), this);
        // Reads the code when clicked; the button exists only if the event has one, and event_
        // keeps its value for the card's life.
        connect(copyCode_, &QToolButton::clicked, this, [this] { copyPlainText(*event_.code); });
        head->addWidget(copyCode_);
    }
    copy_ = iconButton(QStringLiteral("复制这一条"), this);
    connect(copy_, &QToolButton::clicked, this, [this] { copyPlainText(event_.copyText()); });
    head->addWidget(copy_);
    column->addLayout(head);

    title_ = plainLabel(event_.title, fonts::sized(12, QFont::Medium), this);
    title_->setWordWrap(true);
    column->addWidget(title_);

    if (event_.code) {
        code_ = plainLabel(*event_.code, fonts::monospaced(10), this);
        code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code_->setWordWrap(true);
        column->addWidget(code_);
    }
    if (!event_.details.isEmpty()) {
        auto* block = new DetailsBlock(this);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(8, 6, 8, 6);
        details_ = plainLabel(event_.details, fonts::monospaced(10), block);
        details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        details_->setWordWrap(true);
        details_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        blockLayout->addWidget(details_);
        column->addWidget(block);
    }
    // Has to come last, as it dereferences the labels and the copy button made above.
    restyle();
}

QColor DebugEventRow::levelColor(DebugEvent::Level level, const Palette& palette)
{
    switch (level) {
    case DebugEvent::Level::info:
        return palette.accent;
    case DebugEvent::Level::success:
        return palette.positive;
    case DebugEvent::Level::warning:
        return palette.warning;
    case DebugEvent::Level::error:
        return palette.negative;
    }
    // Reached only by a value outside the enumerators, which gets the info colour.
    return palette.accent;
}

// The icons are pixmaps with the colour and pixel ratio drawn in, so they are rendered anew here;
// a palette change alone would leave them in the old colour.
void DebugEventRow::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    setRoleColor(*time_, QPalette::WindowText, labels.tertiary);
    setRoleColor(*category_, QPalette::WindowText, labels.secondary);
    setRoleColor(*title_, QPalette::WindowText, labels.primary);
    if (code_) {
        setRoleColor(*code_, QPalette::WindowText, levelColor(event_.level, palette));
    }
    if (details_) {
        setRoleColor(*details_, QPalette::WindowText, labels.secondary);
    }
    const double ratio = devicePixelRatioF();
    const QSize iconSize{int(symbolSize), int(symbolSize)};
    if (copyCode_) {
        copyCode_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("number"), labels.secondary, symbolSize, ratio)));
        copyCode_->setIconSize(iconSize);
    }
    copy_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("doc.on.doc"), labels.secondary, symbolSize, ratio)));
    copy_->setIconSize(iconSize);
}

void DebugEventRow::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The clip cuts the square corners of the level bar to the card's rounded outline.
    painter.setClipPath(card);
    painter.fillPath(card, palette.surface);
    painter.fillRect(QRectF(0, 0, barWidth, height()), levelColor(event_.level, palette));
    // The border lies inside the card's shape.
    painter.setClipping(false);
    painter.setPen(QPen(palette.hairline, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide straddles its path, so the path is moved in by 0.5: the left border then covers
    // x from 0 to 1 and is not cut off at the widget's edge. The radius shrinks by the same 0.5,
    // from 7 to 6.5, to stay concentric with the card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}

void DebugEventRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin

#include "views/controls/recording_summary_view.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

QLabel* textLabel(const QString& text, const QFont& font, bool selectable, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

QFont semiboldCallout()
{
    QFont font = fonts::style(fonts::TextStyle::callout);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// The topics and to-do items, scrolling inside at most 200 pixels and otherwise as tall as they are.
class RecordingSummaryView::Details : public QScrollArea {
public:
    explicit Details(QWidget* parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        viewport()->setAutoFillBackground(false);
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget* content = widget();
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return std::min(detailsMaximumHeight, std::max(0, wanted));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int width = widget()->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }
};

RecordingSummaryView::RecordingSummaryView(const SessionSummary& summary, std::function<void()> onCopy,
                                           QWidget* parent)
    : SkinnedWidget(parent)
    , onCopy_(std::move(onCopy))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    const QFont headline = fonts::style(fonts::TextStyle::headline);
    headerIcon_ = new QLabel(this);
    header->addWidget(headerIcon_);
    auto* headerTitle = new QLabel(QStringLiteral("概要总结"), this);
    headerTitle->setFont(headline);
    header->addWidget(headerTitle);
    header->addStretch(1);

    auto* copyRow = new QHBoxLayout;
    copyRow->setContentsMargins(0, 0, 0, 0);
    copyRow->setSpacing(4);
    if (onCopy_) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setText(QStringLiteral("复制概要"));
        connect(button, &QToolButton::clicked, this, [this] { onCopy_(); });
        copy_ = button;
    } else {
        auto* label = new QWidget(this);
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        copyIcon_ = new QLabel(label);
        copyText_ = new QLabel(QStringLiteral("复制概要"), label);
        row->addWidget(copyIcon_);
        row->addWidget(copyText_);
        copy_ = label;
    }
    header->addWidget(copy_);
    stack->addLayout(header);

    // Any character counts, white space too.
    if (!summary.overview.isEmpty()) {
        overview_ = textLabel(summary.overview, fonts::style(fonts::TextStyle::callout), true, this);
        stack->addWidget(overview_);
    }

    disclosure_ = new QToolButton(this);
    // Not checkable: a checked tool button draws a sunken panel; the group keeps its own state.
    disclosure_->setAutoRaise(true);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setText(QStringLiteral("要点与待办"));
    disclosure_->setFont(fonts::style(fonts::TextStyle::callout));
    stack->addWidget(disclosure_, 0, Qt::AlignLeft);

    details_ = new Details(this);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    const QFont callout = fonts::style(fonts::TextStyle::callout);
    for (const SessionSummary::Topic& topic : summary.topics) {
        list->addWidget(textLabel(topic.title, semiboldCallout(), false, content));
        for (const QString& point : topic.points) {
            list->addWidget(textLabel(bulletLine(point), callout, true, content));
        }
    }
    if (!summary.actions.isEmpty()) {
        list->addWidget(textLabel(QStringLiteral("待办"), semiboldCallout(), false, content));
        for (const QString& action : summary.actions) {
            list->addWidget(textLabel(bulletLine(action), callout, true, content));
        }
    }
    list->addStretch(1);
    details_->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the card's surface shows through
    details_->setVisible(false);
    stack->addWidget(details_);

    connect(disclosure_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    restyle();
}

void RecordingSummaryView::setExpanded(bool expanded)
{
    expanded_ = expanded;
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    details_->setVisible(expanded);
}

QString RecordingSummaryView::bulletLine(const QString& item)
{
    return QStringLiteral("· ") + item;
}

void RecordingSummaryView::restyle()
{
    const Palette palette = designPalette(this);
    const double dpr = devicePixelRatioF();
    const LabelColors labels = labelColors(this);
    const QFontMetricsF headlineMetrics(fonts::style(fonts::TextStyle::headline));
    headerIcon_->setPixmap(Symbols::pixmap(QStringLiteral("text.alignleft"), labels.primary, headlineMetrics.ascent(), dpr));
    const double copySize = QFontMetricsF(font()).ascent();
    const QPixmap copySymbol = Symbols::pixmap(QStringLiteral("doc.on.doc"), palette.accent, copySize, dpr);
    if (auto* button = qobject_cast<QToolButton*>(copy_)) {
        button->setIcon(QIcon(copySymbol));
        button->setIconSize(QSize(int(copySize), int(copySize)));
        setRoleColor(*button, QPalette::ButtonText, palette.accent);
    } else {
        copyIcon_->setPixmap(copySymbol);
        setRoleColor(*copyText_, QPalette::WindowText, palette.accent);
    }
}

void RecordingSummaryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(card, designPalette(this).surface);
}

void RecordingSummaryView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        update();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin

/*
 * Builds a centred column of icon, title, optional message and optional action, and lets the
 * content be swapped later without rebuilding it. setContent() is the one path for content, used
 * by the constructor too, so the labels must exist before it runs. The labels are given their text
 * and colours, whereas the icon keeps nothing and asks its owner for symbol and tint on each
 * paint. A change of content or palette therefore needs both restyle() and a repaint of the icon.
 */
#include "views/design/empty_state.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace aurelin {

namespace {
constexpr int iconDiameter = 64;
constexpr double symbolSize = 26;
constexpr int messageMaximumWidth = 420;
} // namespace

// The 64-pixel circle in the tint at 0.12 opacity with the symbol over it in the tint.
class EmptyState::Icon : public QWidget {
public:
    explicit Icon(EmptyState* owner)
        : QWidget(owner)
        , owner_(owner)
    {
        setFixedSize(iconDiameter, iconDiameter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Asked for on each paint, so a tint that stands for the accent follows a change of skin.
        const QColor tint = owner_->resolvedTint();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(tint, 0.12));
        painter.drawEllipse(rect());
        const QPixmap symbol = Symbols::pixmap(owner_->content().symbol, tint, symbolSize, devicePixelRatioF());
        // Without a pixmap for the symbol, the plain circle stays as the icon.
        if (!symbol.isNull()) {
            // Centres the symbol: (64 − 26) / 2 leaves 19 pixels on each side.
            const QPointF corner((width() - symbolSize) / 2, (height() - symbolSize) / 2);
            painter.drawPixmap(corner, symbol);
        }
    }

private:
    EmptyState* owner_;
};

EmptyState::EmptyState(Content content, QWidget* action, QWidget* parent)
    : QWidget(parent)
    , content_(std::move(content))
{
    auto* outer = new QVBoxLayout(this);
    // 22 and 28 around the group, and 56 more below it, so the group sits 28 above the middle.
    outer->setContentsMargins(22, 28, 22, 28 + 56);
    outer->setSpacing(0);
    outer->addStretch(1);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(10);
    icon_ = new Icon(this);
    stack->addWidget(icon_, 0, Qt::AlignHCenter);
    stack->addSpacing(4); // below the icon, on top of the stack's spacing

    title_ = new QLabel(this);
    // Plain text keeps a title that contains markup characters from being interpreted as rich
    // text.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setFont(fonts::style(fonts::TextStyle::headline));
    stack->addWidget(title_, 0, Qt::AlignHCenter);

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setMaximumWidth(messageMaximumWidth);
    message_->setFont(fonts::style(fonts::TextStyle::callout));
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred by stretches rather than an alignment: an aligned wrapping label gets the height
    // of its one-line hint and loses the lines below it.
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // The stretch of 100 against 1 and 1 gives the label nearly all of a narrow pane. In a wide
    // one it stops at its maximum of 420 and the two stretches share the remainder equally, which
    // centres it.
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    stack->addLayout(messageRow);

    if (action) {
        // Comes on top of the stack's spacing of 10, so the action sits 16 below the text.
        stack->addSpacing(6);
        stack->addWidget(action, 0, Qt::AlignHCenter);
    }
    outer->addLayout(stack);
    outer->addStretch(1);
    // The argument is taken by value, so this passes a copy and content_ is not moved onto itself.
    setContent(content_);
}

void EmptyState::setContent(Content content)
{
    content_ = std::move(content);
    title_->setText(content_.title);
    message_->setText(content_.message.value_or(QString()));
    // A hidden label takes no room in the column. Presence decides, not length: a message that is
    // set but empty still counts as shown.
    message_->setVisible(content_.message.has_value());
    restyle();
    icon_->update();
}

QColor EmptyState::resolvedTint() const
{
    return content_.tint ? *content_.tint : designPalette(this).accent;
}

void EmptyState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        // The label colours were worked out from the earlier palette and stored in the labels, so
        // they have to be set again.
        restyle();
        icon_->update();
    }
    QWidget::changeEvent(event);
}

void EmptyState::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*title_, QPalette::WindowText, labels.primary);
    setRoleColor(*message_, QPalette::WindowText, labels.secondary);
}

} // namespace aurelin

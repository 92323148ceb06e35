/*
 * Shows the turn in progress in one of two states: collecting speech, with a send button or a
 * closing notice, or waiting while the teacher thinks. The constructor builds the rows of both
 * states once, and setTurn stores the new state and switches their visibility. The Return shortcut
 * is derived from that state, the widget's visibility and the keyboard focus, so a change in any
 * of them runs updateShortcut. The painted frame follows the thinking flag as well.
 */
#include "views/coach/coach_pending_turn.h"

#include "views/assist/assist_preflight_checks.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/controls/filled_action_button.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// Handed to the labels as a function, not as a colour, so the colour can be looked up for the
// widget it is called with.
QColor accent(const QWidget* widget)
{
    return designPalette(widget).accent;
}

QFont semiboldCaption()
{
    QFont font = fonts::style(fonts::TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Widgets that take Return as text or as their own confirmation.
bool isTextInput(const QWidget* widget)
{
    // A null widget fails every cast and counts as no text input. Spin boxes are listed themselves
    // because they, and not their inner line edit, hold the focus.
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

CoachPendingTurn::CoachPendingTurn(QWidget* parent)
    : SkinnedWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(6);

    thinkingCaption_ = new PaletteLabel(QStringLiteral("听到的"), semiboldCaption(), tertiaryText, false);
    column->addWidget(thinkingCaption_);

    collectingHeader_ = new QWidget;
    auto* header = new QHBoxLayout(collectingHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(new SymbolView(QStringLiteral("waveform"), coach_cards::Tint::accent, 13), 0, Qt::AlignVCenter);
    header->addWidget(new PaletteLabel(QStringLiteral("正在说"), semiboldCaption(), accent, false), 0, Qt::AlignVCenter);
    header->addStretch(1);
    closingRow_ = new QWidget;
    auto* closing = new QHBoxLayout(closingRow_);
    closing->setContentsMargins(0, 0, 0, 0);
    closing->setSpacing(5);
    closing->addWidget(new BusySpinner(coach_cards::Tint::accent), 0, Qt::AlignVCenter);
    closing->addWidget(new PaletteLabel(QStringLiteral("收尾中"), semiboldCaption(), accent, false), 0, Qt::AlignVCenter);
    header->addWidget(closingRow_, 0, Qt::AlignVCenter);
    send_ = new FilledActionButton(QStringLiteral("说完了"), QStringLiteral("paperplane.fill"), &Palette::accent, true,
                                   false, [this] {
                                       // The callback is read at click time, so setTurn can
                                       // replace it without touching the button. The test is
                                       // needed because calling an empty std::function throws.
                                       if (onSend_) {
                                           onSend_();
                                       }
                                   });
    send_->setToolTip(QStringLiteral("不等它自己判断，现在就问老师（回车）"));
    header->addWidget(send_, 0, Qt::AlignVCenter);
    column->addWidget(collectingHeader_);

    text_ = new PaletteLabel({}, fonts::style(fonts::TextStyle::callout), primaryText, true);
    // Reserves one line of height, so the row does not collapse while the text is still empty.
    text_->setMinimumHeight(text_->fontMetrics().lineSpacing());
    column->addWidget(text_);

    thinkingRow_ = new QWidget;
    auto* thinkingRow = new QHBoxLayout(thinkingRow_);
    thinkingRow->setContentsMargins(0, 0, 0, 0);
    thinkingRow->setSpacing(5);
    thinkingRow->addWidget(new BusySpinner(coach_cards::Tint::accent), 0, Qt::AlignVCenter);
    thinkingRow->addWidget(new PaletteLabel(QStringLiteral("老师在想"), semiboldCaption(), accent, false), 0,
                           Qt::AlignVCenter);
    thinkingRow->addStretch(1);
    column->addWidget(thinkingRow_);

    // Focus can move anywhere in the application without this widget getting an event, hence the
    // application-wide signal. With this as context the connection ends when the widget is
    // destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateShortcut(); });
    // Must stay last: setTurn uses the labels, rows and button created above, and it gives them
    // their initial visibility.
    setTurn({}, false, false, {});
}

void CoachPendingTurn::setTurn(const QString& text, bool thinking, bool isClosing, std::function<void()> onSend)
{
    thinking_ = thinking;
    // A thinking turn drops the callback, so nothing can be sent from it. onSend_ is assigned
    // before control_ because the choice of control depends on whether a callback is present; the
    // parameter has been moved from by then.
    onSend_ = thinking ? std::function<void()>() : std::move(onSend);
    control_ = thinking ? coach_cards::PendingControl::none : coach_cards::pendingControl(isClosing, bool(onSend_));
    if (text_->text() != text) {
        text_->setText(text);
    }
    thinkingCaption_->setVisible(thinking);
    thinkingRow_->setVisible(thinking);
    collectingHeader_->setVisible(!thinking);
    closingRow_->setVisible(control_ == coach_cards::PendingControl::closing);
    send_->setVisible(control_ == coach_cards::PendingControl::sendButton);
    // Needs the new control_, so it runs after the state is stored. The repaint that follows is
    // requested because paintEvent chooses the frame by thinking_.
    updateShortcut();
    update();
}

void CoachPendingTurn::updateShortcut()
{
    // The key is claimed only while the button is offered, the turn is visible and the focus is
    // outside text input, so that Return still reaches a field being typed in.
    const bool wanted = control_ == coach_cards::PendingControl::sendButton && isVisible()
        && !isTextInput(QApplication::focusWidget());
    // The pointer doubles as the on/off state: non-null means the shortcut exists. Repeated calls
    // with the same answer stop here and do not create a second shortcut, which would make the key
    // ambiguous.
    if (wanted == bool(returnShortcut_)) {
        return;
    }
    if (!wanted) {
        delete returnShortcut_;
        returnShortcut_ = nullptr;
        return;
    }
    // Return without modifiers anywhere in the window presses the send button.
    returnShortcut_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    returnShortcut_->setContext(Qt::WindowShortcut);
    // Goes through click(), so the key and the mouse end in the same callback.
    connect(returnShortcut_, &QShortcut::activated, send_, &QAbstractButton::click);
}

void CoachPendingTurn::showEvent(QShowEvent* event)
{
    SkinnedWidget::showEvent(event);
    // isVisible() is part of the shortcut's condition, and setTurn may have run while the widget
    // was hidden; the shortcut it could not create then is created now.
    updateShortcut();
}

void CoachPendingTurn::hideEvent(QHideEvent* event)
{
    SkinnedWidget::hideEvent(event);
    // Without this a hidden turn would keep Return for the whole window, as the shortcut's context
    // is the window and not this widget.
    updateShortcut();
}

void CoachPendingTurn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette palette = designPalette(this);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The thinking state has a fill but no outline, so it uses the full rectangle; the half-pixel
    // inset of shape matters only for the dashed pen below.
    if (thinking_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.fill, 0.35));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        return;
    }
    // A dashed line inside the shape: 4 drawn, 3 left out (the pattern counts in pen widths).
    QPen dashed(withOpacity(palette.accent, 0.35), 1);
    dashed.setDashPattern({4, 3});
    painter.setPen(dashed);
    painter.setBrush(withOpacity(palette.fill, 0.45));
    painter.drawRoundedRect(shape, radius, radius);
}

} // namespace aurelin

/*
 * Paints a filled, rounded session button and lets mouse and keyboard trigger the same action. The
 * optional shortcut calls click, which emits clicked like a mouse press, and the handler connected
 * there runs the action. Tint and label colours are worked out on each paint from the palette and
 * the enabled state, so a change of either needs only a repaint.
 */
#include "views/controls/primary_action.h"

#include "views/design/fonts.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <cmath>

namespace aurelin {

PrimaryAction::PrimaryAction(const QString& title, ThemeColor tint, bool enabled, std::function<void()> action,
                             const QKeySequence& shortcut, QWidget* parent)
    : QAbstractButton(parent)
    , tint_(tint)
{
    setText(title);
    setFont(fonts::sized(13, QFont::DemiBold));
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // An empty std::function throws when called; without an action the click does nothing.
        if (action) {
            action();
        }
    });
    // Without a key sequence shortcut_ stays null, and shortcut() returns null.
    if (!shortcut.isEmpty()) {
        // Qt matches a window shortcut only while its parent is visible and enabled; the check
        // here says so once more for whoever reads the activation.
        shortcut_ = new QShortcut(shortcut, this);
        shortcut_->setContext(Qt::WindowShortcut);
        connect(shortcut_, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible()) {
                click();
            }
        });
    }
}

void PrimaryAction::setTint(ThemeColor tint)
{
    tint_ = tint;
    update();
}

QColor PrimaryAction::textColor(bool enabled, const Palette& palette, const LabelColors& labels)
{
    return enabled ? palette.onAccent : labels.secondary;
}

QColor PrimaryAction::fillColor(const QColor& tint, bool enabled, const Palette& palette)
{
    return enabled ? tint : palette.fill;
}

QSize PrimaryAction::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The width is rounded up and gets 12 on each side: a 61.3 wide title asks for 62 + 24 = 86.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 24,
            int(std::ceil(metrics.height())) + 2 * verticalPadding};
}

QSize PrimaryAction::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the button below its title's width; the height is still
    // held.
    return {0, sizeHint().height()};
}

void PrimaryAction::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The tint is resolved here and not in setTint, so the same ThemeColor follows a skin change.
    painter.fillPath(shape, fillColor(tint_.resolve(palette), isEnabled(), palette));
    painter.setPen(textColor(isEnabled(), palette, labelColors(this)));
    painter.setFont(font());
    // TextSingleLine treats a line break in the title as a space, matching the one-line height in
    // sizeHint.
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void PrimaryAction::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace aurelin

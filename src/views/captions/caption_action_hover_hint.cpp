/*
 * Shows a text label beside a control while the pointer is over it. An event filter on the control
 * turns enter, leave, hide and move events into calls of setHovering(), which places the label in
 * the overlay's coordinates. The label is a child of the overlay and the hint a child of the
 * control, so either may be destroyed first, and a guarded pointer tracks the label. An
 * accessibility factory reports the label as invisible to assistive tools.
 */
#include "views/captions/caption_action_hover_hint.h"

#include "views/design/fonts.h"
#include "views/design/skin_scope.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace aurelin {

namespace {

constexpr const char* silentProperty = "aurelinHiddenFromAccessibility";

// The label repeats the control's own accessible name; assistive tools are told it is not there.
class SilentAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Null lets Qt go on to its other factories, so widgets without the property keep their usual
// interface.
QAccessibleInterface* silentLabels(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(silentProperty).toBool()) {
        return new SilentAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

} // namespace

// Painted with room for its shadow (radius 4, 2 down) around the rounded label.
class CaptionActionHoverHint::Label : public QWidget {
public:
    static constexpr int margin = 6;

    Label(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
    {
        // The pointer reaches what lies beneath, so a label that covers the control does not end
        // its own hover.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // The static makes installFactory run once, for the first label; the comma expression only
        // yields a value to store.
        static const bool factoryInstalled = (QAccessible::installFactory(silentLabels), true);
        Q_UNUSED(factoryInstalled);
        setProperty(silentProperty, true);
        setFont(fonts::sized(fontSize, QFont::Medium));
        const QFontMetricsF metrics(font());
        // Rounded up before the padding is added, so the casts below cut nothing off. A text 60.2
        // wide gives 61 + 16 = 77, and 89 with both margins.
        const QSizeF body(std::ceil(metrics.horizontalAdvance(text_)) + 2 * paddingH,
                          std::ceil(metrics.height()) + 2 * paddingV);
        resize(int(body.width()) + 2 * margin, int(body.height()) + 2 * margin);
        hide();
    }

    [[nodiscard]] QRectF body() const { return QRectF(rect()).adjusted(margin, margin, -margin, -margin); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Palette palette = designPalette(this);
        // A soft shadow: black at 16 %, spread over about 4 pixels, 2 below.
        for (int step = 4; step >= 1; --step) {
            // Four nested shapes, each of alpha int(255 * 0.16 / 4) = 10, add up to the darkest
            // shade near the label. The outermost reaches 4 + 2 = 6 below the body, just the
            // margin.
            QPainterPath shadow;
            shadow.addRoundedRect(body().translated(0, 2).adjusted(-step, -step, step, step), radius + step,
                                  radius + step);
            painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.16 / 4)));
        }
        QPainterPath path;
        path.addRoundedRect(body(), radius, radius);
        painter.fillPath(path, palette.inverse);
        painter.setPen(palette.onInverse);
        painter.setFont(font());
        painter.drawText(body(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

CaptionActionHoverHint::CaptionActionHoverHint(QWidget* control, QString text, QWidget* overlay)
    : QObject(control), control_(control), text_(std::move(text)), label_(new Label(text_, overlay))
{
    control->installEventFilter(this);
}

CaptionActionHoverHint::~CaptionActionHoverHint()
{
    // The overlay is the label's parent, so the label would outlive the hint without this. If the
    // overlay went first, the pointer is null and the delete does nothing.
    delete label_.data();
}

bool CaptionActionHoverHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == control_) {
        switch (event->type()) {
        case QEvent::Enter:
            setHovering(true);
            break;
        case QEvent::Leave:
        // Ends the hover too, so no label stays behind when configure() hides its button.
        case QEvent::Hide:
            setHovering(false);
            break;
        case QEvent::Move:
            // Calling it again recomputes the position, so a visible label follows its control.
            if (isHovering_) {
                setHovering(true);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CaptionActionHoverHint::setHovering(bool hovering)
{
    isHovering_ = hovering;
    if (!label_) {
        return;
    }
    if (!hovering) {
        label_->hide();
        return;
    }
    QWidget* overlay = label_->parentWidget();
    // mapTo() requires overlay to be an ancestor of the control.
    const QRect control(control_->mapTo(overlay, QPoint(0, 0)), control_->size());
    const QRectF body = static_cast<Label*>(label_.data())->body();
    // Trailing edge on the control's, moved towards the leading side.
    const double right = control.x() + control.width() - leadingShift;
    const double top = control.y() + (control.height() - body.height()) / 2;
    // The margin comes off last because move() sets the widget's outer corner, not the body's. For
    // a control at x 300 and 24 wide, right is 294; a body 77 wide starts at 217 and the widget at
    // 211.
    label_->move(int(std::round(right - body.width())) - Label::margin, int(std::round(top)) - Label::margin);
    control_->raise();
    label_->raise();
    label_->show();
}

} // namespace aurelin

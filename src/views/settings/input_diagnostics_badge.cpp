/*
 * Shows one input diagnostics report as a tinted symbol with a title beside it. The constructor
 * and setReport store the report and hand over to restyle, which works out colour, pixmap and text
 * from it afresh. Palette and font changes lead to the same place through changeEvent, because the
 * pixmap has its colour and size drawn in and would otherwise go stale.
 */
#include "views/settings/input_diagnostics_badge.h"

#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>

namespace aurelin {

using Status = InputDiagnosticsReport::Status;

InputDiagnosticsBadge::InputDiagnosticsBadge(InputDiagnosticsReport report, QWidget* parent)
    : QWidget(parent)
    , report_(std::move(report))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    symbol_ = new QLabel(this);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    restyle();
}

void InputDiagnosticsBadge::setReport(InputDiagnosticsReport report)
{
    report_ = std::move(report);
    restyle();
}

QString InputDiagnosticsBadge::symbol(Status status)
{
    switch (status) {
    case Status::unchecked: return QStringLiteral("questionmark.circle");
    case Status::checking: return QStringLiteral("clock");
    case Status::available: return QStringLiteral("checkmark.circle.fill");
    case Status::unavailable: return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

QColor InputDiagnosticsBadge::colour(Status status, const Palette& palette, const LabelColors& labels)
{
    switch (status) {
    case Status::unchecked: return labels.secondary;
    case Status::checking: return palette.accent;
    case Status::available: return palette.positive;
    case Status::unavailable: return palette.negative;
    }
    return labels.secondary;
}

QColor InputDiagnosticsBadge::currentColour() const
{
    return colour(report_.status, designPalette(this), labelColors(this));
}

void InputDiagnosticsBadge::restyle()
{
    // While this is set, changeEvent ignores palette and font changes, so one raised by the
    // drawing below cannot start restyle again from inside itself.
    restyling_ = true;
    const QColor tint = currentColour();
    // The symbol stands as tall as a capital of the surrounding text.
    const double side = std::max(8.0, QFontMetricsF(font()).ascent());
    // The side follows the font's ascent but stops at 8: an ascent of 14 gives 14, one of 6.5
    // gives 8.
    symbol_->setPixmap(Symbols::pixmap(symbol(report_.status), tint, side, devicePixelRatioF()));
    title_->setText(report_.title);
    // Without a title the label is hidden, and the symbol stands alone.
    title_->setVisible(!report_.title.isEmpty());
    setRoleColor(*title_, QPalette::WindowText, tint);
    restyling_ = false;
}

void InputDiagnosticsBadge::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (!restyling_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)) {
        restyle();
    }
}

} // namespace aurelin

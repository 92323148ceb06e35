#pragma once

#include "records/skin.h"
#include "views/design/palette.h"

#include <QWidget>

namespace aurelin {

// The skin and appearance a widget draws in travel down the widget tree: a widget draws with
// the scope of its nearest ancestor (itself included) that carries one. A widget outside any
// scope draws with `indigo` in the appearance its own QPalette shows.
//
// Conventions every view of the design system follows:
// - Sizes are logical pixels; fonts come from views/design/fonts.h, never from setPointSize.
// - Colours come from designPalette() and labelColors() at paint time; a custom widget
//   repaints on QEvent::PaletteChange, which WindowPainter sends whenever the skin or the
//   appearance changes.
// - Animations are visual only: state changes at once.
// - Text from recordings, models or the user is shown as plain text (Qt::PlainText).
void setSkinScope(QWidget* widget, Skin skin, Appearance appearance);

[[nodiscard]] Skin skinOf(const QWidget* widget);
// The appearance the widget is drawn in (dark for `night` whatever the system shows).
[[nodiscard]] Appearance appearanceOf(const QWidget* widget);
// Palette::of(skinOf(widget), appearanceOf(widget)).
[[nodiscard]] Palette designPalette(const QWidget* widget);

// A widget that paints itself from the skin: it repaints whenever the skin or appearance changes.
class SkinnedWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace aurelin

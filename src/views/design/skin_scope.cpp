#include "views/design/skin_scope.h"

#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace aurelin {

namespace {

constexpr const char* skinProperty = "aurelinSkin";
constexpr const char* appearanceProperty = "aurelinAppearance";

const QWidget* scopeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->property(skinProperty).isValid()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

void setSkinScope(QWidget* widget, Skin skin, Appearance appearance)
{
    widget->setProperty(skinProperty, int(skin));
    widget->setProperty(appearanceProperty, int(appearance));
}

Skin skinOf(const QWidget* widget)
{
    const QWidget* scope = scopeOf(widget);
    return scope ? Skin(scope->property(skinProperty).toInt()) : Skin::indigo;
}

Appearance appearanceOf(const QWidget* widget)
{
    Appearance appearance = Appearance::light;
    if (const QWidget* scope = scopeOf(widget)) {
        appearance = Appearance(scope->property(appearanceProperty).toInt());
    } else {
        const bool dark = widget->palette().color(QPalette::Window).lightness() < 128;
        appearance = dark ? Appearance::dark : Appearance::light;
    }
    // A scope fixed to the light appearance (an export) still draws `night` dark.
    return effectiveAppearance(skinOf(widget), appearance);
}

Palette designPalette(const QWidget* widget)
{
    return Palette::of(skinOf(widget), appearanceOf(widget));
}

void SkinnedWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin

#include "views/design/skin_scope.h"

#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace aurelin {

namespace {

constexpr const char* skinProperty = "aurelinSkin";
constexpr const char* appearanceProperty = "aurelinAppearance";

// Asked at every paint from deep in the window: the names a widget was given are looked at
// first, which costs far less than a property lookup through every class of the widget.
const QWidget* scopeOf(const QWidget* widget)
{
    static const QByteArray skinName(skinProperty);
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->dynamicPropertyNames().contains(skinName)) {
            return w;
        }
    }
    return nullptr;
}

Skin skinIn(const QWidget* scope)
{
    return scope ? Skin(scope->property(skinProperty).toInt()) : Skin::indigo;
}

Appearance appearanceIn(const QWidget* widget, const QWidget* scope, Skin skin)
{
    Appearance appearance = Appearance::light;
    if (scope) {
        appearance = Appearance(scope->property(appearanceProperty).toInt());
    } else {
        const bool dark = widget->palette().color(QPalette::Window).lightness() < 128;
        appearance = dark ? Appearance::dark : Appearance::light;
    }
    // A scope fixed to the light appearance (an export) still draws `night` dark.
    return effectiveAppearance(skin, appearance);
}

} // namespace

void setSkinScope(QWidget* widget, Skin skin, Appearance appearance)
{
    widget->setProperty(skinProperty, int(skin));
    widget->setProperty(appearanceProperty, int(appearance));
}

Skin skinOf(const QWidget* widget)
{
    return skinIn(scopeOf(widget));
}

Appearance appearanceOf(const QWidget* widget)
{
    const QWidget* scope = scopeOf(widget);
    return appearanceIn(widget, scope, skinIn(scope));
}

Palette designPalette(const QWidget* widget)
{
    const QWidget* scope = scopeOf(widget);
    const Skin skin = skinIn(scope);
    return Palette::of(skin, appearanceIn(widget, scope, skin));
}

void SkinnedWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin

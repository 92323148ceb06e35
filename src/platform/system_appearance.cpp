/*
 * Caches whether the application's palette is dark, refreshes that from an event filter on the
 * application object, and emits changed() only when the answer flips; the fixed variant takes its
 * answer from its setter alone.
 */
#include "platform/system_appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace aurelin {

namespace {

bool paletteIsDark()
{
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

SystemAppearance::SystemAppearance(QObject* parent)
    : QObject(parent)
{
    // Without a QGuiApplication no filter is installed and isDark() stays false.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        lastDark_ = paletteIsDark();
        app->installEventFilter(this);
    }
}

bool SystemAppearance::isDark() const
{
    return lastDark_;
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = paletteIsDark();
        if (dark != lastDark_) {
            // Stored before the signal, so a slot that calls isDark() reads the new value.
            lastDark_ = dark;
            emit changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

FixedAppearance::FixedAppearance(bool dark, QObject* parent)
    : SystemAppearance(parent)
    , dark_(dark)
{
    // Only setDark() changes this one; the application's palette is no concern of it.
    if (QCoreApplication::instance()) {
        // The base constructor installed the filter; left in, a palette change would emit
        // changed() while dark_ stayed the same.
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void FixedAppearance::setDark(bool dark)
{
    if (dark != dark_) {
        dark_ = dark;
        emit changed();
    }
}

} // namespace aurelin

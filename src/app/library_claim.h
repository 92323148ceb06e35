#pragma once

#include "app/single_instance.h"

#include <QString>

namespace aurelin {

// The question a launch asks when another Aurelin holds the library's lock and cannot be asked
// to show its window: who holds it, and whether to quit or to open anyway.
struct LockedLibraryQuestion {
    QString text;
    QString detail;

    [[nodiscard]] static LockedLibraryQuestion about(const SingleInstance::Holder& holder);
};

// Claims the support folder for this launch. When another Aurelin holds it and cannot be asked
// to show its window, a small window of the launch (no main window exists yet) names the
// holder and lets the user quit or open anyway, taking the lock over. What stops the launch is
// told in Chinese; the system's words go to stderr. primary: go on; handedOver: exit 0;
// failed: exit 1.
SingleInstance::Outcome claimLibrary(SingleInstance& instance, const QString& supportFolder);

} // namespace aurelin

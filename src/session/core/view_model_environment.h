#pragma once

#include "clients/service_endpoints.h"

#include <QProcessEnvironment>
#include <QString>

namespace aurelin {

class Clock;
class UserDefaults;

// What a view model takes from the world around it, handed in rather than reached globally so
// that a test gives it a manual clock, a defaults file and a support folder of its own, fake
// services on 127.0.0.1 and an empty process environment. The clock and the defaults must
// outlive every view model built from the environment.
struct ViewModelEnvironment {
    Clock& clock;
    UserDefaults& defaults;                 // the standard defaults: settings, practice history, scene
    ServiceEndpoints endpoints;             // where every client sends its requests
    QProcessEnvironment processEnvironment; // where "OPENAI_API_KEY" is read
    QString defaultSupportFolder;           // the support folder when the view model is given none

    // The running application's: the system's process environment and $XDG_DATA_HOME/Velmora.
    [[nodiscard]] static ViewModelEnvironment system(Clock& clock, UserDefaults& defaults);
};

} // namespace aurelin

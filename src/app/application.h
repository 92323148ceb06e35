#pragma once

#include "base/clock.h"
#include "base/user_defaults.h"
#include "platform/qt_keychain_backend.h"
#include "session/core/view_model_environment.h"

#include <functional>

namespace aurelin {

// Told by runApplication when the main window's first paint has ended; the start-up benchmark
// measures then and may quit the event loop.
struct StartupProbe {
    std::function<void()> firstPaintEnded;
};

// What the running application's view model stands on: the system clock, the user's defaults
// file, the user's keyring and the production services. Lives for the whole run.
class ProductionEnvironment {
public:
    ProductionEnvironment();

    [[nodiscard]] ViewModelEnvironment environment();

private:
    SystemClock clock_;
    UserDefaults defaults_;
    QtKeychainBackend keychain_;
};

// The application: one instance per support folder, the QApplication, the main window and the
// event loop. Gives the process's exit code.
int runApplication(int argc, char** argv, const StartupProbe* probe = nullptr);

} // namespace aurelin

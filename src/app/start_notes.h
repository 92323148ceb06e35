#pragma once

#include "records/debug_event.h"

#include <QString>

#include <vector>

namespace aurelin {

// What main learns before the debug log exists (no session bus, quit signals not taken), kept
// until the window's view model files it there, once.
struct StartNote {
    DebugEvent::Level level = DebugEvent::Level::warning;
    QString title;
    // The system's English.
    QString details;
    QString code;
};

// Main thread, before the window exists.
void noteAtStart(StartNote note);

// The notes so far, each handed out once.
[[nodiscard]] std::vector<StartNote> takeStartNotes();

} // namespace aurelin

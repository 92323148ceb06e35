#pragma once

#include <functional>
#include <mutex>

namespace aurelin {

// Runs work once per flag on a thread of its own, named name, so that the main thread never waits
// for it; what work returns is then called on the main thread, from its event loop, while the
// application object exists. Call it once the application object does.
void runOnceAhead(std::once_flag& once, const char* name, std::function<std::function<void()>()> work);

} // namespace aurelin

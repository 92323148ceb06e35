#pragma once

#include "update/update_flow.h"

#include <memory>

namespace aurelin {

class AppLifecycle;

// The running program's update flow: releases through the user's gh, the installer with the
// built-in public key, the swap announced through lifecycle (null: announced to no one), the
// user's Downloads folder.
[[nodiscard]] UpdateFlowServices productionUpdateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                                          std::shared_ptr<FileRevealer> revealer);

} // namespace aurelin

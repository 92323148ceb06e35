#pragma once

#include "platform/platform_error.h"

namespace aurelin {

// The sound server's failure with its error number (PA_ERR_…): Chinese words for the user, the
// server's own words for the debug log. Safe from any thread.
[[nodiscard]] PlatformError soundServerError(int code);

// The failure of a call that gives no number of the server's: the connection is not there. detail
// is what went wrong, for the debug log.
[[nodiscard]] PlatformError soundServerUnreachable(const QString& detail);

} // namespace aurelin

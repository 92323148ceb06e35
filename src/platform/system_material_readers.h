#pragma once

#include "platform/material_readers.h"

namespace aurelin {

// The readers of this system: Qt PDF, libzip and antiword for documents, QProcess for tools.
[[nodiscard]] MaterialReaders systemMaterialReaders();

} // namespace aurelin

#pragma once

// Header-only: the services material import reads through, handed to it by the application.

#include "platform/document_text_reader.h"
#include "platform/outside_tool_runner.h"

#include <memory>

namespace aurelin {

struct MaterialReaders {
    std::shared_ptr<const DocumentTextReader> documents;
    std::shared_ptr<OutsideToolRunner> tools;
};

} // namespace aurelin

#include "base/app_error.h"

namespace aurelin {

const char* AppError::what() const noexcept
{
    try {
        whatCache_ = errorDescription().toStdString();
    } catch (...) {
        return "AppError";
    }
    return whatCache_.c_str();
}

} // namespace aurelin

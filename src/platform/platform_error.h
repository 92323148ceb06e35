#pragma once

#include "base/app_error.h"

#include <QString>

#include <utility>

namespace aurelin {

// A failure reported by a system service (the sound server, the file system), passed on with the
// service's own words, as the callers show "麦克风打不开：" followed by it.
class PlatformError : public AppError {
public:
    explicit PlatformError(QString message) : message_(std::move(message)) {}
    [[nodiscard]] QString errorDescription() const override { return message_; }

private:
    QString message_;
};

} // namespace aurelin

#pragma once

#include <QString>

#include <optional>

namespace aurelin {

// The verdict of checking the capture inputs, shown by the diagnostics badge. Never stored.
struct InputDiagnosticsReport {
    enum class Status { unchecked, checking, available, unavailable };

    Status status = Status::unchecked;
    QString title;
    QString details;
    std::optional<QString> code; // snake_case, e.g. "mixed_unavailable"

    friend bool operator==(const InputDiagnosticsReport&, const InputDiagnosticsReport&) = default;
};

} // namespace aurelin

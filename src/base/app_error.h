#pragma once

#include <QString>

#include <exception>
#include <string>

namespace aurelin {

// Root of every error the application throws. Each area derives its own error type whose
// errorDescription() is the Chinese text the user sees.
class AppError : public std::exception {
public:
    [[nodiscard]] virtual QString errorDescription() const = 0;

    // UTF-8 of errorDescription(), computed on demand so that derived types stay plain values.
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// A stored or received JSON document that does not have the required shape.
class JsonError : public AppError {
public:
    explicit JsonError(QString message) : message_(std::move(message)) {}
    [[nodiscard]] QString errorDescription() const override { return message_; }

private:
    QString message_;
};

} // namespace aurelin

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

    // What the failing service said in its own words (often English) and the paths involved,
    // for the debug log only: never shown to the user. Empty when there is nothing beyond the
    // description.
    [[nodiscard]] virtual QString systemDetail() const { return {}; }

    // UTF-8 of errorDescription(), computed on demand so that derived types stay plain values.
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// A stored or received JSON document that does not have the required shape, or a value that
// JSON cannot hold. The user reads one Chinese sentence; the decoder's own words ("Invalid
// number of keys found, expected one.") are its message, kept for the debug log.
class JsonError : public AppError {
public:
    explicit JsonError(QString message) : message_(std::move(message)) {}
    // A value that cannot be written as JSON.
    [[nodiscard]] static JsonError unencodable(QString message)
    {
        JsonError error(std::move(message));
        error.encoding_ = true;
        return error;
    }

    [[nodiscard]] const QString& message() const { return message_; }
    // "未能读取数据，因为它的格式不正确。" ("写入" for a value that cannot be written).
    [[nodiscard]] QString errorDescription() const override;
    [[nodiscard]] QString systemDetail() const override { return message_; }

private:
    QString message_;
    bool encoding_ = false;
};

// What the user reads of any failure: an application error's description. Any other exception
// is a fault of ours whose words mean nothing to the user: "出现了意外的错误。".
[[nodiscard]] QString userText(const std::exception& error);

// What the debug log keeps of a failure: the user's text followed, on a line of its own, by the
// system's words and paths when there are any; any other exception's own text.
[[nodiscard]] QString debugText(const std::exception& error);

// The same for a failure caught as it flew; "未知错误" for one that is no std::exception.
[[nodiscard]] QString userText(const std::exception_ptr& failure);
[[nodiscard]] QString debugText(const std::exception_ptr& failure);

} // namespace aurelin

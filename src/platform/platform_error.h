#pragma once

#include "base/app_error.h"
#include "base/file_error.h"

#include <QString>

#include <utility>

namespace aurelin {

// A failure reported by a system service (the sound server, the file system, FFmpeg). The user
// reads a Chinese description, which callers may put after words of their own ("麦克风打不开：");
// the service's own words and the paths involved are kept apart for the debug log.
class PlatformError : public AppError {
public:
    // description: the Chinese text the user reads; systemMessage: the service's words and the
    // paths, never shown.
    explicit PlatformError(QString description, QString systemMessage = {})
        : description_(std::move(description)), systemMessage_(std::move(systemMessage))
    {
    }

    // A file that could not be opened, read, written or moved, in FileError's words.
    [[nodiscard]] static PlatformError file(const FileError& error)
    {
        PlatformError failure(error.errorDescription(), error.systemDetail());
        failure.fileFailure_ = true;
        return failure;
    }

    [[nodiscard]] QString errorDescription() const override { return description_; }
    [[nodiscard]] QString systemDetail() const override { return systemMessage_; }
    // Whether this is a file's failure (made by file()) rather than a service's.
    [[nodiscard]] bool isFileFailure() const { return fileFailure_; }

private:
    QString description_;
    QString systemMessage_;
    bool fileFailure_ = false;
};

} // namespace aurelin

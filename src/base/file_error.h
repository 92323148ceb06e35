#pragma once

#include "base/app_error.h"

#include <QString>

namespace aurelin {

// A file that could not be read: missing, or refused by the file system.
class FileError : public AppError {
public:
    enum class Case { noSuchFile, unreadable };

    [[nodiscard]] static FileError noSuchFile(QString path) { return {Case::noSuchFile, std::move(path), {}}; }
    [[nodiscard]] static FileError unreadable(QString path, QString systemMessage)
    {
        return {Case::unreadable, std::move(path), std::move(systemMessage)};
    }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] QString errorDescription() const override;

private:
    FileError(Case errorCase, QString path, QString systemMessage)
        : case_(errorCase), path_(std::move(path)), systemMessage_(std::move(systemMessage))
    {
    }

    Case case_;
    QString path_;
    QString systemMessage_;
};

} // namespace aurelin

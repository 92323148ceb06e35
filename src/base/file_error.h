#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// A file that could not be read: missing, refused by the file system, or failing mid-read.
class FileError : public AppError {
public:
    enum class Case { noSuchFile, notPermitted, unreadable };

    [[nodiscard]] static FileError noSuchFile(QString path) { return {Case::noSuchFile, std::move(path), {}}; }
    [[nodiscard]] static FileError notPermitted(QString path) { return {Case::notPermitted, std::move(path), {}}; }
    [[nodiscard]] static FileError unreadable(QString path, QString systemMessage)
    {
        return {Case::unreadable, std::move(path), std::move(systemMessage)};
    }

    // The whole file at path; throws FileError when it cannot be opened or read.
    [[nodiscard]] static QByteArray readWholeFile(const QString& path);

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

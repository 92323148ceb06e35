#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// A file that could not be read (missing, refused by the file system, failing mid-read),
// written or copied. The user sees Chinese text only; the file system's own words, when there
// are any, are kept in systemMessage() for the debug log.
// Why a file operation failed, in Chinese words for the user ("磁盘空间已满", "没有权限"…), from
// the C library's error number; the system's own English stays in the debug log.
[[nodiscard]] QString fileFailureCause(int errorNumber);

class FileError : public AppError {
public:
    enum class Case { noSuchFile, notPermitted, unreadable, unwritable, uncopyable, corrupt };

    [[nodiscard]] static FileError noSuchFile(QString path) { return {Case::noSuchFile, std::move(path), {}}; }
    [[nodiscard]] static FileError notPermitted(QString path) { return {Case::notPermitted, std::move(path), {}}; }
    [[nodiscard]] static FileError unreadable(QString path, QString systemMessage)
    {
        return {Case::unreadable, std::move(path), std::move(systemMessage)};
    }
    [[nodiscard]] static FileError unwritable(QString path, QString systemMessage)
    {
        return {Case::unwritable, std::move(path), std::move(systemMessage)};
    }
    // path: the file that was to be copied or moved.
    [[nodiscard]] static FileError uncopyable(QString path, QString systemMessage)
    {
        return {Case::uncopyable, std::move(path), std::move(systemMessage)};
    }

    // The file reads, but its contents break the rules of its format.
    [[nodiscard]] static FileError corrupt(QString path) { return {Case::corrupt, std::move(path), {}}; }

    // Why the file at path could not be opened: missing, not permitted, or unreadable with the
    // system's words.
    [[nodiscard]] static FileError openFailure(const QString& path, QString systemMessage);

    // The whole file at path; throws FileError when it cannot be opened or read.
    [[nodiscard]] static QByteArray readWholeFile(const QString& path);

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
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

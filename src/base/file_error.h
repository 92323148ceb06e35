#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// Why a file operation failed, in Chinese words for the user ("磁盘空间已满", "没有权限"…), from
// the C library's error number; the system's own English stays in the debug log.
[[nodiscard]] QString fileFailureCause(int errorNumber);

// The error number whose words appear in a system message (Qt's errorString(), strerror,
// FFmpeg's text of an errno), for the numbers fileFailureCause names; 0 when none does.
[[nodiscard]] int systemErrorNumber(const QString& systemMessage);

// A file that could not be read (missing, refused by the file system, failing mid-read),
// written or copied. The user sees Chinese text only, with the cause in Chinese words when the
// system's words name one; the file system's own words and the path are kept for the debug log
// (systemMessage(), systemDetail()).
class FileError : public AppError {
public:
    enum class Case { noSuchFile, notPermitted, unreadable, unwritable, uncopyable, corrupt };

    [[nodiscard]] static FileError noSuchFile(QString path) { return {Case::noSuchFile, std::move(path), {}}; }
    [[nodiscard]] static FileError notPermitted(QString path) { return {Case::notPermitted, std::move(path), {}}; }
    // The cause of these three is read from the system's words (see systemErrorNumber).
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

    // The same failure with its cause in the given Chinese words ("文件已损坏"); empty words
    // leave the cause out.
    [[nodiscard]] FileError because(QString cause) const;

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
    // The cause the user reads after "因为"; empty when none is known.
    [[nodiscard]] const QString& cause() const { return cause_; }
    [[nodiscard]] QString errorDescription() const override;
    // The path, then the system's words.
    [[nodiscard]] QString systemDetail() const override;

private:
    FileError(Case errorCase, QString path, QString systemMessage);

    Case case_;
    QString path_;
    QString systemMessage_;
    QString cause_;
};

} // namespace aurelin

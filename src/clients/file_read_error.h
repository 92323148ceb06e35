#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// A local file a client was asked to send could not be read; nothing was sent.
class FileReadError : public AppError {
public:
    enum class Reason { missing, notPermitted, unreadable };

    FileReadError(QString fileName, Reason reason, QString systemMessage);

    // The whole file at path; throws FileReadError when it cannot be read.
    [[nodiscard]] static QByteArray readWholeFile(const QString& path);

    [[nodiscard]] const QString& fileName() const { return fileName_; }
    [[nodiscard]] Reason reason() const { return reason_; }
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
    [[nodiscard]] QString errorDescription() const override;

private:
    QString fileName_; // the last path component
    Reason reason_;
    QString systemMessage_;
};

} // namespace aurelin

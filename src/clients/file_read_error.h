#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// A file a client was asked to send could not be read. Clients pass it on unchanged.
class FileReadError : public AppError {
public:
    enum class Reason { missing, notPermitted, unreadable };

    FileReadError(QString path, Reason reason) : path_(std::move(path)), reason_(reason) {}

    // The whole file; throws FileReadError when it cannot be opened or read.
    [[nodiscard]] static QByteArray readWholeFile(const QString& path);

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] Reason reason() const { return reason_; }
    [[nodiscard]] QString errorDescription() const override;

private:
    QString path_;
    Reason reason_;
};

} // namespace aurelin

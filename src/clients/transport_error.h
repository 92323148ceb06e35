#pragma once

#include "base/app_error.h"

#include <QNetworkReply>
#include <QString>

namespace aurelin {

// A request that never got a whole reply: no connection, a time-out, a dropped connection or
// a cancelled task. Clients pass it on unchanged.
class TransportError : public AppError {
public:
    TransportError(QNetworkReply::NetworkError error, QString systemMessage);

    // The failure of a finished reply; a reply aborted without a cancelled task counts as
    // timed out (Qt aborts a reply whose transfer time-out passed).
    [[nodiscard]] static TransportError from(const QNetworkReply& reply);
    [[nodiscard]] static TransportError cancelled();

    [[nodiscard]] QNetworkReply::NetworkError error() const { return error_; }
    [[nodiscard]] bool isCancelled() const { return error_ == QNetworkReply::OperationCanceledError; }
    [[nodiscard]] bool isTimeout() const { return error_ == QNetworkReply::TimeoutError; }
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
    [[nodiscard]] QString errorDescription() const override;
    // Qt's words for the failure.
    [[nodiscard]] QString systemDetail() const override;

private:
    QNetworkReply::NetworkError error_;
    QString systemMessage_;
};

} // namespace aurelin

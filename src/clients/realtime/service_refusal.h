#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QString>

namespace aurelin {

// A realtime service that turned a connection down: it refused the WebSocket upgrade with an
// HTTP status and a body (as OpenAI does for a bad key, a forbidden account or a used-up quota),
// or it ended the connection with a close code and a reason (as Gemini Live does for a bad key,
// an unknown model or a region it does not serve). The user reads what to do about it; the
// service's own words are for the debug log.
class ServiceRefusal : public AppError {
public:
    enum class Reason { key, access, quota, dailyQuota, model, other };

    // service names the service to the user ("OpenAI", "Gemini"); body and reason must not
    // carry the key any more.
    [[nodiscard]] static ServiceRefusal fromUpgrade(QString service, int status, const QByteArray& body);
    [[nodiscard]] static ServiceRefusal fromClose(QString service, int closeCode, const QString& reason);

    [[nodiscard]] Reason reason() const { return reason_; }
    [[nodiscard]] QString errorDescription() const override;
    // "HTTP <status>" or "close <code>", then the service's words.
    [[nodiscard]] QString systemDetail() const override { return words_; }

private:
    ServiceRefusal(QString service, Reason reason, bool closed, int number, QString words)
        : service_(std::move(service)), reason_(reason), closed_(closed), number_(number), words_(std::move(words))
    {
    }

    QString service_;
    Reason reason_;
    bool closed_;  // the service ended an open connection rather than refusing the upgrade
    int number_;   // the HTTP status or the close code
    QString words_;
};

} // namespace aurelin

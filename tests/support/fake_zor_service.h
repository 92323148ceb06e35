#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

namespace aurelin::testing {

// The Zor judge service on 127.0.0.1 ("/v1/systemone"). Like the service it refuses a request
// without the right bearer key (401) and a body that is not {"model": "zor-latest", "state",
// "questions": {name: {"type": "noul", "instructions", "criteria": {"true", "false"}}}} (400).
// Accepted requests get the replies enqueued on http() in order (those bypass the checks too);
// else every asked name that has a probability set is answered with it.
class FakeZorService {
public:
    explicit FakeZorService(QString apiKey = QStringLiteral("zor-test-key"));

    bool listen();
    [[nodiscard]] QUrl baseUrl() const; // http://127.0.0.1:port/v1
    [[nodiscard]] const QString& apiKey() const { return apiKey_; }
    [[nodiscard]] FakeHttpServer& http() { return http_; }
    [[nodiscard]] const std::vector<FakeHttpServer::Request>& requests() const { return http_.requests(); }

    void setProbability(const QString& name, double probability);

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request& request) const;

    QString apiKey_;
    FakeHttpServer http_;
    QHash<QString, double> probabilities_;
};

} // namespace aurelin::testing

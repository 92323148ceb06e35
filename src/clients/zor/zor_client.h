#pragma once

#include "base/cancel_token.h"
#include "clients/openai_debug_log.h"
#include "clients/service_endpoints.h"
#include "records/zor_question.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class QNetworkAccessManager;

namespace aurelin {

class Clock;

// Asks the Zor judge service how probable each of a few named yes-or-no statements about the
// running dialogue is. A judgement is only useful while the conversation is still at that
// point, so every call ends within 2 seconds; callers treat any failure as no judgement.
// Keeps no state between calls.
class ZorClient {
public:
    using Question = ZorQuestion;
    // Question name -> probability that the statement is true, exactly as the service gave it.
    using Probabilities = QHash<QString, double>;

    static constexpr double timeLimitSeconds = 2.0;

    // session and clock must outlive the client; service is the API base (https://host/v1).
    ZorClient(QNetworkAccessManager& session, Clock& clock, const ServiceEndpoint& service = ServiceEndpoints{}.zor);

    // "systemone" under the service's base.
    [[nodiscard]] const QUrl& endpoint() const { return endpoint_; }

    // One POST with the dialogue state of and the questions for_. Throws
    // TranslatorError::missingAPIKey for a blank key (nothing sent, even without questions),
    // TranslatorError::apiError for a status outside 2xx or an answer without the asked
    // probabilities, JsonError for a body that is not JSON, and TransportError (the 2-second
    // limit counts as timed out). Without questions nothing is sent and the map is empty.
    [[nodiscard]] QCoro::Task<Probabilities> probabilities(QString of, std::vector<Question> for_, QString apiKey,
                                                           DebugCallback onDebug = {}, CancelToken token = {}) const;

    // {"model": "zor-latest", "state": ..., "questions": {name: {"type": "noul", "instructions",
    // "criteria": {"true", "false"}}}}; of two questions with one name the later one stays.
    [[nodiscard]] static QJsonObject payload(const QString& state, const std::vector<Question>& questions);

    // The "noul" number of every name in named from the reply's "answers"; all or nothing.
    // Throws JsonError when from is not JSON and TranslatorError::apiError otherwise.
    [[nodiscard]] static Probabilities probabilities(const QByteArray& from, const QStringList& named);

    // A reply body for messages and records: the text, cut after 500 characters with a note of
    // its length, or its byte count when it is not UTF-8.
    [[nodiscard]] static QString readable(const QByteArray& body);

private:
    QNetworkAccessManager* session_;
    Clock* clock_;
    QUrl endpoint_;
};

} // namespace aurelin

#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <utility>
#include <vector>

namespace aurelin {

// Character error rates by run id.
using RevalidationRates = QHash<QUuid, double>;

// One scoring of every run against the reference text. It holds copies only, so it may run on
// any thread.
struct RevalidationScoringJob {
    QString reference;
    // Each run's id and the sources of its lines joined without separator, in run order.
    std::vector<std::pair<QUuid, QString>> candidates;

    // The rate of each candidate that has one; of two candidates with one id the later wins.
    [[nodiscard]] RevalidationRates run() const;
};

// Runs a scoring job away from the main thread and resumes on it with the rates.
using RevalidationScoringRunner = std::function<QCoro::Task<RevalidationRates>(RevalidationScoringJob job)>;

// The runner of the application: a thread of its own per job.
[[nodiscard]] QCoro::Task<RevalidationRates> scoreOnWorkerThread(RevalidationScoringJob job);

} // namespace aurelin

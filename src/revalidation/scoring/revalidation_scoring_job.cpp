/*
 * Scores run texts against one reference and returns the rates by run id, on the calling thread
 * through run() or on a worker thread through scoreOnWorkerThread().
 */
#include "revalidation/scoring/revalidation_scoring_job.h"

#include "platform/worker_thread_task.h"
#include "revalidation/scoring/revalidation_accuracy.h"

namespace aurelin {

RevalidationRates RevalidationScoringJob::run() const
{
    RevalidationRates rates;
    for (const auto& [id, candidate] : candidates) {
        // A candidate without a rate gets no entry, so a missing id stays distinct from a rate of
        // 0.
        if (const std::optional<double> rate = RevalidationAccuracy::characterErrorRate(candidate, reference)) {
            rates.insert(id, *rate);
        }
    }
    return rates;
}

QCoro::Task<RevalidationRates> scoreOnWorkerThread(RevalidationScoringJob job)
{
    // Nobody cancels a scoring: a newer one only makes this result be dropped.
    auto scoring = runOnWorkerThread<RevalidationRates>(QStringLiteral("revalidation scoring"),
                                                        [job = std::move(job)](const CancelToken&) { return job.run(); });
    RevalidationRates rates = co_await std::move(scoring);
    co_return rates;
}

} // namespace aurelin

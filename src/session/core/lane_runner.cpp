/*
 * Runs each submitted job as a coroutine that waits for a slot at its lane's gate, times the job,
 * gives the slot back and files the result in a log bounded by its number of keys. The coroutine
 * holds the gate strongly but the runner only weakly, so a job can outlive the runner, still
 * release its slot and then drop its record. Token totals travel from the job to the record
 * through a shared ticket, and the record works out its price only when asked.
 */
#include "session/core/lane_runner.h"

#include "base/event_loop_hop.h"
#include "records/pricing.h"
#include "records/translator_settings.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace aurelin {

namespace {

constexpr double perMillion = 1'000'000.0;

} // namespace

int limit(LaneID lane)
{
    // There is no default label, so a compiler that checks enum switches can point out a lane
    // added without a limit.
    switch (lane) {
    case LaneID::sourceRepair:
    case LaneID::sentenceTranslation:
    case LaneID::provisionalTranslation:
        return 4;
    case LaneID::readings:
        return 2;
    case LaneID::contextRepair:
    case LaneID::glossary:
    case LaneID::summary:
    case LaneID::assistDraft:
    case LaneID::assist:
    case LaneID::coach:
    case LaneID::speech:
        break;
    }
    return 1;
}

UsageTally::Kind usageKind(LaneID lane)
{
    using Kind = UsageTally::Kind;
    switch (lane) {
    case LaneID::sourceRepair: return Kind::sourceRepair;
    case LaneID::sentenceTranslation: return Kind::refine;
    case LaneID::provisionalTranslation: return Kind::provisional;
    case LaneID::readings: return Kind::furigana;
    case LaneID::contextRepair: return Kind::contextRepair;
    case LaneID::glossary: return Kind::glossary;
    case LaneID::summary: return Kind::summary;
    case LaneID::assistDraft: return Kind::suggestionDraft;
    case LaneID::assist: return Kind::suggestion;
    case LaneID::coach: return Kind::coach;
    case LaneID::speech: return Kind::speech;
    }
    // Reached only by a value outside the enumerators, since each named lane returns above.
    return Kind::refine;
}

// --- LaneRun ---------------------------------------------------------------------------------

std::optional<double> LaneRun::estimatedUSD(const TranslatorSettings& settings) const
{
    // A user rate of 0 or less counts as not set, as in the session's usage estimate.
    const double userInput = std::max(0.0, settings.usageRates.inputPerMillionUSD);
    const double userOutput = std::max(0.0, settings.usageRates.outputPerMillionUSD);
    // One positive rate is enough to leave the built-in prices, and the other then counts as 0.
    // With rates of 2 and 0, 500,000 input and 100,000 output tokens cost 0.5 * 2 + 0.1 * 0 = 1
    // dollar.
    if (userInput > 0 || userOutput > 0) {
        return double(inputTokens) / perMillion * userInput + double(outputTokens) / perMillion * userOutput;
    }
    // The model comes from the settings passed in, not from those in force when the job ran, so
    // the same run can be priced differently later.
    const ModelJob modelJob = job(usageKind(lane), settings);
    const auto rate = Pricing::rate(settings.models.resolved(modelJob, settings.activeMode));
    if (!rate) {
        return std::nullopt;
    }
    return double(inputTokens) / perMillion * rate->inputPerMillion
        + double(outputTokens) / perMillion * rate->outputPerMillion;
}

// --- LaneTicket ------------------------------------------------------------------------------

void LaneTicket::add(qint64 inputTokens, qint64 outputTokens)
{
    // One lock covers both sums, so reports from parallel calls neither lose tokens nor show half
    // an update.
    std::lock_guard guard(lock_);
    input_ += inputTokens;
    output_ += outputTokens;
}

qint64 LaneTicket::input() const
{
    // input() and output() lock separately, so the two form a matching pair only when no add() can
    // come between them.
    std::lock_guard guard(lock_);
    return input_;
}

qint64 LaneTicket::output() const
{
    std::lock_guard guard(lock_);
    return output_;
}

// --- LaneRunner ------------------------------------------------------------------------------

std::shared_ptr<LaneRunner> LaneRunner::create(Clock& clock)
{
    // The constructor is private, which rules out make_shared. The runner must be in a shared_ptr
    // before submit(), or weak_from_this() would give an empty reference.
    return std::shared_ptr<LaneRunner>(new LaneRunner(clock));
}

std::shared_ptr<LaneGate> LaneRunner::gate(LaneID lane)
{
    auto& gate = gates_[lane];
    // The gate is made on the lane's first use and then kept, so that all jobs of the lane count
    // against the same slots.
    if (!gate) {
        gate = std::make_shared<LaneGate>(limit(lane));
    }
    return gate;
}

TaskRef LaneRunner::submit(LaneID lane, const QString& key, Job job)
{
    auto laneGate = gate(lane);
    // run() is static and takes its arguments by value: the coroutine frame owns its copies and
    // depends on neither this lambda nor the runner once it suspends.
    return startTask([runner = weak_from_this(), laneGate, lane, key, job = std::move(job)](CancelToken token) {
        return run(runner, laneGate, lane, key, job, std::move(token));
    });
}

QCoro::Task<> LaneRunner::run(std::weak_ptr<LaneRunner> runner, std::shared_ptr<LaneGate> gate, LaneID lane,
                              QString key, Job job, CancelToken token)
{
    // Started tasks begin on a later turn of the event loop: the caller of submit() never
    // runs any of the job, and a cancellation before then keeps the job out of the queue.
    EventLoopHop hop;
    co_await hop;
    const bool acquired = co_await gate->acquire(token);
    // No slot is held here, so none may be released.
    if (!acquired) {
        co_return;
    }

    // The clock belongs to the runner's owner; a runner that is gone files nothing anyway.
    const auto now = [&runner]() -> std::optional<Date> {
        if (auto alive = runner.lock()) {
            return alive->clock_.now();
        }
        return std::nullopt;
    };
    auto ticket = std::make_shared<LaneTicket>();
    const std::optional<Date> startedAt = now();
    // Set whenever the code after the try block is reached, because the catch rethrows; that makes
    // the dereference below valid.
    std::optional<LaneRun::Outcome> outcome;
    try {
        auto result = co_await job(ticket, token);
        outcome = std::move(result);
    } catch (...) {
        // A job is meant to report failures in its outcome; one that throws still gives its
        // slot back, and the failure goes to the log of detached jobs.
        gate->release();
        throw;
    }
    const std::optional<Date> finishedAt = now();
    // Each path past a successful acquire releases exactly once, here or in the catch. It comes
    // before the check for a living runner, so jobs still waiting at the gate move on even when
    // nothing is filed.
    gate->release();

    auto alive = runner.lock();
    if (!alive || !startedAt || !finishedAt) {
        co_return;
    }
    alive->file(LaneRun{
        .id = QUuid::createUuid(),
        .lane = lane,
        .key = key,
        .startedAt = *startedAt,
        .finishedAt = *finishedAt,
        .inputTokens = ticket->input(),
        .outputTokens = ticket->output(),
        .outcome = std::move(*outcome),
    });
}

void LaneRunner::file(LaneRun run)
{
    // A key joins the order only on its first run; later runs do not move it back, so a busy key
    // is evicted as early as an idle one.
    auto it = runs_.find(run.key);
    if (it == runs_.end()) {
        keyOrder_.append(run.key);
        it = runs_.insert(run.key, {});
    }
    // Copied out first, so that the map's key argument does not refer into the record being moved
    // from.
    const LaneID lane = run.lane;
    it->insert_or_assign(lane, std::move(run));

    // The order list and the map hold the same keys and are trimmed together. With 601 keys the
    // surplus is 1, and the key at index 0 leaves both.
    const qsizetype surplus = keyOrder_.size() - maximumKeys;
    if (surplus > 0) {
        for (qsizetype i = 0; i < surplus; ++i) {
            runs_.remove(keyOrder_.at(i));
        }
        keyOrder_.remove(0, surplus);
    }
}

LaneRunner::RunsByLane LaneRunner::runs(const QString& forKey) const
{
    // Returned by value, so a later file() or clearLog() does not change what the caller holds.
    return runs_.value(forKey);
}

void LaneRunner::clearLog()
{
    runs_.clear();
    keyOrder_.clear();
}

int LaneRunner::active(LaneID lane) const
{
    // Looked up with find() rather than gate(), so that asking about an unused lane does not
    // create its gate.
    const auto it = gates_.find(lane);
    return it == gates_.end() ? 0 : it->second->active();
}

qsizetype LaneRunner::waiting(LaneID lane) const
{
    const auto it = gates_.find(lane);
    return it == gates_.end() ? 0 : it->second->waitingCount();
}

} // namespace aurelin

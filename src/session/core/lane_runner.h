#pragma once

#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/date.h"
#include "base/enum_raw.h"
#include "records/usage_tally.h"
#include "session/core/lane_gate.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace aurelin {

struct TranslatorSettings;

// The lanes of background model work; each bounds how many of its jobs run at once.
enum class LaneID : std::uint8_t {
    sourceRepair,
    sentenceTranslation,
    provisionalTranslation,
    readings,
    contextRepair,
    glossary,
    summary,
    assistDraft,
    assist,
    coach,
    speech,
};

template <> struct EnumRaw<LaneID> {
    static constexpr std::array raw{"sourceRepair", "sentenceTranslation", "provisionalTranslation", "readings",
                                    "contextRepair", "glossary", "summary", "assistDraft", "assist", "coach", "speech"};
};

// Jobs of the lane that may run at once: 4 for repair and the two translation lanes, 2 for
// readings, 1 for every other lane.
[[nodiscard]] int limit(LaneID lane);
// The usage kind a run of the lane is priced as.
[[nodiscard]] UsageTally::Kind usageKind(LaneID lane);

// The record of one finished job.
struct LaneRun {
    // How the job ended; equal when the case and the reason are.
    class Outcome {
    public:
        enum class Case : std::uint8_t { failed, done, cancelled };

        // The job failed; reason is the text shown to the user.
        [[nodiscard]] static Outcome failed(QString reason) { return Outcome(Case::failed, std::move(reason)); }
        [[nodiscard]] static Outcome done() { return Outcome(Case::done, {}); }
        // The job saw its task cancelled and stopped.
        [[nodiscard]] static Outcome cancelled() { return Outcome(Case::cancelled, {}); }

        [[nodiscard]] Case outcomeCase() const { return case_; }
        // The failure's reason; empty for the other cases.
        [[nodiscard]] const QString& reason() const { return reason_; }

        friend bool operator==(const Outcome&, const Outcome&) = default;

    private:
        Outcome(Case outcomeCase, QString reason) : case_(outcomeCase), reason_(std::move(reason)) {}

        Case case_;
        QString reason_;
    };

    QUuid id;
    LaneID lane = LaneID::sourceRepair;
    QString key;
    Date startedAt;  // once the job held its slot; waiting is not counted
    Date finishedAt; // when the job returned, before its slot was given back
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    Outcome outcome = Outcome::done();

    // The cost in US dollars: the user's token rates when either is set, else the built-in
    // token prices of the model the lane's work resolves to; absent when that model has no
    // price. Audio and character prices are not counted.
    [[nodiscard]] std::optional<double> estimatedUSD(const TranslatorSettings& settings) const;

    friend bool operator==(const LaneRun&, const LaneRun&) = default;
};

// Where a running job reports the tokens its model calls used. A job may report from any
// thread; the runner reads the totals after the job has returned.
class LaneTicket {
public:
    // Adds one call's tokens to the totals.
    void add(qint64 inputTokens, qint64 outputTokens);
    [[nodiscard]] qint64 input() const;
    [[nodiscard]] qint64 output() const;

private:
    mutable std::mutex lock_;
    qint64 input_ = 0;
    qint64 output_ = 0;
};

// Runs background model jobs on their lanes and keeps, per key, the latest run of each lane
// (at most 600 keys, the first filed leaving first). Main thread only; not observable: views
// read it when they redraw for other reasons. Owned through a shared_ptr, because a job that
// outlives the runner must find out that it is gone.
class LaneRunner : public std::enable_shared_from_this<LaneRunner> {
public:
    // A job reports its tokens on the ticket and every failure through its outcome; one that
    // sees its token cancelled returns `cancelled`. It must return on the main thread.
    using Job = std::function<QCoro::Task<LaneRun::Outcome>(std::shared_ptr<LaneTicket>, CancelToken)>;
    using RunsByLane = std::map<LaneID, LaneRun>;

    static constexpr qsizetype maximumKeys = 600;

    [[nodiscard]] static std::shared_ptr<LaneRunner> create(Clock& clock);
    LaneRunner(const LaneRunner&) = delete;
    LaneRunner& operator=(const LaneRunner&) = delete;

    // Starts the job's task and returns at once; no part of the job runs inside this call.
    // The job runs once it holds a slot of its lane (jobs of one lane in the order their tasks
    // reach the lane); a task cancelled before that never runs its job and files nothing.
    // Once started the job runs to its end, its slot is given back and its run is filed
    // under key.
    TaskRef submit(LaneID lane, const QString& key, Job job);

    // The runs filed under key, one per lane that ran; empty for an unknown or evicted key.
    [[nodiscard]] RunsByLane runs(const QString& forKey) const;
    // The keys of the log in the order each was first filed.
    [[nodiscard]] const QStringList& keyOrder() const { return keyOrder_; }
    // Empties the log and leaves the lanes alone: jobs still running file into the fresh log.
    void clearLog();

    // Slots in use and jobs waiting on a lane.
    [[nodiscard]] int active(LaneID lane) const;
    [[nodiscard]] qsizetype waiting(LaneID lane) const;

private:
    explicit LaneRunner(Clock& clock) : clock_(clock) {}

    std::shared_ptr<LaneGate> gate(LaneID lane);
    void file(LaneRun run);
    static QCoro::Task<> run(std::weak_ptr<LaneRunner> runner, std::shared_ptr<LaneGate> gate, LaneID lane,
                             QString key, Job job, CancelToken token);

    Clock& clock_;
    std::map<LaneID, std::shared_ptr<LaneGate>> gates_;
    QHash<QString, RunsByLane> runs_;
    QStringList keyOrder_;
};

} // namespace aurelin

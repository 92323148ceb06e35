#pragma once

#include "session/core/lane_runner.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

struct TranslatorSettings;

// What a lane card says about one sentence: its rows, its time offset and what its lane jobs
// took and cost. Pure functions of the sentence, the list it stands in and the runs.
class LaneCardRules {
public:
    LaneCardRules() = delete;

    using Runs = LaneRunner::RunsByLane;

    // One row of a card, top to bottom.
    struct Row {
        QString tag;
        QString text;
        bool dimmed = false;
        std::optional<LaneID> lane; // the lane whose run the row shows
        bool isFailure = false;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // The key the sentence's lane jobs are filed under.
    [[nodiscard]] static QString key(const Sentence& sentence);
    // The source as it arrived, its revisions, its translations and its failure.
    [[nodiscard]] static std::vector<Row> plan(const Sentence& sentence);
    // Minutes and two-digit seconds from the first sentence's start; empty without sentences.
    [[nodiscard]] static QString offset(const Sentence& sentence, const SnapshotList<Sentence>& sentences);
    // The seconds of offset() for a start `startedAt` after `first`.
    [[nodiscard]] static QString offset(Date startedAt, Date first);
    // The run's duration and, when it is priced above 0, its price; empty without a run.
    [[nodiscard]] static QString cost(const LaneRun* run, const TranslatorSettings& settings);
    // The number of lanes that ran and their total price; none for no runs.
    [[nodiscard]] static std::optional<QString> totalCost(const Runs& runs, const TranslatorSettings& settings);
};

} // namespace aurelin

#pragma once

#include <QWidget>

#include <functional>

namespace aurelin {

class DisclosureGroup;
class HistoryRevalidationController;
class RevalidationMetricTable;
class RevalidationReferenceSection;
class RevalidationRunHistory;

// The revalidation sheet's numbers: the group "数字与准确性对比" with the metric table, the
// reference answer's group and, from two stored runs on, the run history's group. Shown only
// while there is a stored run. The two outer groups' expansion is the sheet's own flags; the
// history keeps its own.
class RevalidationResultsView : public QWidget {
    Q_OBJECT

public:
    // A flag the sheet holds; the group reads and writes it through these.
    struct ViewFlag {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    RevalidationResultsView(HistoryRevalidationController& model, ViewFlag showResults, ViewFlag showReference,
                            QWidget* parent = nullptr);

    // The sheet calls this after writing one of its flags itself.
    void followFlags();

    [[nodiscard]] DisclosureGroup& resultsGroup() const { return *results_; }
    [[nodiscard]] DisclosureGroup& referenceGroup() const { return *reference_; }
    [[nodiscard]] DisclosureGroup& historyGroup() const { return *history_; }
    [[nodiscard]] RevalidationMetricTable& metricTable() const { return *table_; }
    [[nodiscard]] RevalidationReferenceSection& referenceSection() const { return *referenceSection_; }
    [[nodiscard]] RevalidationRunHistory& runHistory() const { return *runHistory_; }

private:
    void refresh();

    HistoryRevalidationController& model_;
    DisclosureGroup* results_ = nullptr;
    DisclosureGroup* reference_ = nullptr;
    DisclosureGroup* history_ = nullptr;
    RevalidationMetricTable* table_ = nullptr;
    RevalidationReferenceSection* referenceSection_ = nullptr;
    RevalidationRunHistory* runHistory_ = nullptr;
};

} // namespace aurelin

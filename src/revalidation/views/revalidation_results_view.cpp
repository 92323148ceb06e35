/*
 * Stacks the metric table, the reference editors and the run history inside one outer disclosure
 * group, and decides from the number of stored runs what is visible. The table, the editors and
 * the history get the same controller and are not updated from here. Expansion flags stay with the
 * caller and are reached through the functions bound to the groups.
 */
#include "revalidation/views/revalidation_results_view.h"

#include "revalidation/history_revalidation_controller.h"
#include "revalidation/views/revalidation_metric_table.h"
#include "revalidation/views/revalidation_reference_section.h"
#include "revalidation/views/revalidation_run_history.h"
#include "views/design/disclosure_group.h"

#include <QVBoxLayout>

namespace aurelin {

RevalidationResultsView::RevalidationResultsView(HistoryRevalidationController& model, ViewFlag showResults,
                                                 ViewFlag showReference, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(16);

    table_ = new RevalidationMetricTable(model_, content);
    column->addWidget(table_);
    referenceSection_ = new RevalidationReferenceSection(model_);
    reference_ = new DisclosureGroup(QStringLiteral("正确答案与准确性"), referenceSection_, content);
    // The accessors are moved into the group, so showReference must not be used after this; the
    // same holds for showResults below.
    reference_->bind(std::move(showReference.get), std::move(showReference.set));
    column->addWidget(reference_);
    runHistory_ = new RevalidationRunHistory(model_);
    history_ = new DisclosureGroup(QStringLiteral("历次复盘 · 看版本变化"), runHistory_, content);
    column->addWidget(history_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    results_ = new DisclosureGroup(QStringLiteral("数字与准确性对比"), content, this);
    results_->bind(std::move(showResults.get), std::move(showResults.set));
    outer->addWidget(results_);

    connect(&model_, &HistoryRevalidationController::runsChanged, this, &RevalidationResultsView::refresh);
    refresh();
}

// The history group is left out because no flag was bound to it.
void RevalidationResultsView::followFlags()
{
    results_->follow();
    reference_->follow();
}

void RevalidationResultsView::refresh()
{
    const std::size_t runs = model_.runs().size();
    // No run hides the whole view, one run shows it without the history, and two or more show
    // everything.
    setHidden(runs == 0);
    history_->setHidden(runs < 2);
}

} // namespace aurelin

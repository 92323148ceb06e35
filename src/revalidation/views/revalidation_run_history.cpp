/*
 * Lists the stored runs as rows of four labels and keeps them current. Five controller signals all
 * lead to refresh(), which first compares the listed ids with the stored runs, rebuilds the rows
 * if they differ, and then sets the texts. The code relies on lines_[i] standing for the run at
 * index i once the rebuild step is over.
 */
#include "revalidation/views/revalidation_run_history.h"

#include "revalidation/history_revalidation_controller.h"
#include "revalidation/views/revalidation_results_text.h"
#include "revalidation/views/revalidation_sheet_rules.h"
#include "views/design/fonts.h"
#include "views/settings/form_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace aurelin {

RevalidationRunHistory::RevalidationRunHistory(HistoryRevalidationController& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 8, 0, 0);
    column_->setSpacing(8);
    using Controller = HistoryRevalidationController;
    // The braced list compiles only while the signals have one common pointer type, so a signal
    // with different parameters would need its own connect().
    for (auto signal : {&Controller::runsChanged, &Controller::referenceChanged, &Controller::accuracyChanged,
                        &Controller::isRunningChanged, &Controller::currentChanged}) {
        connect(&model_, signal, this, &RevalidationRunHistory::refresh);
    }
    refresh();
}

// Reads the labels back instead of asking the controller, so the result is what the last refresh()
// set.
std::vector<QStringList> RevalidationRunHistory::lines() const
{
    std::vector<QStringList> texts;
    for (const Line& line : lines_) {
        QStringList cells;
        for (const QLabel* cell : line.cells) {
            cells.append(cell->text());
        }
        texts.push_back(cells);
    }
    return texts;
}

void RevalidationRunHistory::refresh()
{
    const std::vector<RevalidationRun>& runs = model_.runs();
    // The rows stay while the same runs are listed, so a keystroke in the reference only
    // changes texts.
    bool sameRuns = runs.size() == lines_.size();
    // The size check has to come first: with unequal sizes sameRuns is already false and lines_ is
    // not indexed past its end. The same runs in another order also count as different.
    for (std::size_t i = 0; sameRuns && i < runs.size(); ++i) {
        sameRuns = runs[i].id == lines_[i].id;
    }
    if (!sameRuns) {
        for (Line& line : lines_) {
            // Deleting the row widget also deletes its layout and labels and takes it out of
            // column_. The cell pointers are then invalid, so lines_ is cleared right after.
            delete line.row;
        }
        lines_.clear();
        const QFont caption = fonts::monospaced(10);
        for (const RevalidationRun& run : runs) {
            Line line{run.id, new QWidget(this), {}};
            auto* row = new QHBoxLayout(line.row);
            row->setContentsMargins(0, 0, 0, 0);
            // The number of cells must match the number of texts set further down, since those are
            // written by index.
            for (int i = 0; i < 4; ++i) {
                auto* cell = new FormLabel(QString(), caption, FormLabel::primary(), line.row);
                line.cells.push_back(cell);
                row->addWidget(cell, 0, Qt::AlignVCenter);
                if (i == 0) {
                    // The stretch after the name pushes the other three cells to the right edge.
                    row->addStretch(1);
                }
            }
            column_->addWidget(line.row);
            lines_.push_back(std::move(line));
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RevalidationRun& run = runs[i];
        // The rate is a fraction: 0.125 is shown as "CER 12.50 %", and an absent one passes
        // through as the placeholder.
        const std::optional<double> cer = model_.sourceCER(run);
        const QStringList texts{
            run.label() + RevalidationSheetRules::statusSuffix(run, model_.isRunning(), model_.current()),
            QStringLiteral("首译 ") + revalidation_text::number(run.metrics.firstTranslationSeconds, QStringLiteral("秒")),
            QStringLiteral("CER ") +
                revalidation_text::number(cer ? std::optional<double>(*cer * 100) : std::nullopt, QStringLiteral("%")),
            revalidation_text::verdictLabel(model_.verdict(run)),
        };
        for (int c = 0; c < texts.size(); ++c) {
            // The cells are held as QLabel pointers, but each was created as a FormLabel above,
            // which is what makes this cast valid.
            static_cast<FormLabel*>(lines_[i].cells[std::size_t(c)])->setTextIfChanged(texts[c]);
        }
    }
}

} // namespace aurelin

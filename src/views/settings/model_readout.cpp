/*
 * Shows, for each job, the model and vendor in use and either its price or the reason it cannot
 * run. ModelReadoutRows builds one line per job up front, then refresh() asks ModelWiring for rows
 * computed from the settings and from which keys are present. It passes each row to the line with
 * the same job, and the rows together decide the summary's text and colour. ReadoutRules holds the
 * choices of text and colour, so that a line and its status stay consistent. Nothing here edits
 * the settings.
 */
#include "views/settings/model_readout.h"

#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/design/fonts.h"
#include "views/settings/form_label.h"
#include "views/settings/price_sections.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

// One row with a problem is enough, and an empty list gives false.
bool ReadoutRules::summaryWarns(const std::vector<ModelWiring::Row>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const ModelWiring::Row& row) { return row.problem.has_value(); });
}

// A problem wins even when the row also has a price. A row with neither reads "价格未知", so a missing
// price is not mistaken for a free model.
QString ReadoutRules::statusText(const ModelWiring::Row& row)
{
    if (row.problem) {
        return *row.problem;
    }
    return row.price.value_or(QStringLiteral("价格未知"));
}

QColor ReadoutRules::statusColour(const ModelWiring::Row& row, const LabelColors& labels)
{
    return row.problem ? labels.orange : labels.secondary;
}

QString ReadoutRules::priceNote()
{
    return QStringLiteral("价格按各家计费口径，核对于 ") + PriceRules::checkedOn
        + QStringLiteral("。一场同传按分钟计费的是实时那两项。");
}

ReadoutLine::ReadoutLine(ModelJob job, QWidget* parent)
    : QWidget(parent)
{
    const QFont caption = fonts::style(fonts::TextStyle::caption);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);

    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = new FormLabel(ModelWiring::label(job), fonts::style(fonts::TextStyle::body), FormLabel::primary(), this);
    mark_ = new FormLabel(QStringLiteral("本模式单独设了"), fonts::style(fonts::TextStyle::caption2),
                          FormLabel::secondary(), this);
    titleRow->addWidget(title_, 0, Qt::AlignBaseline);
    titleRow->addWidget(mark_, 0, Qt::AlignBaseline);
    // The stretch takes the spare width, which keeps the override mark beside the title instead of
    // drifting to the right.
    titleRow->addStretch(1);
    left->addLayout(titleRow);
    model_ = new FormLabel(QString(), caption, FormLabel::secondary(), this);
    model_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    left->addWidget(model_);
    line->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    vendor_ = new FormLabel(QString(), fonts::style(fonts::TextStyle::callout), FormLabel::primary(), this);
    vendor_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_ = new FormLabel(QString(), caption, FormLabel::secondary(), this);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(vendor_, 0, Qt::AlignRight);
    right->addWidget(status_, 0, Qt::AlignRight);
    // The stretch below the labels keeps vendor and status at the top when the left column is
    // taller.
    right->addStretch(1);
    line->addLayout(right);
}

void ReadoutLine::showRow(const ModelWiring::Row& row)
{
    mark_->setVisible(row.isOverridden);
    model_->setTextIfChanged(row.model);
    vendor_->setTextIfChanged(row.vendorName);
    status_->setTextIfChanged(ReadoutRules::statusText(row));
    // The row is captured by value because the one passed in belongs to a vector local to
    // ModelReadoutRows::refresh(), while the label keeps this function beyond that call.
    status_->setColour([row](const Palette&, const LabelColors& labels) { return ReadoutRules::statusColour(row, labels); });
}

ModelReadoutRows::ModelReadoutRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    using Section = SettingsForm::Section;
    summary_ = new FormLabel(QString(), fonts::style(fonts::TextStyle::caption), FormLabel::secondary());
    summary_->setWordWrap(true);
    form.addSectionContent(Section::jobs, summary_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // The loop index becomes the job, so slot i holds the line for the job whose value is i.
        // line() and refresh() both look lines up by that value, which requires the jobs to be
        // numbered from 0 without gaps and the array to match their count.
        lines_[i] = new ReadoutLine(ModelJob(i));
        form.addSectionContent(Section::jobs, lines_[i]);
    }
    note_ = new FormLabel(ReadoutRules::priceNote(), fonts::style(fonts::TextStyle::caption2), FormLabel::secondary());
    note_->setWordWrap(true);
    form.addSectionContent(Section::jobs, note_);

    view_.viewModel().observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    refresh();
}

void ModelReadoutRows::refresh()
{
    const TranslatorViewModel& viewModel = view_.viewModel();
    // The braces pass three key flags by position: the view model's API key, then Gemini, then
    // Google. Swapping two of them would still compile and report problems for the wrong vendor.
    const std::vector<ModelWiring::Row> rows = ModelWiring::rows(
        viewModel.settings(), {viewModel.passes().hasAPIKey(), viewModel.hasGeminiKey(), viewModel.hasGoogleKey()});
    summary_->setTextIfChanged(ModelWiring::summary(rows));
    const bool warns = ReadoutRules::summaryWarns(rows);
    summary_->setColour([warns](const Palette&, const LabelColors& labels) { return warns ? labels.orange : labels.secondary; });
    for (const ModelWiring::Row& row : rows) {
        // Lines are found by job, not by the row's position, so the order of rows does not matter.
        // With seven lines, a job value of 7 or more is skipped rather than read past the array; a
        // job without a row keeps what it last showed.
        if (std::size_t(row.job) < lines_.size()) {
            lines_[std::size_t(row.job)]->showRow(row);
        }
    }
}

} // namespace aurelin

/*
 * Shows two compared runs as a grid of figures with their change, sentence counts and a verdict
 * picker per run, followed by notes. The table's constructor builds all cells once, then refresh()
 * fills them from the controller, and again on each of its connected signals. Data flows back only
 * through the pickers, where a user's choice is stored in the controller for the run selected at
 * that moment. Table and pickers keep plain references to the controller, so it must outlive them.
 */
#include "revalidation/views/revalidation_metric_table.h"

#include "base/enum_raw.h"
#include "revalidation/history_revalidation_controller.h"
#include "revalidation/views/revalidation_results_text.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/settings/form_label.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr int pickerWidth = 170;

FormLabel::Colour orange()
{
    return [](const Palette&, const LabelColors& labels) { return labels.orange; };
}

// Returns a function rather than a fixed colour, so the label supplies the palette and label
// colours when it applies it. Secondary leaves the switch and shares the final return with any
// tone that has no case.
FormLabel::Colour toneColour(revalidation_text::Change::Tone tone)
{
    using Tone = revalidation_text::Change::Tone;
    switch (tone) {
    case Tone::green:
        return [](const Palette&, const LabelColors& labels) { return labels.green; };
    case Tone::orange:
        return orange();
    case Tone::secondary:
        break;
    }
    return FormLabel::secondary();
}

// A caption line under the table; hidden until it has something to say.
FormLabel* captionLine(FormLabel::Colour colour, QWidget* parent)
{
    auto* line = new FormLabel(QString(), fonts::style(fonts::TextStyle::caption), std::move(colour), parent);
    line->setWordWrap(true);
    line->setHidden(true);
    return line;
}

// Tests whether a text is present, not whether it is empty: nullopt clears and hides the line,
// while a present but empty string would still show a blank one. A hidden line takes no room in
// the column layout.
void showLine(FormLabel& line, const std::optional<QString>& text)
{
    line.setTextIfChanged(text.value_or(QString()));
    line.setHidden(!text);
}

} // namespace

// The constructor ends with refresh(), which calls run_, so the callable must be valid and
// whatever it reads must be ready before the picker is created.
RevalidationVerdictPicker::RevalidationVerdictPicker(HistoryRevalidationController& model,
                                                     std::function<std::optional<RevalidationRun>()> run,
                                                     QWidget* parent)
    : QComboBox(parent)
    , model_(model)
    , run_(std::move(run))
{
    // An item's index is its verdict's position in allCases. The activated handler maps the index
    // back through the same list, while refresh() uses the verdict's integer value as the index,
    // so values must run from 0 in list order.
    for (const RevalidationVerdict verdict : allCases<RevalidationVerdict>()) {
        addItem(revalidation_text::verdictLabel(verdict));
    }
    setMaximumWidth(pickerWidth);
    setAccessibleName(QStringLiteral("译文评定"));
    // activated comes from the user only, so showing the controller's verdict stores nothing.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const auto cases = allCases<RevalidationVerdict>();
        // The sign is checked before the cast to an unsigned type. run_() is called here, at the
        // time of the choice, so the verdict goes to the run now shown, even if the selection
        // changed since construction.
        if (index >= 0 && std::size_t(index) < cases.size()) {
            model_.setVerdict(cases[std::size_t(index)], run_());
        }
    });
    refresh();
}

// The picker has no connection to the controller of its own; its owner must call this after a
// change. The verdict is looked up even without a run, so the controller has to accept an empty
// optional.
void RevalidationVerdictPicker::refresh()
{
    const std::optional<RevalidationRun> run = run_();
    setCurrentIndex(int(model_.verdict(run)));
    setEnabled(run && !model_.isRunning());
}

RevalidationMetricTable::RevalidationMetricTable(HistoryRevalidationController& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    const QFont callout = fonts::style(fonts::TextStyle::callout);
    // Callout size; values and changes with digits of one width.
    const QFont digits = fonts::monospaced(12);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    column->addLayout(grid);

    // Places a new label in the grid and returns it, so that cells whose text changes can be kept
    // in a member. The label is a child of the table, which deletes it; the stored pointers own
    // nothing.
    const auto cell = [&](const QString& text, const QFont& font, FormLabel::Colour colour, int row, int col) {
        auto* label = new FormLabel(text, font, std::move(colour), this);
        grid->addWidget(label, row, col, Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    cell(QStringLiteral("数字对比"), fonts::sized(12, QFont::DemiBold),
         FormLabel::primary(), 0, 0);
    cell(QStringLiteral("之前"), callout, FormLabel::secondary(), 0, 1);
    cell(QStringLiteral("现在"), callout, FormLabel::secondary(), 0, 2);
    cell(QStringLiteral("变化"), callout, FormLabel::secondary(), 0, 3);

    // Called without runs just to get the row labels, which refresh() never sets again. metricRows
    // must therefore give the same rows in the same order with or without runs, and at least
    // metricCount of them, since rows[i] is not range-checked.
    const std::vector<revalidation_text::MetricRow> rows =
        revalidation_text::metricRows(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    for (std::size_t i = 0; i < metricCount; ++i) {
        // Grid row 0 holds the headings, so metric i sits in row i + 1. With 8 metrics these fill
        // rows 1 to 8, the counts take row 9 and the verdicts row 10.
        const int row = int(i) + 1;
        labels_[i] = cell(rows[i].label, callout, FormLabel::primary(), row, 0);
        before_[i] = cell(QString(), digits, FormLabel::primary(), row, 1);
        after_[i] = cell(QString(), digits, FormLabel::primary(), row, 2);
        change_[i] = cell(QString(), digits, FormLabel::secondary(), row, 3);
    }
    const int countsRow = int(metricCount) + 1;
    cell(QStringLiteral("有译文 / 识别句数"), callout, FormLabel::primary(), countsRow, 0);
    beforeCount_ = cell(QString(), digits, FormLabel::primary(), countsRow, 1);
    afterCount_ = cell(QString(), digits, FormLabel::primary(), countsRow, 2);
    cell(QStringLiteral("供核对"), callout, FormLabel::secondary(), countsRow, 3);

    const int verdictRow = countsRow + 1;
    cell(QStringLiteral("译文准确性 · 人工核对"), callout, FormLabel::primary(), verdictRow, 0);
    // The picker runs this lambda during its own construction, which works because model_ is set
    // in the initializer list. left() feeds the "before" column and right() the "after" column, as
    // in refresh().
    beforePicker_ = new RevalidationVerdictPicker(model_, [this] { return model_.left(); }, this);
    afterPicker_ = new RevalidationVerdictPicker(model_, [this] { return model_.right(); }, this);
    grid->addWidget(beforePicker_, verdictRow, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(afterPicker_, verdictRow, 2, Qt::AlignLeft | Qt::AlignVCenter);
    cell(QStringLiteral("按意思评定"), callout, FormLabel::secondary(), verdictRow, 3);
    // The grid keeps to the leading edge; the room left goes to an empty last column.
    grid->setColumnStretch(4, 1);

    auto* note = new FormLabel(QStringLiteral("耗时与错误率越低越好。CER 需要完整、核对过的正确原文；插入过多时可超过 "
                                              "100%。译文响应覆盖率是时间窗口估算，也可能包含无需翻译的语音，不能代表漏"
                                              "译率或准确率。未记录的指标不补造。"),
                               fonts::style(fonts::TextStyle::caption), FormLabel::secondary(), this);
    note->setWordWrap(true);
    column->addWidget(note);

    errorLine_ = captionLine(orange(), this);
    lagLine_ = captionLine(orange(), this);
    configurationLine_ = captionLine(FormLabel::secondary(), this);
    configurationLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inputLine_ = captionLine(FormLabel::secondary(), this);
    for (FormLabel* line : {errorLine_, lagLine_, configurationLine_, inputLine_}) {
        column->addWidget(line);
    }

    using Controller = HistoryRevalidationController;
    // The braced list needs all its member pointers to have one type, so a signal with a different
    // signature needs a connect of its own. Each signal triggers a full refresh; the connections
    // end when the table is destroyed.
    for (auto signal : {&Controller::leftIDChanged, &Controller::rightIDChanged, &Controller::runsChanged,
                        &Controller::baselineChanged, &Controller::currentChanged, &Controller::referenceChanged,
                        &Controller::accuracyChanged, &Controller::isRunningChanged}) {
        connect(&model_, signal, this, &RevalidationMetricTable::refresh);
    }
    // Must stay last: refresh() dereferences every cell, picker and line created above, and gives
    // them their first content before any signal arrives.
    refresh();
}

// Reads both runs once, so figures, counts and notes come from the same pair. The error rate is
// asked of the controller for each run and passed into metricRows, which pairs the values by row.
void RevalidationMetricTable::refresh()
{
    const std::optional<RevalidationRun> left = model_.left();
    const std::optional<RevalidationRun> right = model_.right();
    const std::vector<revalidation_text::MetricRow> rows =
        revalidation_text::metricRows(left, right, model_.sourceCER(left), model_.sourceCER(right));
    for (std::size_t i = 0; i < metricCount; ++i) {
        const revalidation_text::MetricRow& row = rows[i];
        before_[i]->setTextIfChanged(revalidation_text::number(row.before, row.unit));
        after_[i]->setTextIfChanged(revalidation_text::number(row.after, row.unit));
        const revalidation_text::Change change = revalidation_text::change(row.before, row.after, row.unit);
        change_[i]->setTextIfChanged(change.text);
        // The colour is set along with the text because both come from the same change, and a cell
        // may move from one tone to another between refreshes.
        change_[i]->setColour(toneColour(change.tone));
    }
    beforeCount_->setTextIfChanged(revalidation_text::sentenceCount(left));
    afterCount_->setTextIfChanged(revalidation_text::sentenceCount(right));
    beforePicker_->refresh();
    afterPicker_->refresh();

    // The first three notes describe only the right-hand run; an error of the left one is not
    // shown here. Without a right-hand run they get nullopt and disappear, while the input line
    // depends on the baseline alone and can stay.
    showLine(*errorLine_, right ? right->error : std::nullopt);
    showLine(*lagLine_, right ? revalidation_text::lagLine(*right) : std::nullopt);
    showLine(*configurationLine_, right ? revalidation_text::configurationLine(*right) : std::nullopt);
    showLine(*inputLine_, revalidation_text::inputLine(model_.baseline()));
}

} // namespace aurelin

/*
 * Keeps a set of follow-up buttons in step with the view model. Each observed field leads to
 * refresh(), which compares the offered options with options_, rebuilds the buttons only if they
 * differ, and then settles the enabled state and the visibility. options_ and buttons_ run in
 * parallel, index for index. Whether columns_ holds a value decides both the layout type and the
 * button style, and it is fixed at construction.
 */
#include "views/answers/expansion_row.h"

#include "session/core/translator_view_model.h"
#include "views/answers/expansion_button.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

constexpr int gridSpacing = 6;
constexpr int gridColumnMinimum = 10;
constexpr int pillSpacing = 5;

} // namespace

ExpansionRow::ExpansionRow(TranslatorViewModel& viewModel, double textScale, std::optional<int> columns,
                           QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), textScale_(textScale)
{
    if (columns) {
        // At least one column, because rebuild() divides by this number.
        columns_ = std::max(*columns, 1);
        auto* grid = new QGridLayout(this);
        grid->setHorizontalSpacing(gridSpacing);
        grid->setVerticalSpacing(gridSpacing);
        // Every column gets the same stretch, even one without a tile, so two options in three
        // columns do not grow to half the width each.
        for (int column = 0; column < *columns_; ++column) {
            grid->setColumnStretch(column, 1);
            grid->setColumnMinimumWidth(column, gridColumnMinimum);
        }
        layout_ = grid;
        // The tiles' rows keep their height in a taller space.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        auto* row = new QHBoxLayout(this);
        row->setSpacing(pillSpacing);
        // Stays the last item: pills are inserted by index in front of it, and it pushes them to
        // the leading edge.
        row->addStretch(1);
        layout_ = row;
    }
    layout_->setContentsMargins(0, 0, 0, 0);

    // What suggestionExpansions and awaitsAnswer read.
    using Field = TranslatorViewModel::Field;
    for (const Field field : {Field::settings, Field::selectedRecordingID, Field::recordings, Field::suggestionHistory,
                              Field::latestSuggestion, Field::isSuggesting, Field::awaitingRound,
                              Field::suggestionRound, Field::newestFiledRound, Field::draftingRound}) {
        viewModel_.observe(field, this, [this] { refresh(); });
    }
    refresh();
}

// Updates the existing buttons in place; later ones pick up textScale_ in button().
void ExpansionRow::setTextScale(double textScale)
{
    if (textScale == textScale_) {
        return;
    }
    textScale_ = textScale;
    for (ExpansionButton* each : buttons_) {
        each->setTextScale(textScale);
    }
}

// The row becomes the parent, but only rebuild() places a button in the layout and in buttons_.
// One requested by another caller is therefore not touched by updateEnabled() or a later
// rebuild().
ExpansionButton* ExpansionRow::button(SuggestionExpansion option, bool stretched)
{
    auto* made = new ExpansionButton(option, stretched, textScale_, this);
    connect(made, &QAbstractButton::clicked, this, [this, option] { viewModel_.expandSuggestion(option, std::nullopt); });
    return made;
}

void ExpansionRow::refresh()
{
    std::vector<SuggestionExpansion> offered = viewModel_.suggestionExpansions();
    // Equal options keep their buttons, so a change that only concerns busyness does not replace
    // the button under the pointer.
    if (offered != options_) {
        options_ = std::move(offered);
        rebuild();
    }
    // Runs after rebuild(), since new buttons start out enabled even while an answer is awaited.
    updateEnabled();
    updateVisibility();
}

void ExpansionRow::rebuild()
{
    // A click can start the change that rebuilds the row, so the old buttons go later.
    for (ExpansionButton* old : buttons_) {
        // Until the deferred deletion the old button is still a child, so it is taken out of the
        // layout and hidden to leave its place to the new ones.
        layout_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    buttons_.clear();

    const bool stretched = columns_.has_value();
    for (std::size_t index = 0; index < options_.size(); ++index) {
        ExpansionButton* made = button(options_[index], stretched);
        buttons_.push_back(made);
        if (auto* grid = qobject_cast<QGridLayout*>(layout_)) {
            const int at = int(index);
            // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
            grid->addWidget(made, at / *columns_, at % *columns_);
        } else {
            // Before the closing stretch, centred on the row's line.
            static_cast<QHBoxLayout*>(layout_)->insertWidget(int(index), made, 0, Qt::AlignVCenter);
        }
    }
}

void ExpansionRow::updateEnabled()
{
    const bool busy = viewModel_.isSuggesting() || viewModel_.awaitsAnswer();
    for (ExpansionButton* each : buttons_) {
        each->setEnabled(!busy);
    }
}

void ExpansionRow::updateVisibility()
{
    if (options_.empty()) {
        hide();
    } else if (isHidden() && parentWidget()) {
        // A row without a parent would open as a window; it shows once it is placed.
        show();
    }
}

bool ExpansionRow::event(QEvent* event)
{
    // A row built without a parent stays hidden even with options to offer; this is where it gets
    // shown once placed.
    if (event->type() == QEvent::ParentChange) {
        updateVisibility();
    }
    return QWidget::event(event);
}

} // namespace aurelin

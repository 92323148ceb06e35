#pragma once

#include "records/suggestion_expansion.h"

#include <QWidget>

#include <optional>
#include <vector>

class QLayout;

namespace aurelin {

class ExpansionButton;
class TranslatorViewModel;

// The follow-up buttons under the latest answer: exactly the options the view model offers,
// in its order, as a grid of equal tiles (`columns` given) or as one row of pills at the
// leading edge. The row follows the view model by itself: the buttons change with the
// options, are disabled while an answer is asked or awaited, and a click asks the follow-up of
// the latest answer's first reply. With nothing offered the row hides and takes no space.
class ExpansionRow : public QWidget {
    Q_OBJECT

public:
    ExpansionRow(TranslatorViewModel& viewModel, double textScale, std::optional<int> columns,
                 QWidget* parent = nullptr);

    void setTextScale(double textScale);
    [[nodiscard]] double textScale() const { return textScale_; }
    [[nodiscard]] std::optional<int> columns() const { return columns_; }

    // The options shown, and their buttons in the same order.
    [[nodiscard]] const std::vector<SuggestionExpansion>& options() const { return options_; }
    [[nodiscard]] const std::vector<ExpansionButton*>& buttons() const { return buttons_; }

    // A button for option (a grid tile when stretched, else a pill) whose click asks that
    // follow-up of the view model.
    [[nodiscard]] ExpansionButton* button(SuggestionExpansion option, bool stretched);

protected:
    bool event(QEvent* event) override;

private:
    void refresh();
    void rebuild();
    void updateEnabled();
    void updateVisibility();

    TranslatorViewModel& viewModel_;
    double textScale_;
    std::optional<int> columns_;
    std::vector<SuggestionExpansion> options_;
    std::vector<ExpansionButton*> buttons_;
    QLayout* layout_ = nullptr;
};

} // namespace aurelin

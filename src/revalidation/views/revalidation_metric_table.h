#pragma once

#include "session/revalidation/revalidation_run.h"

#include <QComboBox>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;

namespace aurelin {

class FormLabel;
class HistoryRevalidationController;

// A run's translation verdict: the three verdicts in picker order, showing the controller's
// verdict of the run. Only a choice the user makes stores a verdict; showing the controller's
// state never does.
class RevalidationVerdictPicker : public QComboBox {
    Q_OBJECT

public:
    // run gives the run the picker judges at the moment of a choice.
    RevalidationVerdictPicker(HistoryRevalidationController& model, std::function<std::optional<RevalidationRun>()> run,
                              QWidget* parent = nullptr);

    // Shows the run's verdict; disabled without a run or while a run is in progress.
    void refresh();

private:
    HistoryRevalidationController& model_;
    std::function<std::optional<RevalidationRun>()> run_;
};

// The figures of the two compared runs side by side with their change, the sentence counts
// and verdicts, then the notes about the "after" run and the input. Follows the controller.
class RevalidationMetricTable : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t metricCount = 8;

    explicit RevalidationMetricTable(HistoryRevalidationController& model, QWidget* parent = nullptr);

    void refresh();

    // The cells of metric row `row` (0 ... 7) and of the lines below, for whoever checks them.
    [[nodiscard]] FormLabel& labelCell(std::size_t row) const { return *labels_.at(row); }
    [[nodiscard]] FormLabel& beforeCell(std::size_t row) const { return *before_.at(row); }
    [[nodiscard]] FormLabel& afterCell(std::size_t row) const { return *after_.at(row); }
    [[nodiscard]] FormLabel& changeCell(std::size_t row) const { return *change_.at(row); }
    [[nodiscard]] FormLabel& beforeCount() const { return *beforeCount_; }
    [[nodiscard]] FormLabel& afterCount() const { return *afterCount_; }
    [[nodiscard]] RevalidationVerdictPicker& beforePicker() const { return *beforePicker_; }
    [[nodiscard]] RevalidationVerdictPicker& afterPicker() const { return *afterPicker_; }
    [[nodiscard]] FormLabel& errorLine() const { return *errorLine_; }
    [[nodiscard]] FormLabel& lagLine() const { return *lagLine_; }
    [[nodiscard]] FormLabel& configurationLine() const { return *configurationLine_; }
    [[nodiscard]] FormLabel& inputLine() const { return *inputLine_; }

private:
    HistoryRevalidationController& model_;
    std::array<FormLabel*, metricCount> labels_{};
    std::array<FormLabel*, metricCount> before_{};
    std::array<FormLabel*, metricCount> after_{};
    std::array<FormLabel*, metricCount> change_{};
    FormLabel* beforeCount_ = nullptr;
    FormLabel* afterCount_ = nullptr;
    RevalidationVerdictPicker* beforePicker_ = nullptr;
    RevalidationVerdictPicker* afterPicker_ = nullptr;
    FormLabel* errorLine_ = nullptr;
    FormLabel* lagLine_ = nullptr;
    FormLabel* configurationLine_ = nullptr;
    FormLabel* inputLine_ = nullptr;
};

} // namespace aurelin

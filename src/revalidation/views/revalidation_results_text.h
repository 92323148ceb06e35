#pragma once

#include "session/revalidation/revalidation_reference.h"
#include "session/revalidation/revalidation_run.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// The texts of the revalidation sheet's numbers: value and change cells of the metric table,
// sentence counts, the notes under the table and verdict labels.
// Pure functions of the runs and the controller's state; the widgets only show them.
namespace revalidation_text {

inline const QString missingValue = QStringLiteral("未记录 / 待评");
inline const QString missingChange = QStringLiteral("—");

// "未记录 / 待评" for none, else two decimals, a space and the unit ("1.50 秒", "12.50 %").
[[nodiscard]] QString number(std::optional<double> value, const QString& unit);

// The change cell: after − before with its sign, a space and the unit ("百分点" on "%" rows).
// A lower value is better on every row, so a fall beyond the shown rounding is green and a
// rise orange.
struct Change {
    enum class Tone { secondary, green, orange };
    QString text;
    Tone tone = Tone::secondary;

    friend bool operator==(const Change&, const Change&) = default;
};
[[nodiscard]] Change change(std::optional<double> before, std::optional<double> after, const QString& unit);

// One figure of both compared runs, as the row shows it (ratios already in percent).
struct MetricRow {
    QString label;
    std::optional<double> before;
    std::optional<double> after;
    QString unit;

    friend bool operator==(const MetricRow&, const MetricRow&) = default;
};
// The eight rows of the table from the two runs and their error rates (fractions).
[[nodiscard]] std::vector<MetricRow> metricRows(const std::optional<RevalidationRun>& before,
                                                const std::optional<RevalidationRun>& after,
                                                std::optional<double> beforeCER, std::optional<double> afterCER);

// "—" for no run, else translated + " / " + recognised sentences.
[[nodiscard]] QString sentenceCount(const std::optional<RevalidationRun>& run);

// The warning about an input fed late, when the run's largest lag exceeds a quarter second.
[[nodiscard]] std::optional<QString> lagLine(const RevalidationRun& run);
// The models the run used, when it kept its configuration.
[[nodiscard]] std::optional<QString> configurationLine(const RevalidationRun& run);
// What the input was and how it was timed, from the baseline.
[[nodiscard]] std::optional<QString> inputLine(const std::optional<RevalidationRun>& baseline);

[[nodiscard]] QString verdictLabel(RevalidationVerdict verdict);

} // namespace revalidation_text

} // namespace aurelin

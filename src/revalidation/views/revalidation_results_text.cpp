/*
 * Turns the figures of two compared runs into table rows, and single figures into text and a
 * colour tone. metricRows() picks the values and converts ratios to percent; number() and change()
 * format such values with the unit the row carries. A missing figure stays an empty optional until
 * it is formatted, so it becomes a placeholder and is not mistaken for a measured 0. The remaining
 * functions word the notes and labels around the table.
 */
#include "revalidation/views/revalidation_results_text.h"

#include "base/text.h"

#include <cmath>

namespace aurelin::revalidation_text {

namespace {

const QString seconds = QStringLiteral("秒");
// change() recognises percentage rows by comparing the unit with this text, so such a row has to
// carry exactly this string.
const QString percent = QStringLiteral("%");

// A fraction of 0.125 becomes 12.5, and an absent one stays absent.
std::optional<double> percentOf(std::optional<double> fraction)
{
    if (!fraction) {
        return std::nullopt;
    }
    return *fraction * 100;
}

} // namespace

QString number(std::optional<double> value, const QString& unit)
{
    if (!value) {
        return missingValue;
    }
    return text::formatFixed(*value, 2) + QLatin1Char(' ') + unit;
}

// From 1.50 to 1.20 the difference is -0.30, which is below -0.005 and so green. A difference of
// 0.004 would round to 0.00 at two decimals and keeps the secondary tone, so a colour does not
// appear beside a change that reads as zero.
Change change(std::optional<double> before, std::optional<double> after, const QString& unit)
{
    if (!before || !after) {
        return Change{missingChange, Change::Tone::secondary};
    }
    const double d = *after - *before;
    // The difference of two percentages is in percentage points: 12.5 % to 10 % is a fall of 2.5
    // points, not of 2.5 percent.
    const QString shownUnit = unit == percent ? QStringLiteral("百分点") : unit;
    Change::Tone tone = Change::Tone::secondary; // also for NaN, which compares false both ways
    if (d < -0.005) {
        tone = Change::Tone::green;
    } else if (d > 0.005) {
        tone = Change::Tone::orange;
    }
    return Change{text::formatSigned(d, 2) + QLatin1Char(' ') + shownUnit, tone};
}

std::vector<MetricRow> metricRows(const std::optional<RevalidationRun>& before,
                                  const std::optional<RevalidationRun>& after, std::optional<double> beforeCER,
                                  std::optional<double> afterCER)
{
    // The reader must itself return an optional, because a plain double and std::nullopt have no
    // common type in the conditional. A run without the figure and a run that is absent therefore
    // look the same in the row.
    const auto field = [](const std::optional<RevalidationRun>& run, auto read) -> std::optional<double> {
        return run ? read(*run) : std::nullopt;
    };
    const auto row = [&](const QString& label, auto read, const QString& unit) {
        return MetricRow{label, field(before, read), field(after, read), unit};
    };
    // The error rates arrive as arguments instead of being read from the runs, so the last row is
    // built by hand and drops a rate whose run is absent.
    return {
        row(QStringLiteral("发声 → 首批原文"), [](const RevalidationRun& r) { return r.metrics.firstSourceSeconds; },
            seconds),
        row(QStringLiteral("发声 → 首句译文"),
            [](const RevalidationRun& r) { return r.metrics.firstTranslationSeconds; }, seconds),
        row(QStringLiteral("准备耗时（含连接）"), [](const RevalidationRun& r) { return r.connectionSeconds; }, seconds),
        row(QStringLiteral("断句 → 首版整句译文 · P50"),
            [](const RevalidationRun& r) { return r.metrics.finalTranslationP50; }, seconds),
        row(QStringLiteral("断句 → 首版整句译文 · P95"),
            [](const RevalidationRun& r) { return r.metrics.finalTranslationP95; }, seconds),
        row(QStringLiteral("12 秒内未见译文响应的语音"),
            [](const RevalidationRun& r) { return percentOf(r.metrics.unansweredSpeechRatio); }, percent),
        row(QStringLiteral("最长无译文的语音段（≥3 秒）"),
            [](const RevalidationRun& r) { return r.metrics.longestUnansweredSpeechSeconds; }, seconds),
        MetricRow{QStringLiteral("识别字符错误率 · CER"), before ? percentOf(beforeCER) : std::nullopt,
                  after ? percentOf(afterCER) : std::nullopt, percent},
    };
}

QString sentenceCount(const std::optional<RevalidationRun>& run)
{
    if (!run) {
        return missingChange;
    }
    return QString::number(run->metrics.translatedSentences) + QStringLiteral(" / ") +
           QString::number(run->metrics.sourceSentences);
}

// A lag of 0.4 is shown as 0.40, while an absent lag or one of exactly 0.25 gives no line.
std::optional<QString> lagLine(const RevalidationRun& run)
{
    // NaN fails the comparison and gives no line.
    if (!run.maxInputLagSeconds || !(*run.maxInputLagSeconds > 0.25)) {
        return std::nullopt;
    }
    return QStringLiteral("本次输入最大落后原节奏 ") + text::formatFixed(*run.maxInputLagSeconds, 2) +
           QStringLiteral(" 秒，延迟对比需结合此偏差。");
}

std::optional<QString> configurationLine(const RevalidationRun& run)
{
    if (!run.configuration) {
        return std::nullopt;
    }
    const RevalidationConfiguration& configuration = *run.configuration;
    return QStringLiteral("当前结果：") + configuration.sourceModel + QStringLiteral(" · ") +
           configuration.realtimeTranslationModel + QStringLiteral(" · ") + configuration.fastTextModel;
}

std::optional<QString> inputLine(const std::optional<RevalidationRun>& baseline)
{
    if (!baseline) {
        return std::nullopt;
    }
    return QStringLiteral("输入：") + baseline->inputKind + QStringLiteral("。") + baseline->timingDescription +
           QStringLiteral("。");
}

// The unreviewed case leaves the switch for the last return, which also gives a label to a value
// outside the named cases.
QString verdictLabel(RevalidationVerdict verdict)
{
    switch (verdict) {
    case RevalidationVerdict::correct:
        return QStringLiteral("意思准确");
    case RevalidationVerdict::incorrect:
        return QStringLiteral("存在错译或漏译");
    case RevalidationVerdict::unreviewed:
        break;
    }
    return QStringLiteral("待评");
}

} // namespace aurelin::revalidation_text

/*
 * Checks the functions that turn revalidation runs into the strings, tones and rows of the results
 * table, without creating a widget. Scaling and wording are split: metricRows multiplies ratios by
 * 100 and hands on plain numbers with a unit, while number and change take figures already in that
 * unit and spell them. Absent, zero and NaN inputs are kept apart throughout, since they lead to
 * different text or tone.
 */
#include "revalidation/views/revalidation_results_text.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using namespace aurelin::revalidation_text;

namespace {

using Tone = Change::Tone;
// NaN fails every ordering comparison, so a threshold test written with < or > falls to its else
// side. The tone and lag cases below depend on where that leaves them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(RevalidationResultsTextTest, ValuesShowTwoDecimalsAndTheirUnitOrThatNothingWasRecorded)
{
    // Zero is a recorded value and prints as 0.00, unlike nullopt. 130 % must pass unclamped,
    // because an error rate can exceed one.
    const struct {
        std::optional<double> value;
        QString unit;
        QString shown;
    } cases[] = {
        {std::nullopt, u"秒"_s, u"未记录 / 待评"_s},
        {1.5, u"秒"_s, u"1.50 秒"_s},
        {12.5, u"%"_s, u"12.50 %"_s},
        {130.0, u"%"_s, u"130.00 %"_s},
        {0.0, u"秒"_s, u"0.00 秒"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value, c.unit), c.shown);
    }
}

TEST(RevalidationResultsTextTest, ChangesAreSignedAndColouredByWhetherTheAfterRunIsLower)
{
    // Lower is better: a drop is green, a rise orange. The tone follows the size of the difference
    // and not the printed sign: 1.996 - 2.0 = -0.004 stays secondary, while 2.006 - 2.0 = +0.006
    // rounds to 0.01 and is coloured.
    const struct {
        std::optional<double> before;
        std::optional<double> after;
        QString unit;
        Change change;
    } cases[] = {
        {std::nullopt, 1.0, u"秒"_s, {u"—"_s, Tone::secondary}},
        {1.0, std::nullopt, u"秒"_s, {u"—"_s, Tone::secondary}},
        {std::nullopt, std::nullopt, u"%"_s, {u"—"_s, Tone::secondary}},
        // Inside the shown rounding: secondary whatever the sign.
        {2.0, 1.996, u"秒"_s, {u"-0.00 秒"_s, Tone::secondary}},
        {2.0, 2.0, u"秒"_s, {u"+0.00 秒"_s, Tone::secondary}},
        {2.0, 2.006, u"秒"_s, {u"+0.01 秒"_s, Tone::orange}},
        {2.0, 1.9, u"秒"_s, {u"-0.10 秒"_s, Tone::green}},
        {1.58, 2.0, u"秒"_s, {u"+0.42 秒"_s, Tone::orange}},
        // Percent rows change by percentage points.
        {12.5, 10.0, u"%"_s, {u"-2.50 百分点"_s, Tone::green}},
        {10.0, 13.1, u"%"_s, {u"+3.10 百分点"_s, Tone::orange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change.text.toStdString());
        EXPECT_EQ(change(c.before, c.after, c.unit), c.change);
    }
    // However the text spells it, a change that is not a number is not coloured.
    EXPECT_EQ(change(nan, 1.0, u"秒"_s).tone, Tone::secondary);
    EXPECT_EQ(change(1.0, nan, u"%"_s).tone, Tone::secondary);
}

TEST(RevalidationResultsTextTest, MetricRowsReadEachFigureOfBothRunsAndShowRatiosInPercent)
{
    // A different number in each field makes a row that reads the wrong field fail.
    RevalidationRun before;
    before.metrics.firstSourceSeconds = 1.1;
    before.metrics.firstTranslationSeconds = 1.2;
    before.connectionSeconds = 1.3;
    before.metrics.finalTranslationP50 = 1.4;
    before.metrics.finalTranslationP95 = 1.5;
    before.metrics.unansweredSpeechRatio = 0.125;
    before.metrics.longestUnansweredSpeechSeconds = 1.7;
    RevalidationRun after; // nothing recorded

    // The order matters as well as the content: the view's tests address rows by index, with the
    // error rate at 7.
    const std::vector<MetricRow> expected{
        {u"发声 → 首批原文"_s, 1.1, std::nullopt, u"秒"_s},
        {u"发声 → 首句译文"_s, 1.2, std::nullopt, u"秒"_s},
        {u"准备耗时（含连接）"_s, 1.3, std::nullopt, u"秒"_s},
        {u"断句 → 首版整句译文 · P50"_s, 1.4, std::nullopt, u"秒"_s},
        {u"断句 → 首版整句译文 · P95"_s, 1.5, std::nullopt, u"秒"_s},
        {u"12 秒内未见译文响应的语音"_s, 12.5, std::nullopt, u"%"_s},
        {u"最长无译文的语音段（≥3 秒）"_s, 1.7, std::nullopt, u"秒"_s},
        {u"识别字符错误率 · CER"_s, 130.0, 0.0, u"%"_s},
    };
    // The error rates are passed in beside the runs as fractions: 1.3 becomes 130.0, and 0.0 stays
    // a recorded zero.
    EXPECT_EQ(metricRows(before, after, 1.3, 0.0), expected);

    // Without a run its side is absent, even when a rate is passed for it.
    const std::vector<MetricRow> none = metricRows(std::nullopt, after, 0.5, std::nullopt);
    for (const MetricRow& row : none) {
        SCOPED_TRACE(row.label.toStdString());
        EXPECT_EQ(row.before, std::nullopt);
        EXPECT_EQ(row.after, std::nullopt);
    }
}

TEST(RevalidationResultsTextTest, CountsAndTheLinesAboutTheAfterRunAndTheInput)
{
    EXPECT_EQ(sentenceCount(std::nullopt), u"—"_s);
    RevalidationRun run;
    // The translated count comes first, the source count second.
    run.metrics.translatedSentences = 12;
    run.metrics.sourceSentences = 15;
    EXPECT_EQ(sentenceCount(run), u"12 / 15"_s);

    const struct {
        std::optional<double> lag;
        std::optional<QString> line;
    } lags[] = {
        {std::nullopt, std::nullopt},
        {0.25, std::nullopt},
        {nan, std::nullopt},
        {0.26, u"本次输入最大落后原节奏 0.26 秒，延迟对比需结合此偏差。"_s},
        {3.456, u"本次输入最大落后原节奏 3.46 秒，延迟对比需结合此偏差。"_s},
    };
    // The limit is strict: 0.25 gives no line and 0.26 does. The same run is reused with just its
    // lag changed.
    for (const auto& c : lags) {
        run.maxInputLagSeconds = c.lag;
        EXPECT_EQ(lagLine(run), c.line) << (c.lag ? *c.lag : -1);
    }

    // Has to come before the assignment below, while the run still has no configuration.
    EXPECT_EQ(configurationLine(run), std::nullopt);
    RevalidationConfiguration configuration;
    configuration.sourceModel = u"m1"_s;
    configuration.realtimeTranslationModel = u"m2"_s;
    configuration.fastTextModel = u"m3"_s;
    configuration.strongTextModel = u"m4"_s;
    run.configuration = configuration;
    // The strong text model, m4, is left out of the line.
    EXPECT_EQ(configurationLine(run), u"当前结果：m1 · m2 · m3"_s);

    EXPECT_EQ(inputLine(std::nullopt), std::nullopt);
    RevalidationRun baseline;
    baseline.inputKind = u"原始双路输入"_s;
    baseline.timingDescription = u"按原始到达时间"_s;
    // The full stops come from inputLine; neither stored string carries one.
    EXPECT_EQ(inputLine(baseline), u"输入：原始双路输入。按原始到达时间。"_s);
}

TEST(RevalidationResultsTextTest, VerdictLabels)
{
    EXPECT_EQ(verdictLabel(RevalidationVerdict::unreviewed), u"待评"_s);
    EXPECT_EQ(verdictLabel(RevalidationVerdict::correct), u"意思准确"_s);
    EXPECT_EQ(verdictLabel(RevalidationVerdict::incorrect), u"存在错译或漏译"_s);
}

} // namespace

/*
 * Pins down the display rules of the revalidation sheet as plain function calls, with no widget or
 * event loop involved. The larger checks run a table of inputs against the exact text, symbol name
 * or flags expected, so a wording change in the rules has to be repeated here. Where transcript
 * lines are needed they are built from an offset alone, which decides the 15 second window a line
 * falls in and whether it is lit at a playback position. The tests share no state and can run in
 * any order.
 */
#include "revalidation/views/revalidation_sheet_rules.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;

namespace {

// Only the offset varies; the other fields are filler. The id is new on each call, so two lines at
// the same offset still differ and lit lines can be compared by id.
RevalidationLine lineAt(double offset)
{
    return RevalidationLine{QUuid::createUuid(), offset, CaptureChannel::system, QStringLiteral("源"), QString()};
}

TEST(RevalidationSheetRulesTest, TimesAreWholeSecondsRoundedDownAndNothingUnusableShowsMoreThanZero)
{
    // Fractions are dropped, not rounded: 75.9 becomes 75, shown as 1:15. Minutes do not carry
    // into hours, so 36000.5 shows 600:00. 1e19 lies above the signed 64-bit maximum of about
    // 9.22e18, and converting such a double to that type is undefined in C++, so it has to be
    // caught before any conversion, as do NaN and infinity.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0, "0:00"},
        {59.99, "0:59"},
        {75.9, "1:15"},
        {600, "10:00"},
        {3600, "60:00"},
        {36000.5, "600:00"},
        {-0.0, "0:00"},
        {-3, "0:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {1e19, "0:00"}, // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RevalidationSheetRules::time(c.seconds), QString::fromUtf8(c.shown)) << c.seconds;
    }
}

TEST(RevalidationSheetRulesTest, EachStatusHasItsSuffixAndOnlyTheRunInProgressReadsInProgress)
{
    using Status = RevalidationRun::Status;
    RevalidationRun run = RevalidationRun::started(QUuid::createUuid(), QUuid::createUuid(), Date{1000});
    // Shares the recording and the date with run, so neither can tell the two apart; the fresh
    // first UUID is what differs.
    RevalidationRun other = RevalidationRun::started(QUuid::createUuid(), run.recordingID, Date{1000});
    const struct {
        Status status;
        bool isRunning;
        bool currentIsThis;
        const char* suffix;
    } cases[] = {
        {Status::original, false, false, ""},
        {Status::complete, true, false, ""},
        {Status::running, true, true, " · 进行中"},
        {Status::running, true, false, " · 上次未完成"},  // another run is in progress
        {Status::running, false, true, " · 上次未完成"},  // the controller is no longer running
        {Status::running, false, false, " · 上次未完成"},
        {Status::cancelled, false, false, " · 已取消"},
        {Status::failed, false, false, " · 失败"},
        {Status::incomplete, false, false, " · 部分结果"},
    };
    for (const auto& c : cases) {
        run.status = c.status;
        // The copy is taken after the status is set, so a current run that is this one matches it
        // in full. The other branch supplies a different run, not an empty optional; the picker
        // entry below covers the empty one.
        const std::optional<RevalidationRun> current = c.currentIsThis ? run : other;
        EXPECT_EQ(RevalidationSheetRules::statusSuffix(run, c.isRunning, current), QString::fromUtf8(c.suffix))
            << toRaw(c.status).toStdString() << " running " << c.isRunning;
    }
    run.status = Status::failed;
    EXPECT_EQ(RevalidationSheetRules::pickerEntry(run, false, std::nullopt), run.label() + QStringLiteral(" · 失败"));
}

TEST(RevalidationSheetRulesTest, TheNoticeNamesGeminiOnlyForAModelIdThatBeginsWithLowerCaseGemini)
{
    const QString openAI = QStringLiteral(
        "重新复盘会将这条录音按 1× 原速送入OpenAI 识别和翻译，产生接口费用；回听原声仅在本机进行。");
    const QString gemini = QStringLiteral(
        "重新复盘会将这条录音按 1× 原速送入Gemini 识别、OpenAI 翻译，产生接口费用；回听原声仅在本机进行。");
    // The bare word gemini gets the OpenAI notice too, so the prefix has to be followed by
    // something, as in gemini-2.5-flash.
    const struct {
        const char* model;
        std::optional<AppMode> mode; // where it is stored; none: the base table
        const QString& notice;
    } cases[] = {
        {"gpt-transcribe", std::nullopt, openAI},
        {"gemini-2.5-flash", std::nullopt, gemini},
        {"Gemini-x", std::nullopt, openAI},
        {"gemini", std::nullopt, openAI},
        // The active mode's own choice wins over the base table.
        {"gemini-2.5-flash", AppMode::interpret, gemini},
        // Another mode's choice is not the one a run uses.
        {"gemini-2.5-flash", AppMode::coach, openAI},
    };
    for (const auto& c : cases) {
        TranslatorSettings settings;
        settings.activeMode = AppMode::interpret;
        settings.models.set(QStringLiteral("gpt-transcribe"), ModelJob::realtimeTranscribe);
        // Without a mode this replaces the base entry set just above. With a mode the base keeps
        // gpt-transcribe and the mode gets an entry of its own, so in the coach row the active
        // interpret mode still resolves to gpt-transcribe.
        settings.models.set(QString::fromUtf8(c.model), ModelJob::realtimeTranscribe, c.mode);
        EXPECT_EQ(RevalidationSheetRules::providerNotice(settings), c.notice) << c.model;
    }
}

TEST(RevalidationSheetRulesTest, TheRunButtonAndTheTransportFollowTheControllersState)
{
    using Run = RevalidationSheetRules::RunButton;
    EXPECT_EQ(RevalidationSheetRules::runButton(true, false, true), (Run{QStringLiteral("取消复盘"), true, true}));
    // Cancelling stays possible whatever else holds.
    EXPECT_EQ(RevalidationSheetRules::runButton(true, true, false), (Run{QStringLiteral("取消复盘"), true, true}));
    // With no run in progress the button is enabled only when the second argument is false and the
    // third is true; either one alone is enough to disable it.
    EXPECT_EQ(RevalidationSheetRules::runButton(false, false, true), (Run{QStringLiteral("复盘"), false, true}));
    EXPECT_EQ(RevalidationSheetRules::runButton(false, true, true), (Run{QStringLiteral("复盘"), false, false}));
    EXPECT_EQ(RevalidationSheetRules::runButton(false, false, false), (Run{QStringLiteral("复盘"), false, false}));

    using Transport = RevalidationSheetRules::Transport;
    // The first expected flag drops to false while preparing or when the duration is not above
    // zero. The second is true only with stored runs and no run in progress; in the other rows the
    // symbol is a speaker that follows playOriginal, and the text is empty.
    const struct {
        bool isRunning, isPreparing, hasStoredRuns, playOriginal, isPlaying;
        double duration;
        Transport shown;
    } cases[] = {
        {false, false, false, true, false, 60, {true, false, QStringLiteral("speaker.wave.2"), {}}},
        {false, false, false, false, false, 60, {true, false, QStringLiteral("speaker.slash"), {}}},
        {true, false, true, true, true, 60, {true, false, QStringLiteral("speaker.wave.2"), {}}},
        {false, false, true, true, false, 60, {true, true, QStringLiteral("play.fill"), QStringLiteral("回听已有结果")}},
        {false, false, true, true, true, 60, {true, true, QStringLiteral("pause.fill"), QStringLiteral("暂停回听")}},
        {false, true, true, true, false, 60, {false, true, QStringLiteral("play.fill"), QStringLiteral("回听已有结果")}},
        {false, false, true, true, false, 0, {false, true, QStringLiteral("play.fill"), QStringLiteral("回听已有结果")}},
        {false, false, true, true, false, -1, {false, true, QStringLiteral("play.fill"), QStringLiteral("回听已有结果")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RevalidationSheetRules::transport(c.isRunning, c.isPreparing, c.hasStoredRuns, c.playOriginal,
                                                    c.isPlaying, c.duration),
                  c.shown)
            << c.isRunning << c.isPreparing << c.hasStoredRuns << c.playOriginal << c.isPlaying << " " << c.duration;
    }
    // A duration of zero or NaN still yields a maximum above zero, while a usable one passes
    // through unchanged, so exact comparison is sound.
    EXPECT_EQ(RevalidationSheetRules::scrubberMaximum(0), 0.01);
    EXPECT_EQ(RevalidationSheetRules::scrubberMaximum(std::nan("")), 0.01);
    EXPECT_EQ(RevalidationSheetRules::scrubberMaximum(90.5), 90.5);
}

TEST(RevalidationSheetRulesTest, WindowsArePlacedOnesAscendingThenTheUnplacedOneOnce)
{
    // A window number is the offset divided by 15, rounded down. In the last row 100 gives 6, both
    // 2s give a single 0, 31 gives 2, and -5 has no place, so the result is 0, 2, 6, -1. The -1
    // stands last although it is the smallest number, so a plain numeric sort would not do.
    const struct {
        std::vector<double> before;
        std::vector<double> after;
        std::vector<qint64> windows;
    } cases[] = {
        {{}, {}, {}},
        {{40, -1.0, 3, 16}, {}, {0, 1, 2, -1}},
        {{14.999}, {15.0}, {0, 1}},
        {{std::nan("")}, {std::numeric_limits<double>::infinity(), 1e30}, {-1}},
        {{-0.0, 0.5}, {}, {0}},
        {{100, 2}, {2, 31, -5}, {0, 2, 6, -1}},
    };
    for (const auto& c : cases) {
        std::vector<RevalidationLine> before;
        std::vector<RevalidationLine> after;
        for (const double offset : c.before) {
            before.push_back(lineAt(offset));
        }
        for (const double offset : c.after) {
            after.push_back(lineAt(offset));
        }
        EXPECT_EQ(RevalidationSheetRules::buckets(before, after), c.windows);
    }
    // Window 4 starts at 4 × 15 = 60 seconds and ends at 75, hence 1:00 – 1:15. The unplaced
    // window has no times to show and gets a sentence instead.
    EXPECT_EQ(RevalidationSheetRules::windowTitle(4), QStringLiteral("1:00 – 1:15 · 回听"));
    EXPECT_EQ(RevalidationSheetRules::windowTitle(0), QStringLiteral("0:00 – 0:15 · 回听"));
    EXPECT_EQ(RevalidationSheetRules::windowTitle(-1), QStringLiteral("原记录没有可用的音频定位时间"));
}

TEST(RevalidationSheetRulesTest, NothingIsLitBeforeAnythingPlayedOrMoved)
{
    // The third line has no usable position and is expected in none of the results. At 30 seconds
    // the line at 20 is lit even while stopped, because a position other than 0 shows that
    // playback has moved.
    const std::vector<RevalidationLine> lines{lineAt(0), lineAt(20), lineAt(-1.0)};
    // At 0 and stopped the first line would be current, but nothing has played yet.
    EXPECT_TRUE(RevalidationSheetRules::highlightedLines(lines, 0, false).isEmpty());
    EXPECT_EQ(RevalidationSheetRules::highlightedLines(lines, 0, true), QSet<QUuid>{lines[0].id});
    EXPECT_EQ(RevalidationSheetRules::highlightedLines(lines, 30, false), QSet<QUuid>{lines[1].id});

    // Scrolling needs the first two flags true, the third false and a target to scroll to; each
    // later call breaks exactly one of these.
    EXPECT_TRUE(RevalidationSheetRules::followScrolls(true, true, false, QStringLiteral("before-x")));
    EXPECT_FALSE(RevalidationSheetRules::followScrolls(false, true, false, QStringLiteral("before-x")));
    EXPECT_FALSE(RevalidationSheetRules::followScrolls(true, false, false, QStringLiteral("before-x")));
    EXPECT_FALSE(RevalidationSheetRules::followScrolls(true, true, true, QStringLiteral("before-x")));
    EXPECT_FALSE(RevalidationSheetRules::followScrolls(true, true, false, std::nullopt));
}

} // namespace

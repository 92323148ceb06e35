/*
 * Pins the detail pane's rules as plain functions: values go in, values come out, and no window is
 * built. The layout tests cover panel widths, drags, panel visibility and titles; the others cover
 * the empty pane's start button and the deck's notices, hints and quality lines. Larger rule sets
 * are tables of inputs beside their expected results. Several rows sit on the two sides of a
 * limit, such as 691 and 692, so that a moved limit fails a test.
 */
#include "app/detail/deck_rules.h"
#include "app/detail/detail_layout.h"
#include "app/detail/empty_pane_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(DetailLayoutTest, PanelWidthFollowsRoomAndClamp)
{
    // The room is the pane's width less 432. Below 260 there is no panel; otherwise the wanted
    // width is held between 260 and the smaller of 520 and the room. A pane of 800 leaves 368, so
    // a wanted 400 is cut to 368, while 1000 leaves 568 and a wanted 600 stops at 520.
    const struct {
        double pane;
        double wanted;
        std::optional<double> shown;
    } cases[] = {
        {691, 320, std::nullopt}, // room 259
        {692, 320, 260},          // room 260: exactly the narrowest whatever is wanted
        {692, 100, 260},
        {692, 520, 260},
        {1000, 320, 320},
        {1000, 600, 520},
        {1000, 100, 260},
        {800, 400, 368},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(DetailLayout::shownPanelWidth(item.pane, item.wanted), item.shown)
            << item.pane << " / " << item.wanted;
        // Both functions have to agree on when a panel exists, or a caller could reserve space for
        // one that has no width.
        EXPECT_EQ(DetailLayout::panelFits(item.pane), item.shown.has_value()) << item.pane;
    }
}

TEST(DetailLayoutTest, DragStepsMeasureFromTheBaseAndStayInRange)
{
    // The translation is the whole movement since the base width was taken, and it is subtracted:
    // 320 with -50 gives 370. The result is then clamped, so 320 with 100 would be 220 and becomes
    // 260, and 368 with -80 would be 448 and falls back to the room of 368.
    const struct {
        double base;
        double translation;
        double room;
        double stored;
    } cases[] = {
        {320, -50, 568, 370},  // left widens
        {320, 100, 568, 260},  // right narrows, never below 260
        {368, -80, 368, 368},  // further left than the room allows
        {500, -100, 900, 520}, // never above 520
    };
    for (const auto& item : cases) {
        EXPECT_EQ(DetailLayout::draggedWidth(item.base, item.translation, item.room), item.stored)
            << item.base << " " << item.translation;
    }
}

TEST(DetailLayoutTest, PanelsByModeAndWidth)
{
    // The record mode has no reference panel however wide the pane is. For the other modes the
    // wish to show it counts only from 692 on, where 260 are left beside the 432.
    EXPECT_FALSE(DetailLayout::showsReferencePanel(true, AppMode::record, 1400));
    EXPECT_TRUE(DetailLayout::showsReferencePanel(true, AppMode::assist, 692));
    EXPECT_FALSE(DetailLayout::showsReferencePanel(false, AppMode::assist, 1400));
    EXPECT_FALSE(DetailLayout::showsReferencePanel(true, AppMode::interpret, 691));
    // The coach layout keeps 432 for the card stream; the mode plays no part.
    EXPECT_TRUE(DetailLayout::showsCoachPanel(true, 692));
    EXPECT_FALSE(DetailLayout::showsCoachPanel(true, 691));
    EXPECT_FALSE(DetailLayout::showsCoachPanel(false, 1400));
}

TEST(DetailLayoutTest, TitlesScalesAndBandKey)
{
    RecordingEntry entry;
    entry.title = u"周会"_s;
    EXPECT_EQ(DetailLayout::windowTitle(&entry, AppMode::coach), u"周会"_s);
    const std::pair<AppMode, QString> names[] = {{AppMode::interpret, u"同传"_s},
                                                 {AppMode::record, u"录音"_s},
                                                 {AppMode::assist, u"助答"_s},
                                                 {AppMode::coach, u"陪练"_s}};
    // Without an entry the title is the mode's name. The coach mode has one here too, although the
    // window itself shows the application's name in the coach layout.
    for (const auto& [mode, name] : names) {
        EXPECT_EQ(DetailLayout::windowTitle(nullptr, mode), name);
    }
    EXPECT_EQ(DetailLayout::captionTextScale(CaptionTextSize::small), 0.85);
    EXPECT_EQ(DetailLayout::captionTextScale(CaptionTextSize::medium), 1.0);
    EXPECT_EQ(DetailLayout::captionTextScale(CaptionTextSize::large), 1.25);

    // The latest id serves as the key while the second argument is empty; a different id there
    // leaves no key at all.
    const QUuid latest = QUuid::createUuid();
    EXPECT_EQ(DetailLayout::answerBandKey(latest, std::nullopt), latest);
    EXPECT_EQ(DetailLayout::answerBandKey(latest, QUuid::createUuid()), std::nullopt);
}

TEST(EmptyPaneRulesTest, StartButtonAndKeyHint)
{
    using F = EmptyPaneFlags;
    F interpretLoading{AppMode::interpret};
    interpretLoading.isLoadingStoredKey = true;
    // Default flags mean no key, nothing loading and no permission to start. The button is still
    // expected to be enabled, because without a key it leads on to the key hint and the settings.
    F interpretLoaded{AppMode::interpret};
    F assistNoKey{AppMode::assist, true};
    assistNoKey.isLoadingStoredKey = true;
    F assistNoKeyLoaded{AppMode::assist, true};
    F assistNoMaterial{AppMode::assist, true};
    assistNoMaterial.hasAPIKey = true;
    assistNoMaterial.canStartSessionIgnoringMaterial = true;
    assistNoMaterial.assistBlockedForMissingMaterial = true;
    F record{AppMode::record};
    record.canStartSessionIgnoringMaterial = true;
    // The same lack of permission does disable recording: that mode needs no key, so there is no
    // hint to lead to.
    F recordBusy{AppMode::record};
    F running{AppMode::interpret};
    running.isSessionActive = true;
    running.hasAPIKey = true;
    // Copied from the running flags, so the session is active and starting at once. Starting has
    // to win, or the button would offer to stop a session that is not yet up.
    F starting = running;
    starting.isStartingSession = true;
    F finishing{AppMode::interpret};
    finishing.isFinishingLiveSession = true;
    finishing.hasAPIKey = true;
    F interpretWithKey{AppMode::interpret};
    interpretWithKey.hasAPIKey = true;
    interpretWithKey.canStartSessionIgnoringMaterial = true;

    // While the key loads, interpreting is disabled but assisting is not, and neither shows the
    // hint yet. A running or starting session turns the button into the negative stop form; a
    // finishing one keeps the mode's icon and ordinary colour and is only disabled.
    const struct {
        const char* name;
        F flags;
        QString title;
        QString icon;
        bool negative;
        bool enabled;
        bool hint;
    } cases[] = {
        {"interpret, key loading", interpretLoading, u"开始同传"_s, u"captions.bubble.fill"_s, false, false, false},
        {"interpret, no key after loading", interpretLoaded, u"开始同传"_s, u"captions.bubble.fill"_s, false, true, true},
        {"interpret with key", interpretWithKey, u"开始同传"_s, u"captions.bubble.fill"_s, false, true, false},
        {"assist, no key, loading", assistNoKey, u"开始助答"_s, u"sparkles"_s, false, true, false},
        {"assist, no key", assistNoKeyLoaded, u"开始助答"_s, u"sparkles"_s, false, true, true},
        {"assist, key, no material", assistNoMaterial, u"开始助答"_s, u"sparkles"_s, false, true, false},
        {"record, no key", record, u"开始录音"_s, u"record.circle.fill"_s, false, true, false},
        {"record, cannot start", recordBusy, u"开始录音"_s, u"record.circle.fill"_s, false, false, false},
        {"running", running, u"停止"_s, u"stop.fill"_s, true, true, false},
        {"starting", starting, u"正在启动…"_s, u"stop.fill"_s, true, false, false},
        {"finishing", finishing, u"正在收尾…"_s, u"captions.bubble.fill"_s, false, false, false},
    };
    for (const auto& item : cases) {
        const EmptyPaneStart start = EmptyPaneStart::of(item.flags);
        EXPECT_EQ(start.title, item.title) << item.name;
        EXPECT_EQ(start.icon, item.icon) << item.name;
        // Compares which palette entry was chosen, not a colour value, so a new shade does not
        // break the test.
        EXPECT_EQ(start.color == &Palette::negative, item.negative) << item.name;
        EXPECT_EQ(start.enabled, item.enabled) << item.name;
        EXPECT_EQ(start.showsKeyHint, item.hint) << item.name;
    }
}

TEST(EmptyPaneRulesTest, FacesByMode)
{
    EXPECT_EQ(ModeFace::of(true, AppMode::assist).symbol, u"sparkles"_s);
    EXPECT_EQ(ModeFace::of(false, AppMode::record).title, u"录音"_s);
    EXPECT_EQ(ModeFace::of(false, AppMode::record).symbol, u"waveform"_s);
    EXPECT_EQ(ModeFace::of(false, AppMode::interpret).symbol, u"captions.bubble"_s);
    // Only the beginning of the blurb is fixed; the text after it may change.
    EXPECT_TRUE(ModeFace::of(false, AppMode::interpret).blurb.startsWith(u"当场出中日双语字幕"_s));
}

TEST(DeckRulesTest, GapNoticeByExactPrefix)
{
    using Notice = DeckRules::GapNotice;
    // The match is anchored at the first character: text after the prefix, such as a count, is
    // ignored, but a leading space or word means no notice.
    const struct {
        std::optional<QString> note;
        std::optional<Notice> notice;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {u"同传中途断过连接，已保存录音。"_s, Notice{u"部分字幕未记录"_s, u"录音已保存，可尝试重新转写补齐。"_s}},
        {u"原文识别中途停了（3 次）"_s, Notice{u"部分原文未记录"_s, u"译文和录音已保存，可尝试重新转写补齐。"_s}},
        {u"注意：同传中途断过连接"_s, std::nullopt},
        {u" 原文识别中途停了"_s, std::nullopt},
        {u"转写失败"_s, std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(DeckRules::transcriptGapNotice(item.note), item.notice) << item.note.value_or(u"-"_s).toStdString();
    }
}

TEST(DeckRulesTest, OneHintByPriority)
{
    using Hint = DeckRules::Hint;
    using C = DeckRules::HintColor;
    const QString note = u"网络断开"_s;
    // An error comes first unless it equals the selected recording's note, which the transcript
    // already shows. Then comes the live notice, and last the key hint, which needs both a missing
    // key and a finished load. The first row offers all three and gets the error.
    const struct {
        const char* name;
        std::optional<QString> lastError;
        std::optional<QString> selectedNote;
        std::optional<QString> liveNotice;
        bool hasKey;
        bool loading;
        std::optional<Hint> hint;
    } cases[] = {
        {"error first", u"导出失败"_s, note, u"提示"_s, false, false, Hint{u"导出失败"_s, C::red}},
        {"error shown by the transcript gives way", note, note, u"提示"_s, true, false, Hint{u"提示"_s, C::orange}},
        {"key hint after loading", std::nullopt, std::nullopt, std::nullopt, false, false,
         Hint{u"填写 OpenAI API Key 后即可开始。"_s, C::warning}},
        {"no key hint while loading", std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt},
        {"nothing to say", note, note, std::nullopt, true, false, std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(DeckRules::hint(item.lastError, item.selectedNote, item.liveNotice, item.hasKey, item.loading),
                  item.hint)
            << item.name;
    }
}

TEST(DeckRulesTest, QualityLines)
{
    const auto quality = [](double spoken, double unanswered, std::vector<SessionQuality::Gap> gaps) {
        SessionQuality q;
        q.spokenSeconds = spoken;
        q.unansweredSeconds = unanswered;
        q.gaps = std::move(gaps);
        return std::optional<SessionQuality>(q);
    };
    EXPECT_FALSE(DeckRules::qualityLines(std::nullopt));
    // Below 3 seconds of speech there is no verdict, even when all of it went unanswered.
    EXPECT_FALSE(DeckRules::qualityLines(quality(2.9, 2.9, {})));

    // The warning colour starts at a quarter: 0.75 of 3.0 is exactly 0.25, while 0.74 is about
    // 0.247 and stays plain. Without gaps there is a headline but no detail.
    const auto orange = DeckRules::qualityLines(quality(3.0, 0.75, {}));
    ASSERT_TRUE(orange);
    EXPECT_TRUE(orange->orange);
    EXPECT_FALSE(orange->detail);
    EXPECT_EQ(orange->headline, quality(3.0, 0.75, {})->headline());
    EXPECT_FALSE(DeckRules::qualityLines(quality(3.0, 0.74, {}))->orange);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A gap is given as start, length and spoken seconds. The start 125.7 is cut to 125, which
    // reads 2:05, while 14.6 and 9.4 are rounded to 15 and 9. Values that are not finite, negative
    // or far too large read as zero. Minutes do not roll over into hours: 270003 seconds are
    // 4500:03.
    const struct {
        SessionQuality::Gap gap;
        QString detail;
    } cases[] = {
        {{125.7, 14.6, 9.4}, u"最长一段在 2:05，15 秒里有 9 秒在说话"_s}, // cut, not rounded; C rounding
        {{nan, 4, 3}, u"最长一段在 0:00，4 秒里有 3 秒在说话"_s},
        {{inf, inf, -1}, u"最长一段在 0:00，0 秒里有 0 秒在说话"_s},
        {{3600 * 75 + 3, 5, 3}, u"最长一段在 4500:03，5 秒里有 3 秒在说话"_s},
        {{2e7, 5, 3}, u"最长一段在 0:00，5 秒里有 3 秒在说话"_s},
    };
    for (const auto& item : cases) {
        // Sixty spoken seconds clear the 3 second floor, so the lines exist whatever the gap
        // holds.
        const auto lines = DeckRules::qualityLines(quality(60, 10, {item.gap}));
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->detail, item.detail);
    }
}

} // namespace

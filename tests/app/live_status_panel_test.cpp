/*
 * Checks the status rows that stand in for the recordings list while a session runs. The first two
 * tests feed tables of inputs to the static functions that word the rows and the usage summary.
 * The other two drive a whole window through its view model, setting session state and stepping a
 * fake clock, then read what the library and the sidebar show. Nothing is captured for real, so a
 * source counts as silent just because the clock moved on.
 */
#include "app/sidebar/live_status_panel.h"
#include "app/sidebar/recordings_sidebar.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "views/design/skin_scope.h"
#include "window_scene.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace aurelin;
using Health = LiveEngine::SourceHealth;
using aurelin::testing::WindowScene;

namespace {

using Rows = std::vector<LiveStatusRow>;

// Takes plain literals as UTF-8, so the tables below can be written without a QString wrapper
// around each word.
LiveStatusRow row(const char* title, const char* value, bool warning = false)
{
    return {QString::fromUtf8(title), QString::fromUtf8(value), warning};
}

MaterialNote note(const QString& title, const QString& text)
{
    // A new id each time, so notes with equal titles would still be told apart in the list of
    // enabled ids.
    MaterialNote made;
    made.id = QUuid::createUuid();
    made.title = title;
    made.text = text;
    return made;
}

} // namespace

TEST(LiveStatusPanelTest, RowsFollowCaptureSpeakersSourcesMaterialAndUsage)
{
    struct Case {
        const char* what;
        LiveStatusInputs inputs;
        Rows rows;
    };
    // Starts from default inputs, so a case states just what differs. The defaults show in the
    // expected rows: both sources captured, and neither side's health known to be more than "没开".
    const auto with = [](auto change) {
        LiveStatusInputs inputs;
        change(inputs);
        return inputs;
    };
    const Case cases[] = {
        {"interpret, the computer's sound only",
         with([](LiveStatusInputs& in) { in.captureMode = AudioCaptureMode::systemAudio; }),
         {row("收音", "电脑声音"), row("说话人", "同一支麦克风")}},
        {"the far side heard on the computer",
         with([](LiveStatusInputs& in) {
             // The speakers can be told apart here because the far side comes through the
             // computer. The case above has the same capture mode without this flag and gets the
             // other wording.
             in.captureMode = AudioCaptureMode::systemAudio;
             in.isRemoteConversation = true;
         }),
         {row("收音", "电脑声音"), row("说话人", "分得清（对方走电脑）")}},
        {"both sources", with([](LiveStatusInputs& in) { in.captureMode = AudioCaptureMode::mixed; }),
         {row("收音", "电脑声音 + 麦克风"), row("说话人", "同一支麦克风")}},
        {"a degraded capture",
         with([](LiveStatusInputs& in) { in.degradedCapture = QStringLiteral("只收到麦克风"); }),
         {row("收音", "只收到麦克风", true), row("说话人", "同一支麦克风")}},
        {"assist, microphone only, early",
         with([](LiveStatusInputs& in) {
             // Assisting is what adds the two source rows and the material row; the cases without
             // it end after the speakers or the usage.
             in.captureMode = AudioCaptureMode::microphone;
             in.isAssisting = true;
             in.system = Health::notCaptured;
             in.microphone = Health::waiting;
         }),
         {row("收音", "麦克风"), row("说话人", "同一支麦克风"), row("对方（电脑）", "没开"),
          row("我（麦克风）", "等第一句"), row("助答资料", "无")}},
        {"assist, one side heard, the other silent, notes in use",
         with([](LiveStatusInputs& in) {
             // Silence is the one health state in this table that raises a warning; waiting and
             // not captured do not. The titles of the notes in use are joined with "、".
             in.isAssisting = true;
             in.system = Health::heard;
             in.microphone = Health::silent;
             in.enabledNoteTitles = {QStringLiteral("简历"), QStringLiteral("项目")};
             in.materialHasText = true;
         }),
         {row("收音", "电脑声音 + 麦克风"), row("说话人", "同一支麦克风"), row("对方（电脑）", "通了"),
          row("我（麦克风）", "一直没声音", true), row("助答资料", "简历、项目")}},
        {"notes in use without any text",
         with([](LiveStatusInputs& in) {
             // A title alone is not enough: materialHasText is still false, so the material row
             // says "无".
             in.isAssisting = true;
             in.enabledNoteTitles = {QStringLiteral("空白")};
         }),
         {row("收音", "电脑声音 + 麦克风"), row("说话人", "同一支麦克风"), row("对方（电脑）", "没开"),
          row("我（麦克风）", "没开"), row("助答资料", "无")}},
        {"usage counted",
         with([](LiveStatusInputs& in) { in.usageSummary = QStringLiteral("音频 1.5 分钟"); }),
         {row("收音", "电脑声音 + 麦克风"), row("说话人", "同一支麦克风"), row("已用", "音频 1.5 分钟")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares whole lists, so the order of the rows and their warning flags count as well as
        // the words.
        EXPECT_EQ(LiveStatusPanel::rows(c.inputs), c.rows);
    }
}

TEST(LiveStatusPanelTest, UsageSummaryWordsAudioRequestsAndTheEstimate)
{
    struct Case {
        double seconds;
        qint64 requests;
        UsageTally::Estimate estimate;
        std::optional<QString> text;
    };
    // Seconds become minutes with one decimal: 90 / 60 gives 1.5, and 3 / 60 = 0.05 is shown as
    // 0.1. Without seconds and requests there is no summary, even with an estimate at hand. A
    // request count of 0 is left out, and so is a missing amount. A name in the estimate's list
    // turns "约" into "至少", since the sum then leaves something out.
    const Case cases[] = {
        {0, 0, {0.5, {}}, std::nullopt},
        {90, 3, {0.40, {}}, QStringLiteral("音频 1.5 分钟 · 3 次请求 · 约 $0.40")},
        {90, 3, {0.40, {QStringLiteral("mystery")}}, QStringLiteral("音频 1.5 分钟 · 3 次请求 · 至少 $0.40")},
        {90, 0, {0.125, {}}, QStringLiteral("音频 1.5 分钟 · 约 $0.12")},
        {0, 1, {std::nullopt, {QStringLiteral("mystery")}}, QStringLiteral("音频 0.0 分钟 · 1 次请求")},
        {3, 0, {std::nullopt, {}}, QStringLiteral("音频 0.1 分钟")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(RecordingsLibrary::usageSummary(c.seconds, c.requests, c.estimate), c.text);
    }
}

TEST(LiveStatusPanelTest, TheLiveSummaryExistsOnlyWhileASessionHasUsedSomething)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        // Sets the price behind the amount expected below: 90 seconds are 1.5 minutes, and 1.5 ×
        // 0.2 gives $0.30.
        vm.editSettings([](TranslatorSettings& settings) { settings.usageRates.realtimePerMinuteUSD = 0.2; });
    });
    TranslatorViewModel& vm = scene.vm();
    UsageTally usage;
    usage.realtimeSeconds = 90;
    vm.setLiveUsage(usage);
    EXPECT_EQ(vm.recordingsLibrary().liveUsageSummary(), std::nullopt) << "nothing runs";
    // The usage is not set again: starting a session is enough to bring out what was already
    // counted.
    vm.setIsManualRecording(true);
    EXPECT_EQ(vm.recordingsLibrary().liveUsageSummary(), QStringLiteral("音频 1.5 分钟 · 约 $0.30"));
    vm.setLiveUsage(UsageTally());
    EXPECT_EQ(vm.recordingsLibrary().liveUsageSummary(), std::nullopt) << "nothing counted yet";
}

TEST(LiveStatusPanelTest, ThePanelReplacesTheListAndFollowsTheSession)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setMode(AppMode::assist);
        vm.editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
        vm.editLibrary([](PrompterLibrary& library) {
            // Both notes are enabled but hold a space or nothing, so the material row must still
            // read "无".
            for (const MaterialNote& each : {note(QStringLiteral("简历"), QStringLiteral(" ")),
                                             note(QStringLiteral("项目"), QString())}) {
                library.notes.push_back(each);
                library.enabledNoteIDs.push_back(each.id);
            }
        });
    });
    scene.showAndSettle();
    RecordingsSidebar& sidebar = scene.window->sidebar();
    EXPECT_TRUE(sidebar.listArea().isVisible());
    EXPECT_FALSE(sidebar.statusArea().isVisible());

    TranslatorViewModel& vm = scene.vm();
    const QUuid recording = QUuid::createUuid();
    // The timer is started for the same id that is made active, and the duration read below is
    // that of the active session.
    vm.setActiveRecordingID(recording);
    vm.setIsLiveInterpreting(true);
    vm.live().startDurationTimer(recording);
    EXPECT_FALSE(sidebar.listArea().isVisible());
    EXPECT_TRUE(sidebar.statusArea().isVisible());
    const LiveStatusPanel& panel = sidebar.liveStatusPanel();
    // Reads the panel anew at each call, so the same helper serves before and after the clock
    // moves. An absent row gives nullopt, which the checks can compare directly.
    const auto valueOf = [&](const QString& title) -> std::optional<LiveStatusRow> {
        for (const LiveStatusRow& shown : panel.shownRows()) {
            if (shown.title == title) {
                return shown;
            }
        }
        return std::nullopt;
    };
    // 40 steps of 0.5 make 20 seconds, at which the microphone is still given time.
    for (int step = 0; step < 40; ++step) {
        scene.fixture.clock.advance(0.5);
    }
    EXPECT_EQ(vm.activeSessionDuration(), 20);
    EXPECT_EQ(valueOf(QStringLiteral("对方（电脑）")), row("对方（电脑）", "没开"));
    EXPECT_EQ(valueOf(QStringLiteral("我（麦克风）")), row("我（麦克风）", "等第一句"));
    EXPECT_EQ(valueOf(QStringLiteral("助答资料")), row("助答资料", "无"));
    EXPECT_EQ(valueOf(QStringLiteral("已用")), std::nullopt) << "nothing used yet";
    // 12 more steps of 0.5 bring the session to 26 seconds. The change from waiting to silent
    // therefore falls after 20 seconds and by 26.
    for (int step = 0; step < 12; ++step) {
        scene.fixture.clock.advance(0.5);
    }
    ASSERT_EQ(vm.activeSessionDuration(), 26);
    EXPECT_EQ(valueOf(QStringLiteral("我（麦克风）")), row("我（麦克风）", "一直没声音", true));
    // A source that is not captured gets no warning, however long the session lasts.
    EXPECT_EQ(valueOf(QStringLiteral("对方（电脑）")), row("对方（电脑）", "没开"));

    // A degraded capture: the note under the header and the first row, both in the warning colour.
    vm.setDegradedCapture(QStringLiteral("只收到麦克风"));
    EXPECT_TRUE(sidebar.degradedCaptureNote().isVisible());
    EXPECT_EQ(sidebar.degradedCaptureNote().text(), QStringLiteral("只收到麦克风"));
    const QColor warning = designPalette(&sidebar).warning;
    EXPECT_EQ(sidebar.degradedCaptureNote().palette().color(QPalette::WindowText), warning);
    // front() on an empty list would be undefined, so the test stops here if there are no rows.
    ASSERT_FALSE(panel.shownRows().empty());
    EXPECT_EQ(panel.shownRows().front(), row("收音", "只收到麦克风", true));
    EXPECT_EQ(panel.valueLabel(0).palette().color(QPalette::WindowText), warning);
    // The second row carries no warning, which shows that the colour belongs to the one row and
    // not to the whole panel.
    EXPECT_NE(panel.valueLabel(1).palette().color(QPalette::WindowText), warning);

    // The degraded text is not cleared by the test, so the end of the session alone has to hide
    // the note.
    vm.live().stopDurationTimer();
    vm.setIsLiveInterpreting(false);
    vm.setActiveRecordingID(std::nullopt);
    EXPECT_TRUE(sidebar.listArea().isVisible());
    EXPECT_FALSE(sidebar.degradedCaptureNote().isVisible());
}

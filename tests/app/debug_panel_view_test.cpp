/*
 * Tests the debug log panel on its own over a view model, then as a sheet in the main window, and
 * at the end saves pictures of it in four skins, light and dark. The fixture builds the panel only
 * on open(), so a test can fill the log first and change it afterwards to see the panel follow.
 * Time comes from the fixture's clock, which the tests advance by hand, and its count of pending
 * sleepers tells whether something still waits for a redraw. Folder requests end in a recording
 * opener, while copied text is read back from the application's clipboard.
 */
#include "views/debug/debug_panel_view.h"

#include "app/sheets/sheet_host.h"
#include "app/toolbar/window_toolbar.h"
#include "audio/meters/throughput_meter.h"
#include "session/file_writes_landed.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "support/capture_channels.h"
#include "support/test_paths.h"
#include "views/debug/debug_event_list.h"
#include "views/debug/debug_event_row.h"
#include "views/debug/live_monitor_section.h"
#include "views/design/empty_state.h"
#include "views/design/sheet_chrome.h"
#include "views/design/window_painter.h"
#include "views/folder_opener.h"
#include "window_scene.h"

#include <QAbstractAnimation>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using Tone = LiveMonitorSection::Tone;

namespace {

using aurelin::testing::system;

// Notes each path in the order of the calls instead of opening it, so a test can count the clicks
// that got through and compare the folders.
class RecordingFolderOpener : public FolderOpener {
public:
    void openFolder(const QString& path) override { opened.push_back(path); }
    std::vector<QString> opened;
};

// A panel over a view model of the fixture, shown on its own.
class DebugPanelViewTest : public ::testing::Test {
protected:
    // Call it after preparing the view model if the first drawing should already show that state.
    // Processing the events lets the pending layout work run before rows are counted or sizes
    // read.
    void open()
    {
        panel = std::make_unique<DebugPanelView>(*vm, opener, fixture.clock, [this] { ++dismissals; });
        panel->show();
        QCoreApplication::processEvents();
    }
    // Replaces the whole log. The newest event belongs at the front: addDebug puts its events
    // there, and the panel draws the list from the top in this order.
    void setEvents(const std::vector<DebugEvent>& events) { vm->setDebugEvents(QList<DebugEvent>(events.begin(), events.end())); }
    [[nodiscard]] static DebugEvent event(const QString& title, Level level = Level::info, const QString& details = {},
                                          std::optional<QString> code = std::nullopt)
    {
        // Each event gets a fresh id but the same fixed date, so the order of events made here is
        // that of the list and not of time.
        return DebugEvent{QUuid::createUuid(), Date{700000000}, level, Category::openAI, title, details, std::move(code)};
    }
    [[nodiscard]] const std::vector<DebugEventRow*>& rows() const { return panel->eventList().rows(); }
    [[nodiscard]] static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    // Members are destroyed in reverse order, so the panel goes before the opener, the view model
    // and the clock it was given.
    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
    RecordingFolderOpener opener;
    std::unique_ptr<DebugPanelView> panel;
    int dismissals = 0;
};

TEST_F(DebugPanelViewTest, WithoutEventsTheEmptyStateShowsAndOnlyFolderAndExportWork)
{
    setEvents({}); // construction filed "应用启动"
    open();
    EXPECT_EQ(panel->size(), QSize(840, 640));
    EXPECT_EQ(panel->chrome().titleLabel().text(), QStringLiteral("调试日志"));
    ASSERT_NE(panel->chrome().subtitleLabel(), nullptr);
    EXPECT_EQ(panel->chrome().subtitleLabel()->text(), QStringLiteral("后台运行状态、录音文件和 OpenAI 接口交互"));
    EXPECT_NE(panel->chrome().footerBand(), nullptr);
    EXPECT_TRUE(panel->emptyState().isVisible());
    EXPECT_EQ(panel->emptyState().content().title, QStringLiteral("暂无调试日志"));
    EXPECT_EQ(panel->emptyState().content().symbol, QStringLiteral("ladybug"));
    EXPECT_EQ(panel->emptyState().content().message,
              QStringLiteral("开始录音或调用接口后，这里会显示请求、响应和错误信息。"));
    EXPECT_FALSE(panel->eventList().isVisible());
    EXPECT_FALSE(panel->copyAllButton().isEnabled());
    EXPECT_FALSE(panel->clearButton().isEnabled());
    // The label is empty without events and does not read "0 条".
    EXPECT_EQ(panel->countLabel().text(), QString());
    EXPECT_TRUE(panel->logFolderButton().isEnabled());
    EXPECT_TRUE(panel->exportButton().isEnabled());
    EXPECT_EQ(panel->exportButton().toolTip(),
              QStringLiteral("把本次同传的实时事件流存成可离线回放的用例，放进 Tests/Fixtures 即可当回归测试"));

    // An empty caption log exports nothing and files nothing.
    panel->exportButton().click();
    EXPECT_TRUE(vm->debugEvents().isEmpty());
    EXPECT_TRUE(panel->emptyState().isVisible());
}

TEST_F(DebugPanelViewTest, CardsCopyButtonsCopyAllAndClear)
{
    setEvents({});
    vm->addDebug(Level::error, Category::openAI, QStringLiteral("请求失败"), QStringLiteral("HTTP 500\nbody"),
                 QStringLiteral("http_500"));
    vm->addDebug(Level::success, Category::audio, QStringLiteral("录音已保存"), QStringLiteral("a.m4a"));
    vm->addDebug(Level::warning, Category::app, QStringLiteral("没有细节"));
    open();

    // Index 0 is the newest event, so events[2] is the failed request that was filed first.
    const QList<DebugEvent> events = vm->debugEvents();
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[0]->titleLabel().text(), QStringLiteral("没有细节")); // newest on top
    EXPECT_EQ(rows()[2]->titleLabel().text(), QStringLiteral("请求失败"));
    EXPECT_EQ(panel->countLabel().text(), QStringLiteral("3 条"));

    panel->copyAllButton().click();
    // The copy runs from the oldest to the newest, the reverse of the order on screen, so that it
    // reads as a log. The separator stands only between events, with none after the last.
    EXPECT_EQ(clipboard(), events[2].copyText() + QStringLiteral("\n\n---\n\n") + events[1].copyText()
                               + QStringLiteral("\n\n---\n\n") + events[0].copyText());

    // Code line and its button only with a code; the details block only with details.
    const DebugEventRow& withCode = *rows()[2];
    // The optional parts are null when the event lacks them, not merely hidden, so each pointer is
    // asserted before it is used.
    ASSERT_NE(withCode.codeLabel(), nullptr);
    EXPECT_EQ(withCode.codeLabel()->text(), QStringLiteral("http_500"));
    EXPECT_TRUE(withCode.codeLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_NE(withCode.detailsLabel(), nullptr);
    EXPECT_EQ(withCode.detailsLabel()->text(), QStringLiteral("HTTP 500\nbody"));
    // Left to itself, QLabel guesses the format, and a response body with tags in it could be
    // drawn as rich text.
    EXPECT_EQ(withCode.detailsLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(withCode.categoryLabel().text(), QStringLiteral("OpenAI"));
    ASSERT_NE(withCode.copyCodeButton(), nullptr);
    EXPECT_EQ(withCode.copyCodeButton()->toolTip(), QStringLiteral("复制错误码"));
    withCode.copyCodeButton()->click();
    EXPECT_EQ(clipboard(), QStringLiteral("http_500"));
    withCode.copyButton().click();
    EXPECT_EQ(clipboard(), events[2].copyText());

    // This event has details but no code, and the one above it on screen has neither, so the two
    // parts come and go independently.
    EXPECT_EQ(rows()[1]->codeLabel(), nullptr);
    EXPECT_EQ(rows()[1]->copyCodeButton(), nullptr);
    ASSERT_NE(rows()[1]->detailsLabel(), nullptr);
    EXPECT_EQ(rows()[0]->detailsLabel(), nullptr);
    EXPECT_EQ(rows()[0]->copyButton().toolTip(), QStringLiteral("复制这一条"));

    // Clearing files an event of its own once the log is empty. One card therefore remains, the
    // count reads 1, and the button stays enabled.
    panel->clearButton().click();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->event().title, QStringLiteral("调试日志已清空"));
    EXPECT_EQ(rows()[0]->event().level, Level::info);
    EXPECT_EQ(rows()[0]->event().category, Category::app);
    EXPECT_EQ(panel->countLabel().text(), QStringLiteral("1 条"));
    EXPECT_TRUE(panel->clearButton().isEnabled());
}

TEST_F(DebugPanelViewTest, TheLevelPicksTheCardsColour)
{
    // The expected colours come from the palette itself, so the test fixes which role a level
    // uses, not its RGB value.
    const Palette palette = Palette::of(Skin::pine, Appearance::light);
    const std::pair<Level, QColor> cases[] = {{Level::info, palette.accent},
                                              {Level::success, palette.positive},
                                              {Level::warning, palette.warning},
                                              {Level::error, palette.negative}};
    for (const auto& [level, colour] : cases) {
        EXPECT_EQ(DebugEventRow::levelColor(level, palette), colour) << toRaw(level).toStdString();
    }
}

TEST_F(DebugPanelViewTest, TheFolderButtonOpensTheCreatedLogFolder)
{
    open();
    panel->logFolderButton().click();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], fixture.supportPath(QStringLiteral("logs")));
    // The opener here creates nothing, so the folder must have been made on the way to it.
    EXPECT_TRUE(QFileInfo(opener.opened[0]).isDir());
}

TEST_F(DebugPanelViewTest, ExportNamesTheFixtureAfterTheWholeSecond)
{
    // Advancing by the distance from now lands the clock on 1767225600.9. The fraction tells
    // cutting from rounding, as a rounded name would end in 601.
    fixture.clock.advance(Date::fromUnix(1767225600.9).secondsSince(fixture.clock.now()));
    vm->setCaptionEventLog(std::vector<CaptionEventRecord>{{0, QStringLiteral("source"), QStringLiteral("こんにちは")}});
    open();
    panel->exportButton().click();
    // The time is now 1767225600.95, still within the same second, so the second export arrives at
    // the same file name.
    fixture.clock.advance(0.05);
    panel->exportButton().click();
    // The exports may still be on their way to the disk when click() returns; the folder can be
    // listed only after they have landed.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));

    // Two exports in one second leave a single file, although each of them files its own debug
    // entry.
    EXPECT_EQ(QDir(fixture.supportPath(QStringLiteral("fixtures"))).entryList(QDir::Files),
              QStringList{QStringLiteral("case-1767225600.json")});
    const auto exported = aurelin::testing::debugEntriesTitled(*vm, QStringLiteral("已导出事件流用例"));
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_EQ(exported[0].details, fixture.supportPath(QStringLiteral("fixtures/case-1767225600.json")));
    EXPECT_EQ(rows()[0]->event().title, QStringLiteral("已导出事件流用例"));
}

TEST_F(DebugPanelViewTest, RulesOfTheLiveMonitorRows)
{
    using Stream = LiveMonitor::Stream;
    // A lost connection makes the dot red, and the age then stays secondary even at 30 s. While
    // connected, 12.0 s turns both orange but 11.6 s does not, though both read "12s 前": the text
    // is rounded, while the tone goes by the exact number. A stream without an event yet shows a
    // dash and is not treated as late.
    const struct {
        const char* name;
        Stream stream;
        Tone dot;
        Tone age;
        QString ageText;
    } streams[] = {
        {"dropped", Stream{.isConnected = false, .secondsSinceEvent = 30.0}, Tone::red, Tone::secondary, "30s 前"},
        {"silent 12 s", Stream{.isConnected = true, .secondsSinceEvent = 12.0}, Tone::orange, Tone::orange, "12s 前"},
        {"talking", Stream{.isConnected = true, .secondsSinceEvent = 11.6}, Tone::accent, Tone::secondary, "12s 前"},
        {"no event yet", Stream{.isConnected = true}, Tone::accent, Tone::secondary, "—"},
    };
    for (const auto& c : streams) {
        EXPECT_EQ(LiveMonitorSection::streamDotTone(c.stream), c.dot) << c.name;
        EXPECT_EQ(LiveMonitorSection::streamAgeTone(c.stream), c.age) << c.name;
        EXPECT_EQ(LiveMonitorSection::streamAgeText(c.stream), c.ageText) << c.name;
    }

    using Input = LiveMonitor::Input;
    // Exactly 2.0 s without a frame is already late, 1.9 s is not. An input that never had a frame
    // counts as late too, unlike a stream that had no event yet.
    const std::pair<std::optional<double>, Tone> rates[] = {
        {1.9, Tone::secondary}, {2.0, Tone::orange}, {std::nullopt, Tone::orange}};
    for (const auto& [since, tone] : rates) {
        EXPECT_EQ(LiveMonitorSection::inputRateTone(Input{.secondsSinceFrame = since}), tone) << since.value_or(-1);
    }

    // The fill is three times the peak's share of the track, held between 2 and the full width:
    // 0.1 gives 200 * 0.1 * 3 = 60, 0.5 would give 300 and stops at 200, and 0 still shows 2. The
    // tone changes between 0.005 and 0.01.
    const struct {
        double peak;
        double width; // of a 200-wide track
        Tone tone;
    } levels[] = {{0.5, 200, Tone::accent}, {0.1, 60, Tone::accent}, {0.01, 6, Tone::accent},
                  {0.005, 3, Tone::secondary}, {0, 2, Tone::secondary}};
    for (const auto& c : levels) {
        EXPECT_DOUBLE_EQ(LiveMonitorSection::levelFillWidth(200, c.peak), c.width) << c.peak;
        EXPECT_EQ(LiveMonitorSection::levelFillTone(c.peak), c.tone) << c.peak;
    }

    LiveMonitor monitor;
    monitor.streams.push_back(Stream{.job = QStringLiteral("译文"), .vendor = QStringLiteral("OpenAI"), .isConnected = true});
    EXPECT_EQ(LiveMonitorSection::headlineTone(monitor), Tone::primary);
    // The headline turns orange for a dropped stream, while the dot of that stream is red.
    monitor.streams[0].isConnected = false;
    EXPECT_EQ(LiveMonitorSection::headlineTone(monitor), Tone::orange);
}

TEST_F(DebugPanelViewTest, TheLiveSectionFollowsTheSessionAndRedrawsEverySecond)
{
    open();
    EXPECT_FALSE(panel->liveSection().isVisible());
    EXPECT_FALSE(panel->liveHairline().isVisible());
    // Counted with the panel open and the live section hidden, so that a difference of one later
    // on is the section's redraw alone.
    const std::size_t sleepersBefore = fixture.clock.pendingSleepers();

    // The later times are set relative to t and the clock stands still until it is advanced, so
    // the source event is exactly 3 s old at the first drawing.
    const Date t = fixture.clock.now();
    ThroughputMeter meter;
    meter.samples = {{t - 0.5, 96000}};
    meter.totalBytes = 2500000;
    vm->setChannelMeters(PerChannel<ThroughputMeter>{{system, meter}});
    vm->setChannelPeaks(PerChannel<double>{{system, 0.2}});
    vm->setLastSourceEventAt(PerChannel<Date>{{system, t - 3.0}});
    vm->setSourceEventCounts(PerChannel<int>{{system, 7}});
    vm->setActiveChannels(std::vector{system});
    vm->setIsLiveInterpreting(true);
    vm->setRealtimeClient(std::make_shared<OpenAIRealtimeTranslationClient>(fixture.endpoints.openAIRealtime, fixture.clock));
    QCoreApplication::processEvents();

    LiveMonitorSection& section = panel->liveSection();
    ASSERT_TRUE(section.isVisible());
    EXPECT_TRUE(panel->liveHairline().isVisible());
    EXPECT_EQ(fixture.clock.pendingSleepers(), sleepersBefore + 1);
    // This local hides the fixture's rows(): it holds the rows of the live section, not the event
    // cards. One active channel gives one input row, followed by the stream of the translation and
    // that of the source text.
    const std::vector<QWidget*> rows = section.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->objectName(), QStringLiteral("input:电脑声音"));
    EXPECT_EQ(rows[1]->objectName(), QStringLiteral("stream:译文/OpenAI"));
    EXPECT_EQ(rows[2]->objectName(), QStringLiteral("stream:原文/OpenAI"));
    // Labels are found by object name within a row. findChild gives null for an unknown name, so
    // the names here must match those set in the section.
    const auto label = [&](int row, const char* name) { return rows[row]->findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(label(0, "size"), ThroughputMeter::sizeText(2500000));
    EXPECT_EQ(label(2, "age"), QStringLiteral("3s 前"));
    EXPECT_EQ(label(2, "count"), QStringLiteral("7 条"));
    // The time set above belongs to the source text only; the translation had no event and shows
    // the dash.
    EXPECT_EQ(label(1, "age"), QStringLiteral("—"));
    EXPECT_EQ(section.headlineLabel().text(), section.shown().headline());

    // The event is 3.9 s old now, which would round to 4, so the unchanged label shows that
    // nothing was redrawn before the full second. The next 0.1 s completes it and the label moves
    // on.
    fixture.clock.advance(0.9);
    EXPECT_EQ(label(2, "age"), QStringLiteral("3s 前"));
    fixture.clock.advance(0.1);
    EXPECT_EQ(label(2, "age"), QStringLiteral("4s 前"));
    EXPECT_EQ(section.rows(), rows); // updated in place

    // The end of the session has to hide the section and also end its wait, or the clock would go
    // on waking a section nobody sees.
    vm->setIsLiveInterpreting(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(section.isVisible());
    EXPECT_FALSE(panel->liveHairline().isVisible());
    EXPECT_EQ(fixture.clock.pendingSleepers(), sleepersBefore);

    // Closing the sheet stops it as well.
    vm->setIsManualRecording(true);
    ASSERT_TRUE(section.isVisible());
    EXPECT_EQ(fixture.clock.pendingSleepers(), sleepersBefore + 1);
    panel->hide();
    EXPECT_EQ(fixture.clock.pendingSleepers(), sleepersBefore);
    // Hiding already ended the wait; destroying the panel must not change the count again.
    panel.reset();
    EXPECT_EQ(fixture.clock.pendingSleepers(), sleepersBefore);
}

TEST_F(DebugPanelViewTest, CardsAreMadeAsTheListScrollsAndKeptWhenAnEventArrives)
{
    std::vector<DebugEvent> events;
    for (int i = 0; i < 250; ++i) {
        // The titles count down from 250, so the newest event is at the front, as the log expects.
        events.push_back(event(QStringLiteral("事件 %1").arg(250 - i), Level::info, QStringLiteral("细节\n第二行")));
    }
    setEvents(events);
    open();
    const std::size_t first = rows().size();
    // Only the first cards are made on opening. The bound of 60 is far below 250, so a list that
    // builds all cards at once fails here.
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 60u);

    QScrollBar* bar = panel->eventList().verticalScrollBar();
    // Reaching the end makes further cards, which moves the maximum down, so each step scrolls to
    // the new end. The cap of 100 steps makes a list that stops growing fail at the assertion
    // below instead of looping forever.
    for (int step = 0; step < 100 && rows().size() < 250; ++step) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(rows().size(), 250u);
    EXPECT_TRUE(bar->isVisible());

    const std::vector<DebugEventRow*> before = rows();
    // The log is full at 250 events: the new one goes in at the front and the oldest, "事件 1",
    // drops out, which leaves "事件 2" at the end.
    vm->addDebug(Level::success, Category::app, QStringLiteral("第 251 个"));
    ASSERT_EQ(rows().size(), 250u);
    EXPECT_EQ(rows()[0]->event().title, QStringLiteral("第 251 个"));
    // Compares pointers, not contents: the cards that remain must be the same widgets, each one
    // place further down. The last old pointer is left out because its event is gone.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, rows().begin() + 1));
    EXPECT_EQ(rows().back()->event().title, QStringLiteral("事件 2"));
}

// --- the sheet in the window ----------------------------------------------------------------------

TEST(DebugPanelSheetTest, TheToolbarOpensItAndDoneClosesItChangingNothing)
{
    aurelin::testing::WindowScene scene;
    auto opener = std::make_unique<RecordingFolderOpener>();
    // Moving the unique_ptr hands over the ownership but leaves the object where it is, so this
    // reference stays valid for as long as the window keeps the opener.
    RecordingFolderOpener& folders = *opener;
    scene.window->setFolderOpener(std::move(opener));
    scene.showAndSettle();

    WindowToolbar& toolbar = scene.window->toolbar();
    QAction* item = toolbar.action(ToolbarItem::Id::debugPanel);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("调试日志"));
    EXPECT_EQ(item->toolTip(), QStringLiteral("后台运行与接口交互记录，出问题时导出给开发者"));
    // Clicks the button the toolbar made for the action instead of triggering the action, so the
    // way from the button to the sheet is covered too.
    qobject_cast<QToolButton*>(toolbar.widgetForAction(item))->click();
    QCoreApplication::processEvents();

    SheetHost& sheets = scene.window->sheets();
    ASSERT_EQ(sheets.openSheet(), Sheet::debugPanel);
    auto* panel = sheets.dialog()->findChild<DebugPanelView*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(sheets.dialog()->size(), QSize(840, 640));
    panel->logFolderButton().click();
    EXPECT_EQ(folders.opened.size(), 1u);

    // An idle window with the sheet open runs nothing.
    scene.fixture.clock.advance(0.25);
    QCoreApplication::processEvents();
    for (const QTimer* timer : scene.window->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    for (const QAbstractAnimation* animation : scene.window->findChildren<QAbstractAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    }
    // No session runs here; a visible live section would add one sleeper for its redraw.
    EXPECT_EQ(scene.fixture.clock.pendingSleepers(), 0u);

    // Counting starts with the sheet already open, so only what closing it does to the view model
    // is measured.
    int changes = 0;
    QObject::connect(&scene.vm(), &TranslatorViewModel::changed, [&changes] { ++changes; });
    panel->chrome().doneButton().click();
    QCoreApplication::processEvents();
    // The host and the window state each know whether the sheet is open, and both have to agree
    // that it is closed.
    EXPECT_EQ(sheets.openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().showDebugPanel());
    EXPECT_EQ(changes, 0);
}

TEST(DebugPanelPictures, EventsAndTheLiveSectionInEverySkinLightAndDark)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    vm->setDebugEvents({});
    vm->addDebug(Level::info, Category::app, QStringLiteral("应用启动"));
    vm->addDebug(Level::error, Category::openAI, QStringLiteral("实时翻译连接失败"),
                 QStringLiteral("HTTP 401\n{\"error\":\"invalid_api_key\"}"), QStringLiteral("realtime_failed"));
    vm->addDebug(Level::success, Category::audio, QStringLiteral("录音已保存"), QStringLiteral("Recordings/a.m4a"));
    vm->addDebug(Level::warning, Category::translation, QStringLiteral("翻译较慢"));
    const Date t = fixture.clock.now();
    ThroughputMeter meter;
    meter.samples = {{t - 0.5, 96000}};
    meter.totalBytes = 4200000;
    vm->setChannelMeters(PerChannel<ThroughputMeter>{{system, meter}});
    vm->setChannelPeaks(PerChannel<double>{{system, 0.12}});
    // At 14 s the event is past the 12 s from which a connected stream counts as silent.
    vm->setLastSourceEventAt(PerChannel<Date>{{system, t - 14.0}});
    // The microphone is active as well but has no meter, peak or event, so the pictures cover a
    // channel without data.
    vm->setActiveChannels(std::vector{system, CaptureChannel::microphone});
    vm->setIsLiveInterpreting(true);
    vm->setRealtimeClient(std::make_shared<OpenAIRealtimeTranslationClient>(fixture.endpoints.openAIRealtime, fixture.clock));

    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    RecordingFolderOpener opener;
    for (const Skin skin : {Skin::indigo, Skin::vermilion, Skin::pine, Skin::night}) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            // Each picture gets a panel of its own over the same view model, so no skin carries
            // over from the one before. The function for dismissing is empty because nothing here
            // closes the panel.
            DebugPanelView panel(*vm, opener, fixture.clock, {});
            WindowPainter::apply(&panel, skin, appearance);
            panel.show();
            QCoreApplication::processEvents();
            // Without this check a picture lacking the live section would still be saved and pass.
            ASSERT_TRUE(panel.liveSection().isVisible());
            const QImage shot = panel.grab().toImage();
            const QString name = QStringLiteral("debug-panel-%1-%2.png")
                                     .arg(toRaw(skin), appearance == Appearance::light ? QStringLiteral("light")
                                                                                       : QStringLiteral("dark"));
            EXPECT_TRUE(shot.save(QDir(folder).filePath(name))) << name.toStdString();
        }
    }
}

} // namespace

/*
 * Checks the window's toolbar first as a list of items computed from plain inputs, then as real
 * actions and buttons in a shown window. The list tests fill ToolbarInputs by hand and compare
 * ids, texts and enabled states. The window tests build a WindowScene, press or trigger items, and
 * follow the effect through the window state to the sheet that opens, then back to a cleared state
 * when it closes. The last test runs a recording again against fake servers; there the order of
 * running queued calls, waiting for writes and advancing the clock matters.
 */
#include "app/toolbar/window_toolbar.h"
#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "app/detail/recording_menu.h"

#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "base/user_defaults.h"
#include "base/uuid_text.h"
#include "revalidation/history_revalidation_controller.h"
#include "revalidation/revalidation_writes_landed.h"
#include "revalidation/views/history_revalidation_view.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "support/await_task.h"
#include "support/fake_openai_service.h"
#include "support/fake_websocket_server.h"
#include "support/hearing_fakes.h"
#include "support/sound_files.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "views/design/sheet_chrome.h"
#include "sheet_contents.h"
#include "window_scene.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Id = ToolbarItem::Id;

namespace {

// Keeps the order of the items, so one comparison of the result checks which items are there, that
// no other is, and how they are arranged.
std::vector<Id> ids(const std::vector<ToolbarItem>& items)
{
    std::vector<Id> result;
    for (const ToolbarItem& item : items) {
        result.push_back(item.id);
    }
    return result;
}

TEST(ToolbarItemsTest, ThePanelToggleFollowsModeFitAndVisibility)
{
    // Record mode has no toggle. Elsewhere the title and icon follow showAssistant alone, while
    // the fit decides whether the item is enabled. The help text follows visibility when the panel
    // fits; when it does not, the same too-narrow text is given for an open and a closed panel.
    const struct {
        AppMode mode;
        bool showAssistant;
        bool fits;
        std::optional<ToolbarItem> expected;
    } cases[] = {
        {AppMode::record, false, true, std::nullopt},
        {AppMode::interpret, false, true,
         ToolbarItem{Id::panelToggle, u"展开侧栏"_s, u"sidebar.leading"_s, true, u"展开参考面板：资料与对话要点"_s}},
        {AppMode::assist, true, true,
         ToolbarItem{Id::panelToggle, u"收起侧栏"_s, u"sidebar.right"_s, true, u"收起参考面板"_s}},
        {AppMode::coach, true, false,
         ToolbarItem{Id::panelToggle, u"收起侧栏"_s, u"sidebar.right"_s, false,
                     u"窗口太窄，放不下参考面板 —— 把窗口拉宽，或把左边栏拖窄一些"_s}},
        {AppMode::interpret, false, false,
         ToolbarItem{Id::panelToggle, u"展开侧栏"_s, u"sidebar.leading"_s, false,
                     u"窗口太窄，放不下参考面板 —— 把窗口拉宽，或把左边栏拖窄一些"_s}},
    };
    for (const auto& item : cases) {
        ToolbarInputs inputs;
        inputs.mode = item.mode;
        inputs.showAssistant = item.showAssistant;
        inputs.panelFitsPane = item.fits;
        const auto items = toolbarItems(inputs);
        // No other input is set in these cases, so without the toggle the whole list has to be
        // empty.
        if (!item.expected) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], *item.expected) << items[0].help.value_or(QString()).toStdString();
    }
}

TEST(ToolbarItemsTest, SheetButtonsComeInOrderOnlyForSheetsThatCanShow)
{
    ToolbarInputs inputs;
    inputs.mode = AppMode::record;
    inputs.materialsAvailable = true;
    inputs.settingsAvailable = true;
    // Availability alone brings these two in; record mode contributes no panel toggle before them.
    EXPECT_EQ(ids(toolbarItems(inputs)), (std::vector{Id::materials, Id::settings}));

    inputs.mode = AppMode::assist;
    inputs.readinessAvailable = true;
    inputs.debugPanelAvailable = true;
    const auto items = toolbarItems(inputs);
    // The newly available sheets take fixed places between the others: readiness before materials,
    // debugPanel before settings. The checks by index below rely on this order.
    EXPECT_EQ(ids(items), (std::vector{Id::panelToggle, Id::readiness, Id::materials, Id::debugPanel, Id::settings}));
    EXPECT_EQ(items[1], (ToolbarItem{Id::readiness, u"权限与准备"_s, u"checkmark.shield"_s, true,
                                     u"检查 API Key 与麦克风 / 电脑声音输入"_s}));
    EXPECT_EQ(items[2], (ToolbarItem{Id::materials, u"我的资料"_s, u"person.text.rectangle"_s, true,
                                     u"面试经历、契約番号这些，写一次到处引用"_s}));
    EXPECT_EQ(items[3], (ToolbarItem{Id::debugPanel, u"调试日志"_s, u"ladybug"_s, true,
                                     u"后台运行与接口交互记录，出问题时导出给开发者"_s}));
    // The settings item carries no help text at all, which differs from an empty one.
    EXPECT_EQ(items[4], (ToolbarItem{Id::settings, u"设置"_s, u"gearshape"_s, true, std::nullopt}));
}

TEST(ToolbarItemsTest, TheRevalidationItemComesWithASelectedRecordingAndFollowsTheReplayRule)
{
    // A finished recording with an audio path meets each condition of the item; the cases below
    // take away one at a time.
    RecordingEntry recording;
    recording.id = QUuid::createUuid();
    recording.status = RecordingStatus::complete;
    recording.relativeAudioPath = u"Recordings/a.m4a"_s;
    // Returns the item by value, or nothing, so a test can tell an item that is absent from one
    // that is shown but disabled.
    const auto revalidation = [](const std::vector<ToolbarItem>& items) -> std::optional<ToolbarItem> {
        for (const ToolbarItem& item : items) {
            if (item.id == Id::revalidation) {
                return item;
            }
        }
        return std::nullopt;
    };

    ToolbarInputs inputs;
    inputs.settingsAvailable = true;
    inputs.canOpenRecordingReplay = true;
    EXPECT_EQ(revalidation(toolbarItems(inputs)), std::nullopt) << "no recording selected";

    inputs.selectedRecording = recording;
    const auto items = toolbarItems(inputs);
    // The item comes last, even after settings. The panel toggle is here because the default mode
    // of the inputs is one that has a panel.
    EXPECT_EQ(ids(items), (std::vector{Id::panelToggle, Id::settings, Id::revalidation}));
    EXPECT_EQ(items.back(), (ToolbarItem{Id::revalidation, u"复盘对比"_s, u"arrow.triangle.2.circlepath"_s, true,
                                         u"用当前版本按原速重跑这条录音，比较识别、翻译和延迟"_s}));

    const struct {
        const char* name;
        std::function<void(ToolbarInputs&)> change;
    } disabled[] = {
        {"a session stands in the way", [](ToolbarInputs& i) { i.canOpenRecordingReplay = false; }},
        {"no audio", [](ToolbarInputs& i) { i.selectedRecording->relativeAudioPath.reset(); }},
        {"still recording", [](ToolbarInputs& i) { i.selectedRecording->status = RecordingStatus::recording; }},
    };
    for (const auto& c : disabled) {
        // Each case changes its own copy, so one missing condition does not carry over to the next
        // case.
        ToolbarInputs changed = inputs;
        c.change(changed);
        const std::optional<ToolbarItem> item = revalidation(toolbarItems(changed));
        // None of these conditions removes the item; that takes having no recording selected. The
        // assertion also guards the access to the optional below.
        ASSERT_TRUE(item) << c.name;
        EXPECT_FALSE(item->enabled) << c.name;
    }
}

TEST(ReplayToolbarHelpTest, TheFirstReasonThatHoldsWins)
{
    // The three entries are made by copying in steps: saved is recording with its status complete,
    // and silent is saved without its audio path. The table holds references to them, so they have
    // to outlive it.
    RecordingEntry recording;
    recording.status = RecordingStatus::recording;
    recording.relativeAudioPath = u"Recordings/a.m4a"_s;
    RecordingEntry saved = recording;
    saved.status = RecordingStatus::complete;
    RecordingEntry silent = saved;
    silent.relativeAudioPath.reset();
    // Two rows have two reasons at once. A recording still being made and one without audio both
    // give the text about the current session when canOpen is false, so that reason is looked at
    // first. With canOpen true, each entry gets the text for its own state.
    const struct {
        const RecordingEntry& entry;
        bool canOpen;
        QString expected;
    } cases[] = {
        {recording, false, u"停止并保存当前会话后，才能导出回放视频。"_s},
        {recording, true, u"这条记录仍在录制；停止并保存后即可导出回放视频。"_s},
        {saved, true, u"打开这条记录的回放，然后在回放页中导出 MP4 视频。"_s},
        {silent, true, u"这条记录没有可回放的音频文件。"_s},
        {silent, false, u"停止并保存当前会话后，才能导出回放视频。"_s},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(replayToolbarHelp(item.entry, item.canOpen), item.expected);
    }
}

TEST(WindowToolbarTest, TheRealToolbarTogglesThePanelAndOpensTheSheetsItCanShow)
{
    aurelin::testing::WindowScene scene;
    scene.showAndSettle();
    WindowToolbar& toolbar = scene.window->toolbar();
    EXPECT_FALSE(toolbar.isMovable());
    // Every sheet of the toolbar has its content.
    ASSERT_EQ(toolbar.itemActions().size(), 5);
    EXPECT_NE(toolbar.action(Id::readiness), nullptr);
    EXPECT_NE(toolbar.action(Id::materials), nullptr);
    EXPECT_NE(toolbar.action(Id::debugPanel), nullptr);
    EXPECT_EQ(toolbar.itemActions().back(), toolbar.action(Id::settings));

    // The toggle, pressed as a user would.
    QAction* toggle = toolbar.action(Id::panelToggle);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), u"展开侧栏"_s);
    // The action's own button is clicked, not the action triggered, so the test also covers the
    // widget a user would hit.
    auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(toggle));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button->icon().isNull());
    button->click();
    // One click goes through the window state into the defaults at once, without an advance of the
    // clock.
    EXPECT_EQ(scene.vm().defaults().boolValue(u"show_assistant"_s), true);
    // Looked up again after the click, so the check reads the toolbar's present action even if the
    // change made it build a new one.
    toggle = toolbar.action(Id::panelToggle);
    EXPECT_EQ(toggle->text(), u"收起侧栏"_s);
    EXPECT_EQ(toggle->toolTip(), u"收起参考面板"_s);

    scene.state().setPanelFitsPane(false);
    // Lack of room keeps the toggle in place but disabled, while record mode, set next, takes it
    // away altogether. These are the same rules as in the list test, here reached by changes in
    // the live window.
    EXPECT_FALSE(toolbar.action(Id::panelToggle)->isEnabled());
    scene.vm().setMode(AppMode::record);
    EXPECT_EQ(toolbar.action(Id::panelToggle), nullptr);

    // The four sheets get the test's own contents, so the clicks below check how sheets open and
    // close rather than what is in them.
    aurelin::testing::TestSheets contents;
    contents.provide(scene.window->sheets(), {Sheet::settings, Sheet::debugPanel, Sheet::materials, Sheet::readiness});
    // The rows stand in the order the toolbar must show, as the loop by index compares them one to
    // one.
    const std::pair<Id, Sheet> opened[] = {{Id::readiness, Sheet::readiness},
                                           {Id::materials, Sheet::materials},
                                           {Id::debugPanel, Sheet::debugPanel},
                                           {Id::settings, Sheet::settings}};
    // Five actions at the start, less the panel toggle that record mode removed.
    ASSERT_EQ(toolbar.itemActions().size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(toolbar.itemActions()[i], toolbar.action(opened[i].first)) << i;
    }
    for (const auto& [id, sheet] : opened) {
        qobject_cast<QToolButton*>(toolbar.widgetForAction(toolbar.action(id)))->click();
        // Asserted, not just expected, because the next line uses the open sheet's dialog.
        ASSERT_EQ(scene.window->sheets().openSheet(), sheet);
        scene.window->sheets().dialog()->reject();
        EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    }
    // Closing a sheet must also reset its flag in the window state. A flag left on would make the
    // next press an equal set, which for showSettings announces nothing and so could not open the
    // sheet again.
    EXPECT_FALSE(scene.state().showReadiness() || scene.state().showMaterials() || scene.state().showDebugPanel()
                 || scene.state().showSettings());
}

TEST(WindowToolbarTest, TheRevalidationItemOpensTheSheetOnlyForARecordingWithItsAudio)
{
    aurelin::testing::WindowScene scene;
    scene.showAndSettle();
    WindowToolbar& toolbar = scene.window->toolbar();
    EXPECT_EQ(toolbar.action(Id::revalidation), nullptr);

    // Adds a finished recording to the library and selects it. The path contains the new id, so
    // the two recordings made here never share a file. With withFile set, the file is put in place
    // before the selection, so it is there when the toolbar turns to the new recording.
    const auto add = [&](bool withFile) {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"周会"_s;
        entry.createdAt = scene.vm().clock().now();
        entry.status = RecordingStatus::complete;
        entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s;
        if (withFile) {
            scene.fixture.putSupportFile(*entry.relativeAudioPath, "audio");
        }
        scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        scene.vm().recordingsLibrary().selectRecording(entry);
        return entry;
    };

    // The stored path names a file that is not there: the item is shown but cannot be chosen,
    // and the replay item says why.
    add(false);
    QAction* item = toolbar.action(Id::revalidation);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    ASSERT_NE(toolbar.action(Id::replay), nullptr);
    EXPECT_FALSE(toolbar.action(Id::replay)->isEnabled());
    // The same text as for an entry with no audio path: a path that leads to no file counts as
    // having no audio.
    EXPECT_EQ(toolbar.action(Id::replay)->toolTip(), u"这条记录没有可回放的音频文件。"_s);

    // The new recording takes over the selection, and the items must now follow it instead of the
    // one without a file.
    const RecordingEntry withAudio = add(true);
    item = toolbar.action(Id::revalidation);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    ASSERT_TRUE(scene.state().revalidationSource());
    // Compared with the second recording's id, which rules out that the sheet was opened for the
    // one selected earlier.
    EXPECT_EQ(scene.state().revalidationSource()->id(), withAudio.id);
    ASSERT_EQ(scene.window->sheets().openSheet(), Sheet::revalidation);
    auto* sheet = scene.window->sheets().dialog()->findChild<HistoryRevalidationView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->chrome().subtitleLabel()->text(), u"周会"_s);
    // No run is in progress: the sheet closes and forgets its source.
    sheet->chrome().doneButton().click();
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    // The source is kept in the window state beside the sheet, so closing has to clear both.
    EXPECT_EQ(scene.state().revalidationSource(), std::nullopt);

    // While a session runs the item stays but is disabled.
    scene.vm().setIsLiveInterpreting(true);
    EXPECT_FALSE(toolbar.action(Id::revalidation)->isEnabled());
    scene.vm().setIsLiveInterpreting(false);
    // Enabled again once the session ends, which leaves the deleted file as the only reason for
    // the disabled items below.
    ASSERT_TRUE(toolbar.action(Id::revalidation)->isEnabled());

    // The file is deleted while the program runs: the recording's menu sees it when it opens,
    // the toolbar when the window is active again.
    ASSERT_TRUE(QFile::remove(scene.fixture.supportPath(*withAudio.relativeAudioPath)));
    ControlDeck* deck = scene.window->detailPane().controlDeck();
    ASSERT_TRUE(deck && deck->menuButton());
    // Refreshes the menu as opening it would; its items are read only after this call.
    deck->menuButton()->refreshedMenu();
    EXPECT_FALSE(deck->menuButton()->items().revalidate->isEnabled());
    EXPECT_FALSE(deck->menuButton()->items().replay->isEnabled());
    // The window is made active first and the event is then sent by hand. sendEvent delivers it
    // before returning, so the checks that follow need not wait for the window system to report
    // the activation.
    QEvent activation(QEvent::ActivationChange);
    scene.window->activateWindow();
    QApplication::setActiveWindow(scene.window.get());
    QCoreApplication::sendEvent(&toolbar, &activation);
    ASSERT_TRUE(scene.window->isActiveWindow());
    EXPECT_FALSE(toolbar.action(Id::revalidation)->isEnabled());
    EXPECT_FALSE(toolbar.action(Id::replay)->isEnabled());
}

// The window's sheet runs a recording again through services the window's view model reaches.
TEST(WindowToolbarTest, TheRevalidationSheetOfTheWindowRunsAgainstTheServices)
{
    using Step = aurelin::testing::FakeWebSocketServer::Step;
    // The fake services are declared before the scene and so are destroyed after it: the window's
    // connections never outlast the servers they lead to.
    aurelin::testing::FakeWebSocketServer realtime;
    aurelin::testing::HearingRealtimeService hearing{realtime};
    aurelin::testing::FakeOpenAIService openai;
    // Both servers listen before the scene is made, because its constructor runs the callback that
    // asks them for their addresses.
    ASSERT_TRUE(realtime.listen());
    ASSERT_TRUE(openai.listen());
    // For a connection to this path with this query, the server waits for the client's
    // session.update and then confirms it. That is enough for a run to connect.
    realtime.setScript({u"/v1/realtime"_s, u"intent=transcription"_s, {}},
                       {Step::waitFor(u"session.update"_s), Step::send(uR"({"type":"session.updated"})"_s)});
    aurelin::testing::WindowScene scene({}, false, [&](aurelin::testing::ViewModelFixture& fixture) {
        // Set inside the configure callback, which runs before the view model is made; the view
        // model is therefore built with the fake endpoints.
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openai.baseUrl());
        fixture.endpoints.openAIRealtime = ServiceEndpoint::fromUrl(realtime.url(u"/v1"_s));
    });
    scene.showAndSettle();
    scene.vm().editSettings([&](TranslatorSettings& settings) {
        // The key comes from the fake service itself, so the requests carry the one it knows.
        // Mixed capture with separate channels matches the archive below, which holds a system and
        // a microphone channel.
        settings.apiKey = openai.apiKey();
        settings.captureMode = AudioCaptureMode::mixed;
        settings.separateChannels = true;
    });

    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"周会"_s;
    entry.createdAt = scene.vm().clock().now();
    // Four seconds, the length of the WAV file written below and of the forty archived steps of
    // 0.1 s.
    entry.duration = 4;
    entry.status = RecordingStatus::complete;
    entry.captureMode = AudioCaptureMode::mixed;
    entry.kind = RecordingKind::live;
    entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".wav"_s;
    const QString audio = scene.fixture.supportPath(*entry.relativeAudioPath);
    // The recordings folder has to exist before the WAV file is written into it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(audio).absolutePath()));
    test::writeWav(audio, {test::sine(440, 0.3, 24000, 4), test::sine(660, 0.3, 24000, 4)}, 24000);
    // The input the live session archived: the computer speaks over the first second.
    auto archive = RevalidationInputArchive::create(
        scene.fixture.supportPath(u"revalidations/"_s + uuidText(entry.id)), entry.createdAt, scene.vm().settings());
    // Steps 0 to 9 carry a tone on the system channel, the first second; the other thirty are
    // silent. The microphone is silent throughout and stamped 0.01 s after the system frame of its
    // step, so the two channels alternate in time order.
    for (int i = 0; i < 40; ++i) {
        const QByteArray frame = i < 10 ? aurelin::testing::tone(4800, 9000) : aurelin::testing::silence(4800);
        archive->append(frame, CaptureChannel::system, entry.createdAt + i * 0.1);
        archive->append(aurelin::testing::silence(4800), CaptureChannel::microphone, entry.createdAt + i * 0.1 + 0.01);
    }
    // The archive is closed and awaited before anything reads it. The error is checked only
    // afterwards, so a failure in the closing itself is seen too.
    aurelin::testing::awaitTask(archive->close());
    ASSERT_FALSE(archive->error());
    // Added and selected once the audio and the archive are complete, so the toolbar finds the
    // file when it looks at the selection.
    scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    scene.vm().recordingsLibrary().selectRecording(entry);

    QAction* item = scene.window->toolbar().action(Id::revalidation);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_EQ(scene.window->sheets().openSheet(), Sheet::revalidation);
    auto* sheet = scene.window->sheets().dialog()->findChild<HistoryRevalidationView*>();
    ASSERT_NE(sheet, nullptr);
    // A reference to the controller the sheet hands out, so it is used only while the sheet is
    // open: the last reads of it come before the Done button is clicked at the end.
    HistoryRevalidationController& model = sheet->controller();
    // The sheet prepares the recording after it has opened. The run is not started until that has
    // finished without an error.
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !model.isPreparing(); }));
    ASSERT_EQ(model.error(), std::nullopt) << model.error().value_or(QString()).toStdString();
    // Silent: the test's sound is nobody's to play.
    sheet->playOriginalBox().click();
    // The box starts checked, so the one click turns it off; this is made sure of before the run
    // begins.
    ASSERT_FALSE(model.playOriginal());

    sheet->runButton().click();
    ASSERT_TRUE(model.isRunning());
    // Waits for the first measured connection, or for the run to end early. The second way out
    // keeps a failed run from using up the whole wait, and the check after it then prints the
    // run's status.
    EXPECT_TRUE(aurelin::testing::waitUntil(
        [&] { return !model.isRunning() || (model.current() && model.current()->connectionSeconds); }));
    EXPECT_TRUE(model.isRunning()) << model.status().toStdString();
    EXPECT_NE(model.worker(), nullptr);
    // At least one, not exactly one: a run over two channels may open more than one connection.
    EXPECT_GE(realtime.handshakeCount(), 1);
    // Neither Escape nor the window manager's close button ends the run.
    QTest::keyClick(scene.window->sheets().dialog(), Qt::Key_Escape);
    scene.window->sheets().dialog()->close();
    // Lets a close that was put off to the event loop take effect before the sheet is checked, so
    // the test does not pass merely by looking too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::revalidation);
    EXPECT_TRUE(model.isRunning());

    // The button that started the run now cancels it. The run does not end within the click: its
    // shutdown needs queued calls, finished writes and time on the clock, which the loop supplies.
    sheet->runButton().click();
    // Up to 400 steps of 0.05 s, 20 seconds on the scene's clock, so a run that never ends fails
    // the test instead of hanging it.
    for (int step = 0; step < 400 && model.isRunning(); ++step) {
        // Queued calls run first, so that the writes they start are among those waited for next.
        aurelin::testing::runQueuedCalls();
        // The run's last write is made on the sheet's writer, which the clock does not move.
        ASSERT_TRUE(aurelin::testing::revalidationWritesLanded(model));
        // Runs what the landed writes have queued before the clock moves on; otherwise time could
        // pass while the run still has work due at the present moment.
        aurelin::testing::runQueuedCalls();
        scene.fixture.clock.advance(0.05);
    }
    // The loop also ends when its steps run out, so this tells a finished run from one that is
    // stuck.
    ASSERT_FALSE(model.isRunning());
    ASSERT_FALSE(model.runs().empty());
    // A cancelled run is kept in the list with its status, not dropped.
    EXPECT_EQ(model.runs().back().status, RevalidationRun::Status::cancelled);
    // With no run in progress the sheet closes, which it refused to do while one was going on.
    sheet->chrome().doneButton().click();
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    // The worker's connections close on the scene's clock: they end before it goes.
    EXPECT_TRUE(realtime.closeAllOn(scene.fixture.clock));
}

} // namespace

#include "app/toolbar/window_toolbar.h"

#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "base/user_defaults.h"
#include "sheet_contents.h"
#include "window_scene.h"

#include <QAction>
#include <QDialog>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Id = ToolbarItem::Id;

namespace {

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
    EXPECT_EQ(ids(toolbarItems(inputs)), (std::vector{Id::materials, Id::settings}));

    inputs.mode = AppMode::assist;
    inputs.readinessAvailable = true;
    inputs.debugPanelAvailable = true;
    const auto items = toolbarItems(inputs);
    EXPECT_EQ(ids(items), (std::vector{Id::panelToggle, Id::readiness, Id::materials, Id::debugPanel, Id::settings}));
    EXPECT_EQ(items[1], (ToolbarItem{Id::readiness, u"权限与准备"_s, u"checkmark.shield"_s, true,
                                     u"检查 API Key 与麦克风 / 电脑声音输入"_s}));
    EXPECT_EQ(items[2], (ToolbarItem{Id::materials, u"我的资料"_s, u"person.text.rectangle"_s, true,
                                     u"面试经历、契約番号这些，写一次到处引用"_s}));
    EXPECT_EQ(items[3], (ToolbarItem{Id::debugPanel, u"调试日志"_s, u"ladybug"_s, true,
                                     u"后台运行与接口交互记录，出问题时导出给开发者"_s}));
    EXPECT_EQ(items[4], (ToolbarItem{Id::settings, u"设置"_s, u"gearshape"_s, true, std::nullopt}));
}

TEST(ReplayToolbarHelpTest, TheFirstReasonThatHoldsWins)
{
    RecordingEntry recording;
    recording.status = RecordingStatus::recording;
    recording.relativeAudioPath = u"Recordings/a.m4a"_s;
    RecordingEntry saved = recording;
    saved.status = RecordingStatus::complete;
    RecordingEntry silent = saved;
    silent.relativeAudioPath.reset();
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
    auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(toggle));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button->icon().isNull());
    button->click();
    EXPECT_EQ(scene.vm().defaults().boolValue(u"show_assistant"_s), true);
    toggle = toolbar.action(Id::panelToggle);
    EXPECT_EQ(toggle->text(), u"收起侧栏"_s);
    EXPECT_EQ(toggle->toolTip(), u"收起参考面板"_s);

    scene.state().setPanelFitsPane(false);
    EXPECT_FALSE(toolbar.action(Id::panelToggle)->isEnabled());
    scene.vm().setMode(AppMode::record);
    EXPECT_EQ(toolbar.action(Id::panelToggle), nullptr);

    aurelin::testing::TestSheets contents;
    contents.provide(scene.window->sheets(), {Sheet::settings, Sheet::debugPanel, Sheet::materials, Sheet::readiness});
    const std::pair<Id, Sheet> opened[] = {{Id::readiness, Sheet::readiness},
                                           {Id::materials, Sheet::materials},
                                           {Id::debugPanel, Sheet::debugPanel},
                                           {Id::settings, Sheet::settings}};
    ASSERT_EQ(toolbar.itemActions().size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(toolbar.itemActions()[i], toolbar.action(opened[i].first)) << i;
    }
    for (const auto& [id, sheet] : opened) {
        qobject_cast<QToolButton*>(toolbar.widgetForAction(toolbar.action(id)))->click();
        ASSERT_EQ(scene.window->sheets().openSheet(), sheet);
        scene.window->sheets().dialog()->reject();
        EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    }
    EXPECT_FALSE(scene.state().showReadiness() || scene.state().showMaterials() || scene.state().showDebugPanel()
                 || scene.state().showSettings());
}

} // namespace

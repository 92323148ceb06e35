/*
 * Drives the recordings list of a shown window as a user would, through context menus, row clicks,
 * the selection bar, message boxes and shortcut keys, and checks what each step leaves behind.
 * Apart from the date prefix test, the tests work on a ListScene, which fills the view model with
 * entries before the window is shown and puts a scripted file picker in it. The recordings, the
 * selection and the settings are read from the view model, while ticks, search text and pending
 * alerts are read from the window state. The list catches up with changes through the event loop,
 * so rows are looked up by recording id when they are needed rather than kept as numbers.
 */
#include "app/sheets/window_alerts.h"
#include "app/sidebar/date_sections.h"
#include "app/sidebar/recordings_list_model.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/window_state.h"
#include "base/uuid_text.h"
#include "records/app_build_metadata.h"
#include "session/file_writes_landed.h"
#include "views/controls/recording_row_view.h"
#include "views/scripted_file_picker.h"
#include "window_scene.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using aurelin::testing::recordingAt;

namespace {

// Noon leaves twelve hours to either midnight in that zone, so the moment stays well inside the
// intended day, and the named zone keeps it independent of the machine's own.
Date shanghai(int year, int month, int day)
{
    return Date::fromDateTime(
        QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone(QByteArrayLiteral("Asia/Shanghai"))));
}

// A shown window whose list holds the given recordings, with a scripted file picker.
struct ListScene : aurelin::testing::WindowScene {
    // The callback captures the parameter by reference and moves out of it, so it may run only
    // once and only while the base is being built. The constructor's body must not read entries
    // after that.
    explicit ListScene(std::vector<RecordingEntry> entries)
        : WindowScene([&](TranslatorViewModel& vm) { vm.setRecordings(std::move(entries)); })
    {
        // The raw pointer is taken before the move, which leaves scripted empty. The picker is in
        // place before the window is shown.
        auto scripted = std::make_unique<aurelin::testing::ScriptedFilePicker>();
        picker = scripted.get();
        window->setFilePicker(std::move(scripted));
        showAndSettle();
    }

    [[nodiscard]] RecordingsSidebar& sidebar() const { return window->sidebar(); }
    [[nodiscard]] RecordingsListModel& model() const { return sidebar().listModel(); }

    // The list's row of a recording.
    [[nodiscard]] int rowOf(const QUuid& id) const
    {
        QCoreApplication::processEvents(); // a pending rebuild of the list
        // A row may have no recording and give null, so the row number is not an index into the
        // recordings.
        for (int row = 0; row < model().rowCount(); ++row) {
            if (const RecordingEntry* entry = model().recordingAt(row); entry && entry->id == id) {
                return row;
            }
        }
        // Also the answer for a recording that a search hides. Callers pass the number on
        // unchecked, so they ask only for rows they expect to be shown.
        return -1;
    }

    // Triggers the item of the recording's context menu.
    void chooseFromMenu(const RecordingEntry& entry, const QString& item)
    {
        // The menu is built anew for each choice and destroyed on return, so its items reflect the
        // state at this moment. The text must match exactly, including a closing "…".
        std::unique_ptr<QMenu> menu(sidebar().makeContextMenu(entry, window.get()));
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                action->trigger();
                return;
            }
        }
        // This marks the test as failed but does not stop it, so the checks after the call still
        // run and may fail as a consequence.
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }

    // Chinese arrives through the input method.
    static void type(QWidget* field, const QString& text)
    {
        // A commit string goes in at the cursor and replaces selected text; it does not clear the
        // rest of the field.
        QInputMethodEvent event;
        event.setCommitString(text);
        // sendEvent delivers before it returns, so the caller can read the new text at once and
        // the event can live on the stack.
        QCoreApplication::sendEvent(field, &event);
    }

    // Finds the button by its exact text, which for batch deletion includes the count. The fatal
    // check on a null box leaves only this helper, not the test that called it. Nothing touches
    // the box after the click, which may close it.
    static void press(QMessageBox* box, const QString& button)
    {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
    }

    // Not owned here: the window holds the picker, so this pointer must not be used once the
    // window is gone.
    aurelin::testing::ScriptedFilePicker* picker = nullptr;
};

// The section is passed in as text, and it decides together with the title; the entry's age does
// not. The same entry of 7 March 2025 gets no prefix under "今天" but "2025年3月7日", without zero
// padding, under "本周". A title that holds only a clock time gets none even under "更早".
TEST(DatePrefixTest, OnlyTopicRowsOfOlderSectionsCarryTheirDayInChinese)
{
    // A default-constructed QLocale is the current default, kept here so that the end of the test
    // can put it back for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // the user's locale plays no part
    const RecordingEntry topic = recordingAt(u"同传 · 合同谈判"_s, shanghai(2025, 3, 7));
    const RecordingEntry clockOnly = recordingAt(u"同传 10:04"_s, shanghai(2025, 3, 7));
    const struct {
        const RecordingEntry& entry;
        QString section;
        std::optional<QString> expected;
    } cases[] = {
        {topic, u"今天"_s, std::nullopt},         {topic, u"昨天"_s, std::nullopt},
        {topic, u"本周"_s, u"2025年3月7日"_s},    {topic, u"本月"_s, u"2025年3月7日"_s},
        {topic, u"更早"_s, u"2025年3月7日"_s},    {clockOnly, u"更早"_s, std::nullopt},
    };
    // The check in the loop is a non-fatal one, so a failing case still reaches the line that
    // restores the locale.
    for (const auto& item : cases) {
        EXPECT_EQ(datePrefix(item.entry, item.section), item.expected) << item.section.toStdString();
    }
    QLocale::setDefault(previous);
}

// The older row joins day, length and status with two spaces between them; its 75 seconds read as
// "1:15". Today's row shows its length alone.
TEST(RecordingsListActionsTest, RowsReadTheirDatePrefixAndTheFooterTheBuild)
{
    RecordingEntry old = recordingAt(u"录音 · 客户回访"_s, shanghai(2025, 3, 7), SessionLabel::interpret,
                                     RecordingStatus::ready, 75);
    RecordingEntry today = recordingAt(u"同传 · 周会"_s, aurelin::testing::pinnedMidday());
    ListScene scene({today, old});
    const auto todayRow = scene.model().rowViewAt(scene.rowOf(today.id));
    const auto oldRow = scene.model().rowViewAt(scene.rowOf(old.id));
    ASSERT_TRUE(todayRow && oldRow);
    EXPECT_EQ(todayRow->metaText(), u"1:00"_s);
    EXPECT_EQ(oldRow->metaText(), u"2025年3月7日  1:15  待转写"_s);

    EXPECT_EQ(RecordingsSidebar::versionText(u"1.2.3"_s, u"45"_s), u"v1.2.3 (45)"_s);
    // An empty version and build fall back to "0.0.0" and "0". That is why the check further down
    // can take "0.0.0" as the sign that no real version arrived.
    const auto none = AppBuildMetadata::identity({}, {});
    EXPECT_EQ(RecordingsSidebar::versionText(none.version, none.build), u"v0.0.0 (0)"_s);
    EXPECT_EQ(scene.sidebar().footerVersionLabel().text(),
              u"v"_s + AppBuildMetadata::version() + u" ("_s + AppBuildMetadata::build() + u")"_s);
    EXPECT_NE(AppBuildMetadata::version(), u"0.0.0"_s) << "the project's version reaches the build";
    EXPECT_EQ(scene.sidebar().footer().toolTip(), u"看看这个版本什么时候打的、改了什么"_s);
}

TEST(RecordingsListActionsTest, TheContextMenuCopiesExportsAndStartsMultiSelect)
{
    // The slash cannot stand in a file name, so the export has to propose "a-b.md" for this title.
    RecordingEntry first = recordingAt(u"a/b"_s, aurelin::testing::pinnedMidday());
    RecordingEntry second = recordingAt(u"第二条"_s, aurelin::testing::pinnedMidday() - 60);
    ListScene scene({first, second});

    std::unique_ptr<QMenu> menu(scene.sidebar().makeContextMenu(first, scene.window.get()));
    QStringList items;
    for (const QAction* action : menu->actions()) {
        // Separators become a dash in the list, so one comparison covers the items, their order
        // and their grouping.
        items << (action->isSeparator() ? u"—"_s : action->text());
    }
    EXPECT_EQ(items, (QStringList{u"复制全文"_s, u"导出为 Markdown…"_s, u"回放 / 导出视频…"_s, u"—"_s, u"重命名"_s,
                                  u"删除"_s, u"—"_s, u"选择多条…"_s}));

    scene.chooseFromMenu(first, u"复制全文"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), scene.vm().transcriptText(first));

    const QString chosen = scene.fixture.temp.path(u"out/a-b.md"_s);
    // One answer for each of the three exports below, in order: a path that can be written, a
    // cancelled dialog, and a path that treats the plain file note.txt as a directory, which makes
    // the write fail.
    scene.picker->answers = {chosen, std::nullopt, scene.fixture.temp.path(u"note.txt/out.md"_s)};
    scene.chooseFromMenu(first, u"导出为 Markdown…"_s);
    ASSERT_EQ(scene.picker->saveRequests.size(), 1u);
    EXPECT_EQ(scene.picker->saveRequests[0].proposedName, u"a-b.md"_s);
    EXPECT_EQ(scene.picker->saveRequests[0].filters, QStringList{u"Markdown (*.md)"_s});
    // The write has to land before the file is read; the failing export below waits in the same
    // way before it looks at the error.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(scene.vm()));
    QFile written(chosen);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), scene.vm().transcriptText(first).toUtf8());
    // Removed so that the cancelled export can be judged by the file's absence.
    written.remove();

    scene.chooseFromMenu(first, u"导出为 Markdown…"_s); // cancelled
    EXPECT_FALSE(QFile::exists(chosen));
    EXPECT_EQ(scene.vm().lastError(), std::nullopt);

    // An ordinary file where the third answer needs a directory.
    QFile plain(scene.fixture.temp.path(u"note.txt"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    scene.chooseFromMenu(first, u"导出为 Markdown…"_s);
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(scene.vm()));
    ASSERT_TRUE(scene.vm().lastError().has_value());
    EXPECT_TRUE(scene.vm().lastError()->startsWith(u"导出失败："_s));

    scene.chooseFromMenu(second, u"选择多条…"_s);
    EXPECT_TRUE(scene.state().isSelecting());
    // Starting multi-select from a row's menu ticks that row. The other row must report false
    // rather than no value, since its box is shown too.
    EXPECT_EQ(scene.state().ticked(), QSet<QUuid>{second.id});
    const auto row = scene.model().rowViewAt(scene.rowOf(second.id));
    EXPECT_EQ(row->isChecked, std::optional<bool>(true));
    EXPECT_TRUE(row->isSelected);
    EXPECT_EQ(scene.model().rowViewAt(scene.rowOf(first.id))->isChecked, std::optional<bool>(false));
}

// The same activateRow call selects a recording in the normal mode and toggles its tick in
// multi-select mode, depending on the window state's flag.
TEST(RecordingsListActionsTest, ClicksSelectOrTickAndDoneLeavesMultiSelect)
{
    RecordingEntry first = recordingAt(u"一"_s, aurelin::testing::pinnedMidday());
    RecordingEntry second = recordingAt(u"二"_s, aurelin::testing::pinnedMidday() - 60);
    ListScene scene({first, second});
    scene.vm().setSelectedRecordingID(first.id);
    // Playback is marked as running so that choosing another recording has something to stop,
    // which the status text then reports.
    scene.vm().setIsPlayingSelectedRecording(true);

    scene.sidebar().activateRow(scene.rowOf(second.id));
    EXPECT_EQ(scene.vm().selectedRecordingID(), second.id);
    EXPECT_EQ(scene.vm().statusText(), u"回放已停止"_s);

    scene.state().setIsSelecting(true);
    EXPECT_TRUE(scene.sidebar().doneButton().isVisible());
    scene.sidebar().activateRow(scene.rowOf(first.id));
    scene.sidebar().activateRow(scene.rowOf(second.id));
    EXPECT_EQ(scene.state().ticked(), (QSet<QUuid>{first.id, second.id}));
    // The second activation of the first row takes its tick away again. It is also the last row
    // touched, so if ticking selected anything, the selection would now be the first recording and
    // not the second.
    scene.sidebar().activateRow(scene.rowOf(first.id));
    EXPECT_EQ(scene.state().ticked(), QSet<QUuid>{second.id});
    EXPECT_EQ(scene.vm().selectedRecordingID(), second.id) << "ticking selects nothing";

    scene.sidebar().doneButton().click();
    EXPECT_FALSE(scene.state().isSelecting());
    EXPECT_TRUE(scene.state().ticked().isEmpty());
    EXPECT_FALSE(scene.sidebar().selectionBar().isVisible());
}

// Four recordings, of which two match the search "周会". Select-all works on the rows shown, while
// deletion works on the ticks, shown or not.
TEST(RecordingsListActionsTest, TheSelectionBarCountsAndDeletesEveryTickIncludingHiddenOnes)
{
    std::vector<RecordingEntry> entries;
    for (const QString& title : {u"周会 甲"_s, u"周会 乙"_s, u"面试"_s}) {
        // The size before each push is 0, 1 and 2, which gives every recording its own moment, in
        // the order of the titles.
        entries.push_back(recordingAt(title, aurelin::testing::pinnedMidday() - double(entries.size())));
    }
    const RecordingEntry keep = recordingAt(u"留下"_s, aurelin::testing::pinnedMidday() - 10);
    entries.push_back(keep);
    // Passed as a copy, because the ids in entries are still needed below.
    ListScene scene(entries);
    RecordingsSidebar& sidebar = scene.sidebar();
    scene.chooseFromMenu(entries[0], u"选择多条…"_s);
    EXPECT_TRUE(sidebar.selectionBar().isVisible());
    EXPECT_EQ(sidebar.tickedCountLabel().text(), u"已选 1 条"_s);
    EXPECT_EQ(sidebar.selectAllButton().text(), u"全选"_s);

    sidebar.selectAllButton().click();
    EXPECT_EQ(scene.state().ticked().size(), 4);
    EXPECT_EQ(sidebar.selectAllButton().text(), u"全不选"_s);
    sidebar.selectAllButton().click();
    EXPECT_TRUE(scene.state().ticked().isEmpty());
    EXPECT_EQ(sidebar.tickedCountLabel().text(), u"未选择"_s);
    EXPECT_FALSE(sidebar.batchDeleteButton().isEnabled());

    // Tick three, then search: the ticks of hidden rows stay and are deleted with the rest.
    scene.state().setTicked({entries[0].id, entries[1].id, entries[2].id});
    scene.state().setSearchText(u"周会"_s);
    // Lets the list rebuild for the search before the button's text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(sidebar.selectAllButton().text(), u"全选"_s) << "3 ticked, 2 shown";
    sidebar.selectAllButton().click();
    // Select-all under a search replaces the ticks instead of adding to them: three ticks become
    // the two shown, and the hidden "面试" loses its tick. The three are therefore set again before
    // the deletion.
    EXPECT_EQ(scene.state().ticked().size(), 2);
    EXPECT_EQ(sidebar.selectAllButton().text(), u"全不选"_s);
    scene.state().setTicked({entries[0].id, entries[1].id, entries[2].id});
    ASSERT_TRUE(sidebar.batchDeleteButton().isEnabled());

    sidebar.batchDeleteButton().click();
    // The click returns while the box is still open, so the test can inspect it and press its
    // buttons.
    QMessageBox* box = scene.window->alerts().batchDeleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"删除选中的 3 条记录？"_s);
    EXPECT_EQ(box->informativeText(), u"音频和字幕将被永久删除，无法恢复。"_s);
    ListScene::press(box, u"取消"_s);
    // Cancelling closes the question but keeps the ticks, which is why the next click offers "删除 3
    // 条" again without any new ticking.
    EXPECT_FALSE(scene.state().confirmingBatchDelete());
    EXPECT_EQ(scene.vm().recordings().size(), 4u);

    sidebar.batchDeleteButton().click();
    ListScene::press(scene.window->alerts().batchDeleteConfirmation(), u"删除 3 条"_s);
    ASSERT_EQ(scene.vm().recordings().size(), 1u);
    EXPECT_EQ(scene.vm().recordings()[0].id, keep.id);
    EXPECT_TRUE(scene.state().ticked().isEmpty());
    EXPECT_FALSE(scene.state().isSelecting());
}

// Covers both answers to each question: delete cancelled and confirmed, rename accepted with
// Return and dropped with Escape.
TEST(RecordingsListActionsTest, DeleteAndRenameAskFirst)
{
    // The title has corner brackets of its own, which the message must show unchanged inside the
    // pair it adds.
    RecordingEntry entry = recordingAt(u"客户「A」回访"_s, aurelin::testing::pinnedMidday());
    ListScene scene({entry});
    WindowAlerts& alerts = scene.window->alerts();

    scene.chooseFromMenu(entry, u"删除"_s);
    QMessageBox* box = alerts.deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), u"删除这条记录？"_s);
    EXPECT_EQ(box->informativeText(), u"「客户「A」回访」将被永久删除，包括音频和字幕，无法恢复。"_s);
    ListScene::press(box, u"取消"_s);
    EXPECT_EQ(scene.state().pendingDelete(), std::nullopt);
    EXPECT_EQ(scene.vm().recordings().size(), 1u);

    scene.chooseFromMenu(entry, u"重命名"_s);
    EXPECT_EQ(scene.state().renameText(), entry.title);
    ASSERT_NE(alerts.renameField(), nullptr);
    EXPECT_EQ(alerts.renameField()->text(), entry.title);
    // The field opens with the old title, so it is emptied to leave only the typed text.
    alerts.renameField()->clear();
    // The outer spaces stay in the window state while the user types and are trimmed only when the
    // name is saved.
    ListScene::type(alerts.renameField(), u"  新标题 "_s);
    EXPECT_EQ(scene.state().renameText(), u"  新标题 "_s);
    QTest::keyClick(alerts.renameField(), Qt::Key_Return);
    EXPECT_EQ(scene.state().renameTarget(), std::nullopt);
    EXPECT_EQ(scene.vm().recordings()[0].title, u"新标题"_s);
    EXPECT_FALSE(scene.vm().recordings()[0].titleIsAuto);

    // Taken from the view model again, since the local entry still carries the old title.
    scene.chooseFromMenu(scene.vm().recordings()[0], u"重命名"_s);
    // The field is not cleared this time, yet the text is expected to be exactly "不要". The test
    // thus relies on the old title being selected when the alert opens.
    ListScene::type(alerts.renameField(), u"不要"_s);
    QTest::keyClick(alerts.renameAlert(), Qt::Key_Escape);
    EXPECT_EQ(scene.state().renameTarget(), std::nullopt);
    EXPECT_EQ(scene.vm().recordings()[0].title, u"新标题"_s);
    EXPECT_EQ(scene.state().renameText(), u"不要"_s) << "the text stays until the menu sets it again";

    scene.chooseFromMenu(scene.vm().recordings()[0], u"删除"_s);
    ListScene::press(alerts.deleteConfirmation(), u"删除"_s);
    EXPECT_EQ(scene.state().pendingDelete(), std::nullopt);
    EXPECT_TRUE(scene.vm().recordings().empty());
}

// Deletion from the menu is refused for both recordings, not just for the one in the session. An
// active recording id is enough to refuse it, even when the live flag is already off.
TEST(RecordingsListActionsTest, DeleteWaitsWhileASessionRunsOrFinishesAndSaysWhy)
{
    const RecordingEntry session = recordingAt(u"这一场"_s, aurelin::testing::pinnedMidday());
    const RecordingEntry older = recordingAt(u"更早的"_s, aurelin::testing::pinnedMidday() - 60);
    ListScene scene({session, older});
    const QString why = u"正在录音、收尾或转写，结束后才能删除。"_s;
    const struct {
        const char* name;
        bool live;
        bool active;
        bool deletable;
    } cases[] = {
        {"live", true, true, false},
        {"finishing after its stop", false, true, false},
        {"nothing runs", false, false, true},
    };
    for (const auto& c : cases) {
        scene.vm().setActiveRecordingID(c.active ? std::optional(session.id) : std::nullopt);
        scene.vm().setIsLiveInterpreting(c.live);
        for (const RecordingEntry& entry : {session, older}) {
            std::unique_ptr<QMenu> menu(scene.sidebar().makeContextMenu(entry, scene.window.get()));
            QAction* remove = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->text() == u"删除"_s) {
                    remove = action;
                }
            }
            ASSERT_NE(remove, nullptr);
            EXPECT_EQ(remove->isEnabled(), c.deletable) << c.name << ", " << entry.title.toStdString();
            // Compares two truth values, so it fails both when a disabled item lacks the reason
            // and when an enabled one still shows it.
            EXPECT_EQ(remove->toolTip() == why, !c.deletable) << c.name << ": " << remove->toolTip().toStdString();
            // A QMenu does not show its actions' tooltips unless this is switched on, and the
            // reason would then stay unseen.
            EXPECT_TRUE(menu->toolTipsVisible());
        }
    }
}

// A recording being recorded, finished after its stop or transcribed cannot be deleted yet: in
// multi-select mode its box cannot be ticked (drawn dimmed, with the menu's reason), "全选"
// passes it over, nor does multi-select start from it, and a tick it had before it became busy
// is not counted by the confirmation nor deleted.
TEST(RecordingsListActionsTest, ABusyRecordingCannotBeTickedAndTheBatchDeleteCountsWhatGoes)
{
    const QString why = u"正在录音、收尾或转写，结束后才能删除。"_s;
    const RecordingEntry busy = recordingAt(u"这一场"_s, aurelin::testing::pinnedMidday());
    const RecordingEntry first = recordingAt(u"上一场"_s, aurelin::testing::pinnedMidday() - 60);
    const RecordingEntry second = recordingAt(u"更早的"_s, aurelin::testing::pinnedMidday() - 120);
    // Three ways to be busy. The first two go by the active recording id, with or without the live
    // flag; transcription leaves that id unset and names its recording through the file processing
    // id.
    const struct {
        const char* name;
        std::function<void(TranslatorViewModel&)> makeBusy;
    } cases[] = {
        {"running",
         [&](TranslatorViewModel& vm) {
             vm.setActiveRecordingID(busy.id);
             vm.setIsLiveInterpreting(true);
         }},
        {"finishing after its stop", [&](TranslatorViewModel& vm) { vm.setActiveRecordingID(busy.id); }},
        {"being transcribed",
         [&](TranslatorViewModel& vm) {
             vm.setIsTranscribingSelectedRecording(true);
             vm.setFileProcessingRecordingID(busy.id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own scene, because the batch deletion at the end removes a
        // recording. The busy state is set after the window is shown, so the rows have to follow a
        // later change.
        ListScene scene({busy, first, second});
        RecordingsSidebar& sidebar = scene.sidebar();
        c.makeBusy(scene.vm());
        // Copies the item's state out, since the menu dies on return. A missing item gives a text
        // that differs from the reason, so the check on the busy row fails instead of passing by
        // accident.
        const auto menuItem = [&](const RecordingEntry& entry) {
            std::unique_ptr<QMenu> menu(sidebar.makeContextMenu(entry, scene.window.get()));
            for (QAction* action : menu->actions()) {
                if (action->text() == u"选择多条…"_s) {
                    return std::pair(action->isEnabled(), action->toolTip());
                }
            }
            return std::pair(false, u"no item"_s);
        };
        EXPECT_EQ(menuItem(busy), std::pair(false, why));
        // Unlike the menu's "删除", multi-select stays open to the other recordings while one is
        // busy.
        EXPECT_TRUE(menuItem(first).first);
        // Compared with the reason and not with an empty text, because a QAction without a tooltip
        // of its own returns its label.
        EXPECT_NE(menuItem(first).second, why);

        scene.chooseFromMenu(first, u"选择多条…"_s);
        sidebar.activateRow(scene.rowOf(busy.id));
        EXPECT_EQ(scene.state().ticked(), QSet<QUuid>{first.id}) << "the busy row's box does not tick";
        const auto busyRow = scene.model().rowViewAt(scene.rowOf(busy.id));
        ASSERT_TRUE(busyRow);
        EXPECT_TRUE(busyRow->checkDisabled);
        EXPECT_FALSE(scene.model().rowViewAt(scene.rowOf(first.id))->checkDisabled);
        const auto tooltip = [&](const RecordingEntry& entry) {
            return scene.model().data(scene.model().index(scene.rowOf(entry.id)), Qt::ToolTipRole).toString();
        };
        EXPECT_EQ(tooltip(busy), why);
        EXPECT_EQ(tooltip(first), QString());

        sidebar.selectAllButton().click();
        EXPECT_EQ(scene.state().ticked(), (QSet<QUuid>{first.id, second.id}));
        // The button counts as fully ticked with two of three rows, since the busy row is left out
        // of the comparison; otherwise it could never offer "全不选" here.
        EXPECT_EQ(sidebar.selectAllButton().text(), u"全不选"_s);
        sidebar.selectAllButton().click();
        EXPECT_TRUE(scene.state().ticked().isEmpty());

        // Ticked before it became busy: a tick of its own only leaves nothing to delete.
        scene.state().setTicked({busy.id});
        EXPECT_FALSE(sidebar.batchDeleteButton().isEnabled());
        scene.state().setTicked({busy.id, second.id});
        ASSERT_TRUE(sidebar.batchDeleteButton().isEnabled());
        sidebar.batchDeleteButton().click();
        QMessageBox* box = scene.window->alerts().batchDeleteConfirmation();
        ASSERT_NE(box, nullptr);
        // Two are ticked but only one can go, so both the question and its button say 1.
        EXPECT_EQ(box->text(), u"删除选中的 1 条记录？"_s);
        ListScene::press(box, u"删除 1 条"_s);
        QStringList left;
        for (const RecordingEntry& entry : scene.vm().recordings()) {
            left << entry.title;
        }
        EXPECT_EQ(left, (QStringList{busy.title, first.title}));
        EXPECT_FALSE(scene.state().isSelecting());
    }
}

// Steps through small, medium and large from medium, and checks that a press at either end neither
// wraps round nor saves.
TEST(WindowShortcutsTest, CaptionSizeKeysStepAndSaveOnlyOnChange)
{
    ListScene scene({});
    // Window shortcuts fire only in the active window, so the key presses below would be lost
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
    const auto size = [&] { return scene.vm().settings().captionTextSize; };
    // Reopens the stored settings on each call, so it checks what was saved and not what the view
    // model holds.
    const auto stored = [&] { return scene.fixture.temp.reopenDefaults().string(u"caption_text_size"_s); };
    ASSERT_EQ(size(), CaptionTextSize::medium);

    QTest::keyClick(scene.window.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(size(), CaptionTextSize::small);
    EXPECT_EQ(stored(), u"small"_s);
    // With the file gone, any save would create it again, so its absence after the next press
    // shows that none took place.
    QFile::remove(scene.fixture.temp.defaultsPath());
    QTest::keyClick(scene.window.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(size(), CaptionTextSize::small);
    EXPECT_FALSE(QFile::exists(scene.fixture.temp.defaultsPath())) << "nothing written at the end";

    // "+" as a US layout types it: Shift and the "=" key; one step per press.
    QTest::keyClick(scene.window.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(size(), CaptionTextSize::medium);
    QTest::keyClick(scene.window.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(size(), CaptionTextSize::large);
    EXPECT_EQ(stored(), u"large"_s);
    QFile::remove(scene.fixture.temp.defaultsPath());
    QTest::keyClick(scene.window.get(), Qt::Key_Equal, Qt::ControlModifier);
    // Both ways to enlarge are tried at the upper end, so neither may write there.
    QTest::keyClick(scene.window.get(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(size(), CaptionTextSize::large);
    EXPECT_FALSE(QFile::exists(scene.fixture.temp.defaultsPath()));

    for (QShortcut* shortcut : scene.window->hiddenShortcuts()) {
        EXPECT_EQ(shortcut->parent(), scene.window.get()) << "no widget of its own";
    }
}

// Eight recordings is where the search field appears, so the test runs on both sides of that
// limit, with 7 and with 8.
TEST(WindowShortcutsTest, CtrlFFocusesTheSearchFieldOnlyWhenItIsShown)
{
    for (const int count : {7, 8}) {
        std::vector<RecordingEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back(recordingAt(QStringLiteral("r%1").arg(i), aurelin::testing::pinnedMidday() - i));
        }
        ListScene scene(entries);
        ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
        QCoreApplication::processEvents();
        // The field must not have the focus already, or the check after Ctrl+F would pass without
        // the shortcut doing anything.
        ASSERT_EQ(QApplication::focusWidget() == &scene.sidebar().searchField(), false);
        QTest::keyClick(scene.window.get(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget() == &scene.sidebar().searchField(), count == 8) << count;
        // With seven recordings no line edit at all may take the focus. The cast also gives null
        // when nothing has it.
        EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr, count == 8) << count;
    }
}

} // namespace

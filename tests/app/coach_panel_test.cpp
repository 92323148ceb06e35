/*
 * Checks the coach panel, which edits the topic, material and teaching options of a practice. Most
 * tests share a fixture that puts a CoachPanel on a view model in a bare window. They act through
 * the panel's menus, fields and switches and read the result from the view model's settings, or
 * change the view model and read the panel. The view model is the single store between them:
 * whatever is typed goes into it and comes back to the panel as a change notice, which must not
 * disturb the cursor. One test uses a whole window to check when the panel is shown, and the last
 * one saves pictures in two skins.
 */
#include "views/coach/coach_panel.h"

#include "app/detail/detail_pane.h"
#include "app/detail/side_panel.h"
#include "app/window_state.h"
#include "records/coach_practice_options.h"
#include "session/core/translator_view_model.h"
#include "session/live/live_engine.h"
#include "session/view_model_fixture.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/coach/coach_panel_widgets.h"
#include "views/design/clamped_text.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/design/toggle_switch.h"
#include "views/design/window_painter.h"
#include "window_scene.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Scene = CoachSetup::Scene;

// Looks a built-in material up by its exact title. An unknown title marks the test as failed but
// does not stop it, because a fatal assert cannot be used in a function that returns a value; the
// caller then gets an empty string.
QString materialText(const QString& title)
{
    for (const CoachPracticeOptions::Material& material : CoachPracticeOptions::materials()) {
        if (material.title == title) {
            return material.text;
        }
    }
    ADD_FAILURE() << "no built-in material";
    return {};
}

// Types text key by key, each key carrying one character (QTest::keyClicks knows Latin-1 only).
void type(QWidget* widget, const QString& text)
{
    // Goes through the text one UTF-16 unit at a time. A character outside the basic plane would
    // arrive as two separate keys, so the typed texts keep to characters of one unit.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The menu's item of that text (sections and separators are not items).
QAction* coachPanelItem(QMenu& menu, const QString& text)
{
    // Returns the first match in menu order, or null. When a recent topic repeats a built-in one,
    // this finds the built-in, since that stands earlier in the menu.
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The menu as "item:", "section:" and "---" lines, in order.
QStringList outline(QMenu& menu)
{
    QStringList lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            // QMenu represents a section as a separator that has text, so the text is what tells a
            // section heading from a plain dividing line.
            lines << (action->text().isEmpty() ? QStringLiteral("---") : QStringLiteral("section:") + action->text());
        } else {
            lines << QStringLiteral("item:") + action->text();
        }
    }
    return lines;
}

// Holds one view model for a test and a window with a panel that refers to it. A test calls open()
// before it uses the panel. What it sets on the view model earlier, such as the practice history,
// is then already there when the panel is built.
class CoachPanelTest : public ::testing::Test {
protected:
    void SetUp() override { vm = fixture.makeViewModel(); }
    void TearDown() override
    {
        // The panel keeps working on the view model it was given, so the window goes first, while
        // that view model still exists. Events left over are then settled before the fixture's
        // members are destroyed.
        window.reset();
        settle();
    }

    // Builds a new window and panel, replacing those of an earlier call. The layout makes the
    // panel a child of the window, so the returned reference and the panel member are good until
    // the window is reset or open() runs again.
    CoachPanel& open(Skin skin = Skin::indigo)
    {
        window = std::make_unique<QWidget>();
        WindowPainter::apply(window.get(), skin, Appearance::light);
        window->resize(320, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new CoachPanel(*vm);
        layout->addWidget(panel);
        window->show();
        QCoreApplication::processEvents();
        return *panel;
    }

    // Refers to the live settings, so each call shows the present state. A test that wants to keep
    // a state has to copy it.
    [[nodiscard]] const CoachSetup& coach() const { return vm->settings().coach; }
    // Changes the setup as some other part of the program would, through the view model. The panel
    // learns of it by the same notice as for its own edits.
    void editCoach(const std::function<void(CoachSetup&)>& edit)
    {
        vm->editSettings([&](TranslatorSettings& settings) { edit(settings.coach); });
    }
    // Triggers the item without popping the menu up, which would need a real mouse or key press. A
    // disabled action ignores trigger(), hence the check before it. The asserts leave only this
    // helper, so the calling test continues after a failure.
    void choose(QMenu& menu, const QString& text)
    {
        QAction* action = coachPanelItem(menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        QCoreApplication::processEvents();
    }

    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    std::unique_ptr<QWidget> window;
    // Not owned here: the window deletes it, and it must not be used after window.reset().
    CoachPanel* panel = nullptr;
};

TEST_F(CoachPanelTest, LengthLineAndPreviewFollowTheStoredMaterial)
{
    open();
    EXPECT_FALSE(panel->lengthLine().isVisible());
    EXPECT_FALSE(panel->materialPreview().isVisible());
    EXPECT_FALSE(panel->expandButton().isVisible());
    EXPECT_EQ(panel->materialButton().text(), QStringLiteral("不使用材料"));

    // Three emoji joined by two zero-width joiners, which a reader sees as one character. QString
    // counts eight units for it: two for each emoji and one for each joiner.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QString cjk;
    for (int i = 0; i < 2000; ++i) {
        cjk += QStringLiteral("語");
    }
    // The cases stand on both sides of the limit of 2000. The last one has 2000 kanji plus the
    // joined emoji: that is 2001 visible characters but a QString size of 2008, so the line must
    // count what the reader sees.
    const struct {
        QString material;
        QString line;
    } cases[] = {
        {QString(2000, QLatin1Char('a')), QStringLiteral("2000 字")},
        {QString(2001, QLatin1Char('a')), QStringLiteral("2001 字 · 每轮使用前 2000 字")},
        {QStringLiteral("   "), QStringLiteral("3 字")},
        {cjk + family, QStringLiteral("2001 字 · 每轮使用前 2000 字")},
    };
    for (const auto& c : cases) {
        // The panel is not reopened between the cases, so each one also checks that an open panel
        // follows a change of the material.
        editCoach([&](CoachSetup& setup) { setup.material = c.material; });
        EXPECT_EQ(panel->lengthLine().text(), c.line);
        EXPECT_TRUE(panel->lengthLine().isVisible());
        EXPECT_TRUE(panel->materialPreview().isVisible()) << "blanks are previewed as they are";
        EXPECT_EQ(panel->materialPreview().text(), c.material);
        EXPECT_TRUE(panel->expandButton().isVisible());
        EXPECT_EQ(coach().material, c.material) << "the panel never shortens it";
    }
    // The preview keeps to three lines however long the material is.
    EXPECT_LE(panel->materialPreview().lines(panel->materialPreview().width()).size(), 3);
    // The loop has left the text of 2001 characters in place, which is far more than three lines
    // at this width, so the limit is really put to work here.
    EXPECT_LE(panel->materialPreview().height(), 3 * panel->materialPreview().fontMetrics().lineSpacing());
}

TEST_F(CoachPanelTest, TopicMenuSetsTheTopicAndOnlyBuiltInTopicsSetTheScene)
{
    open();
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("随便聊"));

    // The default empties the topic and leaves the scene.
    editCoach([](CoachSetup& setup) {
        // The scene is set to business so that a choice which wrongly touched it would show, for
        // instance by falling back to daily.
        setup.topic = QStringLiteral("旧话题");
        setup.scene = Scene::business;
    });
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("旧话题"));
    choose(panel->topicMenu(), QStringLiteral("随便聊（默认）"));
    EXPECT_EQ(coach().topic, QString());
    EXPECT_EQ(coach().scene, Scene::business);
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("随便聊"));

    // A built-in topic brings its scene.
    choose(panel->topicMenu(), QStringLiteral("面试自我介绍"));
    EXPECT_EQ(coach().topic, QStringLiteral("面试自我介绍"));
    EXPECT_EQ(coach().scene, Scene::interview);
    // The picker's segments follow the order of the scene values, so the value can be used
    // directly as the index.
    EXPECT_EQ(panel->scenePicker().currentIndex(), int(Scene::interview));

    // The same words typed into the field set the topic only.
    editCoach([](CoachSetup& setup) {
        // Back to an empty topic and the daily scene. If typing brought a scene as the menu does,
        // the same words would now turn daily into interview.
        setup.topic.clear();
        setup.scene = Scene::daily;
    });
    EXPECT_FALSE(panel->topicField().isVisible());
    choose(panel->topicMenu(), QStringLiteral("自己填写 / 修改…"));
    EXPECT_TRUE(panel->editingTopic());
    ASSERT_TRUE(panel->topicField().isVisible());
    EXPECT_EQ(panel->topicField().placeholderText(), QStringLiteral("比如：在居酒屋点菜 / 自我介绍"));
    type(&panel->topicField(), QStringLiteral("面试自我介绍"));
    EXPECT_EQ(coach().topic, QStringLiteral("面试自我介绍"));
    EXPECT_EQ(coach().scene, Scene::daily);
    // Typing in the middle keeps the cursor where it was while the model echoes every key.
    panel->topicField().setCursorPosition(2);
    // The new character goes in at position 2, between 面试 and 自我介绍, so the cursor belongs at 3.
    // Writing the whole text back with setText would send it to the end, position 7.
    type(&panel->topicField(), QStringLiteral("的"));
    EXPECT_EQ(coach().topic, QStringLiteral("面试的自我介绍"));
    EXPECT_EQ(panel->topicField().cursorPosition(), 3);
    // Return closes the field and keeps the text.
    QTest::keyClick(&panel->topicField(), Qt::Key_Return);
    EXPECT_FALSE(panel->editingTopic());
    EXPECT_FALSE(panel->topicField().isVisible());
    EXPECT_EQ(coach().topic, QStringLiteral("面试的自我介绍"));
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("面试的自我介绍"));

    // A topic of blanks is shown as it is.
    editCoach([](CoachSetup& setup) { setup.topic = QStringLiteral("  "); });
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("  "));
    // A choice from the menu closes an open field.
    choose(panel->topicMenu(), QStringLiteral("自己填写 / 修改…"));
    // Chosen while the field is still open, so it checks two things: the field closes and the
    // built-in topic brings its own scene.
    choose(panel->topicMenu(), QStringLiteral("咖啡店点单"));
    EXPECT_FALSE(panel->editingTopic());
    EXPECT_EQ(coach().scene, Scene::service);
}

TEST_F(CoachPanelTest, RecentTopicsAreListedShortAndChosenWhole)
{
    QString longTopic;
    // Sixty consecutive characters, all different, so the shortened label cannot be mistaken for
    // another part of the text.
    for (int i = 0; i < 60; ++i) {
        longTopic += QChar(u'あ' + i);
    }
    CoachPracticeHistory history;
    history.topics = {longTopic, QStringLiteral("餐厅预约")};
    vm->setCoachPracticeHistory(history);
    open();
    editCoach([](CoachSetup& setup) { setup.scene = Scene::business; });

    // The menu shows just the first 40 of the 60 characters, so no item has the full text.
    // Choosing the short item must still store all 60, and it leaves the scene alone because the
    // topic is not a built-in one.
    EXPECT_EQ(coachPanelItem(panel->topicMenu(), longTopic), nullptr);
    choose(panel->topicMenu(), longTopic.left(40));
    EXPECT_EQ(coach().topic, longTopic);
    EXPECT_EQ(coach().scene, Scene::business);
    // The recent list follows the history as it changes.
    history.topics.prepend(QStringLiteral("新的"));
    // The open panel's menu must pick the change up without being reopened.
    vm->setCoachPracticeHistory(history);
    EXPECT_NE(coachPanelItem(panel->topicMenu(), QStringLiteral("新的")), nullptr);
    // A recent topic equal to a built-in one brings that topic's scene; the later of the two
    // items is the recent one.
    QAction* recent = nullptr;
    // There is no break, so the last match stays. The helper for finding items stops at the first
    // match and would return the built-in one.
    for (QAction* action : panel->topicMenu().actions()) {
        if (action->text() == QStringLiteral("餐厅预约")) {
            recent = action;
        }
    }
    ASSERT_NE(recent, nullptr);
    // The scene is still business from the start of this test, so the change to service can only
    // come from this choice.
    recent->trigger();
    EXPECT_EQ(coach().topic, QStringLiteral("餐厅预约"));
    EXPECT_EQ(coach().scene, Scene::service);
}

TEST_F(CoachPanelTest, MenusWithoutHistoryHoldTheDefaultTheBuiltInsAndTheFreeTextItem)
{
    open();
    // The expected lines are built from the same option lists the program offers, so adding a
    // topic does not break the test. What is fixed here is the order: default, heading, built-ins,
    // dividing line, free text.
    QStringList topics{QStringLiteral("item:随便聊（默认）"), QStringLiteral("section:常用话题")};
    for (const auto& topic : CoachPracticeOptions::topics()) {
        topics << QStringLiteral("item:") + topic.text;
    }
    topics << QStringLiteral("---") << QStringLiteral("item:自己填写 / 修改…");
    EXPECT_EQ(outline(panel->topicMenu()), topics);

    QStringList materials{QStringLiteral("item:不使用材料（默认）"), QStringLiteral("section:常用材料")};
    for (const auto& material : CoachPracticeOptions::materials()) {
        materials << QStringLiteral("item:") + material.title;
    }
    materials << QStringLiteral("---") << QStringLiteral("item:粘贴 / 编辑材料…");
    EXPECT_EQ(outline(panel->materialMenu()), materials);

    // Choosing an item is a single act and no item carries a check mark, not even the one that
    // matches the current setup.
    for (QMenu* menu : {&panel->topicMenu(), &panel->materialMenu()}) {
        for (QAction* action : menu->actions()) {
            EXPECT_FALSE(action->isCheckable()) << action->text().toStdString();
        }
    }
}

TEST_F(CoachPanelTest, MaterialIsChosenPastedAndEditedKeyByKey)
{
    CoachPracticeHistory history;
    // Starts with two empty lines, so an item label taken simply from the first line would be
    // blank. The item has to show the first line with text, while choosing it stores the whole
    // text with its empty lines.
    history.materials = {QStringLiteral("\n\n最近用过的材料第一行\n第二行")};
    vm->setCoachPracticeHistory(history);
    open();

    choose(panel->materialMenu(), QStringLiteral("预约常用表达"));
    EXPECT_EQ(coach().material, materialText(QStringLiteral("预约常用表达")));
    EXPECT_EQ(panel->materialButton().text(), QStringLiteral("预约常用表达"));
    choose(panel->materialMenu(), QStringLiteral("最近用过的材料第一行"));
    EXPECT_EQ(coach().material, history.materials.front());

    // A pasted text is labelled by its first non-empty line, cut to 28 characters.
    const QString line = QStringLiteral("これは二十八文字より長い一行目の文章で、ラベルには最初の部分だけが出ます");
    // The second line holds one space and must be skipped like an empty one. The button has to
    // agree with materialTitle, the rule behind such labels.
    editCoach([&](CoachSetup& setup) { setup.material = QStringLiteral("\n \n") + line; });
    EXPECT_EQ(panel->materialButton().text(), CoachPracticeOptions::materialTitle(QStringLiteral("\n \n") + line));
    // Here the skipped line holds a carriage return, and the expected label is written out as the
    // first 28 characters, so the rule is also checked without calling materialTitle.
    editCoach([&](CoachSetup& setup) { setup.material = QStringLiteral("\n\r\n") + line + QStringLiteral("\n二"); });
    EXPECT_EQ(panel->materialButton().text(), line.left(28));

    // Opening the editor: every keystroke is stored, the cursor stays while the model echoes.
    editCoach([](CoachSetup& setup) { setup.material = QStringLiteral("ab"); });
    QTest::mouseClick(&panel->expandButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->editingMaterial());
    ASSERT_TRUE(panel->materialEditor().isVisible());
    EXPECT_TRUE(panel->collapseButton().isVisible());
    EXPECT_FALSE(panel->materialPreview().isVisible());
    EXPECT_FALSE(panel->expandButton().isVisible());
    EXPECT_TRUE(panel->lengthLine().isVisible());
    EXPECT_EQ(panel->materialEditor().height(), 120);
    EXPECT_EQ(panel->materialEditor().toPlainText(), QStringLiteral("ab"));
    // textCursor() returns a copy, so moving it has no effect on the editor until it is set back.
    QTextCursor cursor = panel->materialEditor().textCursor();
    cursor.setPosition(1);
    panel->materialEditor().setTextCursor(cursor);
    QStringList seen;
    // Notes the stored material at each notice of changed settings. From "ab" with the cursor at
    // 1, the keys x and y must give exactly "axb" and "axyb", which means one notice for each key,
    // with the cursor ending at 3.
    vm->observe(TranslatorViewModel::Field::settings, window.get(), [&] { seen << coach().material; });
    type(&panel->materialEditor(), QStringLiteral("xy"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("axb"), QStringLiteral("axyb")}));
    EXPECT_EQ(panel->materialEditor().textCursor().position(), 3);
    EXPECT_EQ(panel->lengthLine().text(), QStringLiteral("4 字"));
    // The cursor is still at 3, so Return splits the text between y and b, and the line break is
    // stored like any other key.
    QTest::keyClick(&panel->materialEditor(), Qt::Key_Return);
    EXPECT_EQ(coach().material, QStringLiteral("axy\nb"));

    // A change from elsewhere reaches the open editor.
    editCoach([](CoachSetup& setup) { setup.material = QStringLiteral("别处改的"); });
    // The panel has to tell an echo of its own typing from a change made elsewhere: the first
    // leaves the cursor in place, the second replaces the text.
    EXPECT_EQ(panel->materialEditor().toPlainText(), QStringLiteral("别处改的"));

    QTest::mouseClick(&panel->collapseButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->editingMaterial());
    EXPECT_FALSE(panel->materialEditor().isVisible());
    EXPECT_TRUE(panel->materialPreview().isVisible());
    EXPECT_EQ(coach().material, QStringLiteral("别处改的"));

    // The menu's default empties it and closes the editor; "粘贴 / 编辑材料…" opens it empty.
    choose(panel->materialMenu(), QStringLiteral("粘贴 / 编辑材料…"));
    EXPECT_TRUE(panel->editingMaterial());
    // Chosen with the editor open, so the default has to close it as well as empty the material,
    // which also hides the length line and the preview.
    choose(panel->materialMenu(), QStringLiteral("不使用材料（默认）"));
    EXPECT_FALSE(panel->editingMaterial());
    EXPECT_EQ(coach().material, QString());
    EXPECT_FALSE(panel->lengthLine().isVisible());
    EXPECT_FALSE(panel->materialPreview().isVisible());
}

TEST_F(CoachPanelTest, LockAndHeaderFollowTheSessionThroughTheViewModel)
{
    open();
    const QUuid recording = QUuid::createUuid();
    // Each case gives a way to reach one state of the session together with the title, the status
    // and the lock that must follow. The function runs after all session flags have been cleared.
    const struct {
        const char* what;
        std::function<void()> set;
        QString title;
        QString status;
        bool locked;
    } cases[] = {
        {"idle", [] {}, QStringLiteral("准备这次练习"), QStringLiteral("选好就能开始"), false},
        {"starting", [&] { vm->setIsStartingSession(true); }, QStringLiteral("准备这次练习"),
         QStringLiteral("正在准备 / 收尾"), true},
        {"push-to-talk practice",
         [&] {
             vm->setIsCoachSession(true);
             vm->setActiveRecordingID(recording);
         },
         QStringLiteral("怎么教"), QStringLiteral("改完下一轮生效"), false},
        {"live session", [&] { vm->setIsLiveInterpreting(true); }, QStringLiteral("怎么教"),
         QStringLiteral("改完下一轮生效"), false},
        {"finishing after a live session", [&] { vm->setActiveRecordingID(recording); },
         QStringLiteral("准备这次练习"), QStringLiteral("正在准备 / 收尾"), true},
    };
    for (const auto& c : cases) {
        // Clears all four values first, so a case depends on what it sets itself and not on the
        // case before it.
        vm->setIsStartingSession(false);
        vm->setIsCoachSession(false);
        vm->setIsLiveInterpreting(false);
        vm->setActiveRecordingID(std::nullopt);
        c.set();
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->title().text(), c.title) << c.what;
        EXPECT_EQ(panel->status().text(), c.status) << c.what;
        // These five controls change the topic or the material and are locked while a session
        // starts or finishes. The list needs its type written out because the controls are of
        // different classes.
        for (QWidget* control : std::initializer_list<QWidget*>{&panel->topicButton(), &panel->topicField(),
                                                                &panel->materialButton(), &panel->materialEditor(),
                                                                &panel->expandButton()}) {
            EXPECT_EQ(control->isEnabled(), !c.locked) << c.what << " " << control->metaObject()->className();
        }
        // These stay usable in every state, locked or not: closing the editor loses nothing, and
        // the teaching options may be changed at any time.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 &panel->collapseButton(), &panel->depthPicker(), &panel->scenePicker(), &panel->registerPicker(),
                 &panel->speaksAloudSwitch(), &panel->readingsSwitch()}) {
            EXPECT_TRUE(control->isEnabled()) << c.what << " " << control->metaObject()->className();
        }
    }

    // Locked, the pickers and switches still write; the open editor is disabled but closes.
    vm->setActiveRecordingID(std::nullopt);
    editCoach([](CoachSetup& setup) { setup.material = QStringLiteral("材料"); });
    // The editor has to be opened before the lock is set, because the lock disables the button
    // that opens it.
    QTest::mouseClick(&panel->expandButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->editingMaterial());
    vm->setIsStartingSession(true);
    EXPECT_FALSE(panel->materialEditor().isEnabled());
    panel->scenePicker().segment(int(Scene::service)).click();
    EXPECT_EQ(coach().scene, Scene::service);
    panel->readingsSwitch().click();
    EXPECT_FALSE(coach().wantsReadings);
    QTest::mouseClick(&panel->collapseButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->editingMaterial());
    EXPECT_FALSE(panel->materialEditor().isVisible());
}

// Ends the practice by clearing the session flag, which must close both editors at once, and then
// prepares the next practice, which must empty the topic and the material.
TEST_F(CoachPanelTest, TheSessionsEndClosesTheEditorsAndThePracticeStartsAfresh)
{
    open();
    vm->setIsCoachSession(true);
    editCoach([](CoachSetup& setup) {
        setup.topic = QStringLiteral("面试自我介绍");
        setup.material = QStringLiteral("材料");
    });
    choose(panel->topicMenu(), QStringLiteral("自己填写 / 修改…"));
    choose(panel->materialMenu(), QStringLiteral("粘贴 / 编辑材料…"));
    // Both editors must be open here, or the later checks that they have closed would prove
    // nothing.
    ASSERT_TRUE(panel->editingTopic() && panel->editingMaterial());
    // A change that is not the session's end leaves them open.
    vm->setIsStartingSession(true);
    // Raises and drops the starting flag while the practice goes on. The panel gets session
    // notices from this too, and must not take them for the end of the practice.
    vm->setIsStartingSession(false);
    EXPECT_TRUE(panel->editingTopic() && panel->editingMaterial());

    vm->setIsCoachSession(false);
    EXPECT_FALSE(panel->editingTopic());
    EXPECT_FALSE(panel->editingMaterial());
    EXPECT_FALSE(panel->topicField().isVisible());
    EXPECT_FALSE(panel->materialEditor().isVisible());

    // Clears the topic and the material in the view model, and the panel follows without being
    // reopened. The used material moves into the history, from which the menu offers it again.
    vm->live().prepareNextCoachPractice();
    EXPECT_EQ(panel->topicButton().text(), QStringLiteral("随便聊"));
    EXPECT_EQ(panel->materialButton().text(), QStringLiteral("不使用材料"));
    EXPECT_EQ(panel->title().text(), QStringLiteral("准备这次练习"));
    EXPECT_EQ(panel->status().text(), QStringLiteral("选好就能开始"));
    // What was practised is offered again.
    EXPECT_NE(coachPanelItem(panel->materialMenu(), QStringLiteral("材料")), nullptr);
}

TEST_F(CoachPanelTest, ControlsWriteTheSetupButNeverSaveIt)
{
    // Saving first makes sure the file exists and gives a state to compare with after the edits.
    vm->saveSettings();
    // Reads the file anew on each call. A file that cannot be opened gives an empty array, and the
    // assert below keeps two empty results from passing as unchanged.
    const auto storedBytes = [&] {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = storedBytes();
    ASSERT_FALSE(before.isEmpty());
    open();

    choose(panel->topicMenu(), QStringLiteral("工作进度沟通"));
    choose(panel->topicMenu(), QStringLiteral("自己填写 / 修改…"));
    // The field opens with the chosen topic and the cursor at its end, so the mark is added to
    // make 工作进度沟通！, which is no longer a built-in topic.
    type(&panel->topicField(), QStringLiteral("！"));
    choose(panel->materialMenu(), QStringLiteral("点单常用表达"));
    QTest::mouseClick(&panel->expandButton(), Qt::LeftButton);
    // Where the x lands in the long material is of no concern here. The later checks compare with
    // the stored text and not with a text written out in the test.
    type(&panel->materialEditor(), QStringLiteral("x"));
    // The pickers' rows and segments, in the order of their values.
    const auto texts = [](const SegmentedPicker& picker) {
        QStringList shown;
        for (int i = 0; i < picker.count(); ++i) {
            shown << picker.segment(i).text();
        }
        return shown;
    };
    QStringList depths;
    for (int i = 0; i < panel->depthPicker().count(); ++i) {
        depths << panel->depthPicker().itemText(i);
    }
    // The order matters because the test, like the panel, goes from a value to its row by number.
    // A row moved without its value would select another depth.
    EXPECT_EQ(depths, (QStringList{QStringLiteral("只给说法"), QStringLiteral("讲一点"), QStringLiteral("讲透")}));
    EXPECT_EQ(panel->depthNote().text(), QStringLiteral("带一句为什么"));
    EXPECT_EQ(texts(panel->scenePicker()),
              (QStringList{QStringLiteral("日常"), QStringLiteral("面试"), QStringLiteral("商谈"), QStringLiteral("店里")}));
    EXPECT_EQ(texts(panel->registerPicker()),
              (QStringList{QStringLiteral("タメ口"), QStringLiteral("です・ます"), QStringLiteral("敬語")}));
    EXPECT_EQ(panel->speaksAloudSwitch().text(), QStringLiteral("老师念出来"));
    EXPECT_EQ(panel->readingsSwitch().text(), QStringLiteral("汉字标读音"));
    // Setting the index from code is enough for this picker, so its change reaches the setup
    // without an activated signal sent by hand.
    panel->depthPicker().setCurrentIndex(int(CoachSetup::Depth::thorough));
    EXPECT_EQ(panel->depthNote().text(), QStringLiteral("语法、词、能顺带记的都说"));
    panel->scenePicker().segment(int(Scene::daily)).click();
    panel->registerPicker().segment(int(CoachSetup::Register::honorific)).click();
    panel->speaksAloudSwitch().click();
    panel->readingsSwitch().click();
    QCoreApplication::processEvents();

    // A copy of the setup as the controls have left it, to compare with the settings file before
    // and after the save.
    const CoachSetup chosen = coach();
    EXPECT_EQ(chosen.topic, QStringLiteral("工作进度沟通！"));
    EXPECT_EQ(chosen.depth, CoachSetup::Depth::thorough);
    EXPECT_EQ(chosen.scene, Scene::daily);
    EXPECT_EQ(chosen.register_, CoachSetup::Register::honorific);
    EXPECT_FALSE(chosen.speaksAloud);
    EXPECT_FALSE(chosen.wantsReadings);
    EXPECT_EQ(chosen.mode, CoachSetup::Mode::automatic) << "the panel has no control for it";
    // After all those edits the file is still the same byte for byte: the panel changes the
    // settings in memory and leaves saving to others.
    EXPECT_EQ(storedBytes(), before);

    vm->saveSettings();
    // Reopened from the file, so the values below are those that saveSettings wrote and not what
    // the view model holds.
    const UserDefaults stored = fixture.temp.reopenDefaults();
    EXPECT_EQ(stored.string(QStringLiteral("coach_mode")).value_or(QString()), QStringLiteral("automatic"));
    EXPECT_EQ(stored.string(QStringLiteral("coach_scene")).value_or(QString()), QStringLiteral("daily"));
    EXPECT_EQ(stored.string(QStringLiteral("coach_register")).value_or(QString()), QStringLiteral("honorific"));
    EXPECT_EQ(stored.boolValue(QStringLiteral("coach_readings")), false);
    EXPECT_EQ(stored.boolValue(QStringLiteral("coach_aloud")), false);
    EXPECT_EQ(stored.string(QStringLiteral("coach_depth")).value_or(QString()), QStringLiteral("thorough"));
    // Topic and material reach the defaults only inside the practice history.
    const QJsonObject file = QJsonDocument::fromJson(storedBytes()).object();
    // An unreadable or invalid file gives an empty object, and the loop below would then pass
    // without having compared anything.
    ASSERT_FALSE(file.isEmpty());
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (it.key() != QStringLiteral("coach_practice_history")) {
            // A value that is not a string reads as an empty string here. The chosen topic and
            // material are not empty, so such a value cannot match by accident.
            EXPECT_NE(it.value().toString(), chosen.topic) << it.key().toStdString();
            EXPECT_NE(it.value().toString(), chosen.material) << it.key().toStdString();
        }
    }
    const CoachPracticeHistory history = CoachPracticeHistory::loadFromDefaults(stored);
    ASSERT_FALSE(history.topics.isEmpty());
    // The newest entry stands first, so the topic and the material of this test are expected at
    // the front of their lists.
    EXPECT_EQ(history.topics.front(), chosen.topic);
    ASSERT_FALSE(history.materials.isEmpty());
    EXPECT_EQ(history.materials.front(), chosen.material);
}

TEST(CoachPanelWindowTest, TheCoachLayoutShowsThePanelWhenWantedAndRoomy)
{
    WindowScene scene([](TranslatorViewModel& vm) { vm.setMode(AppMode::coach); });
    // Wide enough for the sidebar, the card stream and the side panel next to each other; the
    // panel is shown only if there is room for it.
    scene.window->resize(1400, 800);
    scene.showAndSettle();
    scene.state().setShowAssistant(true);
    QCoreApplication::processEvents();
    DetailPane& pane = scene.window->detailPane();
    ASSERT_EQ(pane.layout(), DetailPane::Layout::coach);
    ASSERT_NE(pane.sidePanel(), nullptr);
    // The cast gives null if the side panel holds another kind of content, so this also checks
    // that the coach layout puts in the right panel.
    auto* coachPanel = qobject_cast<CoachPanel*>(pane.sidePanel()->content());
    ASSERT_NE(coachPanel, nullptr);
    EXPECT_TRUE(coachPanel->isVisible());
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(scene.window->grab().save(QDir(folder).filePath(QStringLiteral("coach-window-panel.png"))));
    // It writes the window's own view model.
    coachPanel->speaksAloudSwitch().click();
    EXPECT_FALSE(scene.vm().settings().coach.speaksAloud);

    scene.state().setShowAssistant(false);
    QCoreApplication::processEvents();
    // Hiding takes the side panel away altogether, so coachPanel must not be used from here on.
    EXPECT_EQ(pane.sidePanel(), nullptr);
}

using CoachPanelPictures = CoachPanelTest;

// The alias above gives the pictures a suite name of their own while they use the same fixture, so
// they can be run or left out by name. Each skin gives three pictures: idle, in a session and
// locked with the editor open.
TEST_F(CoachPanelPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    CoachPracticeHistory history;
    history.topics = {QStringLiteral("周末去京都的计划")};
    vm->setCoachPracticeHistory(history);
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        const QString name = QString::fromLatin1(toRaw(skin).toLatin1());
        // The pass before ends with the starting flag set. Without this reset, the second skin's
        // idle picture would show a locked panel.
        vm->setIsCoachSession(false);
        vm->setIsStartingSession(false);
        editCoach([](CoachSetup& setup) {
            setup.topic.clear();
            setup.material.clear();
        });
        // The skin is applied when the window is made, so each skin needs a new window and panel.
        open(skin);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("coach-panel-idle-%1.png").arg(name))));

        vm->setIsCoachSession(true);
        choose(panel->topicMenu(), QStringLiteral("面试自我介绍"));
        // The material chosen here stays for the locked picture, where it makes the expand button
        // available and fills the editor.
        choose(panel->materialMenu(), QStringLiteral("工作进度常用表达"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            window->grab().save(QDir(folder).filePath(QStringLiteral("coach-panel-session-%1.png").arg(name))));

        vm->setIsCoachSession(false);
        // The order of these steps matters. The end of the session closes open editors, so the
        // editor is opened after it, and the lock disables the expand button, so the editor is
        // opened before it.
        QTest::mouseClick(&panel->expandButton(), Qt::LeftButton);
        vm->setIsStartingSession(true);
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            window->grab().save(QDir(folder).filePath(QStringLiteral("coach-panel-locked-%1.png").arg(name))));
        // Takes the window down at the end of each pass, so no old panel reacts when the next pass
        // resets the view model.
        window.reset();
        settle();
    }
}

} // namespace

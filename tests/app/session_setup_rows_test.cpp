#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_setup_rows.h"
#include "app/window_state.h"
#include "records/coach_practice_options.h"
#include "session/core/translator_view_model.h"
#include "support/qstring_printer.h"
#include "window_scene.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct RowsScene : WindowScene {
    explicit RowsScene(std::function<void(TranslatorViewModel&)> prepare = {})
        : WindowScene(std::move(prepare))
    {
        showAndSettle();
    }

    [[nodiscard]] SessionSetupRows& rows() const { return window->sidebar().setupRows(); }
    [[nodiscard]] QByteArray defaultsFile() const { return fileBytes(fixture.temp.defaultsPath()); }
};

// The coach setup as the user left it.
std::function<void(TranslatorViewModel&)> withCoach(QString topic, QString material)
{
    return [topic = std::move(topic), material = std::move(material)](TranslatorViewModel& vm) {
        vm.setMode(AppMode::coach);
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.coach.topic = topic;
            settings.coach.material = material;
        });
    };
}

} // namespace

TEST(SessionSetupRowsTest, TheLastCheckedSourceCannotBeCleared)
{
    struct Case {
        AudioCaptureMode only;
        QCheckBox& (SessionSetupRows::*box)() const;
    };
    for (const Case c : {Case{AudioCaptureMode::microphone, &SessionSetupRows::microphoneBox},
                         Case{AudioCaptureMode::systemAudio, &SessionSetupRows::systemAudioBox}}) {
        SCOPED_TRACE(toRaw(c.only).toStdString());
        RowsScene scene([&](TranslatorViewModel& vm) {
            vm.editSettings([&](TranslatorSettings& settings) { settings.captureMode = c.only; });
        });
        QCheckBox& box = (scene.rows().*c.box)();
        ASSERT_TRUE(box.isChecked());
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(4, box.height() / 2));
        EXPECT_EQ(scene.vm().settings().captureMode, c.only);
        EXPECT_TRUE(box.isChecked()) << "shows checked again";
    }
}

TEST(SessionSetupRowsTest, CheckingTheSecondSourceCapturesBothAndResetsTheCheck)
{
    RowsScene scene([](TranslatorViewModel& vm) {
        vm.editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
        vm.setInputDiagnostics(InputDiagnosticsReport{InputDiagnosticsReport::Status::available,
                                                      QStringLiteral("可以收音"), QString(), std::nullopt});
    });
    QCheckBox& system = scene.rows().systemAudioBox();
    ASSERT_FALSE(system.isChecked());
    QTest::mouseClick(&system, Qt::LeftButton, {}, QPoint(4, system.height() / 2));
    EXPECT_EQ(scene.vm().settings().captureMode, AudioCaptureMode::mixed);
    EXPECT_EQ(scene.vm().inputDiagnostics().title, QStringLiteral("未检查"));
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(QStringLiteral("capture_mode")), QStringLiteral("mixed"));
    EXPECT_TRUE(system.isChecked());
    EXPECT_TRUE(scene.rows().microphoneBox().isChecked());

    // Clearing one of two leaves the other.
    QTest::mouseClick(&scene.rows().microphoneBox(), Qt::LeftButton, {},
                      QPoint(4, scene.rows().microphoneBox().height() / 2));
    EXPECT_EQ(scene.vm().settings().captureMode, AudioCaptureMode::systemAudio);
    EXPECT_FALSE(scene.rows().microphoneBox().isChecked());
}

TEST(SessionSetupRowsTest, MenusListTheCasesInOrderAndWriteOnlyAChange)
{
    RowsScene scene;
    QComboBox& language = scene.rows().languageMenu();
    QComboBox& perspective = scene.rows().perspectiveMenu();
    ASSERT_EQ(language.count(), 3);
    EXPECT_EQ(language.itemText(0), QStringLiteral("自动"));
    EXPECT_EQ(language.itemText(1), QStringLiteral("中文"));
    EXPECT_EQ(language.itemText(2), QStringLiteral("日文"));
    ASSERT_EQ(perspective.count(), 2);
    EXPECT_EQ(perspective.itemText(0), QStringLiteral("单人视角"));
    EXPECT_EQ(perspective.itemText(1), QStringLiteral("双人视角"));
    EXPECT_EQ(language.currentIndex(), int(scene.vm().counterpartLanguage()));
    EXPECT_EQ(perspective.currentIndex(), int(scene.vm().perspective()));

    // The selected items again: nothing written.
    scene.vm().saveSettings();
    const QByteArray before = scene.defaultsFile();
    ASSERT_FALSE(before.isEmpty());
    language.activated(language.currentIndex());
    perspective.activated(perspective.currentIndex());
    EXPECT_EQ(scene.defaultsFile(), before);

    language.setCurrentIndex(2);
    language.activated(2);
    EXPECT_EQ(scene.vm().counterpartLanguage(), RecognitionLanguage::japanese);
    perspective.setCurrentIndex(1);
    perspective.activated(1);
    EXPECT_EQ(scene.vm().perspective(), Perspective::shared);
    const UserDefaults reopened = scene.fixture.temp.reopenDefaults();
    EXPECT_EQ(reopened.string(QStringLiteral("recognition_language")), QStringLiteral("japanese"));
    EXPECT_EQ(reopened.string(QStringLiteral("perspective")), QStringLiteral("shared"));

    // The view model's change reaches the menu.
    scene.vm().setCounterpartLanguage(RecognitionLanguage::chinese);
    EXPECT_EQ(language.currentIndex(), 1);
}

TEST(SessionSetupRowsTest, WhileBusyTheThreeRowsAreHeldAtHalfOpacityButNotTheCoachRow)
{
    RowsScene scene;
    SessionSetupRows& rows = scene.rows();
    for (QWidget* row : {&rows.inputRow(), &rows.languageRow(), &rows.perspectiveRow()}) {
        EXPECT_TRUE(row->isEnabled());
        EXPECT_EQ(SessionSetupRows::opacityOf(*row), 1.0);
    }
    const std::function<void(TranslatorViewModel&, bool)> busyFlags[] = {
        [](TranslatorViewModel& vm, bool on) { vm.setIsManualRecording(on); },
        [](TranslatorViewModel& vm, bool on) { vm.setIsStoppingManualRecording(on); },
        [](TranslatorViewModel& vm, bool on) { vm.setIsTranscribingSelectedRecording(on); },
        // A stopped live recording still being finished.
        [](TranslatorViewModel& vm, bool on) {
            vm.setActiveRecordingID(on ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt);
        },
    };
    for (const auto& busy : busyFlags) {
        busy(scene.vm(), true);
        for (QWidget* row : {&rows.inputRow(), &rows.languageRow(), &rows.perspectiveRow()}) {
            EXPECT_FALSE(row->isEnabled());
            EXPECT_EQ(SessionSetupRows::opacityOf(*row), 0.5);
        }
        busy(scene.vm(), false);
        EXPECT_TRUE(rows.inputRow().isEnabled());
        EXPECT_EQ(SessionSetupRows::opacityOf(rows.inputRow()), 1.0);
    }

    scene.vm().setMode(AppMode::coach);
    scene.vm().setIsManualRecording(true);
    EXPECT_TRUE(rows.coachRow().isEnabled());
    EXPECT_EQ(SessionSetupRows::opacityOf(rows.coachRow()), 1.0);
}

TEST(SessionSetupRowsTest, CoachModeShowsItsSummaryInPlaceOfTheThreeRows)
{
    RowsScene scene(withCoach(QString(), QString()));
    SessionSetupRows& rows = scene.rows();
    EXPECT_FALSE(rows.inputRow().isVisible());
    EXPECT_FALSE(rows.languageRow().isVisible());
    EXPECT_FALSE(rows.perspectiveRow().isVisible());
    EXPECT_TRUE(rows.coachRow().isVisible());
    EXPECT_EQ(rows.coachCaption().text(), QStringLiteral("这次准备"));
    EXPECT_EQ(rows.coachModeMenu().currentText(), QStringLiteral("自动"));
    EXPECT_EQ(rows.coachSummaryLabel().text(), QStringLiteral("日常 · です・ます"));
    EXPECT_EQ(rows.coachButton().topicLine(), QStringLiteral("话题：随便聊"));
    EXPECT_EQ(rows.coachButton().materialLine(), QStringLiteral("材料：不使用"));

    scene.vm().setIsCoachSession(true);
    EXPECT_EQ(rows.coachCaption().text(), QStringLiteral("这一场"));
    scene.vm().setIsCoachSession(false);

    scene.state().setShowAssistant(false); // entering coach mode opened it
    QTest::mouseClick(&rows.coachButton(), Qt::LeftButton);
    EXPECT_TRUE(scene.state().showAssistant());

    scene.vm().setMode(AppMode::interpret);
    EXPECT_TRUE(rows.inputRow().isVisible());
    EXPECT_FALSE(rows.coachRow().isVisible());
}

TEST(SessionSetupRowsTest, CoachTextsFollowTheSetup)
{
    const CoachPracticeOptions::Material& builtIn = CoachPracticeOptions::materials().front();
    struct Case {
        QString topic;
        QString material;
        CoachSetup::Mode mode;
        CoachSetup::Scene scene;
        CoachSetup::Register register_;
        QString modeItem;
        QString summary;
        QString topicLine;
        QString materialLine;
    };
    const Case cases[] = {
        {QString(), QString(), CoachSetup::Mode::automatic, CoachSetup::Scene::daily, CoachSetup::Register::polite,
         QStringLiteral("自动"), QStringLiteral("日常 · です・ます"), QStringLiteral("话题：随便聊"),
         QStringLiteral("材料：不使用")},
        {QStringLiteral("周末去哪儿"), builtIn.text, CoachSetup::Mode::manual, CoachSetup::Scene::interview,
         CoachSetup::Register::honorific, QStringLiteral("手动"), QStringLiteral("面试 · 敬語"),
         QStringLiteral("话题：周末去哪儿"),
         QStringLiteral("材料：") + builtIn.title},
        // Nothing is trimmed: a topic of one space is a topic; the first non-empty line, cut.
        {QStringLiteral(" "), QStringLiteral("\n\n一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十\n后面"),
         CoachSetup::Mode::automatic, CoachSetup::Scene::business, CoachSetup::Register::plain,
         QStringLiteral("自动"), QStringLiteral("商谈 · タメ口"), QStringLiteral("话题： "),
         QStringLiteral("材料：一二三四五六七八九十一二三四五六七八九十一二三四五六七八")},
        {QString(), QString(), CoachSetup::Mode::automatic, CoachSetup::Scene::service, CoachSetup::Register::polite,
         QStringLiteral("自动"), QStringLiteral("店里 · です・ます"), QStringLiteral("话题：随便聊"),
         QStringLiteral("材料：不使用")},
    };
    RowsScene scene(withCoach(QString(), QString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        scene.vm().editSettings([&](TranslatorSettings& settings) {
            settings.coach.topic = c.topic;
            settings.coach.material = c.material;
            settings.coach.mode = c.mode;
            settings.coach.scene = c.scene;
            settings.coach.register_ = c.register_;
        });
        EXPECT_EQ(scene.rows().coachModeMenu().currentText(), c.modeItem);
        EXPECT_EQ(scene.rows().coachSummaryLabel().text(), c.summary);
        EXPECT_EQ(scene.rows().coachButton().topicLine(), c.topicLine);
        EXPECT_EQ(scene.rows().coachButton().materialLine(), c.materialLine);
    }
}

TEST(SessionSetupRowsTest, TheCoachRowChoosesThePracticeModeOnlyWhileNoSessionRunsOrStarts)
{
    RowsScene scene(withCoach(QString(), QString()));
    QComboBox& menu = scene.rows().coachModeMenu();
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(menu.itemText(0), QStringLiteral("自动"));
    EXPECT_EQ(menu.itemText(1), QStringLiteral("手动"));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(menu.isEnabled());
    EXPECT_FALSE(menu.toolTip().isEmpty());

    // The mode in force again: nothing written.
    scene.vm().saveSettings();
    const QByteArray before = scene.defaultsFile();
    ASSERT_FALSE(before.isEmpty());
    menu.activated(0);
    EXPECT_EQ(scene.defaultsFile(), before);

    menu.setCurrentIndex(1);
    menu.activated(1);
    EXPECT_EQ(scene.vm().settings().coach.mode, CoachSetup::Mode::manual);
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(QStringLiteral("coach_mode")), QStringLiteral("manual"));
    // The view model's change reaches the menu.
    scene.vm().setCoachPracticeMode(CoachSetup::Mode::automatic);
    EXPECT_EQ(menu.currentIndex(), 0);
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(QStringLiteral("coach_mode")), QStringLiteral("automatic"));

    // A session running or starting keeps the mode it was started with.
    const std::pair<const char*, std::function<void(TranslatorViewModel&, bool)>> running[] = {
        {"a push-to-talk practice", [](TranslatorViewModel& vm, bool on) { vm.setIsCoachSession(on); }},
        {"an automatic practice", [](TranslatorViewModel& vm, bool on) { vm.setIsLiveInterpreting(on); }},
        {"a start", [](TranslatorViewModel& vm, bool on) { vm.setIsStartingSession(on); }},
    };
    for (const auto& [what, set] : running) {
        SCOPED_TRACE(what);
        set(scene.vm(), true);
        EXPECT_FALSE(menu.isEnabled());
        menu.setCurrentIndex(1);
        menu.activated(1);
        EXPECT_EQ(scene.vm().settings().coach.mode, CoachSetup::Mode::automatic);
        EXPECT_EQ(menu.currentIndex(), 0) << "shows the mode in force again";
        scene.vm().setCoachPracticeMode(CoachSetup::Mode::manual);
        EXPECT_EQ(scene.vm().settings().coach.mode, CoachSetup::Mode::automatic);
        set(scene.vm(), false);
        EXPECT_TRUE(menu.isEnabled());
    }
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(QStringLiteral("coach_mode")), QStringLiteral("automatic"));
}

/*
 * Checks the sidebar's session button at two levels. The first test feeds sets of flags straight
 * into SessionStartState::of and compares the form, title, tint, enabled state and shortcuts that
 * come back, with no window involved. The other tests build a StartScene, a shown window whose
 * view model is brought into a state by setters or by clicks and Ctrl keys, and read the outcome
 * from the button's widgets, the sheet host and the window state. Key presses need an active
 * window, so the scene waits for that before a test body runs.
 */
#include "app/content_view.h"
#include "app/sheets/sheet_host.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "sheet_contents.h"
#include "support/wait.h"
#include "views/controls/primary_action.h"
#include "support/qstring_printer.h"
#include "window_scene.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using Form = SessionStartState::Form;

namespace {

// Flags not set here keep their defaults, which the table below reads as no key, nothing loading
// and no session under way.
SessionStartFlags flagsIn(AppMode mode)
{
    SessionStartFlags flags;
    flags.mode = mode;
    return flags;
}

// A shown, active window whose stored key has loaded, with test contents for the settings and
// the pre-start sheet.
struct StartScene : aurelin::testing::WindowScene {
    // The order matters: onboarding is off before the window shows, and the key load is over
    // before the test looks at the button, because a load without a key disables the start in
    // interpret and coach mode. The test key goes in after the load, and the test sheets are in
    // place before the test body can open one.
    StartScene(AppMode mode, bool withKey)
        : WindowScene([mode](TranslatorViewModel& vm) { vm.setMode(mode); })
    {
        state().setShowOnboarding(false);
        showAndSettle();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return !vm().isLoadingStoredKey(); }));
        if (withKey) {
            vm().editSettings([](TranslatorSettings& settings) { settings.apiKey = QStringLiteral("sk-test"); });
        }
        contents.provide(window->sheets(), {Sheet::settings, Sheet::assistPreflight});
    }

    [[nodiscard]] SessionStartButton& button() const { return window->sidebar().sessionStartButton(); }
    void pressCtrl(Qt::Key key) const { QTest::keyClick(window.get(), key, Qt::ControlModifier); }
    // A start can show up in three ways: as a session still starting, as an active one, or, if it
    // has already ended, as the recording it left behind.
    [[nodiscard]] bool startedNothing() const
    {
        return vm().recordings().empty() && !vm().isStartingSession() && !vm().isSessionActive();
    }

    // Sheets already built are found in its built member by their Sheet value, which lets a test
    // close one.
    aurelin::testing::TestSheets contents;
};

} // namespace

// Rows that set several flags at once check precedence: saving wins over starting, quitting over
// live and recording, and a coach practice over processing and finishing.
TEST(SessionStartButtonTest, EachFlagPicksItsFormTitleTintAndEnabledState)
{
    struct Case {
        const char* what;
        SessionStartFlags flags;
        Form form;
        QString title;
        ThemeColor::Role tint;
        bool enabled;
    };
    // The flags are taken by value, so a row can start from keyed and change it without affecting
    // later rows.
    const auto with = [](SessionStartFlags flags, auto change) {
        change(flags);
        return flags;
    };
    const SessionStartFlags keyed = with(flagsIn(AppMode::interpret), [](auto& f) {
        f.hasAPIKey = true;
        f.canStartSessionIgnoringMaterial = true;
    });
    const Case cases[] = {
        {"interpret with a key", keyed, Form::start, "开始同传", &Palette::accent, true},
        {"record", with(keyed, [](auto& f) { f.mode = AppMode::record; }), Form::start, "开始录音", &Palette::accent, true},
        {"assist with material", with(keyed, [](auto& f) { f.mode = AppMode::assist; }), Form::start, "开始助答",
         &Palette::accent, true},
        {"coach with a key", with(keyed, [](auto& f) { f.mode = AppMode::coach; }), Form::start, "开始陪练",
         &Palette::accent, true},
        {"no key after loading leads to the settings", flagsIn(AppMode::interpret), Form::start, "开始同传",
         &Palette::accent, true},
        {"no key while loading in interpret", with(flagsIn(AppMode::interpret), [](auto& f) { f.isLoadingStoredKey = true; }),
         Form::start, "开始同传", &Palette::accent, false},
        {"no key while loading in coach", with(flagsIn(AppMode::coach), [](auto& f) { f.isLoadingStoredKey = true; }),
         Form::start, "开始陪练", &Palette::accent, false},
        {"record needs no key", with(flagsIn(AppMode::record), [](auto& f) { f.canStartSessionIgnoringMaterial = true; }),
         Form::start, "开始录音", &Palette::accent, true},
        {"assist without key or material", with(flagsIn(AppMode::assist), [](auto& f) {
             // Loading without a key disables the start in the interpret and coach rows above but
             // not here, even with the material missing as well: a click in assist mode leads to a
             // sheet first.
             f.isLoadingStoredKey = true;
             f.assistBlockedForMissingMaterial = true;
         }),
         Form::start, "开始助答", &Palette::accent, true},
        {"live", with(keyed, [](auto& f) { f.isLiveInterpreting = true; }), Form::live, "暂停", &Palette::accent, true},
        {"live and paused", with(keyed, [](auto& f) {
             f.isLiveInterpreting = true;
             f.isLivePaused = true;
         }),
         Form::live, "继续", &Palette::accent, true},
        {"resuming", with(keyed, [](auto& f) {
             // Starting on top of live means a resume. The live form is kept instead of the
             // starting form, and both of its buttons are disabled.
             f.isLiveInterpreting = true;
             f.isLivePaused = true;
             f.isStartingSession = true;
         }),
         Form::live, "正在继续…", &Palette::accent, false},
        {"manual recording", with(keyed, [](auto& f) {
             f.isManualRecording = true;
             f.isStartingSession = true; // the recording's own start does not hide its stop
         }),
         Form::manualRecording, "结束并整理", &Palette::negative, true},
        {"saving", with(keyed, [](auto& f) { f.isStoppingManualRecording = true; }), Form::savingRecording,
         "正在保存录音…", &Palette::accent, false},
        {"processing without a stage", with(keyed, [](auto& f) { f.isTranscribingSelectedRecording = true; }),
         Form::processing, "正在整理…", &Palette::accent, false},
        {"transcribing", with(keyed, [](auto& f) {
             f.isTranscribingSelectedRecording = true;
             f.fileProcessingStage = RecordingProcessingStage::transcribing;
         }),
         Form::processing, "正在识别音频", &Palette::accent, false},
        {"translating", with(keyed, [](auto& f) {
             f.isTranscribingSelectedRecording = true;
             f.fileProcessingStage = RecordingProcessingStage::translating;
         }),
         Form::processing, "正在翻译原文", &Palette::accent, false},
        {"summarising", with(keyed, [](auto& f) {
             f.isTranscribingSelectedRecording = true;
             f.fileProcessingStage = RecordingProcessingStage::summarizing;
         }),
         Form::processing, "正在生成概要总结", &Palette::accent, false},
        {"starting", with(keyed, [](auto& f) { f.isStartingSession = true; }), Form::starting, "正在启动…",
         &Palette::accent, false},
        {"finishing", with(keyed, [](auto& f) { f.isFinishingLiveSession = true; }), Form::finishing, "正在收尾…",
         &Palette::accent, false},
        {"saving outranks starting", with(keyed, [](auto& f) {
             f.isStoppingManualRecording = true;
             f.isStartingSession = true;
         }),
         Form::savingRecording, "正在保存录音…", &Palette::accent, false},
        {"quitting outranks every session", with(keyed, [](auto& f) {
             // Three of these flags give a form of their own in the rows above; isQuitting
             // overrides them, so no stop is offered while the app saves and quits.
             f.isQuitting = true;
             f.isLiveInterpreting = true;
             f.isManualRecording = true;
             f.isStoppingManualRecording = true;
         }),
         Form::quitting, "正在保存，完成后退出…", &Palette::accent, false},
        // A push-to-talk coach session sets none of the live or recording flags: the button
        // stops it, whatever else is under way.
        {"push-to-talk practice", with(keyed, [](auto& f) {
             f.mode = AppMode::coach;
             f.isCoachSession = true;
         }),
         Form::coachPractice, "停止", &Palette::negative, true},
        {"push-to-talk practice while its recording is being processed", with(flagsIn(AppMode::coach), [](auto& f) {
             // Built from flagsIn and not from keyed, so the stop is shown to need neither a key
             // nor leave to start.
             f.isCoachSession = true;
             f.isTranscribingSelectedRecording = true;
             f.isFinishingLiveSession = true;
         }),
         Form::coachPractice, "停止", &Palette::negative, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SessionStartState state = SessionStartState::of(c.flags);
        EXPECT_EQ(state.form, c.form);
        EXPECT_EQ(state.main.title, c.title);
        EXPECT_TRUE(state.main.tint == c.tint);
        EXPECT_EQ(state.main.enabled, c.enabled);
        // Hides the outer keyed for the rest of the loop body and says whether the form has a
        // shortcut. It goes by form and not by enabled: a start held back by loading still carries
        // Ctrl+R.
        const bool keyed = c.form == Form::start || c.form == Form::live || c.form == Form::manualRecording
            || c.form == Form::coachPractice;
        EXPECT_EQ(state.main.shortcut.isEmpty(), !keyed) << "only the working forms carry a key";
        if (c.form == Form::live) {
            // This has to be an ASSERT, since the next lines read through the optional. A failure
            // ends the whole test, so later rows are not checked.
            ASSERT_TRUE(state.stop.has_value());
            EXPECT_EQ(state.stop->title, QStringLiteral("停止"));
            EXPECT_TRUE(state.stop->tint == &Palette::negative);
            EXPECT_EQ(state.stop->enabled, c.enabled);
            // In the live form Ctrl+R belongs to the stop button and the main button takes Ctrl+P.
            // In the other forms with a shortcut Ctrl+R stays on the main button, so one key both
            // starts and stops.
            EXPECT_EQ(state.main.shortcut, QKeySequence(Qt::CTRL | Qt::Key_P));
            EXPECT_EQ(state.stop->shortcut, QKeySequence(Qt::CTRL | Qt::Key_R));
        } else {
            EXPECT_FALSE(state.stop.has_value());
            if (keyed) {
                EXPECT_EQ(state.main.shortcut, QKeySequence(Qt::CTRL | Qt::Key_R));
            }
        }
    }
}

TEST(SessionStartButtonTest, TheWidgetShowsOnlyTheButtonsOfItsForm)
{
    // Record mode needs no key for its start. The view model's flags are then set by hand, so the
    // forms change without any sound being captured.
    StartScene scene(AppMode::record, false);
    SessionStartButton& button = scene.button();
    EXPECT_TRUE(button.startButton().isVisible());
    EXPECT_EQ(button.startButton().text(), QStringLiteral("开始录音"));
    EXPECT_FALSE(button.pauseButton().isVisible());
    EXPECT_FALSE(button.finishButton().isVisible());
    EXPECT_FALSE(button.progressButton().isVisible());

    scene.vm().setIsManualRecording(true);
    EXPECT_TRUE(button.finishButton().isVisible());
    EXPECT_TRUE(button.saveOnlyButton().isVisible());
    // QRect::bottom() is the last row inside the rectangle, so a button at top 0 with height 40
    // ends at 39 and the next one may begin at 40.
    EXPECT_GT(button.saveOnlyButton().geometry().top(), button.finishButton().geometry().bottom())
        << "save-only sits under the filled button";
    EXPECT_FALSE(button.startButton().isVisible());

    // Cleared before the saving flag is set, so that the saving form shows for its own flag and
    // not through precedence.
    scene.vm().setIsManualRecording(false);
    scene.vm().setIsStoppingManualRecording(true);
    EXPECT_TRUE(button.progressButton().isVisible());
    EXPECT_FALSE(button.progressButton().isEnabled());
    EXPECT_EQ(button.progressButton().text(), QStringLiteral("正在保存录音…"));
    EXPECT_FALSE(button.finishButton().isVisible());
    scene.vm().setIsStoppingManualRecording(false);

    scene.vm().setIsLiveInterpreting(true);
    // Lets the layout place the newly shown buttons before their geometry is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(button.pauseButton().isVisible());
    EXPECT_TRUE(button.stopButton().isVisible());
    EXPECT_EQ(button.pauseButton().geometry().top(), button.stopButton().geometry().top()) << "side by side";
    // right() is the last column inside the button, hence the extra 1. If pause covers columns 0
    // to 99 and stop begins at 106, the gap is 106 - 99 - 1 = 6.
    EXPECT_EQ(button.stopButton().geometry().left() - button.pauseButton().geometry().right() - 1, 6);
    scene.vm().setIsLivePaused(true);
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("继续"));
    scene.vm().setIsStartingSession(true);
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("正在继续…"));
    EXPECT_FALSE(button.pauseButton().isEnabled());
    EXPECT_FALSE(button.stopButton().isEnabled());
}

TEST(SessionStartButtonTest, WithoutAKeyTheStartOpensTheSettingsByClickAndByKey)
{
    StartScene scene(AppMode::interpret, false);
    PrimaryAction& start = scene.button().startButton();
    ASSERT_TRUE(start.isEnabled());
    QTest::mouseClick(&start, Qt::LeftButton);
    EXPECT_TRUE(scene.state().showSettings());
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::settings);
    EXPECT_TRUE(scene.startedNothing());

    // The window state has to follow when the sheet closes. If the flag stayed set, the check
    // after Ctrl+R would pass without the key having done anything.
    scene.contents.built[Sheet::settings]->close();
    ASSERT_FALSE(scene.state().showSettings());
    // The sheet may have taken the activation, and the shortcut needs the window active again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
    scene.pressCtrl(Qt::Key_R);
    EXPECT_TRUE(scene.state().showSettings());
    EXPECT_TRUE(scene.startedNothing());
}

TEST(SessionStartButtonTest, AssistOpensThePreStartSheetWithAKeyOrWhileItLoadsElseTheSettings)
{
    {
        // Each case gets a scene of its own, so an open sheet or a key cannot carry over. The
        // blocks destroy the first two scenes before the next window is built.
        StartScene scene(AppMode::assist, true);
        QTest::mouseClick(&scene.button().startButton(), Qt::LeftButton);
        EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::assistPreflight);
        EXPECT_FALSE(scene.state().showSettings());
        EXPECT_TRUE(scene.startedNothing());
    }
    {
        StartScene scene(AppMode::assist, false);
        scene.vm().setIsLoadingStoredKey(true);
        ASSERT_TRUE(scene.button().startButton().isEnabled()) << "assist is never held back";
        QTest::mouseClick(&scene.button().startButton(), Qt::LeftButton);
        EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::assistPreflight);
        EXPECT_FALSE(scene.state().showSettings());
    }
    StartScene scene(AppMode::assist, false);
    QTest::mouseClick(&scene.button().startButton(), Qt::LeftButton);
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::settings);
    EXPECT_FALSE(scene.state().showAssistPreflight());
}

TEST(SessionStartButtonTest, ADisabledButtonIgnoresItsKeys)
{
    StartScene scene(AppMode::interpret, false);
    scene.vm().setIsLoadingStoredKey(true); // no key yet and still loading: held back
    PrimaryAction& start = scene.button().startButton();
    ASSERT_FALSE(start.isEnabled());
    // This disabled start still has Ctrl+R attached, so being disabled is what must block it. In
    // the saving form further down there is no shortcut to block.
    scene.pressCtrl(Qt::Key_R);
    QTest::mouseClick(&start, Qt::LeftButton);
    EXPECT_FALSE(scene.state().showSettings());
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    EXPECT_TRUE(scene.startedNothing());

    // The progress forms carry no key: Ctrl+R while saving starts nothing either.
    scene.vm().setIsLoadingStoredKey(false);
    scene.vm().setIsStoppingManualRecording(true);
    scene.pressCtrl(Qt::Key_R);
    scene.pressCtrl(Qt::Key_P);
    EXPECT_FALSE(scene.state().showSettings());
    scene.vm().setIsStoppingManualRecording(false);
    ASSERT_TRUE(start.isEnabled());
    scene.pressCtrl(Qt::Key_R);
    EXPECT_TRUE(scene.state().showSettings()) << "the same key works once the button is back";
}

TEST(SessionStartButtonTest, CoachOpensTheSidePanelBeforeThePracticeStartsAndTheSameButtonStopsIt)
{
    StartScene scene(AppMode::coach, true);
    // Manual mode makes this the push-to-talk practice that the stop checks below rely on.
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.coach.mode = CoachSetup::Mode::manual; });
    // With the panel closed, opening it again is a change that the watcher below can see.
    scene.state().setShowAssistant(false); // entering coach mode opened it
    // Stays empty if the panel never opens, becomes false if it opens before the practice and true
    // if the practice already runs. The comparison with false below fails for the other two.
    std::optional<bool> practiceRunningWhenOpened;
    // Context object of the connection. It is declared after the optional the lambda writes to, so
    // it is destroyed first and ends the connection while that variable still exists.
    QObject watch;
    QObject::connect(&scene.state(), &WindowState::changed, &watch, [&](WindowState::Property property) {
        if (property == WindowState::Property::showAssistant && scene.state().showAssistant()) {
            practiceRunningWhenOpened = scene.vm().isCoachSession() || scene.vm().activeRecordingID().has_value();
        }
    });
    SessionStartButton& button = scene.button();
    ASSERT_EQ(button.startButton().text(), QStringLiteral("开始陪练"));
    QTest::mouseClick(&button.startButton(), Qt::LeftButton);
    ASSERT_EQ(practiceRunningWhenOpened, false) << "the panel opens first";
    // Read from reopened defaults, so the panel's state must have been stored and not just held by
    // the window. A missing value counts as false.
    EXPECT_TRUE(scene.fixture.temp.reopenDefaults().boolValue(QStringLiteral("show_assistant")).value_or(false));
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return scene.vm().isCoachSession(); }));
    EXPECT_EQ(scene.vm().recordings().size(), 1u);

    // A push-to-talk practice sets no live or recording flag: the same button says it stops it.
    ASSERT_TRUE(button.startButton().isVisible());
    EXPECT_EQ(button.startButton().text(), QStringLiteral("停止"));
    scene.pressCtrl(Qt::Key_R);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().isCoachSession(); }));
    EXPECT_FALSE(scene.vm().isSessionActive());
    // Still one: the key stopped the practice, kept its recording and did not start a second.
    EXPECT_EQ(scene.vm().recordings().size(), 1u);
}

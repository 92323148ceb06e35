/*
 * Checks when onboarding opens, which window properties are written to the defaults, and how often
 * dragged values reach the file. A test builds a fixture, puts any stored values into its
 * defaults, and then makes the view model and a WindowState over it. Changes go in through the
 * setters or the view model's settings; results come out through the getters, a spy on the changed
 * signal, and a reopened copy of the defaults, which shows what has reached the file. The pacing
 * of writes runs on the fixture's clock, which the tests advance by hand.
 */
#include "app/window_state.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace aurelin;
using Property = WindowState::Property;

namespace {

// Edits the key through the view model's settings, not through the state, so the tests also prove
// that a WindowState follows such an edit on its own.
void setKey(TranslatorViewModel& vm, const QString& key)
{
    vm.editSettings([&](TranslatorSettings& settings) { settings.apiKey = key; });
}

} // namespace

TEST(WindowStateTest, OnboardingShowsByItsFourRules)
{
    struct Case {
        const char* what;
        bool loading;
        bool finished;
        QString key;
        bool expected;
    };
    // The rules apply from the top. A loading key hides the sheet even for a user who is
    // unfinished and has no key; an unfinished user sees it even with a key; a finished one sees
    // it when the key is nothing but white space, the ideographic space U+3000 included.
    const Case cases[] = {
        {"while the key loads", true, false, {}, false},
        {"not finished", false, false, QStringLiteral("sk-1"), true},
        {"finished, key of blanks", false, true, QStringLiteral(" \n\u3000\t"), true},
        {"finished, key", false, true, QStringLiteral("sk-1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        aurelin::testing::ViewModelFixture fixture;
        fixture.temp.defaults().setBool(QStringLiteral("finished_onboarding"), c.finished);
        auto vm = fixture.makeViewModel();
        // A new view model already counts as loading its key, as the next test asserts, so the
        // flag must be cleared for the last three rows to get past the first rule.
        vm->setIsLoadingStoredKey(c.loading);
        setKey(*vm, c.key);
        WindowState state(*vm);
        EXPECT_EQ(state.showOnboarding(), c.expected);
    }
}

TEST(WindowStateTest, OnboardingOpensWhenTheKeyLoadEndsAndNeverAgainAfterClosing)
{
    aurelin::testing::ViewModelFixture fixture;
    fixture.temp.defaults().setBool(QStringLiteral("finished_onboarding"), true);
    auto vm = fixture.makeViewModel();
    // Set before the state and its spy exist, so this edit is not among the signals counted below.
    setKey(*vm, QStringLiteral("sk-1"));
    WindowState state(*vm);
    QSignalSpy spy(&state, &WindowState::changed);
    ASSERT_TRUE(vm->isLoadingStoredKey());
    EXPECT_FALSE(state.showOnboarding());

    vm->setIsLoadingStoredKey(false);
    EXPECT_FALSE(state.showOnboarding()) << "finished, with a key";
    setKey(*vm, QString());
    EXPECT_TRUE(state.showOnboarding()) << "the key was cleared";
    // The end of the load left the value false, as a key was there, and so announced nothing; the
    // one signal comes from clearing the key.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Property>(), Property::showOnboarding);

    state.setShowOnboarding(true); // changes nothing
    EXPECT_TRUE(state.showOnboarding());
    state.setShowOnboarding(false);
    EXPECT_FALSE(state.showOnboarding());
    EXPECT_TRUE(state.skippedSetupThisLaunch());
    // Closing leaves the stored flag of a finished user as it was.
    EXPECT_EQ(fixture.temp.reopenDefaults().boolValue(QStringLiteral("finished_onboarding")), true);
    // The empty key and the blank one would each open the sheet by the rules above; having been
    // closed once in this window outweighs them.
    for (const QString& key : {QStringLiteral("sk-2"), QString(), QStringLiteral("  ")}) {
        setKey(*vm, key);
        EXPECT_FALSE(state.showOnboarding()) << "closed in this window";
    }
}

TEST(WindowStateTest, StoredPreferencesReadTheirDefaultsAndTranscriptViewFallsBackToCaptions)
{
    {
        aurelin::testing::ViewModelFixture fixture;
        auto vm = fixture.makeViewModel();
        WindowState fresh(*vm);
        EXPECT_FALSE(fresh.showAssistant());
        EXPECT_EQ(fresh.panelWidth(), 320.0);
        EXPECT_FALSE(fresh.answerOnTop());
        EXPECT_EQ(fresh.transcriptView(), WindowState::TranscriptView::captions);
        EXPECT_FALSE(fresh.hasFinishedOnboarding());
        EXPECT_TRUE(fresh.panelFitsPane());
        EXPECT_FALSE(fresh.answerScrollRequest().isNull());
    }
    // The stored text must match exactly, case included: "Lanes" is as unknown as "other", and
    // both read as captions.
    const std::pair<QString, WindowState::TranscriptView> stored[] = {
        {QStringLiteral("lanes"), WindowState::TranscriptView::lanes},
        {QStringLiteral("captions"), WindowState::TranscriptView::captions},
        {QStringLiteral("other"), WindowState::TranscriptView::captions},
        {QStringLiteral("Lanes"), WindowState::TranscriptView::captions},
    };
    for (const auto& [raw, expected] : stored) {
        aurelin::testing::ViewModelFixture fixture;
        fixture.temp.defaults().setString(QStringLiteral("transcript_view"), raw);
        auto vm = fixture.makeViewModel();
        EXPECT_EQ(WindowState(*vm).transcriptView(), expected) << raw.toStdString();
    }
}

TEST(WindowStateTest, PreferencesAreWrittenStraightBackAndViewStateIsNot)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    WindowState state(*vm);
    QSignalSpy spy(&state, &WindowState::changed);
    state.setShowAssistant(true);
    state.setAnswerOnTop(true);
    state.setTranscriptView(WindowState::TranscriptView::lanes);
    state.setShowSettings(true);
    state.setShowSettings(true); // equal: no announcement
    // The clock has not moved since the setters ran, so these preferences must have been written
    // without waiting for a turn.
    const UserDefaults stored = fixture.temp.reopenDefaults();
    EXPECT_EQ(stored.boolValue(QStringLiteral("show_assistant")), true);
    EXPECT_EQ(stored.boolValue(QStringLiteral("answer_on_top")), true);
    EXPECT_EQ(stored.string(QStringLiteral("transcript_view")), QStringLiteral("lanes"));
    EXPECT_FALSE(stored.contains(QStringLiteral("showSettings")));
    // Three preferences and the first setShowSettings. View state is announced like a preference,
    // though it is not stored.
    EXPECT_EQ(spy.count(), 4);
}

TEST(WindowStateTest, DraggedPreferencesReachTheDefaultsFileAtMostFourTimesASecondAndFullyAtFlush)
{
    struct Case {
        const char* key;
        Property property;
        void (WindowState::*set)(double);
        const double& (WindowState::*get)() const;
        double start;
        double step;
    };
    // Both starts make the first step a real change from the default: 321 against 320, and 0.255
    // against 0.5. Otherwise that step would announce nothing and the count of 50 would fail.
    const Case cases[] = {
        {"panel_width", Property::panelWidth, &WindowState::setPanelWidth, &WindowState::panelWidth, 320.0, 1.0},
        {"band_share", Property::bandShare, &WindowState::setBandShare, &WindowState::bandShare, 0.25, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        aurelin::testing::ViewModelFixture fixture;
        auto vm = fixture.makeViewModel();
        auto state = std::make_unique<WindowState>(*vm);
        QSignalSpy spy(state.get(), &WindowState::changed);
        const QString key = QString::fromLatin1(c.key);

        int writes = 0;
        std::optional<double> onDisk;
        for (int step = 1; step <= 50; ++step) {
            const double value = c.start + step * c.step;
            ((*state).*c.set)(value);
            EXPECT_EQ(((*state).*c.get)(), value) << "the value changes at once";
            fixture.clock.advance(0.02);
            const auto now = fixture.temp.reopenDefaults().doubleValue(key);
            // onDisk starts empty, so the first value found in the file counts as a write too.
            if (now != onDisk) {
                ++writes;
                onDisk = now;
            }
        }
        EXPECT_EQ(spy.count(), 50);
        for (const QList<QVariant>& signal : spy) {
            EXPECT_EQ(signal.at(0).value<Property>(), c.property);
        }
        // Fifty steps of 0.02 s make one second. One write at once and one each quarter second
        // give at most five; at least two show that the file is kept up during the drag, not just
        // at its end.
        EXPECT_GE(writes, 2);
        EXPECT_LE(writes, 5);

        // A change that waits for its turn when the window closes is written then.
        const double last = c.start + 80 * c.step;
        ((*state).*c.set)(last);
        EXPECT_NE(fixture.temp.reopenDefaults().doubleValue(key), last);
        // Destroying the state writes the waiting value without any advance of the clock, and
        // leaves no sleeper behind on it.
        state.reset();
        EXPECT_EQ(fixture.temp.reopenDefaults().doubleValue(key), last);
        EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
        const WindowState fresh(*vm);
        EXPECT_EQ((fresh.*c.get)(), last) << "a new window reads it back";
    }
}

TEST(WindowStateTest, BandShareDefaultsToHalfAndTheTwoDraggedValuesWaitApart)
{
    aurelin::testing::ViewModelFixture fixture;
    auto vm = fixture.makeViewModel();
    auto state = std::make_unique<WindowState>(*vm);
    EXPECT_EQ(state->bandShare(), 0.5);
    state->setPanelWidth(330.0);
    state->setBandShare(0.4);
    // Read before the clock moves: with one turn shared by both keys, band_share would still be
    // waiting behind panel_width.
    const UserDefaults first = fixture.temp.reopenDefaults();
    EXPECT_EQ(first.doubleValue(QStringLiteral("panel_width")), 330.0) << "each key has its own turn";
    EXPECT_EQ(first.doubleValue(QStringLiteral("band_share")), 0.4);
    state->setPanelWidth(340.0);
    state->setBandShare(0.45);
    // The second values came within the same quarter second, so they wait; 0.25 s later both turns
    // are due.
    fixture.clock.advance(0.25);
    const UserDefaults second = fixture.temp.reopenDefaults();
    EXPECT_EQ(second.doubleValue(QStringLiteral("panel_width")), 340.0);
    EXPECT_EQ(second.doubleValue(QStringLiteral("band_share")), 0.45);
}

#include "app/app_delegate.h"

#include "app/content_view.h"
#include "platform/system_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(AppDelegateTest, FitsAWindowThatIsTooLargeForTheVisibleFrame)
{
    const QRectF visible(0, 25, 1280, 775); // limits 1232 x 727
    struct Case {
        QSizeF size;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {{1400, 700}, QRectF(24, 62.5, 1232, 700)},
        {{1232, 727}, std::nullopt},
        {{1233, 600}, QRectF(24, 112.5, 1232, 600)},
        {{800, 900}, QRectF(240, 49, 800, 727)},
        {{1000, 500}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto fitted = fitToVisibleFrame(QRectF(QPointF(300, 300), c.size), visible);
        EXPECT_EQ(fitted, c.expected) << c.size.width() << " x " << c.size.height();
    }
}

TEST(AppDelegateTest, OnlyPlainWindowsOfAtLeast600By400AreCandidates)
{
    struct Case {
        QSize size;
        Qt::WindowType type;
        bool expected;
    };
    const Case cases[] = {
        {{600, 400}, Qt::Window, true},     {{500, 900}, Qt::Window, false}, {{900, 399}, Qt::Window, false},
        {{900, 600}, Qt::Dialog, false},    {{900, 600}, Qt::Tool, false},   {{900, 600}, Qt::Popup, false},
    };
    for (const Case& c : cases) {
        QWidget widget(nullptr, c.type);
        widget.setGeometry(QRect(QPoint(10, 10), c.size)); // never shown: hidden windows count too
        EXPECT_EQ(isActivationCandidate(widget), c.expected) << c.size.width() << "x" << c.size.height();
    }
}

TEST(AppDelegateTest, ActivationWaitsAFifthOfASecondAndOpensTheWindowWhenNoneQualifies)
{
    ManualClock clock;
    AppDelegate delegate(clock);
    int opened = 0;
    delegate.openMainWindow = [&opened] { ++opened; };
    QWidget small; // 500 x 900: no candidate
    small.setGeometry(10, 10, 500, 900);

    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(AppDelegate::shared(), &delegate);
    clock.advance(0.19);
    EXPECT_EQ(opened, 0);
    clock.advance(0.01);
    EXPECT_EQ(opened, 1);

    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(opened, 1);
    clock.advance(0.2);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(AppDelegateTest, ActivationFitsShowsAndRestoresTheMainWindow)
{
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    ContentView window(fixture.makeViewModel(), appearance);
    AppDelegate delegate(fixture.clock);
    delegate.applicationDidFinishLaunching();
    window.show();
    int opened = 0;
    delegate.openMainWindow = [&opened] { ++opened; };

    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    fixture.clock.advance(0.2);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(opened, 0) << "a candidate existed";
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().width(), available.width() - 48 + 1);
    EXPECT_LE(window.frameGeometry().height(), available.height() - 48 + 1);
}

TEST(AppDelegateTest, ShowingTheWindowHandsTheDelegateAFreshWayToShowIt)
{
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    AppDelegate delegate(fixture.clock);
    delegate.applicationDidFinishLaunching();
    ContentView window(fixture.makeViewModel(), appearance);
    window.show();
    ASSERT_TRUE(delegate.openMainWindow);
    window.showMinimized();
    delegate.openMainWindow();
    EXPECT_FALSE(window.isMinimized());
}

TEST(AppDelegateTest, ShowMainWindowCommandActsAtOnceWithoutResizing)
{
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    ContentView window(fixture.makeViewModel(), appearance);
    window.show();
    window.resize(5000, 4000);
    const QSize large = window.size();
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    EXPECT_EQ(window.showMainWindowAction().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_EQ(window.showMainWindowAction().text(), QStringLiteral("同传主窗口"));
    window.showMainWindowAction().trigger();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), large);
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
}

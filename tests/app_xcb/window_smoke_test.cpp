#include "app/content_view.h"

#include "../app/app_process.h"
#include "platform/system_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The colour the X server shows at the middle of the window's detail column.
QRgb groundOnScreen(const ContentView& window)
{
    const QPoint at = window.mapToGlobal(QPoint(window.width() - 100, window.height() - 100));
    const QPixmap grabbed = window.screen()->grabWindow(0, at.x(), at.y(), 1, 1);
    return grabbed.toImage().pixel(0, 0) & 0xFFFFFF;
}

// The size of the widest mapped top-level window of the application (its title follows the
// mode), from xwininfo.
std::optional<QSize> mappedAurelinWindow(const QString& display)
{
    QProcess xwininfo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xwininfo.setProcessEnvironment(env);
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(5000)) {
        return std::nullopt;
    }
    static const QRegularExpression line(QStringLiteral("\"[^\"\\n]*\": \\(\"aurelin\" .*\\)\\s+(\\d+)x(\\d+)\\+"));
    std::optional<QSize> widest;
    auto matches = line.globalMatch(QString::fromUtf8(xwininfo.readAllStandardOutput()));
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
        if (!widest || size.width() > widest->width()) {
            widest = size;
        }
    }
    return widest;
}

} // namespace

TEST(WindowSmokeTest, TheWindowOnTheXServerShowsTheSkinsGround)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    aurelin::testing::ViewModelFixture fixture;
    FixedAppearance appearance;
    ContentView window(fixture.makeViewModel(), appearance);
    window.show();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    // The X server paints on its own schedule: wait for the frame to arrive there.
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == 0xEEF1F6u; }))
        << std::hex << groundOnScreen(window);
    window.viewModel().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::night; });
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == 0x0B0E13u; }))
        << std::hex << groundOnScreen(window);
}

// Starts the real executable and waits for its window (a few seconds on a loaded machine).
TEST(WindowSmokeTest, TheApplicationMapsItsWindowAndEndsCleanlyOnSigterm)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    aurelin::testing::AppProcessFolders folders;
    QProcessEnvironment env = folders.environment();
    // A user who has finished the first-run sheet: the main window alone comes up.
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile defaults(config + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"finished_onboarding":true})");
    defaults.close();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(aurelin::testing::applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(5000));

    std::optional<QSize> mapped;
    aurelin::testing::waitUntil(
        [&] {
            mapped = mappedAurelinWindow(display);
            return mapped.has_value() || app.state() != QProcess::Running;
        },
        10000);
    ASSERT_TRUE(mapped.has_value()) << "no window titled Aurelin within 10 s";
    EXPECT_GE(mapped->width(), 720);
    EXPECT_GE(mapped->height(), 520);

    app.terminate(); // SIGTERM
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

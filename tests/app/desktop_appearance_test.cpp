#include "app/content_view.h"

#include "app_process.h"
#include "list_fixture.h"
#include "platform/portal_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/fake_appearance_portal.h"
#include "support/private_dbus.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <QDBusConnection>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QUuid>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::waitUntil;

// The portal's change signal repaints a shown window through the window painter.
TEST(DesktopAppearanceTest, ThePortalsChangeSignalSwitchesTheWindowsGround)
{
    aurelin::testing::PrivateDBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.failure().toStdString();
    aurelin::testing::FakeAppearancePortal portal(bus.address());
    ASSERT_TRUE(portal.isRegistered());
    portal.setColorScheme(2);
    const QString name = QStringLiteral("window-appearance-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), name);

    aurelin::testing::ViewModelFixture fixture;
    {
        PortalAppearance appearance(connection);
        ASSERT_TRUE(waitUntil([&] { return appearance.answered(); }));
        ContentView window(fixture.makeViewModel(), appearance, aurelin::testing::pinnedCalendar());
        window.show();
        QCoreApplication::processEvents();
        const auto ground = [&] { return window.grab().toImage().pixel(900, 600) & 0xFFFFFF; };
        ASSERT_EQ(ground(), 0xEEF1F6u);

        portal.announceColorScheme(1);
        EXPECT_TRUE(waitUntil([&] { return ground() == 0x0F1218u; }));
        portal.announceColorScheme(2);
        EXPECT_TRUE(waitUntil([&] { return ground() == 0xEEF1F6u; }));

        window.viewModel().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::night; });
        EXPECT_EQ(ground(), 0x0B0E13u);
        portal.announceColorScheme(1);
        ASSERT_TRUE(waitUntil([&] { return appearance.isDark(); }));
        EXPECT_EQ(ground(), 0x0B0E13u);
        portal.announceColorScheme(2);
        ASSERT_TRUE(waitUntil([&] { return !appearance.isDark(); }));
        EXPECT_EQ(ground(), 0x0B0E13u) << "night stays dark whatever the portal says";
    }
    QDBusConnection::disconnectFromBus(name);
}

// Without a session bus on X11, connecting to it launches one (dbus-launch) and waits for it:
// here a stand-in that holds the launch until the test lets it go. The window's thread answers a
// request to show the window meanwhile, and the application quits cleanly once the launch failed.
TEST(DesktopAppearanceTest, TheWindowsThreadTurnsWhileTheSessionBusIsBeingLaunched)
{
    aurelin::testing::AppProcessFolders folders;
    QTemporaryDir stand;
    ASSERT_TRUE(stand.isValid());
    const QString launching = stand.filePath(QStringLiteral("launching"));
    const QString release = stand.filePath(QStringLiteral("release"));
    QProcessEnvironment env = folders.environment();
    ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(
        env, stand.path(),
        ": > \"$AURELIN_TEST_STAND/launching\"\n"
        "while [ ! -e \"$AURELIN_TEST_STAND/release\" ]; do sleep 0.05; done\n"
        "exit 1\n"));
    env.insert(QStringLiteral("AURELIN_TEST_STAND"), stand.path());

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(aurelin::testing::applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    const auto letGo = qScopeGuard([&] {
        QFile(release).open(QIODevice::WriteOnly);
        if (app.state() != QProcess::NotRunning && !app.waitForFinished(60000)) {
            app.kill();
            app.waitForFinished(60000);
        }
    });
    ASSERT_TRUE(waitUntil([&] {
        return (QFile::exists(launching) && !folders.sockets().isEmpty()) || app.state() != QProcess::Running;
    })) << "a session bus is being launched and the application listens";
    ASSERT_EQ(app.state(), QProcess::Running) << aurelin::testing::howItEnded(app);

    QLocalSocket asking;
    asking.connectToServer(QDir(folders.runtime() + QStringLiteral("/Velmora")).filePath(folders.sockets().front()));
    ASSERT_TRUE(asking.waitForConnected(30000));
    asking.write("show\n");
    asking.flush();
    QByteArray reply;
    EXPECT_TRUE(waitUntil([&] {
        reply += asking.readAll();
        return reply.contains('\n') || asking.state() != QLocalSocket::ConnectedState;
    }, 60000));
    EXPECT_EQ(reply, "shown\n") << "the window's thread answers while the launch is held";
    EXPECT_FALSE(QFile::exists(release));

    ASSERT_TRUE(QFile(release).open(QIODevice::WriteOnly));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
}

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
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/socket.h>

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

// A session bus that takes the connection and never answers it (a bus daemon held up): libdbus
// waits for its answer (25 s), holding Qt's bus lock, and a connection asked for on the window's
// thread (the portal's, the file revealer's) would wait behind it. The window's thread answers a
// request to show the window while every connection the application opened is still held, and
// the application quits cleanly once the bus has gone. Offscreen, where no accessibility bridge
// is made: on X11 Qt's own bridge asks for the session bus on the window's thread at the first
// widget change, with a bus that answers as any bus does.
TEST(DesktopAppearanceTest, TheWindowsThreadTurnsWhileTheSessionBusIsBeingConnected)
{
    aurelin::testing::AppProcessFolders folders;
    QTemporaryDir held;
    ASSERT_TRUE(held.isValid());
    QLocalServer bus;
    ASSERT_TRUE(bus.listen(held.filePath(QStringLiteral("bus"))));
    int endedByTheApplication = 0;
    std::vector<std::unique_ptr<QLocalSocket>> connections;
    QObject::connect(&bus, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* connection = bus.nextPendingConnection()) {
            QObject::connect(connection, &QLocalSocket::disconnected, [&endedByTheApplication] { ++endedByTheApplication; });
            connections.emplace_back(connection);
        }
    });
    QProcessEnvironment env = folders.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus.fullServerName());

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(aurelin::testing::applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    const auto ended = qScopeGuard([&] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(60000);
        }
    });
    ASSERT_TRUE(waitUntil([&] {
        return (!connections.empty() && !folders.sockets().isEmpty()) || app.state() != QProcess::Running;
    })) << "the application connects to the bus and listens";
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
    EXPECT_EQ(reply, "shown\n");
    // Read by the kernel, not the event loop, which may not have taken an end that came just
    // before the answer.
    const auto givenUp = [](QLocalSocket& connection) {
        char byte = 0;
        return connection.state() != QLocalSocket::ConnectedState
               || ::recv(int(connection.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    for (const std::unique_ptr<QLocalSocket>& connection : connections) {
        EXPECT_FALSE(givenUp(*connection)) << "the window's thread answered only once a connection had given up";
    }
    EXPECT_EQ(endedByTheApplication, 0);

    bus.close();
    for (const std::unique_ptr<QLocalSocket>& connection : connections) {
        connection->abort();
    }
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
}

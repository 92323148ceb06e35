#include "app/content_view.h"

#include "list_fixture.h"
#include "platform/portal_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/fake_appearance_portal.h"
#include "support/private_dbus.h"
#include "support/wait.h"

#include <QDBusConnection>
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

/*
 * Checks how PortalAppearance takes dark or light from the desktop portal, using a fake portal on
 * a private bus. The portal and the object under test share one thread, so replies and signals
 * arrive only while waitUntil lets the event loop run. Each test first waits for answered() and
 * then, where it follows changes, announces new values. A plain SystemAppearance gives the result
 * expected whenever the portal has no preference to offer.
 */
#include "platform/portal_appearance.h"

#include "support/fake_appearance_portal.h"
#include "support/private_dbus.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::FakeAppearancePortal;
using aurelin::testing::PrivateDBus;

namespace {

// The application's side of the private bus, under a connection name of its own.
class BusClient {
public:
    // Qt keeps bus connections by name, and asking again for a name in use returns the existing
    // connection. The fresh UUID gives every client its own.
    explicit BusClient(const QByteArray& address)
        : name_(QStringLiteral("appearance-client-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , connection_(QDBusConnection::connectToBus(QString::fromUtf8(address), name_))
    {
    }
    ~BusClient() { QDBusConnection::disconnectFromBus(name_); }

    [[nodiscard]] const QDBusConnection& connection() const { return connection_; }

private:
    // Must stay declared before connection_, whose initialiser reads it; members are built in the
    // order of declaration.
    QString name_;
    QDBusConnection connection_;
};

} // namespace

// Gives each test a bus of its own, so a portal registered in one test cannot answer in another. A
// bus that does not start ends the test in SetUp.
class PortalAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << bus.failure().toStdString(); }

    PrivateDBus bus;
};

TEST_F(PortalAppearanceTest, TheFirstAnswerDecidesThroughTheEventLoop)
{
    struct Case {
        const char* name;
        std::optional<uint> scheme; // nothing: the portal answers with an error
        // What the portal is expected to decide; nothing means that the fallback does.
        std::optional<bool> portalDark;
    };
    const Case cases[] = {
        {"1 is dark", 1u, true},
        {"2 is light", 2u, false},
        {"0 has no preference", 0u, std::nullopt},
        {"an error reply", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new portal for each row, so readCount() starts afresh and the 1 expected below holds
        // for every row.
        FakeAppearancePortal portal(bus.address());
        ASSERT_TRUE(portal.isRegistered());
        portal.setColorScheme(c.scheme);
        BusClient client(bus.address());
        const SystemAppearance fallback;

        PortalAppearance appearance(client.connection());
        // The portal lives on this thread: a blocking read could not have been answered yet.
        EXPECT_FALSE(appearance.answered());
        EXPECT_EQ(appearance.isDark(), fallback.isDark());

        ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.answered(); }));
        EXPECT_EQ(portal.readCount(), 1);
        // An error reply and a scheme of 0 both end as no value, yet both count as answered.
        EXPECT_EQ(appearance.portalDark(), c.portalDark);
        // For scheme 2 this is false whatever the fallback says; for scheme 0 it is the fallback's
        // own value.
        EXPECT_EQ(appearance.isDark(), c.portalDark.value_or(fallback.isDark()));
    }
}

TEST_F(PortalAppearanceTest, WithoutAPortalTheDefaultSourceDecides)
{
    BusClient client(bus.address());
    const SystemAppearance fallback;
    PortalAppearance appearance(client.connection());
    // Nobody owns the portal's name on this bus, and the failed call has to count as an answer
    // too, or this wait would run out.
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.answered(); }));
    EXPECT_EQ(appearance.portalDark(), std::nullopt);
    EXPECT_EQ(appearance.isDark(), fallback.isDark());
}

TEST_F(PortalAppearanceTest, FollowsTheChangeSignalOfItsKeyOnly)
{
    FakeAppearancePortal portal(bus.address());
    ASSERT_TRUE(portal.isRegistered());
    portal.setColorScheme(2);
    BusClient client(bus.address());
    PortalAppearance appearance(client.connection());
    // The spy is attached before the first answer arrives, so a change signalled by that answer
    // would be counted too; hence the lower bound below and not an exact count.
    QSignalSpy changes(&appearance, &SystemAppearance::changed);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.answered(); }));
    ASSERT_EQ(appearance.portalDark(), false);

    // Another key and another namespace change nothing; the marker that follows them does.
    portal.announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    portal.announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
    portal.announceColorScheme(1);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.portalDark() == true; }));
    EXPECT_TRUE(appearance.isDark());
    const int afterDark = int(changes.size());
    EXPECT_GE(afterDark, 1);

    portal.announceColorScheme(2);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.portalDark() == false; }));
    EXPECT_FALSE(appearance.isDark());
    // Counted from afterDark, so going from dark to light must signal exactly once.
    EXPECT_EQ(changes.size(), afterDark + 1);

    // No preference hands the decision back.
    portal.announceColorScheme(0);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !appearance.portalDark().has_value(); }));
    EXPECT_EQ(appearance.isDark(), SystemAppearance().isDark());
}

// The application's watcher connects the session bus on a thread of its own, then asks and
// follows as above.
TEST_F(PortalAppearanceTest, OverTheSessionBusItAsksOnceConnectedAndFollows)
{
    FakeAppearancePortal portal(bus.address());
    ASSERT_TRUE(portal.isRegistered());
    portal.setColorScheme(1);
    // Set before the object is built, because the address of the session bus is read when the
    // connection is made.
    const aurelin::testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    PortalAppearance appearance;
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return appearance.answered(); }));
    EXPECT_EQ(portal.readCount(), 1);
    EXPECT_EQ(appearance.portalDark(), true);
    portal.announceColorScheme(2);
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return appearance.portalDark() == false; }));
}

// Takes the value bare or inside one or more QDBusVariant layers. The portal's Read call is known
// for wrapping its result twice, while its change signal wraps it once.
TEST(PortalAppearanceValueTest, UnwrapsNestedVariants)
{
    const auto wrapped = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(QVariant(1u)), true);
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(wrapped(QVariant(2u))), false);
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(wrapped(wrapped(QVariant(1u)))), true);
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(wrapped(wrapped(QVariant(0u)))), std::nullopt);
    // A number outside the known schemes and a value that is no number both yield no preference
    // rather than a guess.
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(wrapped(QVariant(7u))), std::nullopt);
    EXPECT_EQ(PortalAppearance::darkFromColorScheme(wrapped(QVariant(QStringLiteral("dark")))), std::nullopt);
}

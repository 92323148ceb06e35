#include "platform/qt_keychain_backend.h"

#include "support/private_keyring.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString service = QStringLiteral("app.aurelin.Aurelin");
const QString account = QStringLiteral("google-cloud-api-key");
// The tests share the process's keyring; each works on an account of its own.
const QString otherAccount = QStringLiteral("dazidevo-zor-api-key");

// The keyring of the test process's own on a bus of its own, kept for the life of the process
// as libsecret keeps its bus; the desktop variables are cleared so that QtKeychain goes to the
// Secret Service as it does on any desktop without a wallet of its own.
support::PrivateKeyring& processKeyring()
{
    static auto* keyring = new support::PrivateKeyring;
    return *keyring;
}

class QtKeychainBackendTest : public ::testing::Test {
protected:
    support::PrivateKeyring& keyring = processKeyring();
    support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", keyring.address()};
    support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    QtKeychainBackend backend;
};

// One item through its whole life in a real keyring: added, read back, changed, deleted.
TEST_F(QtKeychainBackendTest, StoresReadsChangesAndDeletesAnItem)
{
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();

    const QByteArray key = QStringLiteral("AIza-键-0").toUtf8();
    ASSERT_EQ(backend.add(service, account, key).status, keychain_status::success);
    KeychainReply read = backend.read(service, account);
    EXPECT_EQ(read.status, keychain_status::success);
    EXPECT_EQ(read.data, key);

    ASSERT_EQ(backend.update(service, account, "AIza-1").status, keychain_status::success);
    EXPECT_EQ(backend.read(service, account).data, QByteArray("AIza-1"));
    // Another account of the same service is a separate item.
    EXPECT_EQ(backend.read(service, QStringLiteral("gemini-api-key")).status, keychain_status::itemNotFound);

    ASSERT_EQ(backend.remove(service, account).status, keychain_status::success);
    read = backend.read(service, account);
    EXPECT_EQ(read.status, keychain_status::itemNotFound);
    EXPECT_TRUE(read.data.isEmpty());
}

// A missing item: reading, changing and deleting it all report it as missing; a change does not
// create it.
TEST_F(QtKeychainBackendTest, AMissingItemIsReportedAsMissing)
{
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();

    EXPECT_EQ(backend.read(service, otherAccount).status, keychain_status::itemNotFound);
    const KeychainReply update = backend.update(service, otherAccount, "AIza-1");
    EXPECT_EQ(update.status, keychain_status::itemNotFound);
    EXPECT_FALSE(update.message.isEmpty());
    EXPECT_EQ(backend.read(service, otherAccount).status, keychain_status::itemNotFound);
    EXPECT_EQ(backend.remove(service, otherAccount).status, keychain_status::itemNotFound);
}

} // namespace

#include "session/core/secret_store.h"

#include "platform/qt_keychain_backend.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// A desktop session without a reachable session bus (over SSH, say): the keyring cannot take
// the key, so the key file does. A test of its own: the session bus is fixed per process.
TEST(SecretStoreWithoutBusTest, AKeyLandsInTheKeyFileWithTheFailedAddsStatus)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const support::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS",
                                         "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus")))};
    const support::ScopedEnvironment desktop{"XDG_CURRENT_DESKTOP", {}};
    const support::ScopedEnvironment session{"DESKTOP_SESSION", {}};
    QtKeychainBackend backend;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VLM_KEYCHAIN_TESTS"), QStringLiteral("1"));
    const QString keyFolder = folder.filePath(QStringLiteral("Velmora"));
    const SecretStore store(backend, environment, keyFolder, true);

    // The store runs where it is called; the program calls it on its key-store worker.
    const aurelin::testing::MainThreadFlushesMeant flushesMeant;
    const SecretStore::WriteResult stored = store.setAPIKey(QStringLiteral(" zor-1\n"), SecretStore::Location::zor());
    EXPECT_TRUE(stored.stored);
    EXPECT_EQ(stored.status, keychain_status::notAvailable) << stored.message.toStdString();
    EXPECT_FALSE(stored.message.isEmpty());
    QFile file(QDir(keyFolder).filePath(QStringLiteral("zor.key")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("zor-1"));
    EXPECT_EQ(store.apiKey(SecretStore::Location::zor()), QStringLiteral("zor-1"));
}

} // namespace

/*
 * Checks the two ways of revealing a file: asking a file manager over D-Bus, and opening the
 * containing folder when none answers. Each test starts its own private bus and gives the revealer
 * a client connection to it, so the result does not depend on the desktop's session bus. Calls on
 * a running bus are answered asynchronously, so the tests wait for a recorded call before they
 * check it.
 */
#include "views/file_revealer.h"

#include "views/folder_opener.h"

#include "support/fake_file_manager.h"
#include "support/private_dbus.h"
#include "support/qstring_printer.h"
#include "support/wait.h"

#include <QDBusConnection>
#include <QCoreApplication>
#include <QUuid>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using aurelin::testing::FakeFileManager;
using aurelin::testing::PrivateDBus;

namespace {

// Only records the paths, so a test can tell whether the fallback was taken and with which folder.
class RecordingFolderOpener final : public FolderOpener {
public:
    void openFolder(const QString& path) override { opened.append(path); }
    QStringList opened;
};

// The application's side of the private bus, under a connection name of its own.
class BusClient {
public:
    // Qt keeps D-Bus connections by name for the whole process, so the random part keeps one
    // client from picking up another's connection.
    explicit BusClient(const QByteArray& address)
        : name_(u"revealer-client-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , connection_(QDBusConnection::connectToBus(QString::fromUtf8(address), name_))
    {
    }
    ~BusClient() { QDBusConnection::disconnectFromBus(name_); }

    [[nodiscard]] const QDBusConnection& connection() const { return connection_; }

private:
    // Declared before connection_ because members are initialised in this order and the connection
    // is opened under this name.
    QString name_;
    QDBusConnection connection_;
};

const QString package = u"/home/u/下载/Aurelin-v1.2.0-7/Aurelin 1.2.0.tar.gz"_s;

TEST(FileRevealerTest, TheFileManagerShowsTheFile)
{
    PrivateDBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.failure().toStdString();
    FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.isRegistered());
    BusClient client(bus.address());
    auto folders = std::make_shared<RecordingFolderOpener>();
    DesktopFileRevealer revealer(client.connection(), folders);

    revealer.revealFile(package);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !manager.calls().isEmpty(); }));
    // The path must arrive as a file URI: the Chinese folder name as percent-encoded UTF-8 and the
    // space as %20.
    EXPECT_EQ(manager.calls()[0].uris,
              QStringList{u"file:///home/u/%E4%B8%8B%E8%BD%BD/Aurelin-v1.2.0-7/Aurelin%201.2.0.tar.gz"_s});
    EXPECT_EQ(manager.calls()[0].startupId, QString());
    // The answer has come back by the time a second call is answered.
    revealer.revealFile(package);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return manager.calls().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(folders->opened.isEmpty());
}

TEST(FileRevealerTest, WithoutAFileManagerTheFolderOpens)
{
    PrivateDBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.failure().toStdString();
    BusClient client(bus.address());
    auto folders = std::make_shared<RecordingFolderOpener>();
    DesktopFileRevealer revealer(client.connection(), folders);
    revealer.revealFile(package);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !folders->opened.isEmpty(); }));
    EXPECT_EQ(folders->opened, QStringList{u"/home/u/下载/Aurelin-v1.2.0-7"_s});

    // Without a bus at all, at once.
    DesktopFileRevealer offline(QDBusConnection(u"not-connected"_s), folders);
    offline.revealFile(package);
    // There is no wait here, since without a connection the folder opens within revealFile itself.
    // The recorder is shared with the first revealer and already held one path, hence 2.
    EXPECT_EQ(folders->opened.size(), 2);
}

} // namespace

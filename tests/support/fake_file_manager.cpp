/*
 * Registers an object on a test's bus under the file manager's service name and appends each
 * ShowItems call to a list the test can read.
 */
#include "fake_file_manager.h"

#include <QUuid>

namespace aurelin::testing {

namespace {
const QString managerPath = QStringLiteral("/org/freedesktop/FileManager1");
} // namespace

FakeFileManager::FakeFileManager(const QByteArray& address, QObject* parent)
    : QObject(parent)
    , connectionName_(QStringLiteral("fake-file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , connection_(QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName_))
{
    // The object is exported before the service name is claimed, so a client that sees the name
    // can already call it. A failed step skips the rest.
    registered_ = connection_.isConnected()
                  && connection_.registerObject(managerPath, this, QDBusConnection::ExportAllSlots)
                  && connection_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

FakeFileManager::~FakeFileManager()
{
    connection_.unregisterObject(managerPath);
    QDBusConnection::disconnectFromBus(connectionName_);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId)
{
    calls_.append({uris, startupId});
}

} // namespace aurelin::testing

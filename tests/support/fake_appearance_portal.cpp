#include "fake_appearance_portal.h"

#include <QDBusMessage>
#include <QUuid>

namespace aurelin::testing {

namespace {
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

FakeAppearancePortal::FakeAppearancePortal(const QByteArray& address, QObject* parent)
    : QObject(parent)
    , connectionName_(QStringLiteral("fake-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , connection_(QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName_))
{
    registered_ = connection_.isConnected()
                  && connection_.registerObject(portalPath, this, QDBusConnection::ExportAllSlots)
                  && connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

FakeAppearancePortal::~FakeAppearancePortal()
{
    connection_.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(connectionName_);
}

QDBusVariant FakeAppearancePortal::Read(const QString& space, const QString& key)
{
    ++reads_;
    if (!scheme_ || space != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return {};
    }
    // The portal wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(*scheme_))));
}

void FakeAppearancePortal::announce(const QString& space, const QString& key, uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << space << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    connection_.send(signal);
}

void FakeAppearancePortal::announceColorScheme(uint value)
{
    announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
}

} // namespace aurelin::testing

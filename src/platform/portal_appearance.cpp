/*
 * Tracks the desktop portal's colour scheme over D-Bus without blocking the caller. Following a
 * connection subscribes to changes and then asks for the current value; the reply and later
 * signals go through the same decoder into take, which stores the result. While the portal has
 * given no preference, the base class's answer stands.
 */
#include "platform/portal_appearance.h"

#include "platform/session_bus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include <QCoroTask>

namespace aurelin {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

PortalAppearance::PortalAppearance(const QDBusConnection& connection, QObject* parent)
    : SystemAppearance(parent)
{
    follow(connection);
}

PortalAppearance::PortalAppearance(QObject* parent)
    : SystemAppearance(parent)
{
    connecting_.start([this](CancelToken token) -> QCoro::Task<> {
        Completion::Awaiter connected = sessionBus::connected();
        co_await connected;
        // Cancellation may have come during the wait, so the token is checked before this object
        // is touched again.
        if (!token.isCancelled()) {
            follow(sessionBus::connection());
        }
    });
}

void PortalAppearance::follow(const QDBusConnection& connection)
{
    connection_ = connection;
    // The slot's argument types are looked up by name, which Qt knows for QDBusVariant only once
    // it is registered. Any sender: naming the portal's service would make Qt look up its owner
    // with a blocking call.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the value is requested, so a change made between the two steps is not
    // missed.
    const bool hooked = connection_.connect(QString(), portalPath, settingsInterface,
                                            QStringLiteral("SettingChanged"), this,
                                            SLOT(onSettingChanged(QString,QString,QDBusVariant)));
    if (!hooked) {
        qDebug() << "desktop portal: cannot follow its setting changes:" << connection_.lastError().message();
    }

    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(read), this);
    // With this as the context object, the handler does not run once the object is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // Set for an error reply as well: it records that an answer came, not that it held a
        // preference.
        answered_ = true;
        if (reply.isError()) {
            qDebug() << "desktop portal gave no colour scheme:" << reply.error().name() << reply.error().message();
            // Returns without calling take, so a value already received through the signal stays.
            return;
        }
        take(darkFromColorScheme(QVariant::fromValue(reply.value())));
    });
}

bool PortalAppearance::isDark() const
{
    return portalDark_ ? *portalDark_ : SystemAppearance::isDark();
}

std::optional<bool> PortalAppearance::darkFromColorScheme(const QVariant& value)
{
    QVariant inner = value;
    // Read answers with the value wrapped twice; the change signal once.
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    // A value that cannot be converted to a number counts as no preference.
    if (!ok) {
        return std::nullopt;
    }
    switch (scheme) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt; // 0: no preference
    }
}

void PortalAppearance::onSettingChanged(const QString& settingsNamespace, const QString& key,
                                        const QDBusVariant& value)
{
    // The signal reports changes of other settings too, so anything but the colour scheme is
    // dropped here.
    if (settingsNamespace != appearanceNamespace || key != colorSchemeKey) {
        return;
    }
    take(darkFromColorScheme(QVariant::fromValue(value)));
}

void PortalAppearance::take(std::optional<bool> dark)
{
    // Compares the effective answer, not the stored one: going from no preference to dark while
    // the base class already says dark emits nothing.
    const bool before = isDark();
    portalDark_ = dark;
    if (isDark() != before) {
        emit changed();
    }
}

} // namespace aurelin

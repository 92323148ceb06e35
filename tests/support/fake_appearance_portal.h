#pragma once

// A desktop portal's Settings interface on a test's private bus: it answers Read for the
// appearance's "color-scheme" as told (a value, or an error) and sends SettingChanged on demand.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace aurelin::testing {

class FakeAppearancePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Connects to the bus at address under its own connection name and claims the portal's name.
    explicit FakeAppearancePortal(const QByteArray& address, QObject* parent = nullptr);
    ~FakeAppearancePortal() override;

    [[nodiscard]] bool isRegistered() const { return registered_; }

    // What Read answers: a colour scheme, or, with nothing, an error reply.
    void setColorScheme(std::optional<uint> scheme) { scheme_ = scheme; }
    [[nodiscard]] int readCount() const { return reads_; }

    // Sends SettingChanged(space, key, value).
    void announce(const QString& space, const QString& key, uint value);
    void announceColorScheme(uint value);

public slots:
    QDBusVariant Read(const QString& space, const QString& key);

private:
    QString connectionName_;
    QDBusConnection connection_;
    std::optional<uint> scheme_;
    bool registered_ = false;
    int reads_ = 0;
};

} // namespace aurelin::testing

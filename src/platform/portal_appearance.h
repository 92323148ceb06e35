#pragma once

#include "base/cancel_token.h"
#include "platform/system_appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <optional>

namespace aurelin {

// The desktop's light or dark preference as the XDG desktop portal reports it ("color-scheme" of
// "org.freedesktop.appearance": 1 dark, 2 light), asked without blocking and followed through
// its change signal. Until the portal has said dark or light (no preference, an error, no portal
// at all), the decision stays with the application palette, as in SystemAppearance.
class PortalAppearance final : public SystemAppearance {
    Q_OBJECT

public:
    // connection: a private bus in tests.
    explicit PortalAppearance(const QDBusConnection& connection, QObject* parent = nullptr);
    // Asks over the session bus once it is connected (platform/session_bus.h); the application
    // palette decides until then.
    explicit PortalAppearance(QObject* parent = nullptr);

    [[nodiscard]] bool isDark() const override;
    // What the portal last said: dark (true), light (false), or nothing decided.
    [[nodiscard]] std::optional<bool> portalDark() const { return portalDark_; }
    // Whether the first answer (a value or an error) has come back.
    [[nodiscard]] bool answered() const { return answered_; }

    // The preference a "color-scheme" value gives, after unwrapping nested variants.
    [[nodiscard]] static std::optional<bool> darkFromColorScheme(const QVariant& value);

private slots:
    void onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    // Follows the portal's changes and asks it once.
    void follow(const QDBusConnection& connection);
    void take(std::optional<bool> dark);

    QDBusConnection connection_{QString()};
    TaskHandle connecting_;
    std::optional<bool> portalDark_;
    bool answered_ = false;
};

} // namespace aurelin

#pragma once

#include <QObject>

namespace aurelin {

// Whether the desktop shows a light or a dark appearance. The default reads the application's
// palette (dark when the window colour's lightness is below the middle) and follows its
// changes; tests inject a fixed one.
class SystemAppearance : public QObject {
    Q_OBJECT

public:
    explicit SystemAppearance(QObject* parent = nullptr);

    [[nodiscard]] virtual bool isDark() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool lastDark_ = false;
};

// An appearance that changes only when told to.
class FixedAppearance final : public SystemAppearance {
    Q_OBJECT

public:
    explicit FixedAppearance(bool dark = false, QObject* parent = nullptr);

    [[nodiscard]] bool isDark() const override { return dark_; }
    void setDark(bool dark);

private:
    bool dark_;
};

} // namespace aurelin

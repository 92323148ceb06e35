#pragma once

// A file manager's org.freedesktop.FileManager1 interface on a test's private bus: it records
// the ShowItems calls it answers.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace aurelin::testing {

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Connects to the bus at address under its own connection name and claims the service's name.
    explicit FakeFileManager(const QByteArray& address, QObject* parent = nullptr);
    ~FakeFileManager() override;

    [[nodiscard]] bool isRegistered() const { return registered_; }

    struct ShowItemsCall {
        QStringList uris;
        QString startupId;
    };
    [[nodiscard]] const QList<ShowItemsCall>& calls() const { return calls_; }

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);

private:
    QString connectionName_;
    QDBusConnection connection_;
    QList<ShowItemsCall> calls_;
    bool registered_ = false;
};

} // namespace aurelin::testing

#pragma once

#include "base/enum_raw.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

// The user's settings: a typed key-value store kept in one JSON file. Owned by the main thread
// and injected into whoever reads settings. A change holds at once in memory; the file is
// rewritten whole, atomically and durably, on a thread of its own, which a slow disk holds up
// instead of the window: the changes of one turn of the event loop go in one write (without a
// QCoreApplication, each change is handed to the writer at once), and a write still waiting
// when newer changes come takes them too. The writer reports each write through a descriptor
// the main thread's event loop watches, never through the application object, which may be
// gone by then (a write still running when the application's end has passed).
class UserDefaults {
public:
    // Reads path when it exists. An unreadable file is kept aside as path + ".unreadable" and
    // the store starts empty.
    explicit UserDefaults(QString path);
    // Writes what is still waiting and waits for it: a store that goes away keeps its changes.
    // The application's own is never destroyed.
    ~UserDefaults();
    UserDefaults(UserDefaults&&) noexcept;
    UserDefaults& operator=(UserDefaults&&) = delete;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Velmora/defaults.json
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] const QString& path() const;
    [[nodiscard]] bool contains(const QString& key) const;

    [[nodiscard]] std::optional<bool> boolValue(const QString& key) const;
    [[nodiscard]] std::optional<qint64> integer(const QString& key) const;
    [[nodiscard]] std::optional<double> doubleValue(const QString& key) const;
    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString& key) const;
    [[nodiscard]] std::optional<QJsonArray> array(const QString& key) const;
    [[nodiscard]] std::optional<QJsonObject> dictionary(const QString& key) const;
    // The case whose raw value is stored under key; nothing when absent or no case's raw value.
    template <RawEnum E>
    [[nodiscard]] std::optional<E> enumeration(const QString& key) const
    {
        const auto stored = string(key);
        return stored ? fromRaw<E>(*stored) : std::nullopt;
    }

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setArray(const QString& key, const QJsonArray& value);
    void setDictionary(const QString& key, const QJsonObject& value);
    void remove(const QString& key);

    // The system's words of the last write, when it failed; updated on the main thread once the
    // write has ended.
    [[nodiscard]] const std::optional<QString>& lastWriteError() const;
    // Called on the main thread with the words of each write that failed; nothing for none.
    void onWriteFailure(std::function<void(const QString& error)> handler);
    // Calls then on the main thread, from the event loop, once every change made before is in
    // the file or its write has failed: true when it is written.
    void whenWritten(std::function<void(bool written)> then);
    // Blocks until every change made before is in the file or its write has failed; true when
    // written. Waits for the disk: for the end of the process once its event loop has ended,
    // and for tests.
    bool waitForPendingWrites();
    // The last write has been taken (the application's end): what was handed over is still
    // written, a later change holds in memory only.
    void endWrites();
    // Whether endWrites() was called.
    [[nodiscard]] bool writesEnded() const;

private:
    struct Writer;
    struct State;

    void store(const QString& key, const QJsonValue& value);

    std::shared_ptr<State> state_;
};

} // namespace aurelin

#pragma once

#include "base/enum_raw.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace aurelin {

// The user's settings: a typed key-value store kept in one JSON file, rewritten atomically on
// every change. Owned by the main thread and injected into whoever reads settings.
class UserDefaults {
public:
    // Reads path when it exists. An unreadable file is kept aside as path + ".unreadable" and
    // the store starts empty.
    explicit UserDefaults(QString path);

    // $XDG_CONFIG_HOME/Velmora/defaults.json
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] const QString& path() const { return path_; }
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

    // The error of the last failed write, if the last write failed.
    [[nodiscard]] const std::optional<QString>& lastWriteError() const { return lastWriteError_; }

    // Holds back the file writes of a group of changes made on this thread: the file is written
    // once, when the outermost batch ends and something changed. Saving all settings at once
    // would otherwise rewrite and sync the whole file once per key.
    class Batch {
    public:
        explicit Batch(UserDefaults& defaults);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UserDefaults& defaults_;
    };

private:
    void store(const QString& key, const QJsonValue& value);
    void save();

    QString path_;
    QJsonObject values_;
    std::optional<QString> lastWriteError_;
    int batchDepth_ = 0;
    bool unsaved_ = false;
};

} // namespace aurelin

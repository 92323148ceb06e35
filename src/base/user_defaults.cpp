#include "base/user_defaults.h"

#include "base/atomic_file.h"
#include "base/json.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cmath>

namespace aurelin {
namespace {

// Data is kept as a one-key object so that it never reads back as a string or dictionary.
const QString dataKey = QStringLiteral("$data");

bool isData(const QJsonValue& value)
{
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject object = value.toObject();
    return object.size() == 1 && object.value(dataKey).isString();
}

} // namespace

UserDefaults::UserDefaults(QString path) : path_(std::move(path))
{
    const auto bytes = readWholeFile(path_);
    if (!bytes || bytes->trimmed().isEmpty()) {
        return;
    }
    try {
        values_ = json::parseObject(*bytes);
    } catch (const JsonError&) {
        QFile::remove(path_ + QStringLiteral(".unreadable"));
        QFile::copy(path_, path_ + QStringLiteral(".unreadable"));
    }
}

QString UserDefaults::defaultPath()
{
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        config = QDir::home().filePath(QStringLiteral(".config"));
    }
    return QDir(config).filePath(QStringLiteral("Velmora/defaults.json"));
}

bool UserDefaults::contains(const QString& key) const
{
    return values_.contains(key);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isDouble()) {
        return value.toDouble() != 0;
    }
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    if (value.isBool()) {
        return value.toBool() ? 1 : 0;
    }
    if (const auto exact = json::toInteger(value)) {
        return exact;
    }
    if (value.isDouble() && std::isfinite(value.toDouble())) {
        return qint64(std::trunc(value.toDouble()));
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isBool()) {
        return value.toBool() ? 1.0 : 0.0;
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    if (!isData(value)) {
        return std::nullopt;
    }
    return QByteArray::fromBase64(value.toObject().value(dataKey).toString().toLatin1());
}

std::optional<QJsonArray> UserDefaults::array(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
}

std::optional<QJsonObject> UserDefaults::dictionary(const QString& key) const
{
    const QJsonValue value = values_.value(key);
    return value.isObject() && !isData(value) ? std::optional(value.toObject()) : std::nullopt;
}

void UserDefaults::setBool(const QString& key, bool value) { store(key, value); }
void UserDefaults::setInteger(const QString& key, qint64 value) { store(key, value); }
void UserDefaults::setDouble(const QString& key, double value) { store(key, value); }
void UserDefaults::setString(const QString& key, const QString& value) { store(key, value); }
void UserDefaults::setArray(const QString& key, const QJsonArray& value) { store(key, value); }
void UserDefaults::setDictionary(const QString& key, const QJsonObject& value) { store(key, value); }

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    store(key, QJsonObject{{dataKey, QString::fromLatin1(value.toBase64())}});
}

void UserDefaults::remove(const QString& key)
{
    if (!values_.contains(key)) {
        return;
    }
    values_.remove(key);
    save();
}

void UserDefaults::store(const QString& key, const QJsonValue& value)
{
    if (values_.value(key) == value && values_.contains(key)) {
        return;
    }
    values_.insert(key, value);
    save();
}

void UserDefaults::save()
{
    if (batchDepth_ > 0) {
        unsaved_ = true;
        return;
    }
    unsaved_ = false;
    // Settings may name meetings and people: keep the file the user's own.
    lastWriteError_ = writeFileAtomically(path_, json::write(values_), QFile::ReadOwner | QFile::WriteOwner);
}

UserDefaults::Batch::Batch(UserDefaults& defaults)
    : defaults_(defaults)
{
    ++defaults_.batchDepth_;
}

UserDefaults::Batch::~Batch()
{
    if (--defaults_.batchDepth_ == 0 && defaults_.unsaved_) {
        defaults_.save();
    }
}

} // namespace aurelin

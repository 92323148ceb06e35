#pragma once

// The one JSON convention of the program: compact output, non-ASCII written raw, "/" escaped,
// shortest round-trip numbers (integral values without ".0"), optional values left out.
// Reading is lenient per field (a missing, null or mistyped key gives nothing and the record
// takes its default); strict readers throw JsonError.

#include "base/app_error.h"
#include "base/date.h"
#include "base/enum_raw.h"
#include "base/uuid_text.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace aurelin::json {

// --- writing ---------------------------------------------------------------------------------

[[nodiscard]] QByteArray write(const QJsonValue& value);
[[nodiscard]] QByteArray write(const QJsonObject& object);
[[nodiscard]] QByteArray write(const QJsonArray& array);

// How "/" appears inside strings: "\/" as everywhere else, or raw for files read by people.
enum class Slashes { escaped, raw };

// The same output as write(), one key or element per line and two blanks of indentation per
// level; an empty object or array stays "{}" or "[]".
[[nodiscard]] QByteArray writePretty(const QJsonValue& value, Slashes slashes = Slashes::escaped);
[[nodiscard]] QByteArray writePretty(const QJsonObject& object, Slashes slashes = Slashes::escaped);
[[nodiscard]] QByteArray writePretty(const QJsonArray& array, Slashes slashes = Slashes::escaped);

// How a file writes its dates: seconds since 2001 (every file of ours) or milliseconds since
// 1970 (revalidation files), a fraction kept when the instant has one.
enum class DateCoding { secondsSince2001, millisecondsSince1970 };

[[nodiscard]] inline QJsonValue toJson(Date date) { return QJsonValue(date.seconds); }
[[nodiscard]] QJsonValue toJson(Date date, DateCoding coding);
[[nodiscard]] inline QJsonValue toJson(const QUuid& uuid) { return QJsonValue(uuidText(uuid)); }
template <RawEnum E>
[[nodiscard]] QJsonValue toJson(E value)
{
    return QJsonValue(toRaw(value));
}

// Sets key only when the optional holds a value.
template <class T>
void putIfPresent(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (!value) {
        return;
    }
    if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, QUuid> || RawEnum<T>) {
        object.insert(key, toJson(*value));
    } else {
        object.insert(key, QJsonValue(*value));
    }
}

// An enumeration whose cases carry values: {"caseName": {labels...}}, {} for no values and
// "_0" for an unlabelled value.
[[nodiscard]] QJsonObject oneKey(const QString& caseName, const QJsonObject& values = {});

// A map keyed by UUID: one flat array alternating key and value.
[[nodiscard]] QJsonArray flatMap(const std::vector<std::pair<QUuid, QJsonValue>>& entries);

// --- parsing ---------------------------------------------------------------------------------

// Throws JsonError when the bytes are not a JSON object / array.
[[nodiscard]] QJsonObject parseObject(const QByteArray& bytes);
[[nodiscard]] QJsonArray parseArray(const QByteArray& bytes);

// --- lenient field readers (nothing when missing, null or of another type) ------------------

[[nodiscard]] std::optional<QString> string(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<double> number(const QJsonObject& object, QStringView key);
// A number without a fractional part that fits 64 bits.
[[nodiscard]] std::optional<qint64> integer(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<bool> boolean(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<Date> date(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<QUuid> uuid(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<QJsonObject> object(const QJsonObject& object, QStringView key);
[[nodiscard]] std::optional<QJsonArray> array(const QJsonObject& object, QStringView key);

template <RawEnum E>
[[nodiscard]] std::optional<E> enumeration(const QJsonObject& object, QStringView key)
{
    const auto text = string(object, key);
    return text ? fromRaw<E>(*text) : std::nullopt;
}

// Value converters shared by the lenient and strict readers.
[[nodiscard]] std::optional<qint64> toInteger(const QJsonValue& value);
[[nodiscard]] std::optional<QUuid> toUuid(const QJsonValue& value);

// --- strict readers (throw JsonError) --------------------------------------------------------

[[nodiscard]] QJsonValue required(const QJsonObject& object, QStringView key);
[[nodiscard]] QString requiredString(const QJsonObject& object, QStringView key);
[[nodiscard]] double requiredNumber(const QJsonObject& object, QStringView key);
[[nodiscard]] qint64 requiredInteger(const QJsonObject& object, QStringView key);
[[nodiscard]] bool requiredBool(const QJsonObject& object, QStringView key);
// An object rather than two overloaded functions, so that it can still be handed to
// ifPresent as json::requiredDate; without a coding the date is seconds since 2001.
struct RequiredDate {
    [[nodiscard]] Date operator()(const QJsonObject& object, QStringView key) const;
    [[nodiscard]] Date operator()(const QJsonObject& object, QStringView key, DateCoding coding) const;
};
inline constexpr RequiredDate requiredDate{};
[[nodiscard]] QUuid requiredUuid(const QJsonObject& object, QStringView key);
[[nodiscard]] QJsonObject requiredObject(const QJsonObject& object, QStringView key);
[[nodiscard]] QJsonArray requiredArray(const QJsonObject& object, QStringView key);
// An array whose every element is a string.
[[nodiscard]] QStringList requiredStrings(const QJsonObject& object, QStringView key);

// An optional key of a strict record: nothing when missing or null, otherwise read(object, key),
// which throws on a value of the wrong type.
template <class Read>
[[nodiscard]] auto ifPresent(const QJsonObject& object, QStringView key, Read read)
    -> std::optional<std::invoke_result_t<Read, const QJsonObject&, QStringView>>
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return read(object, key);
}

// A bare raw-value string; any other value fails as corrupted data.
template <RawEnum E>
[[nodiscard]] E decodeEnum(const QJsonValue& value)
{
    if (value.isString()) {
        if (const auto decoded = fromRaw<E>(value.toString())) {
            return *decoded;
        }
        throw JsonError(QStringLiteral("Cannot initialize from invalid raw value %1").arg(value.toString()));
    }
    throw JsonError(QStringLiteral("Expected a string raw value"));
}

template <RawEnum E>
[[nodiscard]] E requiredEnum(const QJsonObject& object, QStringView key)
{
    return decodeEnum<E>(required(object, key));
}

// Reads a one-key enumeration object: exactly one of its keys must name one of the known
// cases (other keys are ignored), else "Invalid number of keys found, expected one.".
struct OneKeyCase {
    QString name;
    QJsonObject values;
};
[[nodiscard]] OneKeyCase readOneKey(const QJsonValue& value, std::initializer_list<QStringView> knownCases);
[[nodiscard]] OneKeyCase readOneKey(const QJsonValue& value, const std::vector<QString>& knownCases);

// Reads a flat UUID-keyed array; throws on an odd length or a key that is not a UUID.
[[nodiscard]] std::vector<std::pair<QUuid, QJsonValue>> readFlatMap(const QJsonArray& array);

inline constexpr QStringView invalidKeyCountMessage = u"Invalid number of keys found, expected one.";

} // namespace aurelin::json

#pragma once

// The JSON form shared by every revalidation file: keys are the field names, absent optionals
// are left out, dates are milliseconds since 1970, and decoding is strict (a missing or
// mistyped required key, or an unknown enumeration text, fails the whole record).

#include "base/date.h"
#include "base/json.h"
#include "session/revalidation/revalidation_data_error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin::revalidation_json {

inline constexpr json::DateCoding dates = json::DateCoding::millisecondsSince1970;

[[nodiscard]] inline QJsonValue toJson(Date date) { return json::toJson(date, dates); }
[[nodiscard]] inline Date requiredDate(const QJsonObject& object, QStringView key)
{
    return json::requiredDate(object, key, dates);
}

// A 32-bit float as the shortest decimal that reads back as the same float (0.003, not the
// double nearest to the float's exact value).
[[nodiscard]] QJsonValue toJson(float value);
[[nodiscard]] float requiredFloat(const QJsonObject& object, QStringView key);

template <class T>
[[nodiscard]] QJsonArray arrayOf(const std::vector<T>& values)
{
    QJsonArray array;
    for (const T& value : values) {
        array.append(value.toJson());
    }
    return array;
}

// Every element through T::fromJson; the first that fails fails the list.
template <class T>
[[nodiscard]] std::vector<T> requiredList(const QJsonObject& object, QStringView key)
{
    const QJsonArray array = json::requiredArray(object, key);
    std::vector<T> values;
    values.reserve(size_t(array.size()));
    for (const QJsonValue& element : array) {
        values.push_back(T::fromJson(element));
    }
    return values;
}

// The object of a record, or JsonError.
[[nodiscard]] QJsonObject recordObject(const QJsonValue& value, const char* recordName);

// The pretty file form. A number that is not finite (which JSON cannot hold) anywhere in the
// tree throws RevalidationDataError::encodingFailed, before anything is written.
[[nodiscard]] QByteArray encode(const QJsonObject& object);

// Record::fromJson of the bytes; any failure becomes RevalidationDataError::decodingFailed
// naming fileName.
template <class Record>
[[nodiscard]] Record decode(const QByteArray& bytes, const QString& fileName)
{
    try {
        return Record::fromJson(json::parseObject(bytes));
    } catch (const JsonError& error) {
        throw RevalidationDataError::decodingFailed(fileName, error.message());
    }
}

} // namespace aurelin::revalidation_json

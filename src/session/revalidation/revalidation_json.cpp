/*
 * Holds the shared number and record rules of the JSON form. Floats are written through their
 * shortest decimal text and narrowed again on reading, while encode walks the finished tree and
 * refuses it if any number is not finite. A non-finite float therefore passes through toJson
 * untouched and is reported later by encode, with its path.
 */
#include "session/revalidation/revalidation_json.h"

#include <charconv>
#include <cmath>

namespace aurelin::revalidation_json {
namespace {

// The path of the first number that is not finite, if any.
std::optional<QString> nonFiniteNumber(const QJsonValue& value, const QString& path)
{
    if (value.isDouble()) {
        return std::isfinite(value.toDouble()) ? std::nullopt : std::optional(path);
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Depth first, stopping at the first hit; the path grows on the way down, for example
            // $.lines[2].offset.
            if (auto found = nonFiniteNumber(array.at(i), path + QStringLiteral("[%1]").arg(i))) {
                return found;
            }
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (auto found = nonFiniteNumber(it.value(), path + QLatin1Char('.') + it.key())) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace

QJsonValue toJson(float value)
{
    if (!std::isfinite(value)) {
        return QJsonValue(double(value));
    }
    // Casting 0.003f straight to double would give about 0.003000000026; going through the text
    // "0.003" gives the double 0.003. The shortest form of a float fits easily in 32 characters.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, written.ptr, widened);
    return QJsonValue(widened);
}

float requiredFloat(const QJsonObject& object, QStringView key)
{
    // Narrowing undoes the widening in toJson: the double 0.003 rounds to the float it was written
    // from.
    return static_cast<float>(json::requiredNumber(object, key));
}

QJsonObject recordObject(const QJsonValue& value, const char* recordName)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an object for %1").arg(QLatin1StringView(recordName)));
    }
    return value.toObject();
}

QByteArray encode(const QJsonObject& object)
{
    // Checked first because Qt's JSON writer would turn such a number into null without an error.
    if (const auto path = nonFiniteNumber(object, QStringLiteral("$"))) {
        throw RevalidationDataError::encodingFailed(
            QStringLiteral("Unable to encode a number that is not finite at %1").arg(*path));
    }
    return json::writePretty(object);
}

} // namespace aurelin::revalidation_json

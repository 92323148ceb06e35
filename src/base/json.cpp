#include "base/json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <charconv>
#include <cmath>

namespace aurelin::json {
namespace {

void appendUnicodeEscape(QByteArray& out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.append(hex[(unit >> shift) & 0xF]);
    }
}

// Text without lone surrogates, escaped where JSON asks.
void writeEscaped(QByteArray& out, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                appendUnicodeEscape(out, c);
            } else {
                out.append(ch);
            }
        }
    }
}

// A lone surrogate (half of an emoji whose halves came in two pieces) has no UTF-8 form; it is
// written as its escape, which reads back as the same code unit.
void writeString(QByteArray& out, const QString& text)
{
    out.append('"');
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate()) {
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        writeEscaped(out, QStringView(text).sliced(start, i - start));
        appendUnicodeEscape(out, c.unicode());
        start = i + 1;
    }
    writeEscaped(out, QStringView(text).sliced(start));
    out.append('"');
}

void writeNumber(QByteArray& out, const QJsonValue& value)
{
    if (value.toVariant().typeId() == QMetaType::LongLong) {
        out.append(QByteArray::number(value.toInteger()));
        return;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buffer[64];
    if (d == std::trunc(d) && std::fabs(d) < 1e16) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(d));
        out.append(buffer, r.ptr - buffer);
        return;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, r.ptr - buffer);
}

void writeValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : value.toArray()) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeValue(out, element);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        out.append('{');
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeString(out, it.key());
            out.append(':');
            writeValue(out, it.value());
        }
        out.append('}');
        break;
    }
    }
}

void writeIndent(QByteArray& out, int level)
{
    out.append('\n');
    out.append(QByteArray(2 * level, ' '));
}

void writePrettyValue(QByteArray& out, const QJsonValue& value, int level)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeIndent(out, level + 1);
            writePrettyValue(out, element, level + 1);
        }
        writeIndent(out, level);
        out.append(']');
        return;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        out.append('{');
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeIndent(out, level + 1);
            writeString(out, it.key());
            out.append(": ");
            writePrettyValue(out, it.value(), level + 1);
        }
        writeIndent(out, level);
        out.append('}');
        return;
    }
    writeValue(out, value);
}

// Outside strings the writer emits no backslash, and inside them every backslash starts a
// two-character escape, so one pass from the left finds every escaped slash.
QByteArray withRawSlashes(const QByteArray& written)
{
    QByteArray out;
    out.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\\' && i + 1 < written.size()) {
            const char next = written[++i];
            if (next != '/') {
                out.append(c);
            }
            out.append(next);
        } else {
            out.append(c);
        }
    }
    return out;
}

[[noreturn]] void fail(QStringView key, const char* what)
{
    throw JsonError(QStringLiteral("%1 for key \"%2\"").arg(QLatin1StringView(what), key));
}

QJsonDocument parseDocument(const QByteArray& bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonError(QStringLiteral("The data couldn't be read because it isn't in the correct format (%1).")
                            .arg(error.errorString()));
    }
    return document;
}

} // namespace

QByteArray write(const QJsonValue& value)
{
    QByteArray out;
    writeValue(out, value);
    return out;
}

QByteArray write(const QJsonObject& object)
{
    return write(QJsonValue(object));
}

QByteArray write(const QJsonArray& array)
{
    return write(QJsonValue(array));
}

QByteArray writePretty(const QJsonValue& value, Slashes slashes)
{
    QByteArray out;
    writePrettyValue(out, value, 0);
    return slashes == Slashes::raw ? withRawSlashes(out) : out;
}

QByteArray writePretty(const QJsonObject& object, Slashes slashes)
{
    return writePretty(QJsonValue(object), slashes);
}

QByteArray writePretty(const QJsonArray& array, Slashes slashes)
{
    return writePretty(QJsonValue(array), slashes);
}

QJsonValue toJson(Date date, DateCoding coding)
{
    switch (coding) {
    case DateCoding::secondsSince2001: return QJsonValue(date.seconds);
    case DateCoding::millisecondsSince1970: return QJsonValue(date.unixSeconds() * 1000.0);
    }
    return QJsonValue(date.seconds);
}

QJsonObject oneKey(const QString& caseName, const QJsonObject& values)
{
    return QJsonObject{{caseName, values}};
}

QJsonArray flatMap(const std::vector<std::pair<QUuid, QJsonValue>>& entries)
{
    QJsonArray array;
    for (const auto& [key, value] : entries) {
        array.append(toJson(key));
        array.append(value);
    }
    return array;
}

QJsonObject parseObject(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject()) {
        throw JsonError(QStringLiteral("Expected a JSON object"));
    }
    return document.object();
}

QJsonArray parseArray(const QByteArray& bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray()) {
        throw JsonError(QStringLiteral("Expected a JSON array"));
    }
    return document.array();
}

std::optional<QString> string(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<double> number(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

std::optional<qint64> toInteger(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    if (value.toVariant().typeId() == QMetaType::LongLong) {
        return value.toInteger();
    }
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

std::optional<qint64> integer(const QJsonObject& object, QStringView key)
{
    return toInteger(object.value(key));
}

std::optional<bool> boolean(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

std::optional<Date> date(const QJsonObject& object, QStringView key)
{
    const auto seconds = number(object, key);
    return seconds ? std::optional(Date{*seconds}) : std::nullopt;
}

std::optional<QUuid> toUuid(const QJsonValue& value)
{
    return value.isString() ? parseUuid(value.toString()) : std::nullopt;
}

std::optional<QUuid> uuid(const QJsonObject& object, QStringView key)
{
    return toUuid(object.value(key));
}

std::optional<QJsonObject> object(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

std::optional<QJsonArray> array(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
}

QJsonValue required(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        fail(key, "No value");
    }
    return value;
}

QString requiredString(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString()) {
        fail(key, "Expected a string");
    }
    return value.toString();
}

double requiredNumber(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble()) {
        fail(key, "Expected a number");
    }
    return value.toDouble();
}

qint64 requiredInteger(const QJsonObject& object, QStringView key)
{
    const auto value = toInteger(required(object, key));
    if (!value) {
        fail(key, "Expected an integer");
    }
    return *value;
}

bool requiredBool(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isBool()) {
        fail(key, "Expected a boolean");
    }
    return value.toBool();
}

Date RequiredDate::operator()(const QJsonObject& object, QStringView key) const
{
    return Date{requiredNumber(object, key)};
}

Date RequiredDate::operator()(const QJsonObject& object, QStringView key, DateCoding coding) const
{
    const double number = requiredNumber(object, key);
    switch (coding) {
    case DateCoding::secondsSince2001: return Date{number};
    case DateCoding::millisecondsSince1970: return Date::fromUnix(number / 1000.0);
    }
    return Date{number};
}

QUuid requiredUuid(const QJsonObject& object, QStringView key)
{
    const auto value = toUuid(required(object, key));
    if (!value) {
        fail(key, "Attempted to decode UUID from invalid UUID string");
    }
    return *value;
}

QJsonObject requiredObject(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isObject()) {
        fail(key, "Expected an object");
    }
    return value.toObject();
}

QJsonArray requiredArray(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = required(object, key);
    if (!value.isArray()) {
        fail(key, "Expected an array");
    }
    return value.toArray();
}

QStringList requiredStrings(const QJsonObject& object, QStringView key)
{
    QStringList strings;
    for (const QJsonValue& element : requiredArray(object, key)) {
        if (!element.isString()) {
            fail(key, "Expected an array of strings");
        }
        strings.append(element.toString());
    }
    return strings;
}

namespace {

template <class Names>
OneKeyCase readOneKeyImpl(const QJsonValue& value, const Names& knownCases)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an object for an enumeration with values"));
    }
    const QJsonObject object = value.toObject();
    QString name;
    int matches = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (const auto& known : knownCases) {
            if (it.key() == known) {
                ++matches;
                name = it.key();
            }
        }
    }
    if (matches != 1) {
        throw JsonError(invalidKeyCountMessage.toString());
    }
    const QJsonValue values = object.value(name);
    if (!values.isObject()) {
        throw JsonError(QStringLiteral("Expected an object of values for case \"%1\"").arg(name));
    }
    return OneKeyCase{name, values.toObject()};
}

} // namespace

OneKeyCase readOneKey(const QJsonValue& value, std::initializer_list<QStringView> knownCases)
{
    return readOneKeyImpl(value, knownCases);
}

OneKeyCase readOneKey(const QJsonValue& value, const std::vector<QString>& knownCases)
{
    return readOneKeyImpl(value, knownCases);
}

std::vector<std::pair<QUuid, QJsonValue>> readFlatMap(const QJsonArray& array)
{
    if (array.size() % 2 != 0) {
        throw JsonError(QStringLiteral("Expected an even number of elements in a keyed array"));
    }
    std::vector<std::pair<QUuid, QJsonValue>> entries;
    entries.reserve(size_t(array.size() / 2));
    for (qsizetype i = 0; i < array.size(); i += 2) {
        const auto key = toUuid(array.at(i));
        if (!key) {
            throw JsonError(QStringLiteral("Attempted to decode UUID from invalid UUID string"));
        }
        entries.emplace_back(*key, array.at(i + 1));
    }
    return entries;
}

} // namespace aurelin::json

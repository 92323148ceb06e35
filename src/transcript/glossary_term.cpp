#include "transcript/glossary_term.h"

#include "base/json.h"
#include "base/text.h"

namespace aurelin {
namespace {

std::optional<QString> optionalText(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw JsonError(QStringLiteral("Expected a string for key \"%1\"").arg(key));
    }
    return value.toString();
}

} // namespace

QJsonObject GlossaryTerm::toJson() const
{
    QJsonObject object{{QStringLiteral("written"), written}};
    json::putIfPresent(object, QStringLiteral("heard"), heard);
    json::putIfPresent(object, QStringLiteral("translated"), translated);
    return object;
}

GlossaryTerm GlossaryTerm::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a glossary term object"));
    }
    const QJsonObject object = value.toObject();
    return GlossaryTerm{json::requiredString(object, u"written"), optionalText(object, u"heard"),
                        optionalText(object, u"translated")};
}

bool operator==(const GlossaryTerm& a, const GlossaryTerm& b)
{
    return text::canonicallyEqual(a.written, b.written) && text::canonicallyEqualOptional(a.heard, b.heard)
        && text::canonicallyEqualOptional(a.translated, b.translated);
}

size_t qHash(const GlossaryTerm& term, size_t seed)
{
    size_t h = text::canonicalHash(term.written, seed);
    h = text::canonicalHash(term.heard.value_or(QString()), h ^ (term.heard ? 0x9e3779b9u : 0u));
    h = text::canonicalHash(term.translated.value_or(QString()), h ^ (term.translated ? 0x7f4a7c15u : 0u));
    return h;
}

} // namespace aurelin

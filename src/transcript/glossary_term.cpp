/*
 * Converts glossary terms between a model's free-form reply, stored JSON and a prompt line.
 * parse() is lenient and returns the entries it can use, while fromJson() is strict and throws
 * JsonError on a wrong type. Equality and qHash both work on canonically equivalent text, so terms
 * can serve as keys in Qt hash containers.
 */
#include "transcript/glossary_term.h"

#include "base/json.h"
#include "base/text.h"
#include "records/model_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace aurelin {
namespace {

// An empty string stays a present value here, unlike in nonEmpty(), which turns blank text and
// wrong types into nothing.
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

// A written form longer than this is a sentence, not a term.
constexpr qsizetype maximumWrittenLength = 40;

// The trimmed string, or nothing when the value is no string or blank.
std::optional<QString> nonEmpty(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    QString trimmed = text::trimmed(value.toString());
    return trimmed.isEmpty() ? std::nullopt : std::optional(std::move(trimmed));
}

} // namespace

std::vector<GlossaryTerm> GlossaryTerm::parse(QStringView reply)
{
    const auto cut = model_output::enclosed(reply, u'[', u']');
    if (!cut) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(cut->toUtf8());
    const QJsonArray array = document.array();
    // A single element that is no object discards the whole reply; an object with a bad "written"
    // costs only itself in the loop below.
    if (!document.isArray()
        || !std::all_of(array.begin(), array.end(), [](const QJsonValue& element) { return element.isObject(); })) {
        return {};
    }
    std::vector<GlossaryTerm> terms;
    QSet<QString> taken;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue writtenValue = object.value(u"written");
        if (!writtenValue.isString()) {
            continue;
        }
        const QString written = text::trimmed(writtenValue.toString());
        // Length is checked after trimming, and a term of exactly 40 still passes. taken holds
        // accepted forms only, so a rejected entry does not block a later one.
        if (written.isEmpty() || text::length(written) > maximumWrittenLength || taken.contains(written)) {
            continue;
        }
        taken.insert(written);
        terms.push_back(GlossaryTerm{written, nonEmpty(object.value(u"heard")), nonEmpty(object.value(u"translated"))});
    }
    return terms;
}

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

// Has to agree with operator==: terms that compare equal must hash alike, hence the canonical hash
// for each field.
size_t qHash(const GlossaryTerm& term, size_t seed)
{
    size_t h = text::canonicalHash(term.written, seed);
    // An absent and an empty heard form feed the same text, so presence is mixed into the seed to
    // tell them apart.
    h = text::canonicalHash(term.heard.value_or(QString()), h ^ (term.heard ? 0x9e3779b9u : 0u));
    h = text::canonicalHash(term.translated.value_or(QString()), h ^ (term.translated ? 0x7f4a7c15u : 0u));
    return h;
}

QString GlossaryTerm::promptLine() const
{
    QString line = written;
    // fromJson() lets empty strings through, so being present is not enough to print this part.
    if (heard && !heard->isEmpty() && !text::canonicallyEqual(*heard, written)) {
        line += QStringLiteral("（识别常写成：") + *heard + QStringLiteral("）");
    }
    if (translated && !translated->isEmpty()) {
        line += QStringLiteral(" → ") + *translated;
    }
    return line;
}

} // namespace aurelin

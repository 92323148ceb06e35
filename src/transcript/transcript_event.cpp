/*
 * Turns transcript events into JSON and back, and compares them. A payload is written as an object
 * with one key, the name of its case, which holds that case's values. valuesOf writes those values
 * and readCase reads them, so the two must change together. Each Kind's number is also the index
 * of its alternative in the variant, and the assertions at the top hold the two orders together at
 * compile time.
 */
#include "transcript/transcript_event.h"

#include "base/json.h"
#include "base/text.h"

#include <QJsonArray>

#include <cmath>

namespace aurelin {
namespace {

using Payload = TranscriptEvent::Payload;
using Kind = Payload::Kind;

// True when the alternative at the index given by kind is Case. A kind past the last alternative
// does not compile.
template <Kind kind, class Case>
constexpr bool alternativeIs = std::is_same_v<std::variant_alternative_t<static_cast<size_t>(kind), Payload::Value>, Case>;

// A new case needs a raw name, an alternative at the same position and an assertion of its own
// below.
static_assert(std::variant_size_v<Payload::Value> == EnumRaw<Kind>::raw.size());
// The order needs checking because several cases have the same shape. If sourceDelta and
// streamedTranslationDelta changed places in one list only, their JSON would still parse, but as
// the wrong case.
static_assert(alternativeIs<Kind::sourceDelta, Payload::SourceDelta>);
static_assert(alternativeIs<Kind::streamedTranslationDelta, Payload::StreamedTranslationDelta>);
static_assert(alternativeIs<Kind::sentenceClosed, Payload::SentenceClosed>);
static_assert(alternativeIs<Kind::utteranceClosed, Payload::UtteranceClosed>);
static_assert(alternativeIs<Kind::sentenceTranslated, Payload::SentenceTranslated>);
static_assert(alternativeIs<Kind::glossaryLearned, Payload::GlossaryLearned>);
static_assert(alternativeIs<Kind::sourceRevised, Payload::SourceRevised>);
static_assert(alternativeIs<Kind::sentenceFurigana, Payload::SentenceFurigana>);
static_assert(alternativeIs<Kind::sentenceTranslationFailed, Payload::SentenceTranslationFailed>);
static_assert(alternativeIs<Kind::sourceStreamLost, Payload::SourceStreamLost>);
static_assert(alternativeIs<Kind::sourceStreamRestored, Payload::SourceStreamRestored>);

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the alternative's type. An alternative without a lambda does not compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets the compiler take the base types from the lambdas in the braces.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// These keys belong to the written format. The reading functions spell the same keys as literals,
// so a change here must be made there too, and events already written would no longer match.
const QString keyText = QStringLiteral("text");
const QString keyReason = QStringLiteral("reason");
const QString keyOrigin = QStringLiteral("origin");
// Holds the sentence ID in the cases that name a sentence.
const QString keyUnlabelled = QStringLiteral("_0");

// Builds the object that stands under the case name. The two stream cases carry no values and give
// an empty object, so their name alone tells them apart.
QJsonObject valuesOf(const Payload::Value& value)
{
    return std::visit(
        Overloaded{
            [](const Payload::SourceDelta& c) { return QJsonObject{{keyText, c.text}}; },
            [](const Payload::StreamedTranslationDelta& c) { return QJsonObject{{keyText, c.text}}; },
            [](const Payload::SentenceClosed& c) {
                return QJsonObject{{keyUnlabelled, c.sentenceID.toJson()}, {keyReason, json::toJson(c.reason)}};
            },
            [](const Payload::UtteranceClosed& c) { return QJsonObject{{keyReason, json::toJson(c.reason)}}; },
            [](const Payload::SentenceTranslated& c) {
                return QJsonObject{
                    {keyUnlabelled, c.sentenceID.toJson()}, {keyText, c.text}, {keyOrigin, json::toJson(c.origin)}};
            },
            [](const Payload::GlossaryLearned& c) {
                // The array keeps the order of the terms, and requiredTerms reads them back in
                // that order.
                QJsonArray terms;
                for (const GlossaryTerm& term : c.terms) {
                    terms.append(term.toJson());
                }
                return QJsonObject{{QStringLiteral("terms"), terms}};
            },
            [](const Payload::SourceRevised& c) {
                return QJsonObject{
                    {keyUnlabelled, c.sentenceID.toJson()}, {keyText, c.text}, {keyOrigin, json::toJson(c.origin)}};
            },
            [](const Payload::SentenceFurigana& c) {
                return QJsonObject{{keyUnlabelled, c.sentenceID.toJson()}, {QStringLiteral("ruby"), c.ruby}};
            },
            [](const Payload::SentenceTranslationFailed& c) {
                // Here the reason is free text, while under the same key the two closing cases
                // write a BoundaryReason.
                return QJsonObject{{keyUnlabelled, c.sentenceID.toJson()}, {keyReason, c.reason}};
            },
            [](const Payload::SourceStreamLost&) { return QJsonObject{}; },
            [](const Payload::SourceStreamRestored&) { return QJsonObject{}; },
        },
        value);
}

// Built on the first call and then shared. The names come from the Kind enumeration itself, so a
// new case is accepted for reading without a second list to maintain.
const std::vector<QString>& caseNames()
{
    static const std::vector<QString> names = [] {
        std::vector<QString> all;
        for (const Kind kind : allCases<Kind>()) {
            all.push_back(toRaw(kind));
        }
        return all;
    }();
    return names;
}

SentenceID requiredSentenceID(const QJsonObject& values)
{
    return SentenceID::fromJson(json::required(values, u"_0"));
}

std::vector<GlossaryTerm> requiredTerms(const QJsonObject& values)
{
    std::vector<GlossaryTerm> terms;
    for (const QJsonValue& element : json::requiredArray(values, u"terms")) {
        terms.push_back(GlossaryTerm::fromJson(element));
    }
    return terms;
}

// The counterpart of valuesOf. Braced lists are evaluated from left to right, so the sentence ID
// is read before the other values and its error is the one reported if several are wrong.
Payload::Value readCase(Kind kind, const QJsonObject& v)
{
    switch (kind) {
    case Kind::sourceDelta:
        return Payload::SourceDelta{json::requiredString(v, u"text")};
    case Kind::streamedTranslationDelta:
        return Payload::StreamedTranslationDelta{json::requiredString(v, u"text")};
    case Kind::sentenceClosed:
        return Payload::SentenceClosed{requiredSentenceID(v), json::requiredEnum<BoundaryReason>(v, u"reason")};
    case Kind::utteranceClosed:
        return Payload::UtteranceClosed{json::requiredEnum<BoundaryReason>(v, u"reason")};
    case Kind::sentenceTranslated:
        return Payload::SentenceTranslated{requiredSentenceID(v), json::requiredString(v, u"text"),
                                           json::requiredEnum<TranslationOrigin>(v, u"origin")};
    case Kind::glossaryLearned:
        return Payload::GlossaryLearned{requiredTerms(v)};
    case Kind::sourceRevised:
        return Payload::SourceRevised{requiredSentenceID(v), json::requiredString(v, u"text"),
                                      json::requiredEnum<SourceRevisionOrigin>(v, u"origin")};
    case Kind::sentenceFurigana:
        return Payload::SentenceFurigana{requiredSentenceID(v), json::requiredString(v, u"ruby")};
    case Kind::sentenceTranslationFailed:
        return Payload::SentenceTranslationFailed{requiredSentenceID(v), json::requiredString(v, u"reason")};
    // Nothing is read from the object here, so values found in it are ignored.
    case Kind::sourceStreamLost:
        return Payload::SourceStreamLost{};
    case Kind::sourceStreamRestored:
        return Payload::SourceStreamRestored{};
    }
    // The switch returns for every enumerator, so only a number outside the enumeration gets here.
    throw JsonError(QStringLiteral("Unknown payload case"));
}

// Both values must hold the same alternative, otherwise std::get throws. Texts are compared by
// canonical equivalence: an é stored as one scalar equals an e followed by a combining acute
// accent.
bool sameValues(const Payload::Value& a, const Payload::Value& b)
{
    using text::canonicallyEqual;
    return std::visit(
        Overloaded{
            [&](const Payload::SourceDelta& x) {
                return canonicallyEqual(x.text, std::get<Payload::SourceDelta>(b).text);
            },
            [&](const Payload::StreamedTranslationDelta& x) {
                return canonicallyEqual(x.text, std::get<Payload::StreamedTranslationDelta>(b).text);
            },
            [&](const Payload::SentenceClosed& x) {
                const auto& y = std::get<Payload::SentenceClosed>(b);
                return x.sentenceID == y.sentenceID && x.reason == y.reason;
            },
            [&](const Payload::UtteranceClosed& x) { return x.reason == std::get<Payload::UtteranceClosed>(b).reason; },
            [&](const Payload::SentenceTranslated& x) {
                const auto& y = std::get<Payload::SentenceTranslated>(b);
                // The text is compared only once the ID and the origin match.
                return x.sentenceID == y.sentenceID && x.origin == y.origin && canonicallyEqual(x.text, y.text);
            },
            [&](const Payload::GlossaryLearned& x) { return x.terms == std::get<Payload::GlossaryLearned>(b).terms; },
            [&](const Payload::SourceRevised& x) {
                const auto& y = std::get<Payload::SourceRevised>(b);
                return x.sentenceID == y.sentenceID && x.origin == y.origin && canonicallyEqual(x.text, y.text);
            },
            [&](const Payload::SentenceFurigana& x) {
                const auto& y = std::get<Payload::SentenceFurigana>(b);
                return x.sentenceID == y.sentenceID && canonicallyEqual(x.ruby, y.ruby);
            },
            [&](const Payload::SentenceTranslationFailed& x) {
                const auto& y = std::get<Payload::SentenceTranslationFailed>(b);
                return x.sentenceID == y.sentenceID && canonicallyEqual(x.reason, y.reason);
            },
            [](const Payload::SourceStreamLost&) { return true; },
            [](const Payload::SourceStreamRestored&) { return true; },
        },
        a);
}

} // namespace

QJsonObject TranscriptEvent::Payload::toJson() const
{
    return json::oneKey(toRaw(kind()), valuesOf(value));
}

TranscriptEvent::Payload TranscriptEvent::Payload::fromJson(const QJsonValue& value)
{
    const json::OneKeyCase found = json::readOneKey(value, caseNames());
    // The dereference relies on readOneKey returning only names from caseNames, each of which is
    // the raw form of a Kind.
    return Payload{readCase(*fromRaw<Kind>(found.name), found.values)};
}

bool operator==(const TranscriptEvent::Payload& a, const TranscriptEvent::Payload& b)
{
    // The index check must come first, because sameValues takes b to hold the same alternative as
    // a.
    return a.value.index() == b.value.index() && sameValues(a.value, b.value);
}

// Each call draws a new random ID, so two events made from the same arguments do not compare
// equal.
TranscriptEvent TranscriptEvent::make(Date at, CaptureChannel channel, Payload payload, std::optional<Date> receivedAt)
{
    // The fields are filled by position, and receivedAt comes before channel here, unlike in the
    // parameter list.
    return TranscriptEvent{QUuid::createUuid(), at, receivedAt, channel, std::move(payload)};
}

// The reader must be given the same date coding, since the object does not record which one was
// used.
QJsonObject TranscriptEvent::toJson(json::DateCoding dates) const
{
    QJsonObject object{
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("at"), json::toJson(at, dates)},
        {QStringLiteral("channel"), json::toJson(channel)},
        {QStringLiteral("payload"), payload.toJson()},
    };
    // An absent time leaves the key out instead of writing null.
    if (receivedAt) {
        object.insert(QStringLiteral("receivedAt"), json::toJson(*receivedAt, dates));
    }
    return object;
}

TranscriptEvent TranscriptEvent::fromJson(const QJsonValue& value, json::DateCoding dates)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an event object"));
    }
    const QJsonObject object = value.toObject();
    TranscriptEvent event;
    event.id = json::requiredUuid(object, u"id");
    event.at = json::requiredDate(object, u"at", dates);
    const QJsonValue received = object.value(u"receivedAt");
    // A missing key and an explicit null both mean that no time of receipt is known. Any other
    // value has to read as a date.
    if (!received.isUndefined() && !received.isNull()) {
        event.receivedAt = json::requiredDate(object, u"receivedAt", dates);
    }
    event.channel = json::requiredEnum<CaptureChannel>(object, u"channel");
    event.payload = Payload::fromJson(json::requiredObject(object, u"payload"));
    return event;
}

// JSON has no form for NaN or infinity, so an event with such a date cannot be written.
bool TranscriptEvent::isEncodable() const
{
    return std::isfinite(at.seconds) && (!receivedAt || std::isfinite(receivedAt->seconds));
}

// Gives the event as one line for a file of JSON lines, or nothing if a date is not finite, so a
// caller must handle the empty result. It uses the default date coding of toJson, which the reader
// of the line has to use as well.
std::optional<QByteArray> TranscriptEvent::jsonLine() const
{
    if (!isEncodable()) {
        return std::nullopt;
    }
    QByteArray line = json::write(toJson());
    // The line break separates events, so the JSON before it must contain none of its own.
    line.append('\n');
    return line;
}

// The ID and both times take part, so the same payload received twice as separate events counts as
// different. Only the texts inside the payload are compared by canonical equivalence.
bool operator==(const TranscriptEvent& a, const TranscriptEvent& b)
{
    return a.id == b.id && a.at == b.at && a.receivedAt == b.receivedAt && a.channel == b.channel
        && a.payload == b.payload;
}

} // namespace aurelin

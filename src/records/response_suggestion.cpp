/*
 * Reads a model's answer into key points and replies, renders an answer card as plain text, and
 * stores cards as JSON. Model text and stored cards take separate paths. In parse, the text is cut
 * down to its JSON object, read by readAnswerObject, and any JsonError is turned into a
 * TranslatorError with a readable message. Stored cards go through ResponseSuggestion::fromJson,
 * which fills gaps with defaults and lets JsonError reach the caller.
 */
#include "records/response_suggestion.h"

#include "base/json.h"
#include "base/text.h"
#include "records/model_output.h"
#include "records/translator_error.h"

#include <QJsonArray>

namespace aurelin {
namespace {

const QString fence = QStringLiteral("```");

// The model's answer object: every key may be missing or null, but a present key must have
// its type.
ParsedResponseSuggestion readAnswerObject(const QJsonObject& object)
{
    ParsedResponseSuggestion parsed;
    // value_or returns a list by value, which the loop keeps alive; a reference into the temporary
    // optional might not last that long.
    for (const QString& point : json::ifPresent(object, u"keyPoints", json::requiredStrings).value_or(QStringList())) {
        const QString trimmed = text::trimmed(point);
        // Blank points are dropped here so that the emptiness check in parse counts real content
        // only: a padded "a" and a single space leave just "a".
        if (!trimmed.isEmpty()) {
            parsed.keyPoints.append(trimmed);
        }
    }
    const auto replies = json::ifPresent(object, u"replies", json::requiredArray).value_or(QJsonArray());
    for (const QJsonValue& element : replies) {
        if (!element.isObject()) {
            throw JsonError(QStringLiteral("Expected a reply object"));
        }
        const QJsonObject reply = element.toObject();
        const QString replyText = text::trimmed(json::ifPresent(reply, u"text", json::requiredString).value_or(QString()));
        const QString translation = json::ifPresent(reply, u"translation", json::requiredString).value_or(QString());
        // A reply without text is dropped even if it has a translation, while one without a
        // translation is kept with an empty string. Both values are read before this test, so a
        // wrong type throws even in a reply that would be dropped.
        if (!replyText.isEmpty()) {
            parsed.replies.push_back(ParsedReply{replyText, text::trimmed(translation)});
        }
    }
    parsed.unclear = json::ifPresent(object, u"unclear", json::requiredBool).value_or(false);
    return parsed;
}

// One malformed reply throws and fails the whole card instead of being skipped. The (object, key)
// form lets json::ifPresent call this as a reader.
std::vector<SuggestedReply> readReplies(const QJsonObject& object, QStringView key)
{
    std::vector<SuggestedReply> replies;
    for (const QJsonValue& element : json::requiredArray(object, key)) {
        replies.push_back(SuggestedReply::fromJson(element));
    }
    return replies;
}

// Wraps AnswerKind::fromJson for json::ifPresent, as readReplies does for the list.
AnswerKind readKind(const QJsonObject& object, QStringView key)
{
    return AnswerKind::fromJson(object.value(key));
}

} // namespace

QJsonObject SuggestedReply::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), json::toJson(id)},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("translation"), translation}};
}

SuggestedReply SuggestedReply::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a reply object"));
    }
    const QJsonObject object = value.toObject();
    // Filled by position; text and translation are both strings, so a swap would compile
    // unnoticed.
    return SuggestedReply{json::requiredUuid(object, u"id"), json::requiredString(object, u"text"),
                          json::requiredString(object, u"translation")};
}

bool operator==(const SuggestedReply& a, const SuggestedReply& b)
{
    // The id takes part, so two replies with the same wording but different ids are unequal.
    // ParsedReply has no id and compares by wording alone.
    return a.id == b.id && text::canonicallyEqual(a.text, b.text) && text::canonicallyEqual(a.translation, b.translation);
}

bool operator==(const ParsedReply& a, const ParsedReply& b)
{
    return text::canonicallyEqual(a.text, b.text) && text::canonicallyEqual(a.translation, b.translation);
}

bool operator==(const ParsedResponseSuggestion& a, const ParsedResponseSuggestion& b)
{
    return text::canonicallyEqualLists(a.keyPoints, b.keyPoints) && a.replies == b.replies && a.unclear == b.unclear;
}

QString ResponseSuggestion::extractJSONObject(QStringView text)
{
    QString body = text::trimmed(text);
    // Handles an answer wrapped in a Markdown code block. A fence line tagged json, a line with
    // the object and a closing fence come down to the middle line.
    if (body.startsWith(fence)) {
        const qsizetype lineEnd = body.indexOf(u'\n');
        if (lineEnd >= 0) {
            body = body.mid(lineEnd + 1); // the opening fence and its language tag
        }
        // Searching from the end keeps a fence quoted inside a JSON string from cutting the object
        // short at that point when a closing fence follows. This runs after the opening line is
        // dropped, because in an unclosed block lastIndexOf would otherwise find the opening fence
        // at 0 and leave nothing.
        const qsizetype closing = body.lastIndexOf(fence);
        if (closing >= 0) {
            body.truncate(closing);
        }
        body = text::trimmed(body);
    }
    // When no enclosed span is found the whole body is returned, so the failure arises in
    // json::parseObject and parse reports it like any other bad answer.
    return model_output::enclosed(body, u'{', u'}').value_or(body);
}

ParsedResponseSuggestion ResponseSuggestion::parse(QStringView text)
{
    // The text is a QString, so its UTF-8 form always exists; the only failures are in reading.
    ParsedResponseSuggestion parsed;
    // Broken syntax, a wrong type and a reply that is no object all end in the same message, since
    // each arrives as JsonError.
    try {
        parsed = readAnswerObject(json::parseObject(extractJSONObject(text).toUtf8()));
    } catch (const JsonError&) {
        throw TranslatorError::apiError(QStringLiteral("回应建议解析失败：返回的内容不是预期的 JSON。"));
    }
    // The unclear flag does not count as content: an answer holding only unclear set to true
    // parses without error and is still rejected here.
    if (parsed.keyPoints.isEmpty() && parsed.replies.empty()) {
        throw TranslatorError::apiError(QStringLiteral("回应建议解析失败：内容为空。"));
    }
    return parsed;
}

// Builds the text from whichever sections have content; a card with neither points nor replies
// gives an empty string.
QString ResponseSuggestion::copyText() const
{
    QStringList lines;
    if (!keyPoints.isEmpty()) {
        lines.append(QStringLiteral("要点："));
        for (const QString& point : keyPoints) {
            lines.append(QStringLiteral("· ") + point);
        }
    }
    if (!replies.empty()) {
        // The blank line only separates the two sections, so without key points the text starts
        // directly with the replies heading.
        if (!lines.isEmpty()) {
            lines.append(QString());
        }
        lines.append(QStringLiteral("可以直接说："));
        qint64 number = 0;
        for (const SuggestedReply& reply : replies) {
            // The number is raised before use, so replies count from 1. A translation takes an
            // indented line of its own and no number; an empty one is skipped, as it would leave a
            // bare pair of brackets.
            lines.append(QString::number(++number) + QStringLiteral(". ") + reply.text);
            if (!reply.translation.isEmpty()) {
                lines.append(QStringLiteral("   （") + reply.translation + QStringLiteral("）"));
            }
        }
    }
    return lines.join(u'\n');
}

QJsonObject ResponseSuggestion::toJson() const
{
    QJsonArray replyArray;
    for (const SuggestedReply& reply : replies) {
        replyArray.append(reply.toJson());
    }
    // These keys are written even when they hold default values; only the question and its
    // translation can be left out. The names must match those in fromJson, where a misspelt key
    // would silently read as a default.
    QJsonObject object{
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("keyPoints"), QJsonArray::fromStringList(keyPoints)},
        {QStringLiteral("replies"), replyArray},
        {QStringLiteral("createdAt"), json::toJson(createdAt)},
        {QStringLiteral("basedOnLineCount"), basedOnLineCount},
        {QStringLiteral("kind"), kind.toJson()},
        {QStringLiteral("language"), json::toJson(language)},
        {QStringLiteral("round"), round},
        {QStringLiteral("isUnclear"), isUnclear},
        {QStringLiteral("questionIsMine"), questionIsMine},
        {QStringLiteral("questionJudgedUnclear"), questionJudgedUnclear},
    };
    json::putIfPresent(object, QStringLiteral("question"), question);
    json::putIfPresent(object, QStringLiteral("questionTranslation"), questionTranslation);
    return object;
}

// An empty object is a valid card here: it gets a new id, the passed time, no content and default
// settings. A key that is present must still have the right type, and each stored reply needs its
// id, text and translation.
ResponseSuggestion ResponseSuggestion::fromJson(const QJsonValue& value, Date now)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an answer card object"));
    }
    const QJsonObject object = value.toObject();
    ResponseSuggestion card;
    // A card stored without an id gets a different one on each read, so reading the same JSON
    // twice gives cards that compare unequal.
    card.id = json::ifPresent(object, u"id", json::requiredUuid).value_or(QUuid::createUuid());
    card.keyPoints = json::ifPresent(object, u"keyPoints", json::requiredStrings).value_or(QStringList());
    card.replies = json::ifPresent(object, u"replies", readReplies).value_or(std::vector<SuggestedReply>());
    card.createdAt = json::ifPresent(object, u"createdAt", json::requiredDate).value_or(now);
    card.basedOnLineCount = json::ifPresent(object, u"basedOnLineCount", json::requiredInteger).value_or(0);
    // Without a stored kind, the member keeps the value it was constructed with.
    if (auto kind = json::ifPresent(object, u"kind", readKind)) {
        card.kind = std::move(*kind);
    }
    // A missing language reads as Japanese, but a present value that is not a known raw name is an
    // error.
    card.language = json::ifPresent(object, u"language", json::requiredEnum<ReplyLanguage::Resolved>)
                        .value_or(ReplyLanguage::Resolved::japanese);
    card.round = json::ifPresent(object, u"round", json::requiredInteger).value_or(0);
    card.isUnclear = json::ifPresent(object, u"isUnclear", json::requiredBool).value_or(false);
    card.question = json::ifPresent(object, u"question", json::requiredString);
    card.questionTranslation = json::ifPresent(object, u"questionTranslation", json::requiredString);
    card.questionIsMine = json::ifPresent(object, u"questionIsMine", json::requiredBool).value_or(false);
    card.questionJudgedUnclear = json::ifPresent(object, u"questionJudgedUnclear", json::requiredBool).value_or(false);
    return card;
}

// Covers the id and creation time as well as the content, so equal wording alone does not make two
// cards equal. A new field must be added here by hand.
bool operator==(const ResponseSuggestion& a, const ResponseSuggestion& b)
{
    return a.id == b.id && text::canonicallyEqualLists(a.keyPoints, b.keyPoints) && a.replies == b.replies
        && a.createdAt == b.createdAt && a.basedOnLineCount == b.basedOnLineCount && a.kind == b.kind
        && a.language == b.language && a.round == b.round && a.isUnclear == b.isUnclear
        && text::canonicallyEqualOptional(a.question, b.question)
        && text::canonicallyEqualOptional(a.questionTranslation, b.questionTranslation)
        && a.questionIsMine == b.questionIsMine && a.questionJudgedUnclear == b.questionJudgedUnclear;
}

} // namespace aurelin

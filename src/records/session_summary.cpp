#include "records/session_summary.h"

#include "base/json.h"
#include "base/text.h"
#include "records/model_output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace aurelin {
namespace {

// The trimmed, non-empty strings of an array; anything else in it, or a value that is no
// array, counts for nothing.
QStringList strings(const QJsonValue& value)
{
    QStringList result;
    for (const QJsonValue& element : value.toArray()) {
        if (element.isString()) {
            const QString trimmed = text::trimmed(element.toString());
            if (!trimmed.isEmpty()) {
                result.append(trimmed);
            }
        }
    }
    return result;
}

// Topics only when "topics" is an array of nothing but objects.
std::vector<SessionSummary::Topic> topicsOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    const bool allObjects = std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
    std::vector<SessionSummary::Topic> topics;
    if (!value.isArray() || !allObjects) {
        return topics;
    }
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        SessionSummary::Topic topic{text::trimmed(json::string(object, u"title").value_or(QString())),
                                    strings(object.value(u"points"))};
        if (!topic.title.isEmpty() && !topic.points.isEmpty()) {
            topics.push_back(std::move(topic));
        }
    }
    return topics;
}

QString bulleted(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        out.append(QStringLiteral("· ") + line);
    }
    return out.join(u'\n');
}

} // namespace

bool operator==(const SessionSummary::Topic& a, const SessionSummary::Topic& b)
{
    return text::canonicallyEqual(a.title, b.title) && text::canonicallyEqualLists(a.points, b.points);
}

bool operator==(const SessionSummary& a, const SessionSummary& b)
{
    return text::canonicallyEqual(a.overview, b.overview) && a.topics == b.topics
        && text::canonicallyEqualLists(a.actions, b.actions) && a.createdAt == b.createdAt
        && a.basedOnSentenceCount == b.basedOnSentenceCount;
}

std::optional<SessionSummary> SessionSummary::parse(QStringView reply, Date createdAt, qint64 basedOnSentenceCount)
{
    const auto cut = model_output::enclosed(reply, u'{', u'}');
    if (!cut) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(cut->toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();

    SessionSummary summary;
    summary.topics = topicsOf(object.value(u"topics"));
    if (summary.topics.empty()) {
        // The older reply form: one flat list of points.
        const QStringList points = strings(object.value(u"points"));
        if (!points.isEmpty()) {
            summary.topics.push_back(Topic{QStringLiteral("要点"), points});
        }
    }
    summary.overview = text::trimmed(json::string(object, u"overview").value_or(QString()));
    summary.actions = strings(object.value(u"actions"));
    summary.createdAt = createdAt;
    summary.basedOnSentenceCount = basedOnSentenceCount;
    if (summary.isEmpty()) {
        return std::nullopt;
    }
    return summary;
}

bool SessionSummary::isEmpty() const
{
    return text::isBlank(overview) && topics.empty() && actions.isEmpty();
}

QStringList SessionSummary::points() const
{
    QStringList all;
    for (const Topic& topic : topics) {
        all.append(topic.points);
    }
    return all;
}

QString SessionSummary::copyText() const
{
    QStringList blocks;
    if (!overview.isEmpty()) {
        blocks.append(overview);
    }
    for (const Topic& topic : topics) {
        blocks.append(topic.title + u'\n' + bulleted(topic.points));
    }
    if (!actions.isEmpty()) {
        blocks.append(QStringLiteral("待办\n") + bulleted(actions));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QJsonObject SessionSummary::toJson() const
{
    QJsonArray topicArray;
    for (const Topic& topic : topics) {
        topicArray.append(QJsonObject{{QStringLiteral("title"), topic.title},
                                      {QStringLiteral("points"), QJsonArray::fromStringList(topic.points)}});
    }
    return QJsonObject{
        {QStringLiteral("overview"), overview},
        {QStringLiteral("topics"), topicArray},
        {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
        {QStringLiteral("createdAt"), json::toJson(createdAt)},
        {QStringLiteral("basedOnSentenceCount"), basedOnSentenceCount},
    };
}

SessionSummary SessionSummary::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a summary object"));
    }
    const QJsonObject object = value.toObject();
    SessionSummary summary;
    summary.overview = json::requiredString(object, u"overview");
    for (const QJsonValue& element : json::requiredArray(object, u"topics")) {
        if (!element.isObject()) {
            throw JsonError(QStringLiteral("Expected a topic object"));
        }
        const QJsonObject topic = element.toObject();
        summary.topics.push_back(Topic{json::requiredString(topic, u"title"), json::requiredStrings(topic, u"points")});
    }
    summary.actions = json::requiredStrings(object, u"actions");
    summary.createdAt = json::requiredDate(object, u"createdAt");
    summary.basedOnSentenceCount = json::requiredInteger(object, u"basedOnSentenceCount");
    return summary;
}

} // namespace aurelin

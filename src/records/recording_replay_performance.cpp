/*
 * Converts the timed record of a coach practice to and from JSON and works out where it ends.
 * Bytes go from decode to fromJson, which reads both lists through readObjects; an exception from
 * one bad element leaves through all of them, so the caller gets a full record or none. List order
 * is kept in both directions, and no code here needs the entries to be sorted by time.
 */
#include "records/recording_replay_performance.h"

#include "base/json.h"

#include <QJsonArray>

#include <algorithm>

namespace aurelin {
namespace {

// Every element of a record list must be an object; anything else spoils the whole file.
template <class Read>
auto readObjects(const QJsonArray& array, Read read)
{
    // The element type comes from what the reader returns, so one loop serves both State and
    // Speech.
    std::vector<std::invoke_result_t<Read, const QJsonObject&>> items;
    items.reserve(size_t(array.size()));
    for (const QJsonValue& value : array) {
        if (!value.isObject()) {
            throw JsonError(QStringLiteral("Expected an object in a record list"));
        }
        items.push_back(read(value.toObject()));
    }
    return items;
}

} // namespace

QJsonObject RecordingReplayPerformance::toJson() const
{
    QJsonArray stateArray;
    for (const State& state : states) {
        // Date and flag are written for each state because fromJson requires both; an absent turn
        // text leaves its key out.
        QJsonObject object{{QStringLiteral("at"), json::toJson(state.at)},
                           {QStringLiteral("thinking"), state.thinking}};
        json::putIfPresent(object, QStringLiteral("heard"), state.heard);
        stateArray.append(object);
    }
    QJsonArray speechArray;
    for (const Speech& clip : speech) {
        QJsonObject object{{QStringLiteral("id"), json::toJson(clip.id)},
                           {QStringLiteral("cardID"), json::toJson(clip.cardID)},
                           {QStringLiteral("startedAt"), json::toJson(clip.startedAt)}};
        json::putIfPresent(object, QStringLiteral("endedAt"), clip.endedAt);
        json::putIfPresent(object, QStringLiteral("playedDuration"), clip.playedDuration);
        speechArray.append(object);
    }
    return QJsonObject{{QStringLiteral("states"), stateArray}, {QStringLiteral("speech"), speechArray}};
}

RecordingReplayPerformance RecordingReplayPerformance::fromJson(const QJsonObject& object)
{
    RecordingReplayPerformance record;
    record.states = readObjects(json::requiredArray(object, u"states"), [](const QJsonObject& item) {
        return State{json::requiredDate(item, u"at"), json::ifPresent(item, u"heard", json::requiredString),
                     json::requiredBool(item, u"thinking")};
    });
    record.speech = readObjects(json::requiredArray(object, u"speech"), [](const QJsonObject& item) {
        // The values fill Speech by position, so their order must follow the field declarations.
        // Swapping id and cardID would still compile, as both are QUuid.
        return Speech{json::requiredUuid(item, u"id"), json::requiredUuid(item, u"cardID"),
                      json::requiredDate(item, u"startedAt"), json::ifPresent(item, u"endedAt", json::requiredDate),
                      json::ifPresent(item, u"playedDuration", json::requiredNumber)};
    });
    return record;
}

RecordingReplayPerformance RecordingReplayPerformance::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

double RecordingReplayPerformance::endOffset(Date since) const
{
    double latest = 0; // nothing before `since` counts
    // The maximum over all entries is taken rather than the last one, since order is not
    // guaranteed. States at 2 s and 8 s with a clip ending at 11.5 s give 11.5; if that clip has
    // no end, its start is ignored too and the result is 8.
    for (const State& state : states) {
        latest = std::max(latest, state.at.secondsSince(since));
    }
    for (const Speech& entry : speech) {
        if (entry.endedAt) {
            latest = std::max(latest, entry.endedAt->secondsSince(since));
        }
    }
    return latest;
}

} // namespace aurelin

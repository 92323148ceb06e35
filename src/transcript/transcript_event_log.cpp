/*
 * Shrinks an event log and converts it to and from JSON. Compaction takes two passes: the first
 * collects delta positions into one open run per channel and stream and hands each ended run to a
 * plan, the second rebuilds the list from that plan. The JSON object form rejects a whole log over
 * one bad element, while the line form keeps what was decoded before the first bad line.
 */
#include "transcript/transcript_event_log.h"

#include "base/json.h"

#include <QJsonArray>

#include <array>
#include <unordered_map>
#include <vector>

namespace aurelin {
namespace {

using Payload = TranscriptEvent::Payload;

enum class Stream { source, streamedTranslation };

constexpr size_t channelCount = allCases<CaptureChannel>().size();
constexpr size_t streamCount = 2;

// A run key (channel, stream) as a slot of the fixed run table.
constexpr size_t slot(CaptureChannel channel, Stream stream)
{
    // Needs channel values that count up from 0. Channel value 1 with streamedTranslation gives 1
    // * 2 + 1, slot 3.
    return static_cast<size_t>(channel) * streamCount + static_cast<size_t>(stream);
}

// The stream and text of a delta event; nothing for every other payload.
struct Delta {
    Stream stream;
    // Points into the event passed to deltaOf, so it must not outlive that event or a change of
    // its payload.
    const QString* text;
};

std::optional<Delta> deltaOf(const TranscriptEvent& event)
{
    if (const auto* source = event.payload.as<Payload::SourceDelta>()) {
        return Delta{Stream::source, &source->text};
    }
    if (const auto* translation = event.payload.as<Payload::StreamedTranslationDelta>()) {
        return Delta{Stream::streamedTranslation, &translation->text};
    }
    return std::nullopt;
}

// What compaction does to the log, collected in the first pass.
class CompactionPlan {
public:
    explicit CompactionPlan(const QList<TranscriptEvent>& events) : events_(events) {}

    // Ends a run of ascending log positions and empties it for reuse. For positions 4, 6 and 9 the
    // texts of 4 and 6 are joined under 4, 6 is dropped and 9 stays as it is. A run of one or two
    // has no middle, so nothing is recorded for it.
    void close(std::vector<qsizetype>& run)
    {
        if (run.size() >= 3) {
            if (dropped_.empty()) {
                dropped_.assign(size_t(events_.size()), false);
            }
            QString joined;
            for (size_t i = 0; i + 1 < run.size(); ++i) {
                joined += *deltaOf(events_[run[i]])->text;
                if (i > 0) {
                    dropped_[size_t(run[i])] = true;
                    ++droppedCount_;
                }
            }
            merged_.emplace(run.front(), std::move(joined));
        }
        run.clear();
    }

    [[nodiscard]] bool dropsAnything() const { return droppedCount_ > 0; }

    // Call only when dropsAnything() is true: dropped_ is empty until the first merge, and
    // indexing it here would then be out of range.
    [[nodiscard]] QList<TranscriptEvent> apply() const
    {
        QList<TranscriptEvent> result;
        result.reserve(events_.size() - droppedCount_);
        for (qsizetype i = 0; i < events_.size(); ++i) {
            if (dropped_[size_t(i)]) {
                continue;
            }
            const auto merged = merged_.find(i);
            if (merged == merged_.end()) {
                result.append(events_[i]);
                continue;
            }
            // The copy keeps the first delta's id, dates and channel; only its payload is replaced
            // by the joined text.
            TranscriptEvent first = events_[i];
            if (deltaOf(first)->stream == Stream::source) {
                first.payload = Payload::sourceDelta(merged->second);
            } else {
                first.payload = Payload::streamedTranslationDelta(merged->second);
            }
            result.append(std::move(first));
        }
        return result;
    }

private:
    const QList<TranscriptEvent>& events_;
    std::vector<bool> dropped_; // allocated at the first merge
    qsizetype droppedCount_ = 0;
    std::unordered_map<qsizetype, QString> merged_; // index of a run's first delta -> joined text
};

} // namespace

TranscriptEventLog TranscriptEventLog::compacted() const
{
    CompactionPlan plan(events);
    std::array<std::vector<qsizetype>, channelCount * streamCount> open;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const TranscriptEvent& event = events[i];
        if (const auto delta = deltaOf(event)) {
            // Positions in a run need not be adjacent: deltas of the other stream, or events of
            // another channel, may lie between them.
            open[slot(event.channel, delta->stream)].push_back(i);
            continue;
        }
        // Any other event of a channel ends both of its runs; the other channel's runs go on.
        plan.close(open[slot(event.channel, Stream::source)]);
        plan.close(open[slot(event.channel, Stream::streamedTranslation)]);
    }
    // Runs still open at the end of the log have no event to end them, so they are closed here.
    for (auto& run : open) {
        plan.close(run);
    }
    if (!plan.dropsAnything()) {
        return *this;
    }
    return TranscriptEventLog{plan.apply()};
}

QJsonObject TranscriptEventLog::toJson(json::DateCoding dates) const
{
    QJsonArray array;
    for (const TranscriptEvent& event : events) {
        if (event.isEncodable()) {
            array.append(event.toJson(dates));
        }
    }
    return QJsonObject{{QStringLiteral("events"), array}};
}

TranscriptEventLog TranscriptEventLog::fromJson(const QJsonValue& value, json::DateCoding dates)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an event log object"));
    }
    const QJsonArray array = json::requiredArray(value.toObject(), u"events");
    TranscriptEventLog log;
    log.events.reserve(array.size());
    for (const QJsonValue& element : array) {
        log.events.append(TranscriptEvent::fromJson(element, dates));
    }
    return log;
}

QByteArray TranscriptEventLog::jsonLines(qsizetype from) const
{
    QByteArray lines;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < events.size(); ++i) {
        if (const auto line = events[i].jsonLine()) {
            lines.append(*line);
        }
    }
    return lines;
}

TranscriptEventLog TranscriptEventLog::fromJsonLines(const QByteArray& bytes)
{
    TranscriptEventLog log;
    for (const QByteArray& piece : bytes.split('\n')) {
        // The line feed after the last line makes split yield a final empty piece, which must not
        // count as a damaged line.
        if (piece.isEmpty()) {
            continue;
        }
        try {
            log.events.append(TranscriptEvent::fromJson(json::parseObject(piece)));
        } catch (const JsonError&) {
            // Stopping instead of skipping the bad line keeps the result an unbroken beginning of
            // the stored lines.
            break;
        }
    }
    return log;
}

} // namespace aurelin

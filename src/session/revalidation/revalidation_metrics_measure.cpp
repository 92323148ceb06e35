/*
 * Computes a run's metrics from its lines, its transcript event log and the tenths of a second
 * that held speech. Sentence counts come from the lines alone; everything else needs a log and
 * arrival times. One pass over the events, in log order, collects first-answer delays,
 * close-to-translation latencies, failures and answer offsets. The latencies then become
 * percentiles, and the offsets go to SessionQuality to find speech left unanswered.
 */
#include "session/revalidation/revalidation_metrics.h"

#include "base/text.h"
#include "session/core/session_quality.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

// Seconds past the end of the input during which an event still counts: for a 60 s input, one at
// 89 s is used and one at 91 s is skipped.
constexpr double lateAllowance = 30.0;

// Nearest rank: the element at ceil(p * n) - 1, kept inside the list.
std::optional<double> percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty()) {
        return std::nullopt;
    }
    const auto n = qint64(sorted.size());
    // For n = 10, p = 0.95 gives ceil(9.5) - 1 = 9, the last element; for n = 4, p = 0.5 gives
    // index 1, the lower of the two middle values. The clamp covers p = 0, which would give -1.
    const qint64 rank = qint64(std::ceil(p * double(n))) - 1;
    return sorted[size_t(std::clamp<qint64>(rank, 0, n - 1))];
}

} // namespace

RevalidationMetrics RevalidationMetrics::measure(const std::optional<TranscriptEventLog>& log, Date origin,
                                                 const std::vector<RevalidationLine>& lines,
                                                 const std::set<int>& speechTenths, double duration,
                                                 bool hasArrivalTimes)
{
    RevalidationMetrics metrics;
    for (const RevalidationLine& line : lines) {
        // Source and translation are counted separately, so a line with source text but no
        // translation adds to the first count only.
        metrics.sourceSentences += line.source.isEmpty() ? 0 : 1;
        metrics.translatedSentences += line.translation.isEmpty() ? 0 : 1;
    }
    // Without real timing the figures stay absent and the failure count stays 0, even if the log
    // holds failures.
    if (!hasArrivalTimes || !log) {
        return metrics;
    }

    using Payload = TranscriptEvent::Payload;
    const bool hasSpeech = !speechTenths.empty();
    // The set is ordered, so its first element is the earliest speech: tenth 12 means 1.2 s.
    const double speechStart = hasSpeech ? *speechTenths.begin() / 10.0 : 0.0;
    const double latest = duration + lateAllowance;
    bool firstSourcePending = true;
    bool firstTranslationPending = true;
    QHash<SentenceID, Date> closedAt;
    QSet<SentenceID> timed;
    std::vector<double> answeredOffsets;
    std::vector<double> latencies;
    qint64 failures = 0;

    for (const TranscriptEvent& event : log->events) {
        // The arrival time is preferred, with the event's own time as the fallback.
        const double offset = event.receivedAt.value_or(event.at).secondsSince(origin);
        // NaN needs its own test because both comparisons are false for it. The skip applies to
        // every kind of event, so a close or failure outside the window has no effect either.
        if (std::isnan(offset) || offset < 0 || offset > latest) {
            continue;
        }
        switch (event.payload.kind()) {
        case Payload::Kind::sourceDelta: {
            const auto* delta = event.payload.as<Payload::SourceDelta>();
            // Only text with a real arrival time says when recognition answered.
            if (hasSpeech && firstSourcePending && event.receivedAt && !text::isBlank(delta->text)) {
                // Counted from the start of speech: text at 3.0 s with speech from 1.2 s gives
                // 1.8. Text that arrives before the first speech tenth gives 0, not a negative
                // delay.
                metrics.firstSourceSeconds = std::max(0.0, offset - speechStart);
                firstSourcePending = false;
            }
            break;
        }
        case Payload::Kind::sentenceClosed: {
            const auto* closed = event.payload.as<Payload::SentenceClosed>();
            if (event.receivedAt) {
                // A repeated close replaces the earlier time, so latency runs from the latest
                // close seen before the translation.
                closedAt.insert(closed->sentenceID, *event.receivedAt);
            } else {
                // A close without an arrival time also drops any earlier one, so that no latency
                // is taken from an outdated close.
                closedAt.remove(closed->sentenceID);
            }
            break;
        }
        case Payload::Kind::sentenceTranslated: {
            const auto* translated = event.payload.as<Payload::SentenceTranslated>();
            if (translated->text.isEmpty()) {
                break;
            }
            // Provisional translations count as answers here and for the first translation delay;
            // only the latencies below exclude them.
            answeredOffsets.push_back(offset);
            if (hasSpeech && firstTranslationPending) {
                metrics.firstTranslationSeconds = std::max(0.0, offset - speechStart);
                firstTranslationPending = false;
            }
            // A sentence is timed once, by its first real translation; one that came before
            // any close with an arrival time leaves the sentence untimed for good.
            if (translated->origin != TranslationOrigin::provisional && !timed.contains(translated->sentenceID)) {
                timed.insert(translated->sentenceID);
                const auto close = closedAt.constFind(translated->sentenceID);
                if (close != closedAt.constEnd()) {
                    // Runs from the close's arrival to the translation's own time, not its
                    // arrival: 10.0 s to 11.4 s gives 1.4. A negative difference becomes 0.
                    latencies.push_back(std::max(0.0, event.at.secondsSince(*close)));
                }
            }
            break;
        }
        case Payload::Kind::sentenceTranslationFailed:
            // Counts events, not sentences: a sentence that fails twice adds two.
            ++failures;
            break;
        default:
            break;
        }
    }

    metrics.translationFailures = failures;
    // percentile picks by index and relies on this order; with no latencies both figures stay
    // absent.
    std::ranges::sort(latencies);
    metrics.finalTranslationP50 = percentile(latencies, 0.5);
    metrics.finalTranslationP95 = percentile(latencies, 0.95);

    if (hasSpeech) {
        // The offsets are moved out and must not be used after this call.
        const SessionQuality quality = SessionQuality::measure(speechTenths, std::move(answeredOffsets), duration);
        // 12 unanswered seconds out of 60 spoken give 0.2; the test avoids dividing by zero.
        metrics.unansweredSpeechRatio =
            quality.spokenSeconds > 0 ? quality.unansweredSeconds / quality.spokenSeconds : 0.0;
        double longest = 0;
        for (const SessionQuality::Gap& gap : quality.gaps) {
            longest = std::max(longest, gap.seconds);
        }
        // With speech but no gaps this is 0; without speech it stays absent.
        metrics.longestUnansweredSpeechSeconds = longest;
    }
    return metrics;
}

} // namespace aurelin

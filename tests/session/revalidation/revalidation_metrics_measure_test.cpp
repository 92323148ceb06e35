#include "session/revalidation/revalidation_metrics.h"

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;

namespace {

using Payload = TranscriptEvent::Payload;
const Date origin{700000000.0};

// An event logged `at` seconds after the origin, arriving `received` seconds after it when given.
TranscriptEvent event(double at, Payload payload, std::optional<double> received = std::nullopt)
{
    return TranscriptEvent::make(origin + at, CaptureChannel::system, std::move(payload),
                                 received ? std::optional<Date>(origin + *received) : std::nullopt);
}

Payload closed(SentenceID id)
{
    return Payload::sentenceClosed(id, BoundaryReason::punctuation);
}

Payload translated(SentenceID id, TranslationOrigin origin = TranslationOrigin::refined, QString text = QStringLiteral("译文"))
{
    return Payload::sentenceTranslated(id, std::move(text), origin);
}

Payload failed(SentenceID id)
{
    return Payload::sentenceTranslationFailed(id, QStringLiteral("超时"));
}

// Heard at 1 s, closed at 2 s, translated at 3 s, every event with its arrival time.
TranscriptEventLog oneAnsweredSentence()
{
    const SentenceID id = SentenceID::make();
    TranscriptEventLog log;
    log.events.append(event(1, Payload::sourceDelta(QStringLiteral("はい")), 1));
    log.events.append(event(2, closed(id), 2));
    log.events.append(event(3, translated(id), 3));
    return log;
}

RevalidationMetrics measure(const TranscriptEventLog& log, const std::set<int>& speech = {}, double duration = 60,
                            const std::vector<RevalidationLine>& lines = {})
{
    return RevalidationMetrics::measure(log, origin, lines, speech, duration, true);
}

// The slots fromTenth ... toTenth - 1.
std::set<int> speechBetween(int fromTenth, int toTenth)
{
    std::set<int> tenths;
    for (int slot = fromTenth; slot < toTenth; ++slot) {
        tenths.insert(slot);
    }
    return tenths;
}

TEST(RevalidationMetricsMeasureTest, LatencyPercentilesByNearestRank)
{
    struct Case {
        int count;
        double p50;
        double p95;
    };
    // Sentence k is closed (arrival) at 2k s and translated k × 0.25 s later, logged newest
    // first so the sort matters.
    const Case cases[] = {{1, 0.25, 0.25}, {2, 0.25, 0.5}, {10, 1.25, 2.5}, {20, 2.5, 4.75}, {0, -1, -1}};
    for (const Case& c : cases) {
        TranscriptEventLog log;
        for (int k = c.count; k >= 1; --k) {
            const SentenceID id = SentenceID::make();
            log.events.append(event(2.0 * k - 0.5, closed(id), 2.0 * k));
            log.events.append(event(2.0 * k + 0.25 * k, translated(id), 2.0 * k + 0.25 * k));
        }
        const RevalidationMetrics metrics = measure(log);
        if (c.count == 0) {
            EXPECT_EQ(metrics.finalTranslationP50, std::nullopt);
            EXPECT_EQ(metrics.finalTranslationP95, std::nullopt);
            continue;
        }
        EXPECT_EQ(metrics.finalTranslationP50, c.p50) << c.count;
        EXPECT_EQ(metrics.finalTranslationP95, c.p95) << c.count;
    }
}

TEST(RevalidationMetricsMeasureTest, OnlyTheFirstRealTranslationAfterAnArrivedCloseIsTimed)
{
    const SentenceID provisionalOnly = SentenceID::make();
    const SentenceID early = SentenceID::make();
    const SentenceID unarrived = SentenceID::make();
    const SentenceID reclosed = SentenceID::make();
    const SentenceID logged = SentenceID::make();
    const SentenceID overtaken = SentenceID::make();
    TranscriptEventLog log;
    // A provisional translation answers the speech and is the first translation, but is no latency.
    log.events.append(event(1, closed(provisionalOnly), 1));
    log.events.append(event(2, translated(provisionalOnly, TranslationOrigin::provisional), 2));
    // A real translation before the close times the sentence as untimeable for good.
    log.events.append(event(3, translated(early, TranslationOrigin::streamed), 3));
    log.events.append(event(4, closed(early), 4));
    log.events.append(event(5, translated(early), 5));
    // A close without an arrival time gives no close time, and removes an earlier one.
    log.events.append(event(6, closed(unarrived)));
    log.events.append(event(7, translated(unarrived), 7));
    log.events.append(event(8, closed(reclosed), 8));
    log.events.append(event(9, closed(reclosed)));
    log.events.append(event(10, translated(reclosed), 10));
    // The latency runs to the translation's log time, not its arrival; an empty text is no
    // translation at all.
    log.events.append(event(11, closed(logged), 11));
    log.events.append(event(12, translated(logged, TranslationOrigin::refined, QString()), 12));
    log.events.append(event(14, translated(logged), 12.5));
    log.events.append(event(15, translated(logged), 15));
    // A close that arrived after the translation was logged gives 0, not a negative latency.
    log.events.append(event(16, closed(overtaken), 16.5));
    log.events.append(event(16.25, translated(overtaken), 16.25));

    const RevalidationMetrics metrics = measure(log, {5});
    EXPECT_EQ(metrics.firstTranslationSeconds, 1.5);
    EXPECT_EQ(metrics.finalTranslationP50, 0.0);
    EXPECT_EQ(metrics.finalTranslationP95, 3.0);
    EXPECT_EQ(metrics.firstSourceSeconds, std::nullopt);
    EXPECT_EQ(metrics.translationFailures, 0);
}

TEST(RevalidationMetricsMeasureTest, FirstSourceNeedsAnArrivalTimeAndText)
{
    TranscriptEventLog log;
    log.events.append(event(1, Payload::sourceDelta(QStringLiteral("こんにちは"))));
    log.events.append(event(2, Payload::sourceDelta(QStringLiteral(" \u3000\n")), 2));
    log.events.append(event(3, Payload::sourceDelta(QStringLiteral("はい")), 3.5));
    log.events.append(event(4, Payload::sourceDelta(QStringLiteral("そう")), 4));
    EXPECT_EQ(measure(log, {20, 25}).firstSourceSeconds, 1.5);
    // Text before the speech starts counts as 0.
    EXPECT_EQ(measure(log, {50}).firstSourceSeconds, 0.0);
}

TEST(RevalidationMetricsMeasureTest, EventsOutsideTheInputCountForNothing)
{
    const SentenceID id = SentenceID::make();
    TranscriptEventLog log;
    // Before the origin, by arrival though logged inside.
    log.events.append(event(0.5, failed(id), -0.1));
    log.events.append(event(-2, Payload::sourceDelta(QStringLiteral("早い")), -1));
    log.events.append(event(-1, translated(id), -1));
    // 30 s after the end of the 20 s input is still inside; later is not.
    log.events.append(event(50, failed(id), 50));
    log.events.append(event(50.5, failed(id)));
    log.events.append(event(49, translated(id), 50.01));
    log.events.append(event(1, failed(id), std::numeric_limits<double>::quiet_NaN()));

    const RevalidationMetrics metrics = measure(log, {0}, 20);
    EXPECT_EQ(metrics.translationFailures, 1);
    EXPECT_EQ(metrics.firstSourceSeconds, std::nullopt);
    EXPECT_EQ(metrics.firstTranslationSeconds, std::nullopt);
    // Nothing answered the speech at 0 s.
    EXPECT_EQ(metrics.unansweredSpeechRatio, 1.0);
}

TEST(RevalidationMetricsMeasureTest, WithoutArrivalTimesOrALogOnlyTheCountsRemain)
{
    TranscriptEventLog log = oneAnsweredSentence();
    log.events.append(event(4, failed(SentenceID::make()), 4));
    // Texts are not trimmed for the counts.
    const std::vector<RevalidationLine> lines = {
        {QUuid::createUuid(), 1, CaptureChannel::system, QStringLiteral("はい"), QStringLiteral("是")},
        {QUuid::createUuid(), 2, CaptureChannel::system, QStringLiteral(" "), QString()},
        {QUuid::createUuid(), 3, std::nullopt, QString(), QStringLiteral("嗯")},
        {QUuid::createUuid(), -1, std::nullopt, QString(), QString()},
    };
    RevalidationMetrics countsOnly;
    countsOnly.sourceSentences = 2;
    countsOnly.translatedSentences = 2;
    EXPECT_EQ(RevalidationMetrics::measure(log, origin, lines, {10}, 60, false), countsOnly);
    EXPECT_EQ(RevalidationMetrics::measure(std::nullopt, origin, lines, {10}, 60, true), countsOnly);

    const RevalidationMetrics full = RevalidationMetrics::measure(log, origin, lines, {10}, 60, true);
    EXPECT_EQ(full.translationFailures, 1);
    EXPECT_EQ(full.finalTranslationP50, 1.0);
    EXPECT_EQ(full.sourceSentences, 2);
}

TEST(RevalidationMetricsMeasureTest, SpeechRelativeFigures)
{
    const TranscriptEventLog log = oneAnsweredSentence();

    // No speech: no first figures and no coverage, though latencies stay.
    const RevalidationMetrics silent = measure(log, {});
    EXPECT_EQ(silent.firstSourceSeconds, std::nullopt);
    EXPECT_EQ(silent.firstTranslationSeconds, std::nullopt);
    EXPECT_EQ(silent.unansweredSpeechRatio, std::nullopt);
    EXPECT_EQ(silent.longestUnansweredSpeechSeconds, std::nullopt);
    EXPECT_EQ(silent.finalTranslationP50, 1.0);

    // Speech from 0 to 3 s, all answered by the translation at 3 s: 0 and 0, present.
    const RevalidationMetrics answered = measure(log, speechBetween(0, 31));
    EXPECT_EQ(answered.unansweredSpeechRatio, 0.0);
    EXPECT_EQ(answered.longestUnansweredSpeechSeconds, 0.0);
    EXPECT_EQ(answered.firstTranslationSeconds, 3.0);

    // Speech from 20 s to 25 s and from 40 s to 41 s is not answered: the first stretch is
    // a gap, the second too short to be one.
    std::set<int> speech = speechBetween(0, 31);
    speech.merge(speechBetween(200, 250));
    speech.merge(speechBetween(400, 410));
    const RevalidationMetrics gaps = measure(log, speech);
    EXPECT_DOUBLE_EQ(*gaps.unansweredSpeechRatio, 6.0 / 9.1);
    EXPECT_EQ(gaps.longestUnansweredSpeechSeconds, 5.0);
}

} // namespace

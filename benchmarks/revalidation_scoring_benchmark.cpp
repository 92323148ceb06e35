// What a revalidation run and its sheet compute from text and logs: the character error rate of
// a long reference against a run's text (the controller rescored every run whenever the
// reference or the runs change, off the main thread), and a run's caption lines with its metrics
// over two-channel logs (a run rebuilds its lines every 0.5 s of input on the main thread).

#include "revalidation/scoring/revalidation_accuracy.h"
#include "session/revalidation/revalidation_metrics.h"
#include "session/revalidation/revalidation_run.h"

#include <benchmark/benchmark.h>

#include <set>

namespace {

using namespace aurelin;
using Payload = TranscriptEvent::Payload;

QString mixedText(int count, int seed)
{
    static const QString alphabet =
        QStringLiteral("今日は会議で新しい計画について話しました我们明天再讨论这个问题吧、。ありがとうございます谢谢大家的参与");
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i) {
        text += alphabet[(i * 7 + seed * (i / 13)) % alphabet.size()];
    }
    return text;
}

void characterErrorRate(benchmark::State& state)
{
    const QString reference = mixedText(30'000, 1);
    const QString candidate = mixedText(1'000, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RevalidationAccuracy::characterErrorRate(candidate, reference));
    }
}

// Each sentence: three source deltas, its close, a provisional and a refined translation, on
// alternating channels, 2.5 s apart.
TranscriptEventLog scriptedLog(int sentences, Date origin)
{
    TranscriptEventLog log;
    for (int i = 0; i < sentences; ++i) {
        const CaptureChannel channel = i % 2 ? CaptureChannel::microphone : CaptureChannel::system;
        const double start = i * 2.5;
        const auto add = [&](double at, Payload payload) {
            log.events.append(TranscriptEvent::make(origin + at, channel, std::move(payload), origin + at));
        };
        add(start, Payload::sourceDelta(QStringLiteral("今日は会議で")));
        add(start + 0.4, Payload::sourceDelta(QStringLiteral("新しい計画について")));
        add(start + 0.8, Payload::sourceDelta(QStringLiteral("話しました。")));
        const SentenceID id = SentenceID::make();
        add(start + 1.0, Payload::sentenceClosed(id, BoundaryReason::punctuation));
        add(start + 1.3, Payload::sentenceTranslated(id, QStringLiteral("今天开会"), TranslationOrigin::provisional));
        add(start + 2.1, Payload::sentenceTranslated(id, QStringLiteral("今天在会上谈了新计划。"), TranslationOrigin::refined));
    }
    return log;
}

void linesOnly(benchmark::State& state)
{
    const int sentences = int(state.range(0));
    const Date origin{700000000.0};
    const std::optional<TranscriptEventLog> log = scriptedLog(sentences, origin);
    RecordingEntry recording;
    recording.duration = sentences * 2.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RevalidationRun::makeLines(log, recording, origin));
    }
}

void linesAndMetrics(benchmark::State& state)
{
    const int sentences = int(state.range(0));
    const Date origin{700000000.0};
    const std::optional<TranscriptEventLog> log = scriptedLog(sentences, origin);
    RecordingEntry recording;
    recording.duration = sentences * 2.5;
    std::set<int> speech;
    for (int slot = 0; slot < sentences * 25; ++slot) {
        if (slot % 25 < 10) {
            speech.insert(slot);
        }
    }
    for (auto _ : state) {
        const std::vector<RevalidationLine> lines = RevalidationRun::makeLines(log, recording, origin);
        const RevalidationMetrics metrics =
            RevalidationMetrics::measure(log, origin, lines, speech, recording.duration, true);
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["events"] = double(log->events.size());
}

} // namespace

BENCHMARK(characterErrorRate)->Unit(benchmark::kMillisecond);
BENCHMARK(linesOnly)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(linesAndMetrics)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

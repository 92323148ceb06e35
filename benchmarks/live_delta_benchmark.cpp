// One realtime delta from the socket's text to the caption stream, as a live session takes it:
// the frame is decoded and read the way the translation client's receive loop does, the event
// goes through the live engine's event callback, the queued call runs, and the delta passes the
// gate, the segmenter and the fold, the projection into the selected recording with its journal
// write (in a temporary folder), the caption columns, the claims and the timers, timed in this
// thread's processor time so that a busy machine does not blur the comparison. The session
// holds 100, 1,000 or 5,000 closed sentences of two channels, translated and annotated; the
// time per delta must not grow with them. Claimed jobs go to the local OpenAI fake only.
//
// Every few deltas the open sentence closes (untimed, with its results filed), so every measured
// delta extends an open sentence. A last pair of benchmarks times a delta that closes one.
//
// In an automatic coach practice the projection also notes the pending turn at every delta: the
// coach delta runs the same session in coach mode with every closed sentence already looked at.
//
// In assist mode with an OpenAI and a judge key every delta also cancels and re-arms the
// channel's early-draft timer and judge question; the clock stands still while a delta is
// measured, so neither fires and nothing reaches a network.

#include "benchmark_main.h"
#include "live_delta_session.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace aurelin;
using namespace aurelin::benchmarks;

void runDeltas(benchmark::State& state, const QString& type, const QStringList& deltas, bool coaching = false,
               bool assisting = false)
{
    const int closed = int(state.range(0));
    LiveDelta live(closed, type == support::outputTranscriptDeltaType, coaching, assisting);
    qsizetype sent = 0;
    int missing = 0;
    for (auto _ : state) {
        if (sent == deltas.size()) {
            live.closeOpenSentence();
            sent = 0;
        }
        live.advance();
        const QString frame = support::deltaFrame(type, deltas[sent]);
        const double start = threadSeconds();
        live.deliver(frame);
        state.SetIterationTime(threadSeconds() - start);
        missing += live.shows(deltas[sent]) ? 0 : 1;
        ++sent;
    }
    if (missing > 0) {
        state.SkipWithError("a delta did not reach the captions");
    }
    if (coaching && (!live.vm().coachInProgressText() || live.vm().replayPerformances().empty())) {
        state.SkipWithError("the coach noted no pending turn");
    }
    if (assisting
        && !(live.vm().speculateTasks().contains(CaptureChannel::system)
             && live.vm().turnTasks().contains(CaptureChannel::system))) {
        state.SkipWithError("the delta armed no early draft");
    }
    if (assisting && live.vm().suggestionRound() != 0) {
        state.SkipWithError("an early draft ran during the measurement");
    }
    state.counters["closedSentences"] = double(closed);
    state.counters["sentences"] = double(live.vm().liveTranscript()->snapshot().sentences.size());
}

void sourceDelta(benchmark::State& state)
{
    runDeltas(state, support::inputTranscriptDeltaType, openDeltas);
}

void translationDelta(benchmark::State& state)
{
    runDeltas(state, support::outputTranscriptDeltaType, translationDeltas);
}

// The same delta in an automatic coach practice: the projection notes the pending turn, the
// coach's text of what is being said.
void coachDelta(benchmark::State& state)
{
    runDeltas(state, support::inputTranscriptDeltaType, openDeltas, true);
}

// The same delta in assist mode: it also re-arms the early-draft timer and the judge question.
void assistDelta(benchmark::State& state)
{
    runDeltas(state, support::inputTranscriptDeltaType, openDeltas, false, true);
}

// A delta that ends the open sentence with its ender: the close and everything after it.
void closingDelta(benchmark::State& state)
{
    const int closed = int(state.range(0));
    LiveDelta live(closed, false);
    for (auto _ : state) {
        for (const QString& piece : openDeltas) {
            live.advance();
            live.deliver(support::deltaFrame(support::inputTranscriptDeltaType, piece));
        }
        live.advance();
        const QString frame = support::deltaFrame(support::inputTranscriptDeltaType, QStringLiteral("。次に"));
        const double start = threadSeconds();
        live.deliver(frame);
        state.SetIterationTime(threadSeconds() - start);
        live.advance(20);
    }
    state.counters["closedSentences"] = double(closed);
}

} // namespace

// A fixed count, so that every size grows by the same 200 sentences while it is measured.
BENCHMARK(sourceDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(translationDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(assistDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(coachDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(closingDelta)->Arg(100)->Arg(5000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return aurelin::bench::run<QCoreApplication>(argc, argv);
}

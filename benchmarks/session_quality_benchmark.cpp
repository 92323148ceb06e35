// The quality measure of a saved recording: an hour of speech (36,000 tenths of a second)
// against 1,000 translations, with every fourth minute left without answers so that gaps form.
// The recordings library runs it in the background when a recording is selected.

#include "session/core/session_quality.h"

#include <benchmark/benchmark.h>

#include <set>
#include <vector>

namespace {

using namespace aurelin;

void measureAnHour(benchmark::State& state)
{
    std::set<int> speech;
    for (int slot = 0; slot < 36000; ++slot) {
        speech.insert(slot);
    }
    // 1,000 answers, one every 2.7 s of the three answered minutes in four, in reverse order as
    // a caller might collect them.
    std::vector<double> answers;
    for (int i = 999; i >= 0; --i) {
        const double answeredTime = i * 2.7;
        const int minute = int(answeredTime / 60);
        answers.push_back((minute + minute / 3) * 60.0 + (answeredTime - minute * 60.0));
    }
    std::size_t gaps = 0;
    for (auto _ : state) {
        const SessionQuality quality = SessionQuality::measure(speech, answers, 3600);
        gaps = quality.gaps.size();
        benchmark::DoNotOptimize(quality);
    }
    state.counters["gaps"] = double(gaps);
    state.counters["answers"] = double(answers.size());
    state.SetItemsProcessed(state.iterations() * std::int64_t(speech.size()));
}

} // namespace

BENCHMARK(measureAnHour)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

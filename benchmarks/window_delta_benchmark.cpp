// The main window's share of a live session's work: the real window, shown offscreen at its
// default size, with a live interpretation selected whose transcript already holds 100, 1,000
// or 5,000 closed sentences. Each realtime delta takes the road a socket frame takes (decoded,
// read, handed to the live engine's event callback, the queued call run), then the event loop
// runs one pass, which lays out and paints what the delta changed. Timed in this thread's
// processor time; every family reports the median and the 99th percentile per delta, so that
// the cost at 5,000 sentences can be set against the cost at 100.
//
// - windowSourceDelta: a source delta that extends the open sentence;
// - windowTranslationDelta: the same with the computer's sound building its sentences from its
//   translations, as after its source stream was lost;
// - windowLevelUpdate: one level reading of a captured buffer, handled (the meter's paint is
//   left to the next frame, as a second buffer usually comes first);
// - windowPanelToggle and windowCaptionSize: opening or closing the reference panel, and one
//   caption size up or down, each with the event loop's pass and paint, at 5,000 sentences.
//   Both must leave the caption stream where it was: held at its newest caption.

#include "app/content_view.h"
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "benchmark_main.h"
#include "live_delta_session.h"
#include "platform/system_appearance.h"
#include "views/captions/caption_stream_view.h"

#include <QApplication>
#include <QEvent>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace aurelin;
using namespace aurelin::benchmarks;

// Counts the paint events the window's widgets receive.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

class WindowDelta {
public:
    WindowDelta(int closed, bool fromTranslation) : live_(closed, fromTranslation)
    {
        window_ = std::make_unique<ContentView>(live_.takeViewModel(), appearance_,
                                                CalendarRules{QTimeZone(QByteArrayLiteral("Asia/Shanghai")), Qt::Monday});
        window_->windowState().setSkippedSetupThisLaunch(true);
        window_->resize(1180, 760);
        window_->show();
        settleWindow();
        qApp->installEventFilter(&paints_);
    }

    ~WindowDelta() { qApp->removeEventFilter(&paints_); }

    WindowDelta(const WindowDelta&) = delete;
    WindowDelta& operator=(const WindowDelta&) = delete;

    [[nodiscard]] LiveDelta& live() { return live_; }
    [[nodiscard]] ContentView& window() { return *window_; }
    [[nodiscard]] int paints() const { return paints_.paints; }

    // The caption stream of the detail pane, once it shows one.
    [[nodiscard]] CaptionStreamView* captions() const
    {
        auto* area = qobject_cast<TranscriptArea*>(window_->detailPane().transcriptArea());
        return area ? area->captionStream() : nullptr;
    }

    // One pass of the event loop: queued calls, layouts and the paint.
    static void pass() { QCoreApplication::processEvents(); }

    // Until every eased width and every queued call has run (untimed).
    void settleWindow()
    {
        for (int i = 0; i < 400 && window_->detailPane().isAnimating(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

private:
    LiveDelta live_; // first: the window's view model uses its fakes, folders and clock
    FixedAppearance appearance_;
    std::unique_ptr<ContentView> window_;
    PaintCounter paints_;
};

// Median and 99th percentile of the measured times, in microseconds.
void report(benchmark::State& state, std::vector<double> seconds)
{
    if (seconds.empty()) {
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
    state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
}

void runDeltas(benchmark::State& state, const QString& type, const QStringList& deltas)
{
    const int closed = int(state.range(0));
    WindowDelta scene(closed, type == support::outputTranscriptDeltaType);
    std::vector<double> times;
    times.reserve(std::size_t(state.max_iterations));
    qsizetype sent = 0;
    int missing = 0;
    int paints = 0;
    for (auto _ : state) {
        if (sent == deltas.size()) {
            scene.live().closeOpenSentence();
            WindowDelta::pass();
            sent = 0;
        }
        scene.live().advance();
        const QString frame = support::deltaFrame(type, deltas[sent]);
        const int paintsBefore = scene.paints();
        const double start = threadSeconds();
        scene.live().deliver(frame);
        WindowDelta::pass();
        const double spent = threadSeconds() - start;
        state.SetIterationTime(spent);
        times.push_back(spent);
        paints += scene.paints() - paintsBefore;
        missing += scene.live().shows(deltas[sent]) ? 0 : 1;
        ++sent;
    }
    if (missing > 0) {
        state.SkipWithError("a delta did not reach the captions");
    }
    const CaptionStreamView* captions = scene.captions();
    if (!captions || captions->model().count() < closed) {
        state.SkipWithError("the window shows no caption stream of the session");
    } else if (!captions->showsEnd() || !captions->isPinnedToBottom()) {
        state.SkipWithError("the caption stream no longer follows the newest caption");
    }
    report(state, std::move(times));
    state.counters["paintsPerDelta"] = double(paints) / double(state.iterations());
    state.counters["closedSentences"] = double(closed);
}

void windowSourceDelta(benchmark::State& state)
{
    runDeltas(state, support::inputTranscriptDeltaType, openDeltas);
}

void windowTranslationDelta(benchmark::State& state)
{
    runDeltas(state, support::outputTranscriptDeltaType, translationDeltas);
}

// A level reading of a captured buffer, which the status line's meter shows, handled as the
// intake handles it (the meter moves by more than its step every time).
void windowLevelUpdate(benchmark::State& state)
{
    WindowDelta scene(int(state.range(0)), false);
    std::vector<double> times;
    times.reserve(std::size_t(state.max_iterations));
    bool loud = false;
    for (auto _ : state) {
        loud = !loud;
        const double level = loud ? 0.6 : 0.3;
        const double start = threadSeconds();
        scene.live().vm().live().updateInputLevel(level, true);
        QCoreApplication::sendPostedEvents();
        const double spent = threadSeconds() - start;
        state.SetIterationTime(spent);
        times.push_back(spent);
        if (state.iterations() % 50 == 0) {
            state.PauseTiming();
            WindowDelta::pass(); // the meter is painted now and then
            state.ResumeTiming();
        }
    }
    report(state, std::move(times));
}

// A window change at 5,000 sentences, applied, laid out and painted; the panel's easing and
// the next change's starting point are settled untimed.
void windowChange(benchmark::State& state, const std::function<void(ContentView&, bool)>& change)
{
    WindowDelta scene(int(state.range(0)), false);
    std::vector<double> times;
    bool forth = false;
    for (auto _ : state) {
        forth = !forth;
        const double start = threadSeconds();
        change(scene.window(), forth);
        WindowDelta::pass();
        const double spent = threadSeconds() - start;
        state.SetIterationTime(spent);
        times.push_back(spent);
        state.PauseTiming();
        scene.settleWindow();
        state.ResumeTiming();
    }
    const CaptionStreamView* captions = scene.captions();
    if (!captions || !captions->showsEnd() || !captions->isPinnedToBottom()) {
        state.SkipWithError("the caption stream lost its place");
    }
    report(state, std::move(times));
}

void windowPanelToggle(benchmark::State& state)
{
    windowChange(state, [](ContentView& window, bool open) { window.windowState().setShowAssistant(open); });
}

void windowCaptionSize(benchmark::State& state)
{
    windowChange(state, [](ContentView& window, bool up) { window.viewModel().adjustCaptionTextSize(up ? +1 : -1); });
}

} // namespace

BENCHMARK(windowSourceDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(700)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(windowTranslationDelta)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(700)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(windowLevelUpdate)->Arg(100)->Arg(5000)->Iterations(700)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(windowPanelToggle)->Arg(5000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(windowCaptionSize)->Arg(5000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return aurelin::bench::run<QApplication>(argc, argv, true);
}

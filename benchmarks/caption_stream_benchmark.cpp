// The caption stream's main-thread work over a long live session of 5,000 captions.
// Goals: a delta that changes only the newest caption under 2 ms (model update, measuring,
// layout and painting the rows in view); a width change within one frame (16 ms); scrolling
// paints only the rows in view.
#include "benchmark_main.h"
#include "transcript/live_transcript_session.h"
#include "views/captions/caption_stream_view.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace aurelin;

namespace {

constexpr int captions = 5000;

struct LongSession {
    LongSession()
    {
        for (int i = 0; i < captions; ++i) {
            const CaptureChannel channel = i % 3 == 0 ? CaptureChannel::microphone : CaptureChannel::system;
            session.ingest(QStringLiteral("第%1句、今日は会議の資料を確認します。").arg(i),
                           TranscriptSegmenter::DeltaKind::source, channel, Date{clock}, std::nullopt);
            clock += 0.5;
            session.closeUtterance(channel, BoundaryReason::idle, Date{clock});
            clock += 20;
        }
        view.resize(900, 700);
        view.setInputs(inputs());
        view.show();
        QCoreApplication::processEvents();
    }

    // An interpreting session; with marks, an assist session, whose rows ask their marks at every paint.
    CaptionStreamInputs inputs()
    {
        CaptionStreamInputs in;
        in.blocks = session.captionBlocks(false, Date{clock});
        in.isLive = true;
        in.reservesFurigana = true;
        if (withMarks) {
            in.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
            in.assistDisposition = [](const std::vector<SentenceID>&) { return AssistCaptionDisposition::automatic; };
        }
        return in;
    }

    bool withMarks = false;

    LiveTranscriptSession session{TranslationRouter::Config{}, TranscriptSegmenter{}};
    double clock = 787140000;
    CaptionStreamView view;
};

// One more character of the newest caption: the session's work is not timed, the view's is.
void newestCaptionDeltas(benchmark::State& run, LongSession& s, bool paint)
{
    for (auto _ : run) {
        run.PauseTiming();
        s.session.ingest(QStringLiteral("あ"), TranscriptSegmenter::DeltaKind::source, CaptureChannel::system,
                         Date{s.clock}, std::nullopt);
        CaptionStreamInputs next = s.inputs();
        run.ResumeTiming();
        s.view.setInputs(std::move(next));
        if (paint) {
            QCoreApplication::processEvents(); // paints what the change left to repaint
        }
    }
}

void newestCaptionDelta(benchmark::State& run, bool withMarks)
{
    LongSession s;
    s.withMarks = withMarks;
    s.view.setInputs(s.inputs());
    newestCaptionDeltas(run, s, true);
    run.counters["rows"] = s.view.model().count();
    const auto [first, last] = s.view.lastPaintedRows();
    run.counters["rowsPainted"] = last - first + 1;
}

void BM_NewestCaptionDelta(benchmark::State& run) { newestCaptionDelta(run, false); }
void BM_NewestCaptionDeltaWithMarks(benchmark::State& run) { newestCaptionDelta(run, true); }

// The same delta without painting, and painting every row in view: where the time goes.
void BM_NewestCaptionDeltaUpdateOnly(benchmark::State& run)
{
    LongSession s;
    newestCaptionDeltas(run, s, false);
}

void BM_PaintInView(benchmark::State& run)
{
    LongSession s;
    for (auto _ : run) {
        s.view.viewport()->repaint();
    }
}

void BM_WidthChange(benchmark::State& run)
{
    LongSession s;
    int width = 900;
    for (auto _ : run) {
        width = width == 900 ? 760 : 900;
        s.view.resize(width, 700);
        s.view.viewport()->repaint();
    }
    run.counters["atEnd"] = s.view.showsEnd() ? 1 : 0;
}

void BM_Scroll(benchmark::State& run)
{
    LongSession s;
    QScrollBar* bar = s.view.verticalScrollBar();
    int painted = 0;
    for (auto _ : run) {
        bar->setValue(bar->value() > 2000 ? bar->value() - 300 : bar->maximum());
        s.view.viewport()->repaint();
        const auto [first, last] = s.view.lastPaintedRows();
        painted = std::max(painted, last - first + 1);
    }
    run.counters["mostRowsPainted"] = painted;
}

BENCHMARK(BM_NewestCaptionDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestCaptionDeltaWithMarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewestCaptionDeltaUpdateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintInView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidthChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scroll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return aurelin::bench::run<QApplication>(argc, argv, true);
}

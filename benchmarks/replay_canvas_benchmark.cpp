// One frame of the replay video: setting the canvas's inputs and rendering it at the video's
// scale 1.5 (1920 × 1080). Goal: within 30 ms per frame on one core, for an assist frame with
// 24 two-line caption blocks and an answer card, and for a plain recording's transcript.
#include "benchmark_main.h"
#include "replay/recording_replay_canvas.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace aurelin;

namespace {

RecordingReplaySource sourceOf(SessionLabel mode)
{
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.mode = mode;
    source.recording.title = QStringLiteral("助答 · 下周发布的确认");
    source.recording.captureMode = AudioCaptureMode::mixed;
    source.recording.language = RecognitionLanguage::japanese;
    return source;
}

RecordingReplayFrame assistFrame(int first)
{
    RecordingReplayFrame frame = RecordingReplayFrame::empty(60 + first, RecordingReplayPhase::active);
    for (int i = first; i < first + 40; ++i) {
        CaptionGrouping::CaptionBlock block;
        // Long enough to wrap onto two lines in the canvas's column.
        block.source = QStringLiteral("第%1句、来週のリリースの件で、テストの結果と公開の段取りをもう一度確認させてください。").arg(i);
        block.translation = QStringLiteral("第%1句，关于下周发布的事情，请让我再确认一下测试结果和发布的安排。").arg(i);
        block.channel = i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone;
        block.startOffset = i * 5.0;
        block.sentenceIDs.push_back(SentenceID::make());
        frame.blocks.push_back(block);
    }
    ResponseSuggestion card;
    card.question = QStringLiteral("では、火曜日に公開でよろしいでしょうか。");
    card.replies.push_back({QUuid::createUuid(), QStringLiteral("はい、火曜日の午前中に公開する予定です。"),
                            QStringLiteral("好的，计划周二上午发布。")});
    frame.suggestion = card;
    return frame;
}

void assistFrameAtVideoScale(benchmark::State& state)
{
    RecordingReplayCanvas canvas;
    setSkinScope(&canvas, Skin::indigo, Appearance::light);
    const RecordingReplaySource source = sourceOf(SessionLabel::assist);
    int step = 0;
    for (auto _ : state) {
        // Each frame reveals one more block, as playback does.
        canvas.setInputs(source, assistFrame(step++ % 50), 600);
        benchmark::DoNotOptimize(canvas.renderImage(1.5));
    }
}
BENCHMARK(assistFrameAtVideoScale)->Unit(benchmark::kMillisecond);

void plainRecordingTranscriptAtVideoScale(benchmark::State& state)
{
    RecordingReplayCanvas canvas;
    setSkinScope(&canvas, Skin::indigo, Appearance::light);
    const RecordingReplaySource source = sourceOf(SessionLabel::record);
    QString sourceText;
    QString translated;
    for (int i = 0; i < 200; ++i) {
        sourceText += QStringLiteral("来週のリリースの件で確認したいことがあります。テストは昨日すべて完了しました。\n");
        translated += QStringLiteral("关于下周发布的事情，我想确认一下。测试昨天已经全部完成。\n");
    }
    RecordingReplayFrame frame = RecordingReplayFrame::empty(300, RecordingReplayPhase::finished);
    frame.recordingSourceText = sourceText;
    frame.recordingTranslatedText = translated;
    for (auto _ : state) {
        frame.time += 0.5;
        canvas.setInputs(source, frame, 600);
        benchmark::DoNotOptimize(canvas.renderImage(1.5));
    }
}
BENCHMARK(plainRecordingTranscriptAtVideoScale)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return aurelin::bench::run<QApplication>(argc, argv, true);
}

// The replay's time line on a two-hour interpretation: 5,000 sentences, each two source
// deltas, its close and its translation (20,000 events). A forward step of 30 ms that reveals
// one event near the end, and a seek from the end to the start and back.

#include "benchmark_main.h"

#include "replay/recording_replay_timeline.h"

#include <QCoreApplication>

namespace {

using namespace aurelin;
using Payload = TranscriptEvent::Payload;

// 7,200 s over 5,000 sentences leaves 1.44 s for each. A sentence's four events fall at 0, 0.4,
// 0.8 and 1.2 s of that span, so the log is in time order and sentences do not overlap.
constexpr int sentenceCount = 5'000;
constexpr double sessionSeconds = 7'200;
constexpr Date created{787000000.0};

RecordingReplaySource twoHours()
{
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.createdAt = created;
    source.recording.mode = SessionLabel::interpret;
    source.recording.duration = sessionSeconds;
    source.audioPath = QStringLiteral("/nowhere/audio.m4a");
    TranscriptEventLog log;
    log.events.reserve(4 * sentenceCount);
    const double step = sessionSeconds / sentenceCount;
    for (int i = 0; i < sentenceCount; ++i) {
        const Date at = created + i * step;
        // Every third sentence, i = 2, 5, 8 and so on, comes from the microphone and the others
        // from the system.
        const CaptureChannel channel = i % 3 == 2 ? CaptureChannel::microphone : CaptureChannel::system;
        log.events.append(TranscriptEvent::make(at, channel, Payload::sourceDelta(QStringLiteral("今日は会議の"))));
        // The sentence takes the id of its first delta, so it must be read before the next append
        // changes which event is last. The close and the translation name the sentence by this id.
        const SentenceID id{log.events.constLast().id};
        log.events.append(TranscriptEvent::make(at + 0.4, channel,
                                                Payload::sourceDelta(QStringLiteral("議題を確認しましょう。"))));
        log.events.append(TranscriptEvent::make(at + 0.8, channel, Payload::sentenceClosed(id, BoundaryReason::punctuation)));
        log.events.append(TranscriptEvent::make(at + 1.2, channel,
                                                Payload::sentenceTranslated(id, QStringLiteral("今天确认一下会议的议题。"),
                                                                            TranslationOrigin::refined)));
    }
    source.eventLog = std::move(log);
    return source;
}

const RecordingReplaySource& source()
{
    // Built on the first call and then shared, so the 20,000 events are made once however often
    // the library calls the benchmark functions.
    static const RecordingReplaySource made = twoHours();
    return made;
}

double lastOffset(const RecordingReplayTimeline& timeline)
{
    return timeline.eventOffsets().back();
}

// Each step goes 30 ms forward onto the next event of the last few hundred, as playback does;
// reaching the end starts over there (outside the timing).
void forwardStepNearTheEnd(benchmark::State& state)
{
    RecordingReplayTimeline timeline(source());
    const std::vector<double>& offsets = timeline.eventOffsets();
    // The subtraction is unsigned and offsets[first - 1] is read below, so the timeline must have
    // more than 400 offsets. A shorter one would wrap around or read before the start.
    const std::size_t first = offsets.size() - 400;
    std::size_t next = first;
    (void)timeline.frame(offsets[first - 1]);
    for (auto _ : state) {
        // The untimed part places the timeline 30 ms before the next event. Events are at least
        // 0.24 s apart, so the previous one is already shown and the timed call reveals just one.
        state.PauseTiming();
        if (next == offsets.size()) {
            (void)timeline.frame(offsets[first - 1]);
            // Playback has gone back to the event before the window, so the steps ahead are
            // forward ones again.
            next = first;
        }
        (void)timeline.frame(offsets[next] - 0.03);
        state.ResumeTiming();
        benchmark::DoNotOptimize(timeline.frame(offsets[next]));
        ++next;
    }
}

void seekToTheStart(benchmark::State& state)
{
    RecordingReplayTimeline timeline(source());
    // One second past the last event, at about 7,200.8 s, so that the frame there has the whole
    // log behind it.
    const double end = lastOffset(timeline) + 1;
    for (auto _ : state) {
        state.PauseTiming();
        (void)timeline.frame(end);
        state.ResumeTiming();
        // Only the jump back is timed. The return to the end happens while the timer is paused, so
        // each iteration covers the same full distance.
        benchmark::DoNotOptimize(timeline.frame(0.0));
    }
}

void seekBackToTheEnd(benchmark::State& state)
{
    RecordingReplayTimeline timeline(source());
    const double end = lastOffset(timeline) + 1;
    for (auto _ : state) {
        state.PauseTiming();
        (void)timeline.frame(0.0);
        state.ResumeTiming();
        // The mirror of the seek above: the timeline is put at 0 untimed, and the timed call
        // passes all the events in one jump.
        benchmark::DoNotOptimize(timeline.frame(end));
    }
}

} // namespace

BENCHMARK(forwardStepNearTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(seekToTheStart)->Unit(benchmark::kMillisecond);
BENCHMARK(seekBackToTheEnd)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return aurelin::bench::run<QCoreApplication>(argc, argv);
}

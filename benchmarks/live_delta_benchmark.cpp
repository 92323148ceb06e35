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
#include "clients/realtime/realtime_event_route.h"
#include "clients/realtime/realtime_server_event.h"
#include "clients/realtime/realtime_stream_reader.h"
#include "clients/realtime/realtime_translation_event.h"
#include "session/coach/coach_mode.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/live_session_harness.h"
#include "session/passes/transcript_passes.h"
#include "transcript/transcript_journal.h"

#include "conversation_script.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace aurelin;
using Kind = TranscriptSegmenter::DeltaKind;
namespace support = aurelin::testing;

using namespace aurelin::benchmarks;

// What the computer's sound says while it builds its sentences from its translations.
const QStringList translationDeltas{QStringLiteral("然后"), QStringLiteral("我们"), QStringLiteral("稍微"),
                                    QStringLiteral("谈谈"), QStringLiteral("下一个"), QStringLiteral("议题"),
                                    QStringLiteral("吧")};

// The processor time of this thread, in seconds: other work on a busy machine does not count.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class LiveDelta {
public:
    // fromTranslation: the computer's sound builds its sentences from its translations, as after
    // its source stream was lost, so that a translation delta extends the open sentence.
    // coaching: an automatic coach practice whose closed sentences were all looked at.
    // assisting: assist mode with both keys, so that deltas arm the early drafting.
    LiveDelta(int closed, bool fromTranslation, bool coaching = false, bool assisting = false)
        : kind_(fromTranslation ? Kind::streamedTranslation : Kind::source), coaching_(coaching)
    {
        if (assisting) {
            vm().setMode(AppMode::assist);
            vm().editSettings([&](TranslatorSettings& settings) { settings.zorAPIKey = harness_.zor.apiKey(); });
        }
        if (coaching) {
            vm().setMode(AppMode::coach);
            vm().editSettings([](TranslatorSettings& settings) { settings.coach.mode = CoachSetup::Mode::automatic; });
        }
        harness_.beginLiveSession();
        if (coaching) {
            vm().recordingsLibrary().updateRecording(harness_.recordingID, false,
                                                     [](RecordingEntry& entry) { entry.mode = SessionLabel::coach; });
        }
        vm().setJournal(std::shared_ptr<TranscriptJournal>(
            TranscriptJournal::make(harness_.recordingID, harness_.fixture.temp.path(QStringLiteral("journals")))));
        callback_ = vm().live().translationEventCallback(CaptureChannel::system, harness_.recordingID);
        LiveTranscriptSession& session = *vm().liveTranscript();
        TranslationRouter::Config routing;
        routing.separatedChannels = true;
        session.setRouting(routing);
        session.setLabelsChannels(true);
        for (int i = 0; i < closed; ++i) {
            say(i);
        }
        lookAtClosedSentences();
        if (fromTranslation) {
            vm().live().degradeToTranslationOnly(CaptureChannel::system);
        }
        settle();
        // One sentence through the engine first: its routing replaces the one above, which
        // makes every closed sentence a translation candidate once, a cost of the session's
        // start and not of a delta.
        advance();
        vm().live().ingestRealtimeDelta(QStringLiteral("では"), kind_, CaptureChannel::system, harness_.recordingID);
        closeOpenSentence();
    }

    TranslatorViewModel& vm() { return *harness_.vm; }

    // The frame's road from its text to the engine, and the queued call run.
    void deliver(const QString& frame)
    {
        const auto event = RealtimeServerEvent::decode(frame);
        const RealtimeEventRoute route = RealtimeEventRoute::route(event->type);
        if (const auto text = reader_.read(event->type, event->delta, event->wholeText(), route)) {
            callback_(text->stream == RealtimeEventRoute::Stream::translation
                          ? RealtimeTranslationEvent::outputTranscriptDelta(text->text)
                          : RealtimeTranslationEvent::inputTranscriptDelta(text->text));
        }
        QCoreApplication::sendPostedEvents();
    }

    // Whether the newest caption shows text.
    [[nodiscard]] bool shows(const QString& text)
    {
        const auto& blocks = vm().captionBlocks();
        if (blocks.empty()) {
            return false;
        }
        const auto& last = blocks[blocks.size() - 1];
        return last.source.value_or(QString()).contains(text) || last.translation.value_or(QString()).contains(text)
            || last.pendingSource.value_or(QString()).contains(text);
    }

    // Time moves on between deltas without running out any timer of the open sentence.
    void advance(double seconds = 0.4) { harness_.fixture.clock.advance(seconds); }

    // Closes the system channel's open sentence with its results filed, projected as the passes do.
    void closeOpenSentence()
    {
        LiveTranscriptSession& session = *vm().liveTranscript();
        session.ingest(QStringLiteral("。"), kind_, CaptureChannel::system, now(), std::nullopt);
        finishSentence(CaptureChannel::system, false);
        lookAtClosedSentences();
        settle();
    }

private:
    [[nodiscard]] Date now() const { return harness_.fixture.clock.now(); }

    // The coach has looked at every closed sentence, as its collection does when they close.
    void lookAtClosedSentences()
    {
        if (!coaching_) {
            return;
        }
        const SnapshotList<Sentence>& sentences = vm().liveTranscript()->snapshot().sentences;
        QSet<SentenceID> looked = vm().coachedSentences();
        for (qsizetype i = sentences.size() - 1; i >= 0 && !looked.contains(sentences[i].id); --i) {
            if (sentences[i].isClosed) {
                looked.insert(sentences[i].id);
            }
        }
        vm().setCoachedSentences(std::move(looked));
    }

    void say(int i)
    {
        const bool user = isUserSentence(i);
        const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
        for (const QString& piece : user ? chinesePieces : japanesePieces) {
            advance();
            vm().liveTranscript()->ingest(piece, Kind::source, channel, now(), std::nullopt);
        }
        finishSentence(channel, user);
    }

    void finishSentence(CaptureChannel channel, bool user)
    {
        LiveTranscriptSession& session = *vm().liveTranscript();
        advance(0.6);
        session.closeUtterance(channel, BoundaryReason::idle, now());
        const auto* close = session.log().events.constLast().payload.as<TranscriptEvent::Payload::SentenceClosed>();
        if (close == nullptr) {
            return;
        }
        const SentenceID id = close->sentenceID;
        advance(0.3);
        session.recordTranslation(user ? japaneseTranslation : chineseTranslation, id,
                                  user ? TranslationOrigin::reverseToJapanese : TranslationOrigin::refined, channel, now());
        if (!user) {
            session.recordFurigana(readings, id, channel, now());
        }
        // The work a session hands out as its sentences close, so that the session's queues of
        // candidates hold what a running session's would.
        benchmark::DoNotOptimize(session.claimPendingRequests(now()));
        benchmark::DoNotOptimize(session.claimProvisionalRequests());
        benchmark::DoNotOptimize(session.claimPendingRepairs());
        benchmark::DoNotOptimize(session.claimPendingFurigana(now()));
    }

    // The projection and the columns catch up, and the captions' settled prefix is frozen.
    void settle()
    {
        advance(20);
        vm().passes().projectTranscript(harness_.recordingID, RecordingStatus::recording);
        QCoreApplication::sendPostedEvents();
    }

    Kind kind_;
    bool coaching_;
    support::LiveSessionHarness harness_;
    LiveEngine::TranslationEventCallback callback_;
    RealtimeStreamReader reader_;
};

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

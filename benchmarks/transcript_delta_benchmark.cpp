// One source delta of a live session through everything the transcript does with it: the
// segmenter appends it, the fold consumes it, a snapshot is taken, and the caption paragraphs
// from the last closed paragraph on are projected into blocks. The session holds 100, 1,000 or
// 5,000 closed sentences before; the cost per delta must not grow with them. The second
// benchmark takes the same road through the live transcript session: ingest, then the whole
// caption stream with its settled prefix. A third times the segmenter alone on a long stream.

#include "transcript/live_transcript_session.h"
#include "transcript/transcript_read_model.h"
#include "transcript/transcript_segmenter.h"

#include "conversation_script.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <chrono>

namespace {

using namespace aurelin;
using Kind = TranscriptSegmenter::DeltaKind;

constexpr double sessionStart = 787140000;

using namespace aurelin::benchmarks;

// A session of `closed` sentences.
struct Session {
    TranscriptSegmenter segmenter;
    TranscriptEventLog log;
    TranscriptReadModel::Fold fold;
    double at = sessionStart;
    qsizetype lastClosedParagraph = 0; // index of its first sentence

    explicit Session(int closed)
    {
        for (int i = 0; i < closed; ++i) {
            const bool user = isUserSentence(i);
            const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
            for (const QString& piece : user ? chinesePieces : japanesePieces) {
                at += 0.4;
                segmenter.ingest(piece, Kind::source, channel, Date{at}, std::nullopt, log);
            }
            at += 0.6;
            segmenter.closeUtterance(channel, BoundaryReason::idle, Date{at}, log);
            const auto* close = log.events.constLast().payload.as<TranscriptEvent::Payload::SentenceClosed>();
            const SentenceID id = close->sentenceID;
            at += 0.3;
            log.events.append(TranscriptEvent::make(
                Date{at}, channel,
                TranscriptEvent::Payload::sentenceTranslated(id, user ? japaneseTranslation : chineseTranslation,
                                                             user ? TranslationOrigin::reverseToJapanese
                                                                  : TranslationOrigin::refined)));
            if (!user) {
                log.events.append(
                    TranscriptEvent::make(Date{at}, channel, TranscriptEvent::Payload::sentenceFurigana(id, readings)));
            }
        }
        fold.advance(log);
        const TranscriptSnapshot snapshot = fold.snapshot();
        const auto paragraphs = snapshot.paragraphs(0);
        lastClosedParagraph = snapshot.sentences.size() - qsizetype(paragraphs.empty() ? 0 : paragraphs.back().size());
    }
};

void deltaThroughSegmenterFoldAndCaptions(benchmark::State& state)
{
    const int closed = int(state.range(0));
    const Session prototype(closed);
    if (prototype.fold.consumedEventCount() != prototype.log.events.size()) {
        state.SkipWithError("the session was not folded");
        return;
    }
    Session session = prototype;
    // A log of its own, so that appending never copies the prototype's events.
    session.log.events = QList<TranscriptEvent>(prototype.log.events.cbegin(), prototype.log.events.cend());
    session.log.events.reserve(prototype.log.events.size() + 64);
    const QStringList& deltas = openDeltas;
    const TranslationRouter::Config routing;
    qsizetype sent = 0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        // Every few deltas the open sentence starts over (untimed), so that every measured delta
        // meets the same open text and no sentence closes.
        if (sent == deltas.size()) {
            session.log.events.resize(prototype.log.events.size());
            session.segmenter = prototype.segmenter;
            session.fold = prototype.fold;
            sent = 0;
        }
        const Date now{session.at + 1 + double(sent)};
        const auto start = std::chrono::steady_clock::now();

        session.segmenter.ingest(deltas[sent], Kind::source, CaptureChannel::system, now, std::nullopt, session.log);
        session.fold.advance(session.log);
        const TranscriptSnapshot snapshot = session.fold.snapshot();
        const auto paragraphs = snapshot.paragraphs(session.lastClosedParagraph);
        const auto captions = snapshot.captionBlocks(paragraphs, true, true, routing, true, now);

        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        blocks = captions.size();
        benchmark::DoNotOptimize(blocks);
        ++sent;
    }
    state.counters["closedSentences"] = double(closed);
    state.counters["blocks"] = double(blocks);
    state.SetItemsProcessed(state.iterations());
}

// The same conversation held by a live transcript session, spoken and answered the way the
// owner does it: deltas, the utterance's close, the translation and the readings filed back.
class LiveSession {
public:
    explicit LiveSession(int closed)
    {
        TranslationRouter::Config routing;
        routing.separatedChannels = true;
        session_.setRouting(routing);
        session_.setLabelsChannels(true);
        for (int i = 0; i < closed; ++i) {
            say(i);
        }
    }

    LiveTranscriptSession& session() { return session_; }
    [[nodiscard]] double at() const { return at_; }
    void advance(double seconds) { at_ += seconds; }

    // One whole sentence, numbered as in the session's script.
    void say(int i)
    {
        const bool user = isUserSentence(i);
        const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
        for (const QString& piece : user ? chinesePieces : japanesePieces) {
            at_ += 0.4;
            session_.ingest(piece, Kind::source, channel, Date{at_}, std::nullopt);
        }
        finishSentence(channel, user);
    }

    // Closes the channel's open sentence and files its results.
    void finishSentence(CaptureChannel channel, bool user)
    {
        at_ += 0.6;
        session_.closeUtterance(channel, BoundaryReason::idle, Date{at_});
        const auto* close = session_.log().events.constLast().payload.as<TranscriptEvent::Payload::SentenceClosed>();
        if (close == nullptr) {
            return;
        }
        const SentenceID id = close->sentenceID; // the next append may move the log's events
        at_ += 0.3;
        session_.recordTranslation(user ? japaneseTranslation : chineseTranslation, id,
                                   user ? TranslationOrigin::reverseToJapanese : TranslationOrigin::refined, channel,
                                   Date{at_});
        if (!user) {
            session_.recordFurigana(readings, id, channel, Date{at_});
        }
    }

private:
    LiveTranscriptSession session_{TranslationRouter::Config{}, TranscriptSegmenter{}};
    double at_ = sessionStart;
};

void deltaThroughLiveSession(benchmark::State& state)
{
    const int closed = int(state.range(0));
    LiveSession live(closed);
    LiveTranscriptSession& session = live.session();
    live.advance(20);
    // The first call builds every block once and freezes the settled ones.
    std::size_t blocks = session.captionBlocks(true, Date{live.at()}).size();
    qsizetype sent = 0;
    qsizetype settled = 0;
    for (auto _ : state) {
        // After a few deltas the open sentence closes (untimed) with its results filed, as a
        // real one would; each run of the benchmark adds one sentence per cycle.
        if (sent == openDeltas.size()) {
            session.ingest(QStringLiteral("。"), Kind::source, CaptureChannel::system, Date{live.at()}, std::nullopt);
            live.finishSentence(CaptureChannel::system, false);
            live.advance(0.4);
            benchmark::DoNotOptimize(session.captionBlocks(true, Date{live.at()}).size());
            sent = 0;
        }
        live.advance(0.4);
        const Date now{live.at()};
        const auto start = std::chrono::steady_clock::now();

        session.ingest(openDeltas[sent], Kind::source, CaptureChannel::system, now, std::nullopt);
        const auto captions = session.captionBlocks(true, now);

        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        blocks = std::size_t(captions.size());
        settled = captions.settledCount();
        benchmark::DoNotOptimize(blocks);
        ++sent;
    }
    state.counters["closedSentences"] = double(closed);
    state.counters["blocks"] = double(blocks);
    state.counters["settledBlocks"] = double(settled);
    state.SetItemsProcessed(state.iterations());
}

// A source that never pauses long enough to close at punctuation, each delta closing at the
// length cap, and a translation stream that lags behind it and so grows without end: 1,000 or
// 8,000 rounds of one of each. The time per round must not grow with the rounds.
void unpunctuatedSourceWithLaggingTranslation(benchmark::State& state)
{
    const int rounds = int(state.range(0));
    const QString unpunctuated = QString(48, QChar(u'字'));
    const QString translation = QStringLiteral("今天天气很好 ");
    for (auto _ : state) {
        TranscriptSegmenter segmenter;
        TranscriptEventLog log;
        for (int i = 0; i < rounds; ++i) {
            const Date at{sessionStart + i * 0.1};
            segmenter.ingest(unpunctuated, Kind::source, CaptureChannel::microphone, at, std::nullopt, log);
            segmenter.ingest(translation, Kind::streamedTranslation, CaptureChannel::microphone, at, std::nullopt, log);
        }
        benchmark::DoNotOptimize(log.events.size());
    }
    state.SetItemsProcessed(state.iterations() * rounds);
}

BENCHMARK(unpunctuatedSourceWithLaggingTranslation)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(deltaThroughSegmenterFoldAndCaptions)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// 700 deltas per run: every run adds 100 sentences to the session it measures.
BENCHMARK(deltaThroughLiveSession)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(700)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

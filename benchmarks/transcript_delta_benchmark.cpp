// One source delta of a live session through everything the transcript does with it: the
// segmenter appends it, the fold consumes it, a snapshot is taken, and the caption paragraphs
// from the last closed paragraph on are projected into blocks. The session holds 100, 1,000 or
// 5,000 closed sentences before; the cost per delta must not grow with them.

#include "transcript/transcript_read_model.h"
#include "transcript/transcript_segmenter.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <chrono>

namespace {

using namespace aurelin;
using Kind = TranscriptSegmenter::DeltaKind;

constexpr double sessionStart = 787140000;

// A session of `closed` sentences, mostly Japanese on the computer's sound with the user's
// Chinese now and then, each sentence translated and the Japanese ones annotated.
struct Session {
    TranscriptSegmenter segmenter;
    TranscriptEventLog log;
    TranscriptReadModel::Fold fold;
    double at = sessionStart;
    qsizetype lastClosedParagraph = 0; // index of its first sentence

    explicit Session(int closed)
    {
        const QStringList japanese{QStringLiteral("今日は会議の"), QStringLiteral("資料を確認"), QStringLiteral("します。")};
        const QStringList chinese{QStringLiteral("好的，"), QStringLiteral("我明白了。")};
        for (int i = 0; i < closed; ++i) {
            const bool user = i % 7 == 6;
            const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
            for (const QString& piece : user ? chinese : japanese) {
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
                TranscriptEvent::Payload::sentenceTranslated(
                    id, user ? QStringLiteral("今日の会議の資料を確認します。") : QStringLiteral("好的，我明白了。"),
                    user ? TranslationOrigin::reverseToJapanese : TranslationOrigin::refined)));
            if (!user) {
                log.events.append(TranscriptEvent::make(
                    Date{at}, channel,
                    TranscriptEvent::Payload::sentenceFurigana(
                        id, QStringLiteral("今日(きょう)は会議(かいぎ)の資料(しりょう)を確認(かくにん)します。"))));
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
    const QStringList deltas{QStringLiteral("そして"), QStringLiteral("次の"), QStringLiteral("議題に"),
                             QStringLiteral("ついて"), QStringLiteral("少し"), QStringLiteral("話し"),
                             QStringLiteral("ましょう")};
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

BENCHMARK(deltaThroughSegmenterFoldAndCaptions)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

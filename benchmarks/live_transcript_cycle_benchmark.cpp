// The whole cycle of a live transcript session, one event per iteration: a scripted two-channel
// conversation (deltas, the sentence's close, its translation and readings a few events later,
// now and then a failure and its retry, now and then a source revision of a sentence 1–30 back,
// a learned term), and after every event the calls the engine makes: every claim and the caption
// stream. The session holds 100 to 20,000 closed sentences before; the cost per event must not
// grow with them. Real time over the whole iteration, nothing untimed inside the loop.

#include "transcript/live_transcript_session.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <malloc.h>

#include <chrono>
#include <deque>
#include <functional>

namespace {

using namespace aurelin;
using Kind = TranscriptSegmenter::DeltaKind;
using Clock = std::chrono::steady_clock;

const QStringList japanesePieces{QStringLiteral("今日は会議の"), QStringLiteral("資料を"), QStringLiteral("確認"),
                                 QStringLiteral("します。")};
const QStringList chinesePieces{QStringLiteral("好的，"), QStringLiteral("我明白了。")};
const QString japaneseTranslation = QStringLiteral("今日の会議の資料を確認します。");
const QString chineseTranslation = QStringLiteral("好的，我来确认今天会议的资料。");
const QString readings = QStringLiteral("今日(きょう)は会議(かいぎ)の資料(しりょう)を確認(かくにん)します。");
const QString revised = QStringLiteral("今日は会議の資料を再確認します。");

// The conversation and the engine around the session, one event per call of next().
class Conversation {
public:
    Conversation()
    {
        TranslationRouter::Config routing;
        routing.separatedChannels = true;
        session_.setRouting(routing);
        session_.setLabelsChannels(true);
    }

    LiveTranscriptSession& session() { return session_; }
    [[nodiscard]] qsizetype closedSentences() const { return closed_.size(); }
    // Whether the last event closed a sentence, and how long the session's close call took.
    [[nodiscard]] bool lastClosed() const { return lastClosed_; }
    [[nodiscard]] double lastCloseCallSeconds() const { return lastCloseCallSeconds_; }

    // One event, then what the engine asks after it.
    void next()
    {
        at_ += 0.35;
        const Date now{at_};
        lastClosed_ = false;
        if (!due_.empty() && due_.front().at <= at_) {
            const Due result = std::move(due_.front());
            due_.pop_front();
            result.file(now);
        } else {
            speak(now);
        }
        askForWork(now);
    }

private:
    struct Due {
        double at;
        std::function<void(Date)> file;
    };

    void later(double seconds, std::function<void(Date)> file) { due_.push_back({at_ + seconds, std::move(file)}); }

    void speak(Date now)
    {
        const bool user = sentence_ % 7 == 6;
        const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
        const QStringList& pieces = user ? chinesePieces : japanesePieces;
        if (piece_ < pieces.size()) {
            session_.ingest(pieces[piece_++], Kind::source, channel, now, std::nullopt);
            return;
        }
        const auto start = Clock::now();
        session_.closeUtterance(channel, BoundaryReason::idle, now);
        lastCloseCallSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        piece_ = 0;
        ++sentence_;
        lastClosed_ = true;
        const auto* close = session_.log().events.constLast().payload.as<TranscriptEvent::Payload::SentenceClosed>();
        if (close == nullptr) {
            return;
        }
        const SentenceID id = close->sentenceID;
        closed_.push_back({id, channel});
        // Every fifteenth sentence the user's side revises one 1–30 sentences back.
        if (sentence_ % 15 == 0 && closed_.size() > 1) {
            const auto back = std::min<qsizetype>(closed_.size() - 1, 1 + (sentence_ * 7) % 30);
            const auto [target, on] = closed_[closed_.size() - 1 - back];
            later(0.5, [this, target, on](Date at) {
                session_.recordSourceRevision(revised, target, SourceRevisionOrigin::repaired, on, at);
            });
        }
        if (sentence_ % 50 == 0) {
            later(0.7, [this](Date at) {
                session_.attachGlossary({GlossaryTerm{QStringLiteral("会議"), std::nullopt, QStringLiteral("会议")}},
                                        at);
            });
        }
    }

    // The claims and the captions, with the work handed out answered a few events later.
    void askForWork(Date now)
    {
        for (const auto& request : session_.claimPendingRequests(now)) {
            translate(request);
        }
        benchmark::DoNotOptimize(session_.claimProvisionalRequests());
        benchmark::DoNotOptimize(session_.claimPendingRepairs());
        for (const auto& request : session_.claimPendingFurigana(now)) {
            const SentenceID id = request.id;
            const CaptureChannel channel = request.channel;
            later(1.0, [this, id, channel](Date at) { session_.recordFurigana(readings, id, channel, at); });
        }
        benchmark::DoNotOptimize(session_.claimGlossaryScan(20, 40));
        benchmark::DoNotOptimize(session_.claimSummaryScan(30));
        benchmark::DoNotOptimize(session_.claimContextRepair(8, 12, false));
        benchmark::DoNotOptimize(session_.captionBlocks(true, now));
    }

    // One translation in twenty fails first; the retry a few events later succeeds.
    void translate(const TranslationRouter::Request& request)
    {
        const SentenceID id = request.sentenceID;
        const CaptureChannel channel = request.channel;
        const TranslationOrigin origin = request.origin;
        const QString text = origin == TranslationOrigin::reverseToJapanese ? japaneseTranslation : chineseTranslation;
        if (++translations_ % 20 == 0) {
            later(0.7, [this, id, channel](Date at) {
                session_.recordTranslationFailure(QStringLiteral("请求超时"), id, channel, at);
            });
            later(1.4, [this](Date at) {
                for (const auto& retried : session_.retryFailedTranslations(at)) {
                    const SentenceID again = retried.sentenceID;
                    const CaptureChannel on = retried.channel;
                    later(0.7, [this, again, on](Date when) {
                        session_.recordTranslation(chineseTranslation, again, TranslationOrigin::refined, on, when);
                    });
                }
            });
            return;
        }
        later(0.7, [this, text, id, origin, channel](Date at) {
            session_.recordTranslation(text, id, origin, channel, at);
        });
    }

    LiveTranscriptSession session_{TranslationRouter::Config{}, TranscriptSegmenter{}};
    double at_ = 787140000;
    int sentence_ = 0;
    qsizetype piece_ = 0;
    qint64 translations_ = 0;
    bool lastClosed_ = false;
    double lastCloseCallSeconds_ = 0;
    std::deque<Due> due_;
    QList<std::pair<SentenceID, CaptureChannel>> closed_;
};

void liveCycle(benchmark::State& state)
{
    const auto closed = qsizetype(state.range(0));
    // The first sentences also fill the text library's caches; the memory counted is what the
    // sentences after them add.
    constexpr qsizetype warmUp = 20;
    Conversation conversation;
    while (conversation.closedSentences() < warmUp) {
        conversation.next();
    }
    const size_t heapBefore = mallinfo2().uordblks;
    while (conversation.closedSentences() < closed) {
        conversation.next();
    }
    const size_t heapAfter = mallinfo2().uordblks;

    double total = 0;
    double closing = 0;
    double closeCalls = 0;
    qint64 closes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        conversation.next();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        if (conversation.lastClosed()) {
            closing += seconds;
            closeCalls += conversation.lastCloseCallSeconds();
            ++closes;
        }
    }
    state.counters["closedSentences"] = double(closed);
    state.counters["eventMicros"] = total * 1e6 / double(state.iterations());
    // A close: the whole event with the engine's calls after it, and the session's close call alone.
    state.counters["closeMicros"] = closes > 0 ? closing * 1e6 / double(closes) : 0;
    state.counters["closeCallMicros"] = closes > 0 ? closeCalls * 1e6 / double(closes) : 0;
    state.counters["bytesPerSentence"] = double(heapAfter - heapBefore) / double(closed - warmUp);
}

// 1,200 events per run: about 160 more sentences on top of those the run starts with.
BENCHMARK(liveCycle)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

/*
 * Feeds scripted streams of source and translation deltas into a TranscriptSegmenter and compares
 * the log it writes with expected lines of text. Helper functions build the steps, a loop plays
 * them in order against a segmenter and log made fresh for the case, and segmenterDescribe renders
 * the log with ids replaced by positions, so random ids can be compared. The order of steps
 * matters, because open sentences, utterances and stream switches carry over from one call to the
 * next. Further tests check that event ids are distinct, that the config values take effect, and
 * that the cost of a delta stays flat over a long session.
 */
#include "transcript/transcript_segmenter.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <QHash>
#include <QStringList>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Payload = TranscriptEvent::Payload;
using SegmenterKind = TranscriptSegmenter::DeltaKind;
using Directive = TranscriptSegmenter::Directive;

// Base instant of the scripts: the runner adds a step's offset to it and time() subtracts it
// again, so expected lines contain only the offsets.
constexpr double segmenterT0 = 787140000;
using aurelin::testing::mic;
using aurelin::testing::sys;
// These two must equal what a segmenter with the default config returns, since the scripts run on
// a default one. The first is expected while the text being judged ends in an ender, the second
// otherwise.
const Directive punct{0.6, BoundaryReason::punctuation};
const Directive idle{2.6, BoundaryReason::idle};

// One call of a scripted stream; times are seconds after t0.
struct Step {
    // The operation decides which fields below are read: text, kind, anchor and directive matter
    // to ingest, reason to closeUtterance and finish, fromTranslation to buildFromTranslation.
    enum class Op { ingest, closeUtterance, buildFromTranslation, finish } op = Op::ingest;
    CaptureChannel channel = mic;
    // Becomes the time passed to the segmenter with the call, which the log shows as the arrival
    // time (the r part) of source deltas.
    double at = 0;
    QString text;
    SegmenterKind kind = SegmenterKind::source;
    // Start of speech, in the same seconds as at. Left empty, ingest gets no anchor and the delta
    // is dated at its arrival.
    std::optional<double> anchor;
    BoundaryReason reason = BoundaryReason::idle;
    bool fromTranslation = false;
    std::optional<Directive> directive; // what ingest returns
};

// The braces fill Step by position, here and in the four helpers below, so a field added in the
// middle of Step shifts the values in all five.
Step src(const QString& text, double at, std::optional<Directive> directive, std::optional<double> anchor = {},
         CaptureChannel channel = mic)
{
    return {Step::Op::ingest, channel, at, text, SegmenterKind::source, anchor, {}, false, directive};
}
// Takes no anchor, and the expected lines for these deltas have no r part either: a translation
// delta is logged with its time alone.
Step tr(const QString& text, double at, std::optional<Directive> directive, CaptureChannel channel = mic)
{
    return {Step::Op::ingest, channel, at, text, SegmenterKind::streamedTranslation, {}, {}, false, directive};
}
// The directive stays empty because the runner compares one only for ingest.
Step close(BoundaryReason reason, double at, CaptureChannel channel = mic)
{
    return {Step::Op::closeUtterance, channel, at, {}, {}, {}, reason, false, {}};
}
Step fromTranslation(bool on, double at, CaptureChannel channel = mic)
{
    return {Step::Op::buildFromTranslation, channel, at, {}, {}, {}, {}, on, {}};
}
// The microphone is a filler here. The runner passes no channel to finish, which works on both
// channels.
Step finish(BoundaryReason reason, double at)
{
    return {Step::Op::finish, mic, at, {}, {}, {}, reason, false, {}};
}

// Twelve digits print 1 as "1" and 1.5 as "1.5". Offsets should stay whole or half seconds:
// doubles near the base are about 1e-7 apart, so an offset of 0.1 would come back as
// 0.100000023842 and match no plain literal.
QString time(Date date)
{
    return QString::number(date.seconds - segmenterT0, 'g', 12);
}

// One line per event: "M src 你好 @1 r1", "S closed punctuation #0 @1 r1" where #k is the
// position of the delta event whose id the sentence carries ("#new" for an id of its own),
// "M utterance idle @4", "M tr 你好 @2", "S lost @2", "S restored @4".
QStringList segmenterDescribe(const TranscriptEventLog& log)
{
    // A first pass records where each event id stands, so the second can turn a sentence's id into
    // a position. Had two events the same id, the later position would win.
    QHash<QUuid, qsizetype> positions;
    for (qsizetype i = 0; i < log.events.size(); ++i) {
        positions.insert(log.events[i].id, i);
    }
    QStringList lines;
    for (const TranscriptEvent& event : log.events) {
        QString line = event.channel == mic ? u"M "_s : u"S "_s;
        const Payload& p = event.payload;
        if (const auto* d = p.as<Payload::SourceDelta>()) {
            line += u"src "_s + d->text;
        } else if (const auto* t = p.as<Payload::StreamedTranslationDelta>()) {
            line += u"tr "_s + t->text;
        } else if (const auto* c = p.as<Payload::SentenceClosed>()) {
            // A sentence carries the id of the delta event it began with. For "本当？！次" the log is
            // delta 0, its close, delta 2 "！", delta 3 "次", and the close at finish prints #2, not
            // #3.
            const auto found = positions.constFind(c->sentenceID.raw);
            line += u"closed "_s + toRaw(c->reason)
                + (found == positions.constEnd() ? u" #new"_s : u" #"_s + QString::number(*found));
        } else if (const auto* u = p.as<Payload::UtteranceClosed>()) {
            line += u"utterance "_s + toRaw(u->reason);
        } else if (p.kind() == Payload::Kind::sourceStreamLost) {
            line += u"lost"_s;
        } else if (p.kind() == Payload::Kind::sourceStreamRestored) {
            line += u"restored"_s;
        } else {
            // An event of another kind still gets a line, which matches no expected one, so it
            // fails the case instead of going unnoticed.
            line += u"unexpected "_s + toRaw(p.kind());
        }
        line += u" @"_s + time(event.at);
        // Printed only when set, so the scripts also check which events carry an arrival time: in
        // the expected lines source deltas and sentence closes do, while translation deltas,
        // utterance closes and lost or restored streams do not.
        if (event.receivedAt) {
            line += u" r"_s + time(*event.receivedAt);
        }
        lines.append(line);
    }
    return lines;
}

// Repeats a whole character, however many UTF-16 units it takes. "👍🏽" is four units, so 47 of them
// make 188 units and still have to stay below a cap of 48.
QString segmenterRepeated(const char* character, int count)
{
    return QString::fromUtf8(character).repeated(count);
}

// One ender is not enough to close a sentence, since the next delta may begin with more of them.
// "本当？" stays open at 1; "！次" at 2 is split, "！" joins the pending sentence, the close follows,
// and "次" begins the next one. An ender that comes later inside the same delta begins a new
// sentence instead.
TEST(TranscriptSegmenterTest, ScriptedDeltaStreams)
{
    using R = BoundaryReason;
    // The expected list covers the whole log in order, so an extra, missing or swapped event fails
    // the case as well.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList events;
    };
    // The length cap counts across deltas: 46 characters and one more make 47 and stay open, the
    // next makes 48 and closes at once, within the same call, so "次" already opens a new sentence.
    // With 47 characters and a final "。" the count is 48 too, but the ender takes precedence and
    // the sentence waits.
    const Case cases[] = {
        {"enders close a sentence once more text arrives",
         {src(u"こんにちは。元気？"_s, 1, punct), src(u"はい"_s, 2, idle)},
         {u"M src こんにちは。 @1 r1"_s, u"M closed punctuation #0 @1 r1"_s, u"M src 元気？ @1 r1"_s,
          u"M closed punctuation #2 @2 r2"_s, u"M src はい @2 r2"_s}},
        {"leading enders of a delta join the pending sentence",
         {src(u"本当？"_s, 1, punct), src(u"！次"_s, 2, idle), close(R::idle, 5), finish(R::sessionEnd, 6)},
         {u"M src 本当？ @1 r1"_s, u"M src ！ @2 r2"_s, u"M closed punctuation #0 @2 r2"_s, u"M src 次 @2 r2"_s,
          u"M utterance idle @5"_s, u"M closed sessionEnd #3 @6 r6"_s}},
        {"inside one delta the second ender begins the next sentence",
         {src(u"本当？！次"_s, 1, idle), finish(R::sessionEnd, 3)},
         {u"M src 本当？ @1 r1"_s, u"M closed punctuation #0 @1 r1"_s, u"M src ！ @1 r1"_s, u"M src 次 @1 r1"_s,
          u"M utterance sessionEnd @3"_s, u"M closed sessionEnd #2 @3 r3"_s}},
        {"whitespace after an ender keeps the sentence open",
         {src(u"你好。"_s, 1, punct), src(u"  "_s, 2, punct), src(u"好"_s, 3, idle)},
         {u"M src 你好。 @1 r1"_s, u"M src    @2 r2"_s, u"M closed punctuation #0 @3 r3"_s, u"M src 好 @3 r3"_s}},
        {"47 characters without an ender close nothing, 48 close at once",
         {src(segmenterRepeated("字", 46), 1, idle), src(u"字"_s, 2, idle), src(u"字"_s, 3, idle), src(u"次"_s, 4, idle)},
         {u"M src "_s + segmenterRepeated("字", 46) + u" @1 r1"_s, u"M src 字 @2 r2"_s, u"M src 字 @3 r3"_s,
          u"M closed lengthCap #0 @3 r3"_s, u"M src 次 @4 r4"_s}},
        {"a length cap is dated at the arrival, not the speech start",
         {src(segmenterRepeated("字", 48), 10, idle, 8)},
         {u"M src "_s + segmenterRepeated("字", 48) + u" @8 r10"_s, u"M closed lengthCap #0 @10 r10"_s}},
        {"48 characters ending with an ender wait for more text",
         {src(segmenterRepeated("字", 47) + u"。"_s, 1, punct)}, {u"M src "_s + segmenterRepeated("字", 47) + u"。 @1 r1"_s}},
        {"counts are in characters",
         {src(segmenterRepeated("👍🏽", 47), 1, idle)}, {u"M src "_s + segmenterRepeated("👍🏽", 47) + u" @1 r1"_s}},
        {"an ASCII full stop is no ender",
         {src(u"Hello."_s, 1, idle), src(u" World!"_s, 2, punct)},
         {u"M src Hello. @1 r1"_s, u"M src  World! @2 r2"_s}},
        {"a short text without an ender continues over the utterance close",
         {src(u"はい"_s, 1, idle), close(R::idle, 4), src(u"そうです。"_s, 5, punct), close(R::sessionEnd, 6)},
         {u"M src はい @1 r1"_s, u"M utterance idle @4"_s, u"M src そうです。 @5 r5"_s, u"M utterance sessionEnd @6"_s,
          u"M closed punctuation #0 @6 r6"_s}},
        {"translation deltas on a channel building from source",
         {tr(u"你好。"_s, 1, punct), src(u"こんにちは"_s, 2, idle), tr(u"你好。"_s, 3, idle, mic), close(R::idle, 4),
          tr(u"吗"_s, 5, idle)},
         {u"M tr 你好。 @1"_s, u"M src こんにちは @2 r2"_s, u"M tr 你好。 @3"_s, u"M utterance idle @4"_s,
          u"M tr 吗 @5"_s}},
        {"a source delta switches a channel back from the translation stream",
         {src(u"はい"_s, 1, idle), tr(u"是"_s, 1.5, idle), fromTranslation(true, 2), tr(u"的。"_s, 3, punct),
          src(u"次"_s, 4, idle)},
         {u"M src はい @1 r1"_s, u"M tr 是 @1.5"_s, u"M utterance idle @2"_s, u"M closed idle #0 @2 r2"_s,
          u"M lost @2"_s, u"M tr 的。 @3"_s, u"M utterance idle @4"_s, u"M closed idle #5 @4 r4"_s,
          u"M restored @4"_s, u"M src 次 @4 r4"_s}},
        {"translation text of the utterance carries over into the translation stream",
         {src(u"こんにちは"_s, 1, idle), tr(segmenterRepeated("字", 47), 1.5, idle), fromTranslation(true, 2),
          tr(u"字"_s, 3, idle)},
         {u"M src こんにちは @1 r1"_s, u"M tr "_s + segmenterRepeated("字", 47) + u" @1.5"_s, u"M utterance idle @2"_s,
          u"M closed idle #0 @2 r2"_s, u"M lost @2"_s, u"M tr 字 @3"_s, u"M closed lengthCap #5 @3 r3"_s}},
        {"sentences built from the translation stream",
         {fromTranslation(true, 1), tr(u"你好。谢谢"_s, 2, idle, mic), close(R::idle, 3), tr(u"！"_s, 4, punct),
          close(R::idle, 5)},
         {u"M lost @1"_s, u"M tr 你好。 @2"_s, u"M closed punctuation #1 @2 r2"_s, u"M tr 谢谢 @2"_s,
          u"M utterance idle @3"_s, u"M tr ！ @4"_s, u"M utterance idle @5"_s, u"M closed punctuation #3 @5 r5"_s}},
        {"whitespace between Chinese and a later kana run cuts",
         {src(u"你好 こんにちは"_s, 1, idle)},
         {u"M src 你好 @1 r1"_s, u"M closed punctuation #0 @1 r1"_s, u"M src こんにちは @1 r1"_s}},
        {"whitespace right after pending Chinese does not cut",
         {src(u"你好"_s, 1, idle), src(u" こんにちは"_s, 2, idle)},
         {u"M src 你好 @1 r1"_s, u"M src  こんにちは @2 r2"_s}},
        {"pending Chinese counts for the running text",
         {src(u"你好"_s, 1, idle), src(u"OK こんにちは"_s, 2, idle)},
         {u"M src 你好 @1 r1"_s, u"M src OK @2 r2"_s, u"M closed punctuation #0 @2 r2"_s, u"M src こんにちは @2 r2"_s}},
        {"pending kana counts for the running text",
         {src(u"はい"_s, 1, idle), src(u"你好 こんにちは"_s, 2, idle)},
         {u"M src はい @1 r1"_s, u"M src 你好 こんにちは @2 r2"_s}},
        {"after a cut the running text starts afresh",
         {src(u"はい"_s, 1, idle), src(u"。你好 こんにちは"_s, 2, idle)},
         {u"M src はい @1 r1"_s, u"M src 。 @2 r2"_s, u"M closed punctuation #0 @2 r2"_s, u"M src 你好 @2 r2"_s,
          u"M closed punctuation #3 @2 r2"_s, u"M src こんにちは @2 r2"_s}},
        {"no cut in Japanese, nor without later kana",
         {src(u"東京です ね"_s, 1, idle), src(u"。你好 OK"_s, 2, idle)},
         {u"M src 東京です ね @1 r1"_s, u"M src 。 @2 r2"_s, u"M closed punctuation #0 @2 r2"_s,
          u"M src 你好 OK @2 r2"_s}},
        {"the speech anchor dates the first delta of an utterance",
         {src(u"はい"_s, 1, idle), close(R::idle, 4), src(u"元気"_s, 5, idle, 3), src(u"です"_s, 6, idle, 3),
          close(R::idle, 7), src(u"ね"_s, 8, idle, 9), close(R::idle, 9), src(u"。次"_s, 10, idle, 9.5),
          src(u"Hi"_s, 5, idle, 2, sys)},
         {u"M src はい @1 r1"_s, u"M utterance idle @4"_s, u"M src 元気 @4 r5"_s, u"M src です @6 r6"_s,
          u"M utterance idle @7"_s, u"M src ね @8 r8"_s, u"M utterance idle @9"_s, u"M src 。 @9.5 r10"_s,
          u"M closed punctuation #0 @9.5 r10"_s, u"M src 次 @9.5 r10"_s, u"S src Hi @2 r5"_s}},
        {"channels keep their own sentences",
         {src(u"こんにちは。"_s, 1, punct), src(u"你好。"_s, 1.5, punct, {}, sys), src(u"元気？"_s, 2, punct)},
         {u"M src こんにちは。 @1 r1"_s, u"S src 你好。 @1.5 r1.5"_s, u"M closed punctuation #0 @2 r2"_s,
          u"M src 元気？ @2 r2"_s}},
        {"finish closes system before microphone and forgets both",
         {src(u"はい"_s, 1, idle), fromTranslation(true, 2, sys), finish(R::sessionEnd, 3),
          src(u"次"_s, 4, idle, 1, sys)},
         {u"M src はい @1 r1"_s, u"S lost @2"_s, u"S closed sessionEnd #new @3 r3"_s, u"M utterance sessionEnd @3"_s,
          u"M closed sessionEnd #0 @3 r3"_s, u"S src 次 @1 r4"_s}},
        {"finish ignores enders and leaves a blank source open",
         {src(u"你好"_s, 1, idle), src(u" "_s, 2, idle, {}, sys), finish(R::sessionEnd, 3)},
         {u"M src 你好 @1 r1"_s, u"S src   @2 r2"_s, u"S utterance sessionEnd @3"_s, u"M utterance sessionEnd @3"_s,
          u"M closed sessionEnd #0 @3 r3"_s}},
        {"calls that change nothing",
         {src({}, 1, std::nullopt), close(R::idle, 1), fromTranslation(false, 1), finish(R::sessionEnd, 1),
          fromTranslation(true, 2), fromTranslation(true, 3), fromTranslation(false, 4)},
         {u"M lost @2"_s, u"M restored @4"_s}},
    };
    for (const auto& c : cases) {
        // Has to be new for each case, since many scripts end with a sentence still open or a
        // channel still on the translation stream.
        TranscriptSegmenter segmenter;
        TranscriptEventLog log;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const Date at{segmenterT0 + s.at};
            switch (s.op) {
            case Step::Op::ingest: {
                // The anchor dates only the first delta of an utterance and is held between the
                // previous utterance close and the arrival. In the anchor case, 3 after a close at
                // 4 gives @4, the following delta ignores its anchor and gets @6, and an anchor of
                // 9 on a delta arriving at 8 gives @8.
                const auto anchor = s.anchor ? std::optional(Date{segmenterT0 + *s.anchor}) : std::nullopt;
                // A failed directive does not end the case, so the rest of the script still runs
                // and the log is still compared. Empty text must return no directive. For a
                // translation delta the directive follows pending source text if there is some:
                // "你好。" gives punct on an empty channel but idle after "こんにちは".
                EXPECT_EQ(segmenter.ingest(s.text, s.kind, s.channel, at, anchor, log), s.directive)
                    << c.name << ", step " << i;
                break;
            }
            // Ends the utterance, not necessarily the sentence: "はい" closed at 4 goes on with
            // "そうです。" at 5. If the text ends in an ender the sentence closes too, with punctuation
            // as its reason whatever reason was passed.
            case Step::Op::closeUtterance: segmenter.closeUtterance(s.channel, s.reason, at, log); break;
            // Switching closes the open utterance and sentence before the lost event is logged.
            // Translation text of that utterance still counts afterwards: 47 characters before the
            // switch and one after reach the cap, and the sentence carries the id of the delta
            // after the switch (#5).
            case Step::Op::buildFromTranslation: segmenter.buildFromTranslation(s.fromTranslation, s.channel, at, log); break;
            // Closes pending sentences with the given reason even after an ender. If the utterance
            // was closed before, only the sentence close is logged. Channel state is dropped as
            // well: a system source delta after finish logs no restored event, and its anchor of 1
            // is used although finish came at 3.
            case Step::Op::finish: segmenter.finish(s.reason, at, log); break;
            }
        }
        EXPECT_EQ(segmenterDescribe(log), c.events) << c.name;
    }
}

// The script produces deltas, sentence closes, an utterance close and a lost stream, on both
// channels. A sentence shares its id with a delta, but the event that closes it needs an id of its
// own.
TEST(TranscriptSegmenterTest, EveryEventHasItsOwnId)
{
    TranscriptSegmenter segmenter;
    TranscriptEventLog log;
    (void)segmenter.ingest(u"こんにちは。元気？"_s, SegmenterKind::source, mic, Date{segmenterT0}, std::nullopt, log);
    segmenter.buildFromTranslation(true, sys, Date{segmenterT0 + 1}, log);
    segmenter.finish(BoundaryReason::sessionEnd, Date{segmenterT0 + 2}, log);
    // A set drops repeats, so its size equals the log's only if no id occurs twice.
    QSet<QUuid> ids;
    for (const TranscriptEvent& event : log.events) {
        // Checked separately because a single null id would still count as distinct in the set.
        EXPECT_FALSE(event.id.isNull());
        ids.insert(event.id);
    }
    EXPECT_EQ(ids.size(), log.events.size());
}

TEST(TranscriptSegmenterTest, ConfigDefaultsAndOwnValues)
{
    // The first two values are the numbers in the punctuation and idle directives, the third is
    // the length cap. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(TranscriptSegmenter().config(), (TranscriptSegmenter::Config{0.6, 2.6, 48}));

    // A cap of 4 lies just above the three characters of "はい。" and is reached exactly by "そうです",
    // so two short deltas exercise all three values.
    TranscriptSegmenter segmenter(TranscriptSegmenter::Config{0.2, 1.5, 4});
    TranscriptEventLog log;
    EXPECT_EQ(segmenter.ingest(u"はい。"_s, SegmenterKind::source, mic, Date{segmenterT0}, std::nullopt, log),
              (Directive{0.2, BoundaryReason::punctuation}));
    // One call closes two sentences here: the pending one, since text now follows its ender, and
    // the new one, which reaches the cap. Nothing is pending after that, so the idle value is
    // returned.
    EXPECT_EQ(segmenter.ingest(u"そうです"_s, SegmenterKind::source, mic, Date{segmenterT0 + 1}, std::nullopt, log),
              (Directive{1.5, BoundaryReason::idle}));
    EXPECT_EQ(segmenterDescribe(log), (QStringList{u"M src はい。 @0 r0"_s, u"M closed punctuation #0 @1 r1"_s,
                                          u"M src そうです @1 r1"_s, u"M closed lengthCap #2 @1 r1"_s}));
}

// A long session, and a translation stream that never pauses while its source lags, must
// cost the same per delta at the end as at the start: 8 000 rounds take about 8 times as long
// as 1 000, and would take 64 times as long if each call looked at the whole log or stream. The
// ratio of two runs in one process does not depend on the machine's speed; a stall during the
// short run only lowers it. How fast a delta is belongs to transcript_delta_benchmark.
TEST(TranscriptSegmenterTest, WorkPerDeltaDoesNotGrowWithTheSession)
{
    const QString unpunctuated = segmenterRepeated("字", 48);
    // Holds no ender, so the accumulated translation never ends in one and the idle directive is
    // expected in every round.
    const QString translation = u"今天天气很好 "_s;
    // Starts with a new segmenter and log each time, so a run's cost depends on its own number of
    // rounds and not on what earlier runs left behind.
    const auto run = [&](int rounds) {
        TranscriptSegmenter segmenter;
        TranscriptEventLog log;
        // This thread's processor time: a machine that stalls the test counts nothing for it.
        const auto threadSeconds = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
        };
        const double start = threadSeconds();
        for (int i = 0; i < rounds; ++i) {
            const Date at{segmenterT0 + i * 0.1};
            // Each source delta closes at the length cap, so the directive of every translation
            // delta is computed on the ever longer translation text.
            EXPECT_EQ(segmenter.ingest(unpunctuated, SegmenterKind::source, mic, at, std::nullopt, log), idle);
            EXPECT_EQ(segmenter.ingest(translation, SegmenterKind::streamedTranslation, mic, at, std::nullopt, log), idle);
        }
        // Read before the size check below, which stays out of the measurement. The two
        // comparisons in the loop are included, but cost the same in each round.
        const double elapsed = threadSeconds() - start;
        // Each round adds a source delta, its length cap close and a translation delta. The count
        // also shows that the timed calls did their work.
        EXPECT_EQ(log.events.size(), 3 * rounds);
        return elapsed;
    };
    // The better of two short runs: a cold cache makes the first one the slower.
    const double shortRun = std::min(run(1000), run(1000));
    const double longRun = run(8000);
    // The bound lies between the two outcomes: three times the 8 of linear work, and well under
    // the 64 of quadratic work.
    EXPECT_LT(longRun / shortRun, 24.0);
}

} // namespace

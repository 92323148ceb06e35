/*
 * Drives a live transcript session with text deltas, utterance closes, revisions and translations,
 * then checks which work it hands out and how its captions settle. The fixture holds one session
 * and a clock moved by hand, so time limits are crossed by adding seconds, not by waiting. Claim
 * calls change the session: work once claimed is not offered again until something new makes it
 * due, so the order of claims within a test matters. Caption checks compare the session's blocks,
 * which build on a frozen prefix, with blocks computed from the whole snapshot.
 */
#include "transcript/live_transcript_session.h"
#include "transcript/transcript_journal.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <ostream>

namespace aurelin {
// Google Test finds PrintTo by argument-dependent lookup, so these overloads must sit in the
// namespace of the types they print. Without them a failed comparison would show raw bytes or
// nothing useful.
void PrintTo(const CaptionGrouping::CaptionBlock& b, std::ostream* os)
{
    // An absent text prints as a dash and an empty one as nothing, so the two can be told apart in
    // a failure message.
    const auto text = [](const std::optional<QString>& s) { return s ? s->toStdString() : std::string("-"); };
    *os << "{" << (b.channel ? toRaw(*b.channel).toStdString() : "-") << " " << text(b.source) << " / "
        << text(b.translation) << " ruby " << text(b.furigana) << " failed " << text(b.translationFailure)
        << " pending " << text(b.pendingSource) << " late " << text(b.lateCorrection) << " / "
        << text(b.lateTranslation) << (b.isAwaitingTranslation ? " awaiting" : "")
        << (b.isProvisional ? " provisional" : "") << " " << b.sentenceIDs.size() << " sentences}";
}
// Leaves out the sentence id and the context: two requests that differ only in those print alike,
// so a puzzling mismatch may lie there.
void PrintTo(const TranslationRouter::Request& r, std::ostream* os)
{
    *os << "{" << r.text.toStdString() << " " << toRaw(r.origin).toStdString() << "}";
}
void PrintTo(const LiveTranscriptSession::FuriganaRequest& r, std::ostream* os)
{
    *os << "{" << r.japanese.toStdString() << " " << toRaw(r.channel).toStdString() << "}";
}
} // namespace aurelin

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Payload = TranscriptEvent::Payload;
using SessionKind = TranscriptSegmenter::DeltaKind;
using Config = TranslationRouter::Config;
using Block = CaptionGrouping::CaptionBlock;
using FuriganaRequest = LiveTranscriptSession::FuriganaRequest;
using O = TranslationOrigin;
using aurelin::testing::sys;
using aurelin::testing::mic;
// Start of the test clock in seconds. A whole number of this size leaves a double enough bits for
// half-second steps to add up exactly, which the tests at exact time limits rely on.
constexpr double t0 = 787140000;

// Keeps order and duplicates, so comparing the result with a one-element list also proves that
// nothing else was handed out.
std::vector<SentenceID> idsOf(const std::vector<TranslationRouter::Request>& requests)
{
    std::vector<SentenceID> ids;
    for (const auto& request : requests) {
        ids.push_back(request.sentenceID);
    }
    return ids;
}

// The range is half open: numbered(0, 2) gives the sentences 0 and 1, and equal bounds give an
// empty list. The tables below state their expected ranges the same way.
QStringList numbered(int from, int to)
{
    QStringList texts;
    for (int i = from; i < to; ++i) {
        texts << u"第%1句。"_s.arg(i);
    }
    return texts;
}

// Google Test builds a new fixture for each test, so session and clock start fresh every time.
// Loops over table rows inside one test share them, and there each row builds on the rows before
// unless the test resets the session.
class LiveTranscriptSessionTest : public ::testing::Test {
protected:
    LiveTranscriptSession session{Config{}, TranscriptSegmenter{}};
    double clock = t0;

    [[nodiscard]] Date now() const { return Date{clock}; }

    // The identifier in the log's last sentenceClosed event.
    [[nodiscard]] SentenceID lastClosed() const
    {
        const auto& events = session.log().events;
        // Walks back from the newest event, so the first match is the latest close, on whichever
        // channel it happened. Call it right after the close that is meant.
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (const auto* closed = it->payload.as<Payload::SentenceClosed>()) {
                return closed->sentenceID;
            }
        }
        // The ASSERT macros return without a value and cannot be used in a function with a result,
        // so the failure is added by hand and a default id is returned.
        ADD_FAILURE() << "no sentence closed";
        return {};
    }

    // A whole sentence: its text, then half a second later the close of its utterance.
    SentenceID say(CaptureChannel channel, const QString& text)
    {
        // No start of speech is given here; tests that need a sentence dated earlier than its
        // arrival call ingest themselves with a date.
        session.ingest(text, SessionKind::source, channel, now(), std::nullopt);
        clock += 0.5;
        session.closeUtterance(channel, BoundaryReason::idle, now());
        // The clock is now half a second past the start of the sentence. If the text held several
        // sentences, this is the id of the last one closed.
        return lastClosed();
    }

    // Returns null for an id that the snapshot does not hold. The callers read through the pointer
    // at once and do not keep it across another call on the session.
    [[nodiscard]] const Sentence* find(SentenceID id)
    {
        for (const Sentence& sentence : session.snapshot().sentences) {
            if (sentence.id == id) {
                return &sentence;
            }
        }
        return nullptr;
    }

    // The captions of the same snapshot computed without any frozen prefix.
    [[nodiscard]] std::vector<Block> fromScratch(bool translates)
    {
        // Takes the routing the session reports, not the one a test has set: channel separation is
        // reported only after both channels were heard, and with the other value the two
        // computations would not be comparable.
        const Config routing = session.routing();
        const TranscriptSnapshot& snapshot = session.snapshot();
        return snapshot.captionBlocks(snapshot.paragraphs(0), session.labelsChannels(), translates, routing, true,
                                      now());
    }

    void expectCaptionsFromScratch(bool translates = true)
    {
        // Asking for captions may freeze paragraphs, so a call after each step also tests the
        // prefix left by the steps before. Both sides get the same instant because settling
        // depends on the time.
        const auto captions = session.captionBlocks(translates, now());
        EXPECT_EQ(captions, fromScratch(translates));
    }
};

TEST_F(LiveTranscriptSessionTest, ScriptedTwoChannelSession)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto journal = TranscriptJournal::make(QUuid::createUuid(), folder.path());
    ASSERT_TRUE(journal);
    Config routing;
    routing.separatedChannels = true;
    // Separation is requested from the start, yet the session reports it only from the second
    // channel on, as the checks after the first two sentences show.
    session.setRouting(routing);
    session.setLabelsChannels(true);
    // After every step the captions equal a computation from scratch and the journal holds the log.
    const auto step = [&](const char* where) {
        SCOPED_TRACE(where);
        expectCaptionsFromScratch();
        // The whole log is passed each time, not just the new events. The recovery at the end of
        // the test compares the stored result with the log once more.
        EXPECT_FALSE(journal->record(session.log()).has_value());
    };

    const QString japanese = u"今日は会議の資料を確認します。"_s;
    const SentenceID s1 = say(sys, japanese);
    step("the counterpart speaks");
    EXPECT_FALSE(session.routing().separatedChannels) << "one channel heard so far";
    auto requests = session.claimPendingRequests(now());
    // ASSERT instead of EXPECT, because the next lines index into the list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sentenceID, s1);
    EXPECT_EQ(requests[0].origin, O::refined);

    const SentenceID m1 = say(mic, u"好的，我明白了。"_s);
    step("the user answers");
    EXPECT_TRUE(session.routing().separatedChannels);
    requests = session.claimPendingRequests(now());
    ASSERT_EQ(requests.size(), 1u) << "the counterpart's sentence is not handed out twice";
    EXPECT_EQ(requests[0].sentenceID, m1);
    EXPECT_EQ(requests[0].origin, O::reverseToJapanese);
    // The other channel's sentence comes along as context, although it is itself still
    // untranslated.
    EXPECT_EQ(requests[0].context, QStringList{japanese});
    EXPECT_TRUE(session.claimPendingRequests(now()).empty());

    // The user's line is Chinese and has no Japanese translation yet, so only the counterpart's
    // sentence needs readings.
    EXPECT_EQ(session.claimPendingFurigana(now()), (std::vector<FuriganaRequest>{{s1, japanese, sys}}));
    EXPECT_TRUE(session.claimPendingFurigana(now()).empty());

    session.recordTranslation(u"今天确认会议资料。"_s, s1, O::refined, sys, now());
    session.recordTranslation(u"分かりました。"_s, m1, O::reverseToJapanese, mic, now());
    step("both translated");
    EXPECT_EQ(session.claimPendingFurigana(now()), (std::vector<FuriganaRequest>{{m1, u"分かりました。"_s, mic}}))
        << "the user's line shows Japanese now";
    session.recordFurigana(u"今日(きょう)は会議(かいぎ)の資料(しりょう)を確認(かくにん)します。"_s, s1, sys, now());
    step("readings filed");
    EXPECT_TRUE(session.claimPendingRequests(now()).empty());
    EXPECT_TRUE(session.claimPendingRepairs().empty()) << "repairs are off";

    // Fourteen characters without an ender: the sentence stays open, yet it is longer than the
    // eight characters at which a first provisional request is made.
    session.ingest(u"次の議題について話しましょう"_s, SessionKind::source, sys, now(), std::nullopt);
    step("an open sentence");
    const auto provisional = session.claimProvisionalRequests();
    ASSERT_EQ(provisional.size(), 1u);
    EXPECT_EQ(provisional[0].origin, O::provisional);
    EXPECT_TRUE(session.claimProvisionalRequests().empty());
    EXPECT_TRUE(session.claimPendingRequests(now()).empty()) << "open sentences wait for their close";

    // The first two sentences ended 0.5 s and 1 s after the start. At 13.5 s both are more than
    // ten seconds old and another paragraph follows them, so both captions settle.
    clock += 12;
    session.ingest(u"。"_s, SessionKind::source, sys, now(), std::nullopt);
    clock += 0.5;
    session.closeUtterance(sys, BoundaryReason::idle, now());
    const SentenceID s2 = lastClosed();
    // A sentence keeps its id from its first open text to its close, so results for a provisional
    // request still find it.
    EXPECT_EQ(s2, provisional[0].sentenceID);
    step("the first two captions settle");
    EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), 2);
    // Having been handed out provisionally does not count: the closed sentence is still due for
    // its real translation.
    EXPECT_EQ(idsOf(session.claimPendingRequests(now())), std::vector<SentenceID>{s2});

    // The caption is already frozen. The new text is appended to the sentence's translations and
    // appears in the block as a late translation.
    session.recordTranslation(u"今天确认一下会议资料。"_s, s1, O::refined, sys, now());
    step("a late translation of a settled caption");
    EXPECT_EQ(find(s1)->translations.back().text, u"今天确认一下会议资料。"_s);
    EXPECT_EQ(session.captionBlocks(true, now())[0].lateTranslation, u"今天确认一下会议资料。"_s);
    EXPECT_TRUE(session.claimPendingFurigana(now()).size() == 1) << "only the new sentence needs readings";

    session.recordTranslationFailure(u"请求超时"_s, s2, sys, now());
    step("a failed translation");
    // A failure takes the sentence out of the ordinary claim, so a broken request is not repeated
    // by itself. Only the retry call hands it out again, and that counts as handing it out.
    EXPECT_TRUE(session.claimPendingRequests(now()).empty());
    EXPECT_EQ(idsOf(session.retryFailedTranslations(now())), std::vector<SentenceID>{s2});
    EXPECT_TRUE(session.claimPendingRequests(now()).empty()) << "the retry was handed out";
    session.recordTranslation(u"我们来谈谈下一个议题吧。"_s, s2, O::refined, sys, now());
    step("the retry succeeded");

    clock += 1;
    session.recordSourceRevision(u"好的，我明白了！"_s, m1, SourceRevisionOrigin::repaired, mic, now());
    step("a settled caption's source is revised");
    // A changed source makes an already translated sentence due again, even though its caption has
    // settled, and again just once.
    EXPECT_EQ(idsOf(session.claimPendingRequests(now())), std::vector<SentenceID>{m1});
    EXPECT_TRUE(session.claimPendingRequests(now()).empty());

    const QString heard = u"次の議題について話しましょう。"_s;
    const QString better = u"次の議題について話し合いましょう。"_s;
    // Counted before the refused calls, to show that a refused revision leaves no event in the
    // log.
    const qsizetype events = session.log().events.size();
    // Each of these three calls breaks one condition: the text it starts from is not the current
    // one, the channel is not the sentence's own, or the id is unknown. The caller passes the text
    // it worked from so that a slow repair cannot overwrite a newer one.
    EXPECT_FALSE(session.reviseSource(s2, sys, u"次の議題"_s, better, SourceRevisionOrigin::repaired, now()));
    EXPECT_FALSE(session.reviseSource(s2, mic, heard, better, SourceRevisionOrigin::repaired, now()));
    EXPECT_FALSE(session.reviseSource(SentenceID::make(), sys, heard, better, SourceRevisionOrigin::repaired, now()));
    EXPECT_EQ(session.log().events.size(), events);
    clock += 0.1;
    EXPECT_TRUE(session.reviseSource(s2, sys, heard, better, SourceRevisionOrigin::repaired, now()));
    step("a repair of the last sentence");
    EXPECT_FALSE(session.reviseSource(s2, sys, heard, u"别的"_s, SourceRevisionOrigin::contextual, now()))
        << "the text the repair was made from is stale now";
    EXPECT_EQ(find(s2)->bestText(), better);
    EXPECT_EQ(idsOf(session.claimPendingRequests(now())), std::vector<SentenceID>{s2});
    // The sentence closed about one second ago, so its caption still follows the source and the
    // new text needs new readings.
    EXPECT_EQ(session.claimPendingFurigana(now()), (std::vector<FuriganaRequest>{{s2, better, sys}}))
        << "the shown text changed";

    session.attachGlossary({}, now());
    // The one added event is the accepted repair. An empty glossary list writes nothing, and
    // neither did the refused revision or the claims in between.
    EXPECT_EQ(session.log().events.size(), events + 1);
    session.attachGlossary({GlossaryTerm{u"議題"_s, u"議代"_s, u"议题"_s}}, now());
    step("a learned term");
    ASSERT_EQ(session.snapshot().glossary.size(), 1);

    clock += 30;
    const SentenceID m2 = say(mic, u"那我们开始吧。"_s);
    session.finish(BoundaryReason::sessionEnd, now());
    step("the session ends");
    // The three earlier sentences are settled. The last paragraph is not, even though the session
    // has been finished.
    EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), 3);
    EXPECT_EQ(idsOf(session.claimPendingRequests(now())), std::vector<SentenceID>{m2});

    // Closed before recovery, so the comparison rests on what was written to the file and not on
    // the open journal.
    journal->close();
    const auto recovered = TranscriptJournal::recover(journal->url());
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->log, session.log());
}

// The stride counts from the last scan that was handed out, and each scan holds only the sentences
// since then: after the scan at 20, the one at 40 returns sentences 20 to 39. An unsuccessful
// claim must not move that mark, or the claim at 19 would delay the one at 20.
TEST_F(LiveTranscriptSessionTest, SummaryScanEveryStrideSentencesSinceTheLast)
{
    struct Row {
        // Running total of closed sentences at the time of the claim, not the number added by this
        // row.
        int closed;
        std::optional<std::pair<int, int>> texts;
    };
    const Row rows[] = {{0, std::nullopt},  {19, std::nullopt}, {20, {{0, 20}}},
                        {39, std::nullopt}, {40, {{20, 40}}},   {40, std::nullopt}};
    int closed = 0;
    for (const Row& row : rows) {
        // Adds only what is missing up to the row's total. The second row with 40 adds nothing and
        // so asks twice at the same point.
        for (; closed < row.closed; ++closed) {
            say(sys, numbered(closed, closed + 1).front());
        }
        const auto scan = session.claimSummaryScan(20);
        if (row.texts) {
            EXPECT_EQ(scan, numbered(row.texts->first, row.texts->second)) << "at " << row.closed;
        } else {
            EXPECT_FALSE(scan) << "at " << row.closed;
        }
    }
}

// Stride and window are independent here. With a stride of 8 and a window of 16, the scan at 24 is
// due because 8 sentences are new, but it returns sentences 8 to 23, half of which were in the
// scan before. At 8 there are fewer than the window holds, so all are returned.
TEST_F(LiveTranscriptSessionTest, GlossaryScanEveryStrideOverTheLastWindow)
{
    struct Row {
        int closed;
        std::optional<std::pair<int, int>> texts;
    };
    const Row rows[] = {{7, std::nullopt},  {8, {{0, 8}}},       {15, std::nullopt},
                        {16, {{0, 16}}},    {23, std::nullopt},  {24, {{8, 24}}}};
    int closed = 0;
    for (const Row& row : rows) {
        for (; closed < row.closed; ++closed) {
            say(sys, numbered(closed, closed + 1).front());
        }
        const auto scan = session.claimGlossaryScan(8, 16);
        if (row.texts) {
            EXPECT_EQ(scan, numbered(row.texts->first, row.texts->second)) << "at " << row.closed;
        } else {
            EXPECT_FALSE(scan) << "at " << row.closed;
        }
    }
}

TEST_F(LiveTranscriptSessionTest, ScansOfSentencesWithoutReadableTextAreEmptyButDue)
{
    for (int i = 0; i < 8; ++i) {
        const SentenceID id = say(sys, numbered(i, i + 1).front());
        // The revision takes away the sentence's text, but the sentence remains closed and still
        // counts towards the stride.
        session.recordSourceRevision(QString(), id, SourceRevisionOrigin::repaired, sys, now());
    }
    // An empty list differs from no value: the scan was due and has been used up, which is why the
    // same claim right afterwards returns nothing at all.
    EXPECT_EQ(session.claimGlossaryScan(8, 16), QStringList{});
    EXPECT_FALSE(session.claimGlossaryScan(8, 16));
    EXPECT_EQ(session.claimSummaryScan(8), QStringList{});
}

TEST_F(LiveTranscriptSessionTest, ContextRepairByStrideOrForcedAfterAnyNewSentence)
{
    struct Row {
        const char* name;
        int add;        // sentences closed before the claim
        int contextual; // how many of them carry a contextual revision already
        qint64 window;
        bool force;
        std::optional<std::pair<int, int>> kept; // sentence numbers returned
    };
    // At 8 closed the stride is reached, but seven sentences have a contextual revision and
    // nothing is returned; the stride is used up all the same, so 15 is too few and 16 is enough.
    // The window of 10 then covers sentences 6 to 15, and 6 drops out as already repaired, leaving
    // 7 to 15. The last row returns those again with sentence 16, because claiming does not mark a
    // sentence as repaired.
    const Row rows[] = {
        {"7 closed", 7, 7, 10, false, std::nullopt},
        {"8 closed, 7 repaired in context before", 1, 0, 10, false, std::nullopt},
        {"15 closed: 8 more needed", 7, 0, 10, false, std::nullopt},
        {"16 closed", 1, 0, 10, false, {{7, 16}}},
        {"forced, nothing new", 0, 0, 20, true, std::nullopt},
        {"forced after one more", 1, 0, 20, true, {{7, 17}}},
    };
    int closed = 0;
    for (const Row& row : rows) {
        for (int i = 0; i < row.add; ++i, ++closed) {
            const QString text = numbered(closed, closed + 1).front();
            const SentenceID id = say(sys, text);
            if (i < row.contextual) {
                // The text stays the same. It is the recorded contextual revision that marks the
                // sentence as done, not a difference in wording.
                session.recordSourceRevision(text, id, SourceRevisionOrigin::contextual, sys, now());
            }
        }
        const auto claimed = session.claimContextRepair(8, row.window, row.force);
        if (!row.kept) {
            EXPECT_FALSE(claimed) << row.name;
            continue;
        }
        ASSERT_TRUE(claimed) << row.name;
        QStringList texts;
        for (const Sentence& sentence : *claimed) {
            texts << sentence.text;
        }
        EXPECT_EQ(texts, numbered(row.kept->first, row.kept->second)) << row.name;
    }
}

TEST_F(LiveTranscriptSessionTest, ContextForRepairLeavesOutTheRepairedAndTranslationOnlySentences)
{
    std::vector<SentenceID> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(say(sys, numbered(i, i + 1).front()));
    }
    session.recordSourceRevision(u"第3句！"_s, ids[3], SourceRevisionOrigin::contextual, sys, now());
    // A sentence made from the translation stream while the source stream was lost.
    session.buildFromTranslation(true, mic, now());
    // This text arrives as a streamed translation and becomes a sentence of its own only because
    // building from translations is switched on around it. Its id is not kept, so ids[4] is the
    // numbered sentence 4 that follows.
    session.ingest(u"今天天气很好。"_s, SessionKind::streamedTranslation, mic, now(), std::nullopt);
    session.closeUtterance(mic, BoundaryReason::idle, now());
    session.buildFromTranslation(false, mic, now());
    ids.push_back(say(sys, numbered(4, 5).front()));
    // Four numbered sentences, the one built from a translation and the fifth numbered one.
    ASSERT_EQ(session.snapshot().sentences.size(), 6);

    std::vector<Sentence> repairing;
    for (const Sentence& sentence : session.snapshot().sentences) {
        if (sentence.id == ids[1] || sentence.id == ids[4]) {
            repairing.push_back(sentence);
        }
    }
    // Sentences 1 and 4 are being repaired and the fifth in order has no source text, so 0, 2 and
    // 3 remain, in spoken order and with the revised text of 3. A smaller limit keeps the latest
    // ones: with 2, sentence 0 is dropped.
    EXPECT_EQ(session.contextForRepair(repairing, 6), (QStringList{u"第0句。"_s, u"第2句。"_s, u"第3句！"_s}));
    EXPECT_EQ(session.contextForRepair(repairing, 2), (QStringList{u"第2句。"_s, u"第3句！"_s}));
    EXPECT_TRUE(session.contextForRepair(repairing, 0).isEmpty());
}

TEST_F(LiveTranscriptSessionTest, ProvisionalTranslationAgainAfterSixteenMoreCharacters)
{
    struct Row {
        int length;
        bool handedOut;
    };
    // The first request comes at 8 characters and later ones 16 after the last: 8 + 16 = 24, then
    // 24 + 16 = 40. At 47 only 7 more have arrived. Lengths are totals for one sentence that never
    // closes.
    const Row rows[] = {{7, false}, {8, true}, {23, false}, {24, true}, {39, false}, {40, true}, {47, false}};
    int length = 0;
    for (const Row& row : rows) {
        // Only the difference is sent, since each delta is added to the open sentence. The
        // request, however, carries the whole text so far.
        session.ingest(u"あ"_s.repeated(row.length - length), SessionKind::source, sys, now(), std::nullopt);
        length = row.length;
        const auto requests = session.claimProvisionalRequests();
        EXPECT_EQ(requests.size(), row.handedOut ? 1u : 0u) << "at " << row.length;
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].text, u"あ"_s.repeated(row.length));
        }
    }
}

TEST_F(LiveTranscriptSessionTest, RepairsAreHandedOutOncePerSentence)
{
    Config routing;
    // Off by default, which is why the scripted session above claims no repairs.
    routing.repairsSource = true;
    session.setRouting(routing);
    const SentenceID id = say(sys, u"今日は晴れです。"_s);
    EXPECT_EQ(idsOf(session.claimPendingRepairs()), std::vector<SentenceID>{id});
    EXPECT_TRUE(session.claimPendingRepairs().empty());
    // A contextual revision is no repair, so the router asks again; the session does not.
    session.recordSourceRevision(u"今日は晴れですね。"_s, id, SourceRevisionOrigin::contextual, sys, now());
    EXPECT_TRUE(session.claimPendingRepairs().empty());
}

TEST_F(LiveTranscriptSessionTest, ReadingsOncePerShownJapaneseText)
{
    const SentenceID counterpart = say(sys, u"今日は晴れです。"_s);
    const SentenceID user = say(mic, u"我明白了。"_s);
    const Date ended = now();
    struct Row {
        const char* name;
        SentenceID id;
        std::optional<QString> revision;       // filed just before the claim
        std::optional<Translation> translation; // filed just before the claim
        double at;                             // seconds after both sentences ended
        std::optional<QString> handedOut;
    };
    const auto translation = [&](const QString& text, O origin, double at) {
        return Translation{text, origin, Date{ended.seconds + at}};
    };
    // The session compares the Japanese text shown with the one last handed out for that sentence.
    // A text without kanji needs no readings and does not replace that memory, so returning to the
    // earlier text yields nothing. At 12 s the counterpart's caption has settled and no longer
    // follows its source, so the revision is not handed out, whereas a real translation of the
    // user's line still is.
    const Row rows[] = {
        {"first claim", counterpart, std::nullopt, std::nullopt, 1, u"今日は晴れです。"_s},
        {"the same text", counterpart, std::nullopt, std::nullopt, 2, std::nullopt},
        {"a revision while the caption follows", counterpart, u"今日は雨です。"_s, std::nullopt, 3, u"今日は雨です。"_s},
        {"a text without kanji", counterpart, u"きょうははれです。"_s, std::nullopt, 4, std::nullopt},
        {"back to the text last handed out", counterpart, u"今日は雨です。"_s, std::nullopt, 5, std::nullopt},
        {"a provisional Japanese translation", user, std::nullopt, translation(u"分かった。"_s, O::provisional, 6),
         6, u"分かった。"_s},
        {"a revision after the caption settled", counterpart, u"今日は雪です。"_s, std::nullopt, 12, std::nullopt},
        {"settled captions, nothing new", user, std::nullopt, std::nullopt, 13, std::nullopt},
        {"a real translation replaces a settled provisional one", user, std::nullopt,
         translation(u"分かりました。"_s, O::reverseToJapanese, 14), 14, u"分かりました。"_s},
        {"and is handed out once", user, std::nullopt, std::nullopt, 15, std::nullopt},
    };
    for (const Row& row : rows) {
        // Set from a fixed instant instead of advanced, so the rows must stay in order of time.
        clock = ended.seconds + row.at;
        const CaptureChannel channel = row.id == user ? mic : sys;
        if (row.revision) {
            session.recordSourceRevision(*row.revision, row.id, SourceRevisionOrigin::repaired, channel, now());
        }
        if (row.translation) {
            session.recordTranslation(row.translation->text, row.id, row.translation->origin, channel,
                                      row.translation->at);
        }
        const auto claimed = session.claimPendingFurigana(now());
        if (row.handedOut) {
            // Compares the complete list, so the row also fails if the other sentence is handed
            // out along with the expected one.
            EXPECT_EQ(claimed, (std::vector<FuriganaRequest>{{row.id, *row.handedOut, channel}})) << row.name;
        } else {
            EXPECT_TRUE(claimed.empty()) << row.name;
        }
    }
}

// The limit is strict: a paragraph settles when more than ten seconds have passed since its end,
// so exactly 10.0 s is too early and 10.001 s is enough. The last paragraph stays open to change
// even after 1000 s.
TEST_F(LiveTranscriptSessionTest, ParagraphsFreezeOnlyOnceSettledAndNeverTheLast)
{
    say(sys, u"そうですね。"_s);
    const double firstEnded = clock;
    say(mic, u"好的。"_s);
    say(sys, u"次に行きましょう。"_s);
    struct Row {
        double after; // seconds after the first sentence ended
        qsizetype settled;
    };
    // The second sentence ended 0.5 s after the first; the third is the last paragraph.
    const Row rows[] = {{10.0, 0}, {10.001, 1}, {10.5, 1}, {10.501, 2}, {1000, 2}};
    // Time runs forward on one session, so each row starts from the prefix frozen in the row
    // before.
    for (const Row& row : rows) {
        clock = firstEnded + row.after;
        EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), row.settled) << row.after << " s";
        expectCaptionsFromScratch();
    }
}

TEST_F(LiveTranscriptSessionTest, AnOpenSentenceHoldsBackItsParagraphAndEveryLaterOne)
{
    say(sys, u"そうですね。"_s);
    clock += 1;
    // The utterance is never closed, so this sentence stays open for the rest of the test.
    session.ingest(u"我觉得"_s, SessionKind::source, mic, now(), std::nullopt);
    clock += 1;
    say(sys, u"次に行きましょう。"_s);
    say(sys, u"いいですか。"_s);
    clock += 100;
    // The two later sentences closed more than a hundred seconds ago and would be old enough, but
    // the frozen part is a prefix and cannot skip the open sentence before them.
    EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), 1);
    expectCaptionsFromScratch();
}

TEST_F(LiveTranscriptSessionTest, ASentenceDatedBehindTheFrozenPrefixJoinsItsLastParagraph)
{
    // The counterpart's sentence closes early; the user's sentence opens later and stays open.
    say(sys, u"そうですね。"_s);
    const double counterpartClosed = clock;
    clock += 2.5;
    session.ingest(u"我觉得这个方案可以"_s, SessionKind::source, mic, now(), std::nullopt);
    // Puts the first sentence 14.5 s in the past, beyond the limit, while the user's open sentence
    // is the last paragraph.
    clock += 12;
    // This call is needed for its effect too: it freezes the first paragraph, which the late
    // sentence must then be able to change.
    EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), 1);

    // A one-character sentence whose speech began before the user's: it sorts between the
    // frozen paragraph and the user's, and as a lone character joins the frozen paragraph.
    session.ingest(u"え"_s, SessionKind::source, sys, now(), Date{counterpartClosed + 0.5});
    const auto captions = session.captionBlocks(true, now());
    EXPECT_EQ(captions, fromScratch(true));
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions[0].source, u"そうですね。え"_s);
}

TEST_F(LiveTranscriptSessionTest, ASentenceDatedBeforeTheFrozenPrefixRebuildsIt)
{
    say(sys, u"そうですね。"_s);
    say(sys, u"次に行きましょう。"_s);
    say(sys, u"いいですか。"_s);
    clock += 20;
    // The third sentence is the last paragraph, so two are frozen before the earlier words arrive.
    EXPECT_EQ(session.captionBlocks(true, now()).settledCount(), 2);

    // The user's first words, with speech that began before anything else was said.
    session.ingest(u"好的"_s, SessionKind::source, mic, now(), Date{t0 - 1});
    const auto captions = session.captionBlocks(true, now());
    EXPECT_EQ(captions, fromScratch(true));
    ASSERT_EQ(captions.size(), 4);
    EXPECT_EQ(captions[0].source, u"好的"_s);
    // Offsets count from the earliest sentence. That one now begins one second before the clock's
    // start, where the first sentence was spoken, so the latter moves to 1.0.
    EXPECT_EQ(captions[1].startOffset, 1.0);
}

TEST_F(LiveTranscriptSessionTest, AChangedShapeRebuildsEveryBlock)
{
    struct Row {
        const char* name;
        // Changes either the session or the flag that is passed in with each caption request,
        // since the blocks depend on both.
        std::function<void(LiveTranscriptSession&, bool&)> change;
    };
    const Row rows[] = {
        {"channels no longer labelled", [](LiveTranscriptSession& s, bool&) { s.setLabelsChannels(false); }},
        {"no translation shown", [](LiveTranscriptSession&, bool& translates) { translates = false; }},
        {"a longer minimum", [](LiveTranscriptSession& s, bool&) {
             Config routing;
             routing.minimumCharacters = 30;
             s.setRouting(routing);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A reset keeps routing and labels, as the next test shows, so both are set back by hand
        // or one row's change would leak into the next.
        session.reset();
        session.setRouting(Config{});
        session.setLabelsChannels(true);
        say(sys, u"今日は晴れです。"_s);
        say(mic, u"好的。"_s);
        clock += 20;
        bool translates = true;
        // Without a frozen block before the change the row would prove nothing, because there
        // would be no old block to rebuild.
        ASSERT_EQ(session.captionBlocks(translates, now()).settledCount(), 1);
        row.change(session, translates);
        expectCaptionsFromScratch(translates);
    }
}

TEST_F(LiveTranscriptSessionTest, ResetForgetsTheTranscriptButKeepsTheConfiguration)
{
    // The third value is the length at which a sentence closes without an ender; the ten-character
    // texts after the reset depend on it.
    LiveTranscriptSession configured(Config{}, TranscriptSegmenter({0.6, 2.6, 10}));
    Config routing;
    routing.separatedChannels = true;
    routing.repairsSource = true;
    // What the session should report after the reset: the same settings, with separation withheld
    // until both channels are heard again.
    Config unseparated = routing;
    unseparated.separatedChannels = false;
    configured.setRouting(routing);
    configured.setLabelsChannels(true);
    for (int i = 0; i < 8; ++i) {
        // Alternates the channels so that both have been heard before the reset.
        configured.ingest(numbered(i, i + 1).front(), SessionKind::source, i % 2 ? mic : sys, now(), std::nullopt);
        configured.closeUtterance(i % 2 ? mic : sys, BoundaryReason::idle, now());
    }
    // Uses up all three strides first. If the reset left the marks standing, the eight sentences
    // spoken afterwards would not make the same claims due again.
    ASSERT_TRUE(configured.claimGlossaryScan(8, 16));
    ASSERT_TRUE(configured.claimSummaryScan(8));
    ASSERT_TRUE(configured.claimContextRepair(8, 10, false));

    configured.reset();
    EXPECT_EQ(configured.routing(), unseparated) << "no channel heard since";
    EXPECT_TRUE(configured.labelsChannels());
    EXPECT_TRUE(configured.log().events.isEmpty());
    EXPECT_TRUE(configured.captionBlocks(true, now()).empty());
    EXPECT_TRUE(configured.snapshot().sentences.empty());
    // Ten characters without an ender still close at once: the segmenter keeps its configuration.
    configured.ingest(u"一二三四五六七八九十"_s, SessionKind::source, sys, now(), std::nullopt);
    ASSERT_EQ(configured.snapshot().sentences.size(), 1);
    EXPECT_TRUE(configured.snapshot().sentences[0].isClosed);
    // Starts at 1 because one sentence has already closed on the system channel. That gives eight
    // in total and brings in the second channel.
    for (int i = 1; i < 8; ++i) {
        configured.ingest(u"一二三四五六七八九十"_s, SessionKind::source, mic, now(), std::nullopt);
    }
    EXPECT_TRUE(configured.claimGlossaryScan(8, 16));
    EXPECT_TRUE(configured.claimSummaryScan(8));
    EXPECT_TRUE(configured.claimContextRepair(8, 10, false));
    EXPECT_TRUE(configured.routing().separatedChannels);
}

} // namespace

/*
 * Checks that a replay timeline turns a content time into the right frame: captions, answer and
 * coach cards, coach activity, and the processing texts of a plain recording. Helpers build a
 * source whose dates are offsets from one fixed creation date, and expected captions come either
 * from a separate fold of the same log prefix or from grouping the stored rows directly. The
 * timeline keeps state, since a frame call moves its event cursor forward or back, so the order of
 * calls inside a test is part of what is tested. Presentation times, which include the lead-in
 * before the audio, go through a sequence object first.
 */
#include "replay/recording_replay_timeline.h"

#include "transcript/preview_transcript.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Payload = TranscriptEvent::Payload;
using Block = CaptionGrouping::CaptionBlock;
using Phase = RecordingReplayPhase;

namespace {

constexpr Date timelineCreated{787000000.0};

// Gives a bare recording with a fresh id and no rows, cards or trace; tests add those to the
// returned copy. The default duration of 20 s matters to the coach tests, where an undated card
// falls on the recording's end.
RecordingEntry recordingOf(SessionLabel mode, double duration = 20)
{
    RecordingEntry recording;
    recording.id = QUuid::createUuid();
    recording.createdAt = timelineCreated;
    recording.mode = mode;
    recording.duration = duration;
    recording.replayStartupDuration = 1.0;
    return recording;
}

// A log of spoken sentences: each is a source delta and its close, both at its offset.
TranscriptEventLog sentencesAt(std::initializer_list<std::pair<double, QString>> sentences)
{
    TranscriptEventLog log;
    for (const auto& [at, text] : sentences) {
        // The delta goes in first because the closing event refers to it by id. Each sentence
        // therefore takes two log entries with the same date, so three sentences due means an
        // event index of 6.
        log.events.append(TranscriptEvent::make(timelineCreated + at, CaptureChannel::system, Payload::sourceDelta(text)));
        const SentenceID id{log.events.constLast().id};
        log.events.append(
            TranscriptEvent::make(timelineCreated + at, CaptureChannel::system, Payload::sentenceClosed(id, BoundaryReason::punctuation)));
    }
    return log;
}

// Without a log the timeline falls back to the recording's stored rows, which is why the default
// is no log rather than an invented one. The audio path is a placeholder: tests that need an audio
// length pass it as a number.
RecordingReplaySource timelineSourceOf(RecordingEntry recording, std::optional<TranscriptEventLog> log = std::nullopt)
{
    RecordingReplaySource source;
    source.recording = std::move(recording);
    source.audioPath = u"/nowhere/audio.m4a"_s;
    source.eventLog = std::move(log);
    return source;
}

// Offsets come from dates some 25 years after 2001, so they carry about 1e-7 s of rounding.
void expectInstants(const std::vector<double>& actual, const std::vector<double>& expected, const char* name)
{
    // A size mismatch leaves this helper at once, so the loop below cannot index past the end of
    // the actual list. The calling test still goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << name << ' ' << i;
    }
}

// Reduces cards to their ids for comparison. The coach fixture has a card with a NaN date, and NaN
// is unequal to itself, so ids keep dates out of the check while still proving which cards are
// shown and in what order.
std::vector<QUuid> idsOf(const std::vector<CoachReview>& cards)
{
    std::vector<QUuid> ids;
    for (const CoachReview& card : cards) {
        ids.push_back(card.id);
    }
    return ids;
}

// The captions a fresh fold of the log's first `count` events projects at content time `at`.
std::vector<Block> freshBlocks(const RecordingReplaySource& source, qsizetype count, double at)
{
    // The source must hold a log, as the optional is dereferenced unchecked. A new fold is built
    // on every call, so nothing kept from earlier frames can leak into the expected captions.
    TranscriptEventLog prefix;
    prefix.events = source.eventLog->events.mid(0, count);
    TranscriptReadModel::Fold fold;
    fold.advance(prefix);
    const TranscriptSnapshot snapshot = fold.snapshot();
    TranslationRouter::Config routing = source.routing;
    // Channel separation is decided from the revealed prefix alone. A second speaker who appears
    // later in the log must not change how earlier frames are laid out.
    routing.separatedChannels = snapshot.usesMultipleChannels();
    return snapshot.captionBlocks(snapshot.paragraphs(0), snapshot.usesMultipleChannels(), source.routing.translates,
                                  routing, false, source.recording.createdAt + at);
}

// The sentences start at 1.0, 2.5, 4.0 and 6.0 s, two events each, so the expected event indices
// below are twice the number of sentences due.
TEST(RecordingReplayTimelineTest, GoingBackRefoldsFromTheFirstEventAndComingBackGivesTheSameFrame)
{
    const RecordingReplaySource source = timelineSourceOf(
        recordingOf(SessionLabel::interpret),
        sentencesAt({{1.0, u"こんにちは。"_s}, {2.5, u"今日はいい天気ですね。"_s}, {4.0, u"はい。"_s}, {6.0, u"後で。"_s}}));
    RecordingReplayTimeline timeline(source);
    EXPECT_EQ(timeline.currentTime(), -1.0);

    // Three sentences have started by 5.0 s, giving 6 events. This frame is kept and compared
    // again after the seek back.
    const RecordingReplayFrame atFive = timeline.frame(5.0);
    EXPECT_EQ(timeline.nextEventIndex(), 6);
    EXPECT_EQ(atFive.blocks, freshBlocks(source, 6, 5.0));
    EXPECT_FALSE(atFive.blocks.empty());
    EXPECT_EQ(atFive.phase, Phase::active);

    // Going back to 3.0 s must drop the sentence from 4.0 s again, leaving the two from 1.0 and
    // 2.5 s, that is 4 events.
    const RecordingReplayFrame atThree = timeline.frame(3.0);
    EXPECT_EQ(timeline.nextEventIndex(), 4);
    EXPECT_EQ(timeline.visibleLog().events, source.eventLog->events.mid(0, 4));
    EXPECT_EQ(atThree.blocks, freshBlocks(source, 4, 3.0));

    // Read after the seek back, so the next step to 5.0 s, which reveals two more events, must
    // cost exactly one projection. Reading it earlier would count the seek's own work too.
    const qint64 projections = timeline.projectionCount();
    EXPECT_EQ(timeline.frame(5.0), atFive);
    EXPECT_EQ(timeline.projectionCount(), projections + 1);

    // Nothing new is due: the captions are not projected again.
    EXPECT_EQ(timeline.frame(5.5).blocks, atFive.blocks);
    EXPECT_EQ(timeline.frame(5.5).blocks, atFive.blocks);
    EXPECT_EQ(timeline.projectionCount(), projections + 1);

    // A copy carries the fold: both go on from where they were.
    RecordingReplayTimeline copy = timeline;
    // Both objects advance from 5.5 to 7.0 s on their own and must agree; the last sentence at 6.0
    // s is then due, which makes all 8 events.
    EXPECT_EQ(copy.frame(7.0), timeline.frame(7.0));
    EXPECT_EQ(copy.nextEventIndex(), 8);

    // Negative times show the start.
    EXPECT_EQ(timeline.frame(-4.0), RecordingReplayFrame::empty(0, Phase::active));
}

// Offsets are a running maximum that starts at zero. Because they do not decrease, the events due
// at a given time form a prefix of the log, and a single index is enough to describe what has been
// revealed.
TEST(RecordingReplayTimelineTest, EventOffsetsNeverDecreaseNorFallBelowZero)
{
    TranscriptEventLog log = sentencesAt({{2.0, u"あ。"_s}});
    log.events.append(TranscriptEvent::make(timelineCreated + 1.0, CaptureChannel::system, Payload::sourceDelta(u"い"_s)));
    log.events.append(TranscriptEvent::make(timelineCreated + 3.0, CaptureChannel::system, Payload::sourceDelta(u"う"_s)));
    // The log now reads -5, 2, 2, 1, 3 in seconds. The first is raised to 0 and the 1 to its
    // predecessor's 2, giving 0, 2, 2, 2, 3; the log order itself stays as written.
    log.events.prepend(TranscriptEvent::make(timelineCreated - 5.0, CaptureChannel::system, Payload::sourceStreamLost()));
    RecordingReplayTimeline timeline(timelineSourceOf(recordingOf(SessionLabel::interpret), log));
    EXPECT_EQ(timeline.eventOffsets(), (std::vector<double>{0.0, 2.0, 2.0, 2.0, 3.0}));

    // Only the event raised to zero is due here. The one dated 1.0 s is held back although its own
    // date has passed, because revealing it would skip the two before it.
    timeline.frame(1.5);
    EXPECT_EQ(timeline.nextEventIndex(), 1);
    // The event dated 1.0 s follows one at 2.0 s: it is revealed with it.
    timeline.frame(2.0);
    EXPECT_EQ(timeline.nextEventIndex(), 4);
}

// Stored start dates are used as they are only if all of them are plausible. A single bad one
// makes every row fall back to even spacing over the recording, rather than mixing real and
// invented times.
TEST(RecordingReplayTimelineTest, WithoutALogStoredRowsAppearAsTheyStartOrSpreadEvenly)
{
    const auto row = [](double at, const QString& text) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.startedAt = timelineCreated + at;
        segment.sourceText = text;
        segment.translatedText = u"译文。"_s;
        return segment;
    };
    struct Case {
        const char* name;
        std::vector<double> starts;
        std::vector<double> offsets;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The recording lasts 10 s. A start at 12.5 s is still accepted and 13.5 s is not, so the
    // leeway lies between these. With three rows, even spacing puts row i at i * 10 / 3, so 0,
    // 3.33 and 6.67 s.
    const Case cases[] = {
        {"plausible", {1.0, 5.0, 12.5}, {1.0, 5.0, 12.5}},
        {"one past the end and its leeway", {1.0, 5.0, 13.5}, {0.0, 10.0 / 3, 20.0 / 3}},
        {"one before the recording", {-0.5, 5.0, 9.0}, {0.0, 10.0 / 3, 20.0 / 3}},
        {"one not a number", {1.0, nan, 9.0}, {0.0, 10.0 / 3, 20.0 / 3}},
    };
    for (const Case& c : cases) {
        RecordingEntry recording = recordingOf(SessionLabel::interpret, 10);
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            recording.segments.push_back(row(c.starts[i], u"第"_s + QString::number(i) + u"句。"_s));
        }
        // An empty log counts as none.
        for (const auto& log : {std::optional<TranscriptEventLog>(), std::optional(TranscriptEventLog{})}) {
            RecordingReplayTimeline timeline(timelineSourceOf(recording, log));
            // Stops the test on a length mismatch, because the loop and the lookups below index
            // both lists by the same position.
            ASSERT_EQ(timeline.segmentOffsets().size(), c.offsets.size()) << c.name;
            for (std::size_t i = 0; i < c.offsets.size(); ++i) {
                EXPECT_DOUBLE_EQ(timeline.segmentOffsets()[i], c.offsets[i]) << c.name << ' ' << i;
            }
            const double second = c.offsets[1];
            // Just before its offset the first row must be absent. With even spacing that offset
            // is 0 and the time asked for is -0.01, which is treated as the start, so the row is
            // rightly visible and the second condition lets it pass.
            EXPECT_TRUE(timeline.frame(c.offsets[0] - 0.01).blocks.empty() || c.offsets[0] == 0) << c.name;
            const std::vector<TranscriptSegment> firstTwo(recording.segments.begin(), recording.segments.begin() + 2);
            // A row is due at exactly its offset, not only after it. The expected blocks come from
            // grouping just the rows due so far, so a row revealed too early would show up as a
            // difference.
            EXPECT_EQ(timeline.frame(second).blocks, CaptionGrouping::blocks(firstTwo, 28)) << c.name;
            EXPECT_EQ(timeline.frame(100).blocks, CaptionGrouping::blocks(recording.segments, 28)) << c.name;
            // Back again: no stale rows.
            const std::vector<TranscriptSegment> firstOne(recording.segments.begin(), recording.segments.begin() + 1);
            EXPECT_EQ(timeline.frame(second - 0.01).blocks, CaptionGrouping::blocks(firstOne, 28)) << c.name;
        }
    }
}

// The card and the sentence are both due at content time 0. That separates being at the start from
// not having started: before the audio begins they must stay hidden even though their content time
// has been reached.
TEST(RecordingReplayTimelineTest, NothingShowsBeforeTheStartPressEvenForEventsAtTheStart)
{
    for (const SessionLabel mode : {SessionLabel::interpret, SessionLabel::assist, SessionLabel::coach}) {
        RecordingEntry recording = recordingOf(mode);
        ResponseSuggestion card;
        card.id = QUuid::createUuid();
        card.createdAt = timelineCreated;
        recording.suggestions = {card};
        RecordingReplayTimeline timeline(timelineSourceOf(recording, sentencesAt({{0.0, u"最初。"_s}})));
        // The second argument is the audio length; the sequence uses it to place what follows the
        // sound.
        const RecordingReplaySequence sequence(recording, 10);
        // At 0.2 s nothing has been pressed and at 0.6 s the press shows, but both frames must
        // equal an empty one in full. A caption or card slipping in during the lead-in would break
        // the equality.
        EXPECT_EQ(timeline.presentationFrame(0.2, sequence), RecordingReplayFrame::empty(0, Phase::idle)) << toRaw(mode).toStdString();
        EXPECT_EQ(timeline.presentationFrame(0.6, sequence), RecordingReplayFrame::empty(0, Phase::startPressed))
            << toRaw(mode).toStdString();
        // From the audio's start on, content time = presentation time − 0.72.
        const RecordingReplayFrame started = timeline.presentationFrame(0.72, sequence);
        // Content appears with the audio although the phase is still the start-up one. Being in
        // that phase must not hide captions, and by 5.0 s of content, past the 1 s start-up
        // duration, the phase is active.
        EXPECT_EQ(started.phase, Phase::starting);
        EXPECT_EQ(started.time, 0.0);
        EXPECT_FALSE(started.blocks.empty());
        EXPECT_EQ(started.suggestion, card);
        const RecordingReplayFrame later = timeline.presentationFrame(5.72, sequence);
        EXPECT_DOUBLE_EQ(later.time, 5.0);
        EXPECT_EQ(later.phase, Phase::active);
    }
}

// For this mode the log and the stored row are given on purpose: both would produce captions in
// other modes, and the frames must leave them out throughout.
TEST(RecordingReplayTimelineTest, APlainRecordingShowsOnlyItsProcessingAfterTheSound)
{
    RecordingEntry recording = recordingOf(SessionLabel::record, 10);
    recording.replayStopRequestedAt = timelineCreated + 10;
    recording.sourceText = u"保存的原文"_s;
    recording.translatedText = u"保存的译文"_s;
    recording.summary = SessionSummary{u"概要"_s, {}, {}};
    TranscriptSegment segment;
    segment.startedAt = timelineCreated + 1;
    segment.sourceText = u"行。"_s;
    recording.segments = {segment};

    // Without a trace: the stored texts once the replay is finished, never before.
    {
        RecordingReplayTimeline timeline(timelineSourceOf(recording, sentencesAt({{1.0, u"字幕。"_s}})));
        const RecordingReplaySequence sequence(recording, 10);
        // The sentence at 1.0 s is long due at content time 4.28, yet the frame must equal an
        // empty one.
        const RecordingReplayFrame during = timeline.presentationFrame(5.0, sequence);
        EXPECT_EQ(during, RecordingReplayFrame::empty(5.0 - 0.72, Phase::active));
        // The sound ends at 0.72 + 10 = 10.72 s, so at 11.2 s the content time is held at 10.0.
        // The stored texts are still withheld during finishing and appear only in the finished
        // frame at 11.5 s.
        const RecordingReplayFrame finishing = timeline.presentationFrame(11.2, sequence);
        EXPECT_EQ(finishing, RecordingReplayFrame::empty(10.0, Phase::finishing));
        const RecordingReplayFrame finished = timeline.presentationFrame(11.5, sequence);
        EXPECT_EQ(finished.phase, Phase::finished);
        EXPECT_EQ(finished.recordingSourceText, u"保存的原文"_s);
        EXPECT_EQ(finished.recordingTranslatedText, u"保存的译文"_s);
        EXPECT_EQ(finished.recordingSummary, recording.summary);
        EXPECT_TRUE(finished.blocks.empty());
        EXPECT_EQ(finished.recordingStage, std::nullopt);
        // The time line's own state is untouched.
        EXPECT_EQ(timeline.currentTime(), -1.0);
    }

    // With a trace: each text from its milestone, counted from the processing start at 10.94 s.
    RecordingProcessingTrace trace;
    // The trace starts 100 s after the recording's creation, so its milestones count from its own
    // start: source at 3 s, translation at 5, summary at 6, end at 6.5. Measuring them from the
    // creation date would place them about 100 s too late.
    trace.startedAt = timelineCreated + 100;
    trace.sourceReadyAt = timelineCreated + 103;
    trace.translationReadyAt = timelineCreated + 105;
    trace.summaryReadyAt = timelineCreated + 106;
    trace.finishedAt = timelineCreated + 106.5;
    // These texts differ from the ones stored on the recording, so the cases below also prove that
    // the trace's texts are shown when there is a trace.
    trace.sourceText = u"转写"_s;
    trace.translatedText = u"翻译"_s;
    trace.summary = SessionSummary{u"总结"_s, {}, {}};
    trace.errorMessage = u"总结失败"_s;
    recording.processingTrace = trace;
    RecordingReplayTimeline timeline(timelineSourceOf(recording));
    const RecordingReplaySequence sequence(recording, 10);
    // Audio start, audio length and the pause before processing add up to 10.94 s of presentation
    // time; each case adds its own delay to this.
    const double start = 0.72 + 10 + 0.22;
    struct Case {
        double after;
        std::optional<RecordingProcessingStage> stage;
        QString source;
        QString translated;
        bool summary;
        bool error;
    };
    // A stage ends when its milestone is reached: at 3.5 s the source is ready, so its text shows
    // and translating begins. At 6.2 s the summary is there and no stage remains, but the error
    // waits for the end of the trace at 6.5 s and is first seen at 7.0. At -0.1 s no stage shows
    // yet.
    const Case cases[] = {
        {-0.1, std::nullopt, {}, {}, false, false},
        {1.0, RecordingProcessingStage::transcribing, {}, {}, false, false},
        {3.5, RecordingProcessingStage::translating, u"转写"_s, {}, false, false},
        {5.5, RecordingProcessingStage::summarizing, u"转写"_s, u"翻译"_s, false, false},
        {6.2, std::nullopt, u"转写"_s, u"翻译"_s, true, false},
        {7.0, std::nullopt, u"转写"_s, u"翻译"_s, true, true},
    };
    for (const Case& c : cases) {
        const RecordingReplayFrame frame = timeline.presentationFrame(start + c.after, sequence);
        EXPECT_EQ(frame.time, 10.0) << c.after;
        EXPECT_EQ(frame.recordingStage, c.stage) << c.after;
        EXPECT_EQ(frame.recordingSourceText, c.source) << c.after;
        EXPECT_EQ(frame.recordingTranslatedText, c.translated) << c.after;
        EXPECT_EQ(frame.recordingSummary.has_value(), c.summary) << c.after;
        EXPECT_EQ(frame.recordingError.has_value(), c.error) << c.after;
        EXPECT_TRUE(frame.blocks.empty());
    }
}

// Position in the list decides between cards that are due, not their dates. At 6.0 s both are due
// and the one dated 2 s is shown, because it stands last. At 3.0 s it is the only one due.
TEST(RecordingReplayTimelineTest, TheAnswerCardShownIsTheLatestInTheListAlreadyDue)
{
    RecordingEntry recording = recordingOf(SessionLabel::assist);
    ResponseSuggestion later;
    later.id = QUuid::createUuid();
    later.createdAt = timelineCreated + 5;
    ResponseSuggestion earlier;
    earlier.id = QUuid::createUuid();
    earlier.createdAt = timelineCreated + 2;
    recording.suggestions = {later, earlier}; // out of time order
    RecordingReplayTimeline timeline(timelineSourceOf(recording));
    EXPECT_EQ(timeline.frame(1.0).suggestion, std::nullopt);
    EXPECT_EQ(timeline.frame(3.0).suggestion, earlier);
    EXPECT_EQ(timeline.frame(6.0).suggestion, earlier);
}

// Shared data for the coach tests: three cards, three states and two speech clips. Tests change
// the recording or performance members first and then build a source, because the source takes
// copies.
class CoachTimelineTest : public ::testing::Test {
protected:
    CoachTimelineTest()
    {
        recording = recordingOf(SessionLabel::coach, 20);
        // The cards cover three ways to get an offset: a plain one at 4 s, one before the
        // recording that is raised to 0, and one with a NaN date that is placed at the recording's
        // end, 20 s.
        first = card(timelineCreated + 4, u"第一"_s);
        early = card(timelineCreated - 3, u"更早"_s);
        undated = card(Date{std::numeric_limits<double>::quiet_NaN()}, u"没有日期"_s);
        recording.coachCards = {first, early, undated};
        // Each state holds from its date until the next one replaces it. The last one, at 8 s,
        // carries no heard text and clears the thinking flag, so it empties the column.
        performance.states = {{timelineCreated + 2, u"は"_s, false}, {timelineCreated + 5, u"学生です"_s, true}, {timelineCreated + 8, std::nullopt, false}};
        played = {QUuid::createUuid(), first.id, timelineCreated + 6, timelineCreated + 9, 3.0};
        // This clip has a start but no end. It begins at 7.5 s, inside the other clip's 6 to 9 s,
        // so wrongly marking it would show up at 8.5 or 9.0 s.
        unfinished = {QUuid::createUuid(), early.id, timelineCreated + 7.5, std::nullopt, std::nullopt};
        performance.speech = {played, unfinished};
    }

    static CoachReview card(Date at, const QString& heard)
    {
        return {QUuid::createUuid(), heard, u"答"_s, at};
    }

    // Copies the members as they are at the time of the call, so later changes to the fixture do
    // not reach a source already built. The clips in the audio list are the separate copies made
    // in the constructor, not the entries of the performance record.
    [[nodiscard]] RecordingReplaySource withPerformance() const
    {
        RecordingReplaySource source = timelineSourceOf(recording);
        source.performance = performance;
        // The store would leave the unfinished clip out; the time line must not mark it anyway.
        source.speechAudio = {{played, u"/clips/a.mp3"_s}, {unfinished, u"/clips/b.mp3"_s}};
        return source;
    }

    RecordingEntry recording;
    CoachReview first, early, undated;
    RecordingReplayPerformance performance;
    RecordingReplayPerformance::Speech played, unfinished;
};

TEST_F(CoachTimelineTest, StatesAndClipsDriveTheCoachColumn)
{
    // The offsets follow the order of the card list, not time, and the cards shown below keep that
    // list order as well.
    RecordingReplayTimeline timeline(withPerformance());
    EXPECT_EQ(timeline.coachCardOffsets(), (std::vector<double>{4.0, 0.0, 20.0}));
    struct Case {
        double at;
        std::optional<QString> heard;
        bool thinking;
        std::optional<QUuid> speaking;
        std::vector<CoachReview> cards;
    };
    // A clip counts from its start inclusive to its end exclusive: marked at 6.0 and 8.5 s, gone
    // at 9.0. At 8.5 s the clip without an end has begun too, but the finished one still supplies
    // the speaking card. The undated card joins at 20 s.
    const Case cases[] = {
        {1.0, std::nullopt, false, std::nullopt, {early}},
        {2.5, u"は"_s, false, std::nullopt, {early}},
        {5.5, u"学生です"_s, true, std::nullopt, {first, early}},
        {6.0, u"学生です"_s, true, first.id, {first, early}},
        {8.5, std::nullopt, false, first.id, {first, early}},
        {9.0, std::nullopt, false, std::nullopt, {first, early}},
        {20.0, std::nullopt, false, std::nullopt, {first, early, undated}},
    };
    for (const Case& c : cases) {
        const RecordingReplayFrame frame = timeline.frame(c.at);
        EXPECT_EQ(frame.coachHeard, c.heard) << c.at;
        EXPECT_EQ(frame.coachThinking, c.thinking) << c.at;
        EXPECT_EQ(frame.coachSpeakingCardID, c.speaking) << c.at;
        EXPECT_EQ(idsOf(frame.coachCards), idsOf(c.cards)) << c.at;
    }
}

// The times are picked so that a coach replay with its record would show something at each: heard
// text at 2.5 s, thinking at 5.5, a speaking card at 7.0. One source lacks the record, the other
// has it in the wrong mode.
TEST_F(CoachTimelineTest, WithoutARecordOrOutsideCoachingTheColumnStaysQuiet)
{
    RecordingReplaySource bare = timelineSourceOf(recording);
    RecordingReplaySource assist = withPerformance();
    assist.recording.mode = SessionLabel::assist;
    for (RecordingReplaySource* source : {&bare, &assist}) {
        RecordingReplayTimeline timeline(*source);
        for (const double at : {2.5, 5.5, 7.0}) {
            const RecordingReplayFrame frame = timeline.frame(at);
            EXPECT_EQ(frame.coachHeard, std::nullopt) << at;
            EXPECT_FALSE(frame.coachThinking) << at;
            EXPECT_EQ(frame.coachSpeakingCardID, std::nullopt) << at;
        }
    }
}

TEST_F(CoachTimelineTest, ACoachReplayLastsUntilItsLastCardOrClip)
{
    struct Case {
        const char* name;
        SessionLabel mode;
        bool withRecord;
        double audio;
        double expected;
    };
    // Changes only the performance record; the copy in the audio list still ends at 9 s. The
    // expected 25 s therefore shows that the record decides the length.
    performance.speech[0].endedAt = timelineCreated + 25;
    // The undated card would sit at 20 s and stretch every coach replay to at least that, hiding
    // the cases with shorter results. With only the card at 4 s left, an audio of 3 s gives 4 s.
    recording.coachCards = {first};
    const Case cases[] = {
        {"a clip ending after the audio", SessionLabel::coach, true, 10, 25},
        {"the audio is longest", SessionLabel::coach, true, 30, 30},
        {"a card after the audio", SessionLabel::coach, false, 3, 4},
        {"nothing but negative audio", SessionLabel::coach, false, -3, 4},
        {"other modes keep the audio", SessionLabel::assist, true, 10, 10},
        {"even when negative", SessionLabel::interpret, true, -2, -2},
    };
    for (const Case& c : cases) {
        RecordingReplaySource source = c.withRecord ? withPerformance() : timelineSourceOf(recording);
        source.recording.mode = c.mode;
        EXPECT_DOUBLE_EQ(RecordingReplayTimeline(source).contentDuration(c.audio), c.expected) << c.name;
    }
    // With neither cards nor clips, a negative audio length has nothing to outweigh it, and the
    // coach duration stops at zero. Other modes pass the negative value through, as the last case
    // above shows.
    RecordingReplaySource cardless = timelineSourceOf(recording);
    cardless.recording.coachCards.clear();
    EXPECT_DOUBLE_EQ(RecordingReplayTimeline(cardless).contentDuration(-3), 0.0);
}

// Lists the instants at which a video needs a new frame. Each list starts at 0 and ends at the
// duration, and changes beyond the duration are left out.
TEST(RecordingReplayTimelineTest, VideoFramesAreThinnedForInterpretationsAndKeptForAssistance)
{
    TranscriptEventLog log;
    for (const double at : {1.1, 1.3, 1.6}) {
        log.events.append(TranscriptEvent::make(timelineCreated + at, CaptureChannel::system, Payload::sourceDelta(u"あ"_s)));
    }
    // Builds a new timeline for each call, so no result depends on an earlier one.
    const auto times = [&](SessionLabel mode, double duration) {
        return RecordingReplayTimeline(timelineSourceOf(recordingOf(mode), log)).videoFrameTimes(duration);
    };
    // Thinning keeps the later of two close changes: 1.1 gives way to 1.3, so the frame drawn
    // already contains both. The assistance list below keeps all three.
    expectInstants(times(SessionLabel::interpret, 4.0), {0, 1.3, 1.6, 4.0}, "interpretation");
    expectInstants(times(SessionLabel::assist, 4.0), {0, 1.1, 1.3, 1.6, 4.0}, "assistance");
    // The changes at 1.3 and 1.6 s lie past the cut and disappear, while the duration itself is
    // added as the closing instant.
    expectInstants(times(SessionLabel::assist, 1.2), {0, 1.1, 1.2}, "cut at the duration");
    expectInstants(times(SessionLabel::interpret, -1), {0}, "negative duration");
    // Whole seconds for a plain recording too, thinned the same way: 1.0 shares its bucket with 1.3.
    expectInstants(times(SessionLabel::record, 3.0), {0, 1.3, 1.6, 2.0, 3.0}, "plain recording");

    // A coach replay also changes at its states, clips and answer cards; rows only without events.
    RecordingEntry coach = recordingOf(SessionLabel::coach);
    TranscriptSegment row;
    row.startedAt = timelineCreated + 2.25;
    coach.segments = {row};
    ResponseSuggestion card;
    // Dated before the recording, so its change is raised to 0 and merges with the opening instant
    // instead of adding a negative one.
    card.createdAt = timelineCreated - 1;
    coach.suggestions = {card};
    RecordingReplaySource source = timelineSourceOf(coach);
    RecordingReplayPerformance performance;
    performance.states = {{timelineCreated + 0.7, std::nullopt, true}};
    // The clip contributes both its start and its end, since the speaking mark changes at each.
    // Its card id matches no card here, and the instants are listed all the same.
    performance.speech = {{QUuid::createUuid(), QUuid::createUuid(), timelineCreated + 2.5, timelineCreated + 3.5, 1.0}};
    source.performance = performance;
    expectInstants(RecordingReplayTimeline(source).videoFrameTimes(5.0), {0, 0.7, 2.25, 2.5, 3.5, 5.0}, "coach rows");
    // Once there are events, the stored row's 2.25 s drops out and the event times take its place;
    // the state and clip times stay. Both 1.1 and 1.3 remain, so a coach replay is not thinned.
    source.eventLog = log;
    expectInstants(RecordingReplayTimeline(source).videoFrameTimes(5.0), {0, 0.7, 1.1, 1.3, 1.6, 2.5, 3.5, 5.0},
                   "coach events");
}

TEST(RecordingReplayTimelineTest, TheDemoConversationStepByStepMatchesAFreshFoldAtEveryEvent)
{
    const RecordingEntry demo = PreviewTranscript::makeRecording(timelineCreated + 180);
    // The log is dereferenced by the fresh fold, so the test must stop here if the demo carries
    // none.
    ASSERT_TRUE(demo.eventLog);
    RecordingReplaySource source = timelineSourceOf(demo, demo.eventLog);
    RecordingReplayTimeline timeline(source);
    ASSERT_FALSE(timeline.eventOffsets().empty());
    std::vector<Block> last;
    for (std::size_t i = 0; i < timeline.eventOffsets().size(); ++i) {
        const double at = timeline.eventOffsets()[i];
        // The frame has to be taken before the event index is read. Several events can share one
        // offset and are revealed together, so the index may be ahead of i + 1 and must come from
        // the timeline.
        const RecordingReplayFrame frame = timeline.frame(at);
        ASSERT_EQ(frame.blocks, freshBlocks(source, timeline.nextEventIndex(), at)) << i;
        last = frame.blocks;
    }
    // Confirms that the walk reached the end of the log and that the last comparison was not
    // between two empty lists.
    EXPECT_EQ(timeline.nextEventIndex(), source.eventLog->events.size());
    EXPECT_FALSE(last.empty());
}

// A log written sentence by sentence; dates are offsets from the recording's creation.
struct LogWriter {
    TranscriptEventLog log;

    // Appends in call order whatever the date, so a case can write an event that is dated earlier
    // than those before it.
    void add(double at, CaptureChannel channel, Payload payload)
    {
        log.events.append(TranscriptEvent::make(timelineCreated + at, channel, std::move(payload)));
    }
    // A sentence spoken from `at` and closed at `closedAt`, in its own utterance when `ends`.
    SentenceID say(double at, QString text, CaptureChannel channel = CaptureChannel::system,
                   std::optional<double> closedAt = std::nullopt, bool ends = true)
    {
        add(at, channel, Payload::sourceDelta(std::move(text)));
        // Must be read before the next append, while the delta is still the last event. The
        // returned id lets a case revise or translate the sentence later on.
        const SentenceID id{log.events.constLast().id};
        add(closedAt.value_or(at + 0.5), channel, Payload::sentenceClosed(id, BoundaryReason::punctuation));
        // Leaving the utterance open makes the following sentences part of the same one, which the
        // paragraph-growing cases rely on.
        if (ends) {
            add(closedAt.value_or(at + 0.5), channel, Payload::utteranceClosed(BoundaryReason::idle));
        }
        return id;
    }
    // Short sentences every four seconds from `from` on, long settled by the end.
    std::vector<SentenceID> talk(double from, int count, bool ends = true)
    {
        static const QStringList texts{u"会議を始めます。"_s, u"資料をご覧ください。"_s, u"質問はありますか。"_s};
        std::vector<SentenceID> ids;
        // Sentence i starts at from + 4i, closes half a second later and is translated one second
        // after its start. The text repeats every three sentences, so sentences must be told apart
        // by id.
        for (int i = 0; i < count; ++i) {
            const double at = from + 4.0 * i;
            ids.push_back(say(at, texts[i % texts.size()], CaptureChannel::system, std::nullopt, ends));
            add(at + 1.0, CaptureChannel::system,
                Payload::sentenceTranslated(ids.back(), u"开始开会。"_s, TranslationOrigin::refined));
        }
        return ids;
    }
};

void expectFreshFoldAt(RecordingReplayTimeline& timeline, const RecordingReplaySource& source, double at,
                       const char* name)
{
    // The frame call moves the timeline, and the index read afterwards tells how many events the
    // fresh fold must take in.
    const RecordingReplayFrame frame = timeline.frame(at);
    EXPECT_EQ(frame.blocks, freshBlocks(source, timeline.nextEventIndex(), at)) << name << " at " << at;
}

// Settled captions are kept from one revealed event to the next; whatever a new event changes
// in them, and a seek back then forward again, must still give a fresh fold's captions.
TEST(RecordingReplayTimelineTest, EveryFrameMatchesAFreshFoldWhenNewEventsChangeSettledCaptions)
{
    struct Case {
        const char* name;
        std::function<void(LogWriter&)> write;
    };
    // Seventy sentences four seconds apart: enough that the first ones and the later ones are
    // kept apart, and all but the last few settled when the changes come.
    constexpr int spoken = 70;
    // Comes to 290 s. The last of the seventy sentences starts at 277 s and is translated at 278,
    // so the changes arrive 12 s after all talk has stopped.
    constexpr double after = 4.0 * spoken + 10;
    const auto startOf = [](int sentence) { return 1 + 4.0 * sentence; };
    const std::vector<Case> cases{
        {"late revisions of an early and a late sentence",
         [&](LogWriter& w) {
             // The first revision touches a sentence begun at 265 s, the second the very first one
             // at 1 s. Talk in between means captions have been projected again before the early
             // sentence changes at 302 s.
             const auto ids = w.talk(1, spoken);
             w.add(after, CaptureChannel::system,
                   Payload::sourceRevised(ids[66], u"資料を見てください。"_s, SourceRevisionOrigin::contextual));
             w.talk(after + 4, 2);
             w.add(after + 12, CaptureChannel::system,
                   Payload::sourceRevised(ids[0], u"会議を開始します。"_s, SourceRevisionOrigin::repaired));
         }},
        {"a late translation, a failure and readings of settled sentences",
         [&](LogWriter& w) {
             const auto ids = w.talk(1, spoken);
             w.add(after, CaptureChannel::system,
                   Payload::sentenceTranslated(ids[65], u"请看资料。"_s, TranslationOrigin::refined));
             w.add(after + 1, CaptureChannel::system, Payload::sentenceTranslationFailed(ids[67], u"超时"_s));
             w.add(after + 2, CaptureChannel::system,
                   Payload::sentenceFurigana(ids[66], u"質問(しつもん)はありますか。"_s));
             w.talk(after + 4, 2);
         }},
        {"a sentence dated among settled ones",
         [&](LogWriter& w) {
             w.talk(1, spoken);
             // Dated 265.5 s but written after events up to 278 s, so it is revealed at 278 s and
             // then has to be sorted in between captions already settled. It stays open until 290
             // s.
             w.say(startOf(66) + 0.5, u"少々お待ちください。"_s, CaptureChannel::system, after);
             w.talk(after + 4, 2);
         }},
        {"a second channel after settled captions",
         [&](LogWriter& w) {
             w.talk(1, spoken);
             // From this event on the log has two channels, which changes the layout settings for
             // the whole transcript, including captions settled long before.
             w.say(after, u"好的，我明白了。"_s, CaptureChannel::microphone);
             w.talk(after + 4, 2);
         }},
        {"sentences of one utterance growing a settled paragraph",
         [&](LogWriter& w) {
             w.talk(1, spoken, false);
             w.say(after, u"あ"_s, CaptureChannel::system, std::nullopt, false);
             w.say(after + 4, u"では次へ。"_s, CaptureChannel::system, std::nullopt, false);
         }},
        // Paragraphs of six sentences: a lone character dated just before the sixtieth joins
        // the settled paragraph that ends there.
        {"a one-character sentence dated into the gap before a paragraph",
         [&](LogWriter& w) {
             w.talk(1, spoken, false);
             // Dated 240 s, between sentence 59, which starts at 237 s, and sentence 60 at 241 s.
             // Like the late-dated sentence above, it is revealed only at 278 s, when both
             // neighbours are old.
             w.say(startOf(60) - 1, u"あ"_s, CaptureChannel::system, after, false);
             w.talk(after + 4, 2, false);
         }},
    };
    for (const Case& c : cases) {
        LogWriter writer;
        c.write(writer);
        const RecordingReplaySource source = timelineSourceOf(recordingOf(SessionLabel::interpret, after + 20), writer.log);
        RecordingReplayTimeline timeline(source);
        const std::vector<double> offsets = timeline.eventOffsets();
        // Visits each event's offset in log order, so kept captions are reused and extended step
        // by step, and a wrong reuse is caught at the event that caused it.
        for (const double at : offsets) {
            expectFreshFoldAt(timeline, source, at, c.name);
        }
        // Back into the settled part, then forward in steps again.
        const std::size_t middle = offsets.size() / 2;
        expectFreshFoldAt(timeline, source, offsets[middle], c.name);
        // Steps of three reveal several events in one call, a different path from the
        // event-by-event walk above that must lead to the same captions.
        for (std::size_t i = middle + 1; i < offsets.size(); i += 3) {
            expectFreshFoldAt(timeline, source, offsets[i], c.name);
        }
        // No event is due in these 30 s and the time lies past the recording's own 310 s, so only
        // the passing of time can alter the captions.
        expectFreshFoldAt(timeline, source, offsets.back() + 30, c.name);
    }
}

} // namespace

/*
 * Checks the timeline that turns a recording's metadata into replay phases and video frame times.
 * On the replay clock the sound begins at 0.72 s, after a staged press of the start button at 0.48
 * s, so an offset into the recording becomes an instant by adding 0.72. A stop press lasts 0.22 s
 * and leads into finishing, whose end depends on the sound, the content length and, for a plain
 * recording, the processing trace. The tests build an entry, construct a sequence from it and the
 * audio length, and then query phases, finish time and frame times.
 */
#include "replay/recording_replay_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using Phase = RecordingReplayPhase;

namespace {

constexpr Date sequenceCreated{787000000.0};

// Times are given relative to the creation date: stopAfter = 10 puts the stop request 10 s after
// it, and a negative value puts it before. Passing nullopt leaves the field unset, which is a case
// of its own for both parameters.
RecordingEntry sequenceEntry(SessionLabel mode, std::optional<double> startup = 1.0, std::optional<double> stopAfter = {})
{
    RecordingEntry recording;
    recording.id = QUuid::createUuid();
    recording.createdAt = sequenceCreated;
    recording.mode = mode;
    recording.replayStartupDuration = startup;
    if (stopAfter) {
        recording.replayStopRequestedAt = sequenceCreated + *stopAfter;
    }
    return recording;
}

// The phase holding at each instant, as (instant, phase) pairs.
void expectPhases(const RecordingReplaySequence& sequence, std::initializer_list<std::pair<double, Phase>> expected,
                  const char* name)
{
    for (const auto& [at, phase] : expected) {
        // Both phases are compared as strings so that a failure prints their names along with the
        // instant.
        EXPECT_EQ(toRaw(sequence.phase(at)).toStdString(), toRaw(phase).toStdString()) << name << " at " << at;
    }
}

// Boundaries that come from sums, such as 0.72 + 1.4, are probed 1 ms to either side, because
// rounding decides which phase holds at the exact value. 0.48 and 0.72 are probed exactly and
// belong to the phase that begins there.
TEST(RecordingReplaySequenceTest, PhasesFollowTheStagedPressesAndTheStopOffset)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        // No startup duration: 0.72 + 1.4.
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, std::nullopt), 20);
        EXPECT_DOUBLE_EQ(sequence.startupDuration(), 1.4);
        expectPhases(sequence,
                     {{0, Phase::idle},
                      {0.479, Phase::idle},
                      {0.48, Phase::startPressed},
                      {0.72, Phase::starting},
                      {2.119, Phase::starting},
                      {2.121, Phase::active}},
                     "default startup");
    }
    {
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, nan), 20);
        // NaN has to be treated like a missing duration. It compares false with everything, so a
        // plain range check could let it through and spoil each instant derived from it.
        EXPECT_DOUBLE_EQ(sequence.startupDuration(), 1.4);
    }
    {
        // No stop date: stop at the audio's end.
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::assist), 12.5);
        EXPECT_DOUBLE_EQ(sequence.stopOffset(), 12.5);
        // The stop press falls at 0.72 + 12.5 = 13.22 s.
        expectPhases(sequence, {{13.219, Phase::active}, {13.221, Phase::stopPressed}}, "no stop date");
    }
    {
        // A stop after the audio's end is clamped to it.
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, 1.0, 30), 12);
        EXPECT_DOUBLE_EQ(sequence.stopOffset(), 12);
    }
    {
        // A stop before the recording was created: straight from the start press to the stop press.
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, 1.0, -5), 12);
        EXPECT_DOUBLE_EQ(sequence.stopOffset(), 0);
        // With the stop offset raised from -5 to 0, the stop press begins at 0.72 s, where
        // starting would have, and ends at 0.94 s. Finishing still lasts until the 12 s of sound
        // are over, at 12.72 s.
        expectPhases(sequence,
                     {{0.5, Phase::startPressed},
                      {0.72, Phase::stopPressed},
                      {0.939, Phase::stopPressed},
                      {0.941, Phase::finishing},
                      {12.719, Phase::finishing},
                      {12.721, Phase::finished}},
                     "stopped before creation");
    }
    {
        // Stopped while still starting: starting never outlasts the stop press.
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, 3.0, 1.5), 12);
        // A startup of 3 s would run until 3.72 s, but the stop request at 1.5 s puts the stop
        // press at 2.22 s, so the active phase never occurs.
        expectPhases(sequence, {{2.0, Phase::starting}, {2.221, Phase::stopPressed}}, "stopped while starting");
    }
    // A negative startup counts as 0, and both values skip the starting phase: the sequence goes
    // from the press straight to active at 0.72 s.
    for (const double startup : {0.0, -2.0}) {
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::coach, startup), 5);
        EXPECT_DOUBLE_EQ(sequence.startupDuration(), 0);
        expectPhases(sequence, {{0.719, Phase::startPressed}, {0.72, Phase::active}}, "no startup");
    }
}

TEST(RecordingReplaySequenceTest, ATenSecondInterpretationFinishesAndEndsItsFramesOnTime)
{
    const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::interpret, 1.0, 10), 10);
    // The stop press begins at 0.72 + 10 = 10.72 s and the finish follows 0.75 s later, which is
    // after the end of the sound.
    EXPECT_DOUBLE_EQ(sequence.finishTime(), 11.47);
    EXPECT_DOUBLE_EQ(sequence.readingTail(), 0.55);
    expectPhases(sequence,
                 {{10.719, Phase::active},
                  {10.721, Phase::stopPressed},
                  {10.939, Phase::stopPressed},
                  {10.941, Phase::finishing},
                  {11.469, Phase::finishing},
                  {11.471, Phase::finished},
                  {500, Phase::finished}},
                 "ten seconds");

    // Content instants are offsets into the recording: 0.1 and 5.0 become 0.82 and 5.72, while
    // 99.0 and -1.0 fall outside and are dropped. The list is sorted and has no whole-second
    // frames, unlike the one for an assist session.
    const std::vector<double> frames = sequence.frameTimes({0.1, 5.0, 99.0, -1.0});
    // The staged instants and the content instants in range, not rounded for an interpretation.
    const std::vector<double> expected{0, 0.48, 0.72, 0.72 + 0.1, 1.72, 5.72, 10.72, 10.94, 11.47, 12.02};
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(frames[i], expected[i], 1e-12) << i;
    }
    EXPECT_DOUBLE_EQ(frames.back(), 11.47 + 0.55);
}

// Processing starts when both the stop press and the sound are over. Stopping at 10 s ends the
// press at 10.94 s, after the sound, giving 40.94 s. Stopping at 4 s ends it at 4.94 s, so the
// sound's end at 10.72 s counts and the finish is 40.72 s.
TEST(RecordingReplaySequenceTest, APlainRecordingFinishesAfterItsProcessing)
{
    struct Case {
        const char* name;
        double audio;
        double stopAfter;
        double finish;
    };
    // The trace's last milestone lies 30 s after its start.
    const Case cases[] = {
        {"stopped at the end", 10, 10, 0.72 + 10 + 0.22 + 30},
        {"stopped early", 10, 4, 0.72 + 10 + 30},
    };
    for (const Case& c : cases) {
        RecordingEntry recording = sequenceEntry(SessionLabel::record, 1.0, c.stopAfter);
        RecordingProcessingTrace trace;
        // The trace starts 100 s after creation, but that gap must not reach the replay: what
        // counts is the distance from startedAt to a milestone, here 12 s and 30 s.
        trace.startedAt = sequenceCreated + 100;
        trace.sourceReadyAt = sequenceCreated + 112;
        trace.finishedAt = sequenceCreated + 130;
        recording.processingTrace = trace;
        const RecordingReplaySequence sequence(recording, c.audio);
        ASSERT_TRUE(sequence.processingTrace()) << c.name;
        EXPECT_NEAR(sequence.finishTime(), c.finish, 1e-9) << c.name;
        EXPECT_EQ(sequence.phase(c.finish - 0.001), Phase::finishing) << c.name;
        EXPECT_EQ(sequence.phase(c.finish + 0.001), Phase::finished) << c.name;
    }

    // Without processing, the stop press plus 0.75 s when that is later than the sound.
    const RecordingReplaySequence quick(sequenceEntry(SessionLabel::record, 1.0, 0.1), 0.2);
    // The sound ends at 0.92 s, so the stop decides: 1.57 s. The tolerance is wider than above
    // because doubles near 787000000 lie about 1.2e-7 apart, and an offset of 0.1 s taken from
    // such a date is no more exact than that.
    EXPECT_NEAR(quick.finishTime(), 0.72 + 0.1 + 0.75, 1e-6);

    // Only a plain recording keeps its trace.
    RecordingEntry interpretation = sequenceEntry(SessionLabel::interpret);
    // The trace is present though empty, so the check below shows that the mode decides and not
    // whether a trace was supplied.
    interpretation.processingTrace = RecordingProcessingTrace{};
    EXPECT_FALSE(RecordingReplaySequence(interpretation, 5).processingTrace());
}

// The content length is the larger of the given value and the audio length, and the audio length
// is first brought to at least 0. NaN audio with 2 s of content thus gives 0 and 2.
TEST(RecordingReplaySequenceTest, ContentAndAudioLengthsAreNeverNegativeOrShorterThanTheAudio)
{
    struct Case {
        const char* name;
        double audio;
        std::optional<double> content;
        double expectedAudio;
        double expectedContent;
    };
    const Case cases[] = {
        {"content absent", 8, std::nullopt, 8, 8},
        {"content longer", 8, 11.5, 8, 11.5},
        {"content shorter is ignored", 8, 3, 8, 8},
        {"negative audio", -4, std::nullopt, 0, 0},
        {"NaN audio", std::numeric_limits<double>::quiet_NaN(), 2, 0, 2},
    };
    for (const Case& c : cases) {
        const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::coach), c.audio, c.content);
        EXPECT_DOUBLE_EQ(sequence.audioDuration(), c.expectedAudio) << c.name;
        EXPECT_DOUBLE_EQ(sequence.contentDuration(), c.expectedContent) << c.name;
        EXPECT_GE(sequence.stopOffset(), 0) << c.name;
    }
    // A longer content keeps the replay going after the sound.
    const RecordingReplaySequence longer(sequenceEntry(SessionLabel::coach, 1.0, 8), 8, 20);
    // The content ends at 0.72 + 20 = 20.72 s, later than the sound at 8.72 s and the stop press
    // plus 0.75 s at 9.47 s.
    EXPECT_DOUBLE_EQ(longer.finishTime(), 20.72);
}

TEST(RecordingReplaySequenceTest, ArrivalFramesAreRoundedUpToTheVideoGridWithoutDoubles)
{
    const RecordingReplaySequence sequence(sequenceEntry(SessionLabel::assist, 1.0, 3), 3);
    const double f = sequence.finishTime();
    EXPECT_DOUBLE_EQ(f, 0.72 + 3 + 0.75);

    const std::vector<double> frames = sequence.frameTimes({0.1, 211.0 / 600, 211.5 / 600});
    const auto has = [&](double ticks) {
        // Uses exact equality, so a frame time has to be a whole tick divided by 600 and not
        // merely close to one. Two values for the same tick could otherwise both survive as near
        // duplicates.
        return std::any_of(frames.begin(), frames.end(), [&](double p) { return p == ticks / 600; });
    };
    EXPECT_TRUE(has(492)) << "0.72 + 0.1 rounds up to 492/600";
    EXPECT_TRUE(has(643)) << "0.72 + 211/600 lies on the grid";
    EXPECT_TRUE(has(644)) << "half a tick later rounds up to the next one";
    // Every instant on the grid, strictly ascending (no duplicates), the whole seconds included,
    // the last at the finish plus the long reading tail.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double ticks = frames[i] * 600;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << i;
        if (i > 0) {
            EXPECT_LT(frames[i - 1], frames[i]) << i;
        }
    }
    // The finish at 4.47 s plus the tail of 6 s gives 10.47 s, so the seconds 0 to 10 each need a
    // frame.
    for (int second = 0; second <= int(f + 6.0); ++second) {
        EXPECT_TRUE(has(second * 600.0)) << second;
    }
    // The end lies on tick 6282 in exact arithmetic. Rounding could leave the product a hair above
    // it, and ceil would then move on to 6283; taking off 1e-6 first absorbs that.
    EXPECT_DOUBLE_EQ(frames.back(), std::ceil((f + 6.0) * 600 - 1e-6) / 600);
    EXPECT_DOUBLE_EQ(sequence.readingTail(), 6.0);
}

// No content instants are passed, so the frames looked for can only come from the trace.
// Processing starts at 5.94 s, after the stop press, which puts the milestones 2.5 s and 4 s later
// at 8.44 s and 9.94 s. The trace has no finishedAt, so the milestones that are set must be
// enough.
TEST(RecordingReplaySequenceTest, ProcessingMilestonesGetFramesAfterTheSound)
{
    RecordingEntry recording = sequenceEntry(SessionLabel::record, 1.0, 5);
    RecordingProcessingTrace trace;
    trace.startedAt = sequenceCreated + 50;
    trace.sourceReadyAt = sequenceCreated + 52.5;
    trace.translationReadyAt = sequenceCreated + 54;
    recording.processingTrace = trace;
    const RecordingReplaySequence sequence(recording, 5);
    const std::vector<double> frames = sequence.frameTimes({});
    const double processingStart = 0.72 + 5 + 0.22;
    for (const double milestone : {2.5, 4.0}) {
        const double expected = std::ceil((processingStart + milestone) * 600 - 1e-6) / 600;
        // find compares exactly, which works because the expected value is rounded to the grid by
        // the same formula, with the same 1e-6 allowance, as the last frame in the test above.
        EXPECT_TRUE(std::find(frames.begin(), frames.end(), expected) != frames.end()) << milestone;
    }
}

} // namespace

/*
 * Checks where a recorded performance ends and which of its speech clips can be replayed from
 * disk. The end offset is computed from records built in memory. The pairing tests use a fixture
 * that puts small mp3 files into a recording's folder under a temporary root, then ask the store
 * to match the record with that folder. A clip must pass on its own values and also have its file
 * there.
 */
#include "records/recording_replay_performance.h"
#include "records/recording_replay_performance_store.h"

#include "base/uuid_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;

namespace {

constexpr Date clipsStart{787000000.0};

// Takes offsets from clipsStart and draws fresh ids on each call, so clips with the same times
// still differ and get separate file names.
RecordingReplayPerformance::Speech clip(double startedAt, std::optional<double> endedAt,
                                        std::optional<double> playedDuration)
{
    std::optional<Date> end;
    if (endedAt) {
        end = clipsStart + *endedAt;
    }
    return {QUuid::createUuid(), QUuid::createUuid(), clipsStart + startedAt, end, playedDuration};
}

// The text and the flag are fixed because the end offset depends on the date alone.
RecordingReplayPerformance::State state(double at)
{
    return {clipsStart + at, QStringLiteral("です"), false};
}

TEST(RecordingReplayEndOffsetTest, TheLatestStateOrClipEndCountsAndNothingBelowZero)
{
    struct Case {
        const char* name;
        RecordingReplayPerformance record;
        double expected;
    };
    // The expected value is the largest of 0, the state offsets and the clip ends. With a state at
    // 2, a clip ending at 6 and an open clip begun at 50, the answer is 6. An open clip alone
    // gives 0, wherever it started.
    const Case cases[] = {
        {"nothing at all", {}, 0.0},
        {"only a clip still playing", {{}, {clip(40, std::nullopt, std::nullopt)}}, 0.0},
        {"everything before the start", {{state(-9)}, {clip(-8, -3, 5)}}, 0.0},
        {"a state after every clip", {{state(2), state(30.5)}, {clip(4, 9, 5)}}, 30.5},
        {"a clip ending last", {{state(2)}, {clip(4, 12.25, 8.25)}}, 12.25},
        // The start of a clip that never ended is not its end.
        {"a playing clip started last", {{state(2)}, {clip(4, 6, 2), clip(50, std::nullopt, std::nullopt)}}, 6.0},
        {"states out of order", {{state(20), state(3)}, {}}, 20.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.record.endOffset(clipsStart), c.expected) << c.name;
    }
}

class RecordingReplayClipsTest : public ::testing::Test {
protected:
    // The store finds a clip by its id in uuidText form plus .mp3, so the name here must match
    // that exactly. A failed ASSERT leaves only this helper, and the calling test runs on.
    void putClip(const RecordingReplayPerformance::Speech& speech) const
    {
        const QString folder = RecordingReplayPerformanceStore::recordingFolder(recordingID, dir.path());
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(QDir(folder).filePath(uuidText(speech.id) + QStringLiteral(".mp3")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three bytes are no playable audio, so pairing goes by the file being there and not by
        // its content.
        file.write("ID3");
    }

    // GoogleTest builds a new fixture for each test, and QTemporaryDir removes its folder when
    // destroyed, so no clip file leaks into another test.
    QTemporaryDir dir;
    QUuid recordingID = QUuid::createUuid();
};

TEST_F(RecordingReplayClipsTest, OnlyCompleteClipsWithTheirFilesArePairedInTheRecordsOrder)
{
    // NaN makes every ordering comparison false and infinity is greater than 0, so a simple sign
    // check on the duration would not reliably reject both.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    RecordingReplayPerformance record;
    const auto second = clip(9, 11, 2);
    const auto first = clip(1, 4, 3);
    const auto removed = clip(5, 6, 1);
    // The clip starting at 9 stands before the one starting at 1, which shows that the result
    // keeps the record's order and is not sorted by time.
    record.speech = {second,
                     clip(2, 2, 0),
                     clip(2, 1, -1),
                     clip(2, 3, nan),
                     clip(2, 3, infinity),
                     clip(2, std::nullopt, 1.5), // a duration without an end
                     clip(2, std::nullopt, std::nullopt),
                     removed,
                     first};
    // Even the incomplete clips get a file, so their absence from the result can come only from
    // their values.
    for (const auto& speech : record.speech) {
        putClip(speech);
    }
    const QString folder = RecordingReplayPerformanceStore::recordingFolder(recordingID, dir.path());
    // This clip has a valid end and duration, so the lost file is the one reason to leave it out.
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(uuidText(removed.id) + QStringLiteral(".mp3"))));

    const auto clips = RecordingReplayPerformanceStore::audio(record, recordingID, dir.path());

    // ASSERT stops the test here, since indexing a shorter vector below would be undefined
    // behaviour.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].speech, second);
    EXPECT_EQ(clips[1].speech, first);
    EXPECT_EQ(clips[1].id(), first.id);
    const QString expected = QDir(folder).absoluteFilePath(uuidText(first.id) + QStringLiteral(".mp3"));
    EXPECT_EQ(clips[1].path, expected);
    EXPECT_TRUE(QFileInfo(clips[1].path).isAbsolute());
}

TEST_F(RecordingReplayClipsTest, NoRecordOrAnotherRecordingsFolderPairsNothing)
{
    RecordingReplayPerformance record;
    record.speech = {clip(1, 4, 3)};
    putClip(record.speech[0]);

    EXPECT_TRUE(RecordingReplayPerformanceStore::audio(std::nullopt, recordingID, dir.path()).empty());
    EXPECT_TRUE(RecordingReplayPerformanceStore::audio(record, QUuid::createUuid(), dir.path()).empty());
    // The same record with its own id finds the clip, which proves that the two empty results
    // above come from the missing record and the other id.
    EXPECT_EQ(RecordingReplayPerformanceStore::audio(record, recordingID, dir.path()).size(), 1u);
}

} // namespace

/*
 * Covers the JSON form of a replay performance and the store that keeps one such record per
 * recording. A sample record is encoded and decoded again, and damaged texts must throw JsonError
 * from the decoder. The store tests save, load, replace and delete below a temporary root. They
 * also separate the two ways of failing: loading answers with nothing, while saving throws a
 * FileError.
 */
#include "records/recording_replay_performance.h"
#include "records/recording_replay_performance_store.h"

#include "base/app_error.h"
#include "base/file_error.h"
#include "base/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// The hex letters are lower case here, so the upper-case folder and id checks below test a real
// conversion.
const QUuid recordingID = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"));

// Each list holds one element with its optional values and one without, so a single round trip
// covers both forms. The fractions are sums of powers of two and therefore exact in a double,
// which lets the dates compare equal after decoding.
RecordingReplayPerformance sampleRecord()
{
    RecordingReplayPerformance record;
    record.states = {{Date{787000000.25}, QStringLiteral("私は学生です"), true}, {Date{787000003.5}, std::nullopt, false}};
    record.speech = {{QUuid::createUuid(), QUuid::createUuid(), Date{787000004.125}, Date{787000006.625}, 2.5},
                     {QUuid::createUuid(), QUuid::createUuid(), Date{787000009.0}, std::nullopt, std::nullopt}};
    return record;
}

// Missing parent folders are made first, because QFile does not create them. EXPECT is used since
// ASSERT cannot appear in a function that returns a value.
QByteArray writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return bytes;
}

TEST(RecordingReplayPerformanceTest, WritesPresentValuesOnlyAndReadsItsOwnOutputBack)
{
    const RecordingReplayPerformance record = sampleRecord();
    const QJsonObject object = record.toJson();

    // Index 1 is the element without optionals. Checking contains() tells an absent key from one
    // written as null, which the decoder would accept as well.
    const QJsonObject noteWithout = object.value(u"states").toArray().at(1).toObject();
    EXPECT_FALSE(noteWithout.contains(u"heard"));
    // Comparing with a QJsonValue also proves that the key is there: a missing key gives an
    // undefined value, which differs from false, whereas toBool() would return false for both.
    EXPECT_EQ(noteWithout.value(u"thinking"), QJsonValue(false));
    const QJsonObject playing = object.value(u"speech").toArray().at(1).toObject();
    EXPECT_FALSE(playing.contains(u"endedAt"));
    EXPECT_FALSE(playing.contains(u"playedDuration"));
    const QJsonObject played = object.value(u"speech").toArray().at(0).toObject();
    EXPECT_EQ(played.value(u"id").toString(), uuidText(record.speech[0].id));
    // An id equal to its own upper-case form has no lower-case hex digits.
    EXPECT_EQ(played.value(u"id").toString(), played.value(u"id").toString().toUpper());
    EXPECT_EQ(played.value(u"startedAt").toDouble(), 787000004.125);

    EXPECT_EQ(RecordingReplayPerformance::decode(json::write(object)), record);
    // An empty record still writes both lists, which a reader requires.
    EXPECT_EQ(json::write(RecordingReplayPerformance{}.toJson()), QByteArray(R"({"speech":[],"states":[]})"));
}

TEST(RecordingReplayPerformanceTest, ReadsNullOptionalsAsAbsentAndRefusesAnyDamagedFileWhole)
{
    // The two ids differ only in letter case, and the lower-case one must still equal recordingID,
    // because ids are parsed and not compared as text.
    const RecordingReplayPerformance nulls = RecordingReplayPerformance::decode(
        R"({"states":[{"at":5,"heard":null,"thinking":false}],"speech":[{"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff",)"
        R"("cardID":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","startedAt":7,"endedAt":null,"playedDuration":null}]})");
    ASSERT_EQ(nulls.states.size(), 1u);
    EXPECT_EQ(nulls.states[0].heard, std::nullopt);
    ASSERT_EQ(nulls.speech.size(), 1u);
    EXPECT_EQ(nulls.speech[0].id, recordingID);
    EXPECT_EQ(nulls.speech[0].endedAt, std::nullopt);

    // One bad element refuses the whole record: in the third text the first state is sound, but
    // the second lacks its flag, and nothing is returned. Both lists are required, ids must parse
    // as UUIDs, and a wrong type is not converted, so "5" is no date.
    const char* const damaged[] = {
        R"({"states":[]})",
        R"({"speech":[]})",
        R"({"states":[{"at":5,"thinking":false},{"at":6}],"speech":[]})",
        R"({"states":[{"at":"5","thinking":false}],"speech":[]})",
        R"({"states":[{"at":5,"heard":3,"thinking":false}],"speech":[]})",
        R"({"states":[{"at":5,"thinking":"no"}],"speech":[]})",
        R"({"states":[7],"speech":[]})",
        R"({"states":[],"speech":[{"id":"not-a-uuid","cardID":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","startedAt":1}]})",
        R"({"states":[],"speech":[{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","startedAt":1}]})",
        R"({"states":[],"speech":[{"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","cardID":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","startedAt":1,"playedDuration":"2"}]})",
        R"({"states":{},"speech":[]})",
        R"([])",
        "not json",
    };
    for (const char* text : damaged) {
        EXPECT_THROW((void)RecordingReplayPerformance::decode(QByteArray(text)), JsonError) << text;
    }
}

TEST(RecordingReplayPerformanceStoreTest, SavesIntoTheRecordingsUpperCaseFolderCreatingMissingParents)
{
    QTemporaryDir temp;
    // Neither of the two nested folders exists yet, so the save has to create them as well as the
    // recording's own folder.
    const QString store = QDir(temp.path()).filePath(QStringLiteral("support/replay-performance"));
    const RecordingReplayPerformance record = sampleRecord();

    RecordingReplayPerformanceStore::save(record, recordingID, store);

    // The path is spelled out instead of taken from recordFile(), so a change to the layout on
    // disk fails here even if saving and loading still agree with each other.
    const QString file = QDir(store).filePath(QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF/performance.json"));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(RecordingReplayPerformanceStore::load(recordingID, store), record);

    // The whole record is rewritten.
    RecordingReplayPerformance shorter;
    // One state and no speech is less than what is stored, so bytes or list elements left over
    // from the first save would make the next comparison fail.
    shorter.states = {record.states[1]};
    RecordingReplayPerformanceStore::save(shorter, recordingID, store);
    EXPECT_EQ(RecordingReplayPerformanceStore::load(recordingID, store), shorter);

    // Deleting must remove the recording's folder itself, not just the JSON file inside it.
    RecordingReplayPerformanceStore::delete_(recordingID, store);
    EXPECT_FALSE(QDir(RecordingReplayPerformanceStore::recordingFolder(recordingID, store)).exists());
}

TEST(RecordingReplayPerformanceStoreTest, LoadGivesNothingForAMissingOrUndecodableFile)
{
    QTemporaryDir temp;
    EXPECT_EQ(RecordingReplayPerformanceStore::load(recordingID, temp.path()), std::nullopt);
    // The text is valid JSON but has no speech list. Decoding it throws, yet load() must answer
    // with nothing, just as for the missing file above.
    writeFile(RecordingReplayPerformanceStore::recordFile(recordingID, temp.path()), R"({"states":[]})");
    EXPECT_EQ(RecordingReplayPerformanceStore::load(recordingID, temp.path()), std::nullopt);
}

TEST(RecordingReplayPerformanceStoreTest, ThrowsWhenTheFolderCannotBeMade)
{
    QTemporaryDir temp;
    // A plain file stands where the recording's folder belongs.
    writeFile(RecordingReplayPerformanceStore::recordingFolder(recordingID, temp.path()), "in the way");
    // A try block is used in place of EXPECT_THROW because the caught error's case and message are
    // examined. An exception of another type passes this handler and GoogleTest reports it as a
    // failure.
    try {
        RecordingReplayPerformanceStore::save(sampleRecord(), recordingID, temp.path());
        FAIL() << "saved through a file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCase(), FileError::Case::unwritable);
        // The wording comes from the system and varies by platform, so only its presence is
        // checked.
        EXPECT_FALSE(error.systemMessage().isEmpty());
    }
}

} // namespace

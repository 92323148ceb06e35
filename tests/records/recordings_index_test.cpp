/*
 * Checks that the recordings index survives odd content and more than one writer. Reading keeps
 * the elements that are objects, counts the rest as skipped and remembers the objects without a
 * usable id by a fingerprint of their content. Before a save, the writer compares the new data
 * with the file on disk and appends entries that are neither in the new data nor known to this
 * run. The last test chains both halves as repeated launches and expects a stable file.
 */
#include "records/lossy_recording_entry_list.h"
#include "records/serial_index_writer.h"

#include "base/json.h"
#include "support/scoped_environment.h"
#include "support/temp_support.h"

#include <QFile>
#include <QJsonArray>
#include <QLocale>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Counted in seconds from the start of 2001 in UTC, this is 8464 days and 22830 seconds, or 5
// March 2024 at 06:20:30. Shanghai is eight hours ahead, hence the 14:20 in the expected
// placeholder titles.
const Date indexNow{731312430};

// A null QString leaves the id key out altogether, while an empty but non-null one would be
// inserted as a value.
QJsonObject entryObject(const QString& id, const QString& title)
{
    QJsonObject object{{QStringLiteral("title"), title}, {QStringLiteral("createdAt"), 731300000.0}};
    if (!id.isNull()) {
        object.insert(QStringLiteral("id"), id);
    }
    return object;
}

QString newID()
{
    return uuidText(QUuid::createUuid());
}

QStringList titles(const QJsonArray& array)
{
    QStringList result;
    for (const QJsonValue& element : array) {
        // toObject() turns a non-object into an empty object, so other values and objects without
        // a text title both show up as "(other)" and still count in the list.
        result.append(element.toObject().value(u"title").toString(QStringLiteral("(other)")));
    }
    return result;
}

// Placeholder titles depend on the locale and the time zone: both are pinned.
class RecordingsIndexTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
    // The default locale is global to the process and would otherwise stay changed for later
    // tests. The saved copy is taken when the fixture is constructed, which happens before
    // SetUp().
    void TearDown() override { QLocale::setDefault(savedLocale_); }

    [[nodiscard]] QString indexPath() const { return support_.path(QStringLiteral("recordings.json")); }

    void writeIndex(const QByteArray& bytes) const
    {
        QFile file(indexPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeIndex(const QJsonArray& array) const { writeIndex(json::write(array)); }

    [[nodiscard]] QByteArray readIndex() const
    {
        QFile file(indexPath());
        // A file that cannot be opened reads as empty bytes, so a test comparing contents fails
        // instead of stopping.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Titles of the carried-over result; nothing when the writer is to write its own data.
    [[nodiscard]] std::optional<QStringList> carry(const QJsonArray& written, const SerialIndexWriter::Known& known) const
    {
        const auto result = SerialIndexWriter::carryingOverUnknownEntries(json::write(written), indexPath(), known);
        return result ? std::optional(titles(json::parseArray(*result))) : std::nullopt;
    }

    // One launch: load the index, keep every entry, save it as the view model would.
    void loadAndSave() const
    {
        const LossyRecordingEntryList loaded = LossyRecordingEntryList::fromJson(readIndex(), indexNow);
        SerialIndexWriter::Known known;
        // Objects without an id get a new one on loading, so the saved entry no longer matches its
        // old form on disk by id. Passing on the fingerprints keeps that old form from being
        // carried over as a second copy.
        known.elements = loaded.unidentifiedElements;
        QJsonArray written;
        for (const RecordingEntry& entry : loaded.entries) {
            known.ids.insert(entry.id);
            written.append(entry.toJson(indexNow));
        }
        const QByteArray encoded = json::write(written);
        // The carry-over reads the old index while this argument is evaluated, before writeIndex()
        // truncates the file. An empty result means that the run's own data is written unchanged.
        writeIndex(SerialIndexWriter::carryingOverUnknownEntries(encoded, indexPath(), known).value_or(encoded));
    }

private:
    aurelin::testing::TempSupport support_;
    QLocale savedLocale_ = QLocale();
    aurelin::testing::ScopedEnvironment zone_{"TZ", "Asia/Shanghai"};
};

// --- reading ------------------------------------------------------------------------------------

TEST_F(RecordingsIndexTest, ElementsThatAreNoEntryAreSkippedAndCounted)
{
    const QString a = newID();
    const QString b = newID();
    struct Case {
        const char* name;
        QByteArray index;
        QStringList titles;
        qint64 skipped;
    };
    // Only values that are not objects are skipped. In the second case null, a string and an array
    // make 3, while {} becomes an entry with a placeholder title. An object whose fields all have
    // wrong types is kept in the same way and adds nothing to the count.
    const Case cases[] = {
        {"entry, number, entry", json::write(QJsonArray{entryObject(a, "A"), 5, entryObject(b, "B")}), {"A", "B"}, 1},
        {"only other values and an empty object", R"([null,"s",[],{}])", {"录音 2024/3/5 14:20"}, 3},
        {"an object with bad values everywhere",
         R"([{"id":7,"title":[],"createdAt":"x","kind":1,"segments":{},"status":2,"usage":[]}])",
         {"录音 2024/3/5 14:20"}, 0},
        {"empty", "[]", {}, 0},
    };
    for (const auto& c : cases) {
        const LossyRecordingEntryList list = LossyRecordingEntryList::fromJson(c.index, indexNow);
        QStringList read;
        for (const auto& entry : list.entries) {
            read.append(entry.title);
        }
        EXPECT_EQ(read, c.titles) << c.name;
        EXPECT_EQ(list.skippedCount, c.skipped) << c.name;
    }
    const auto list = LossyRecordingEntryList::fromJson(json::write(QJsonArray{entryObject(a, "A"), entryObject(b, "B")}), indexNow);
    EXPECT_EQ(uuidText(list.entries[0].id), a);
    EXPECT_EQ(uuidText(list.entries[1].id), b);
}

TEST_F(RecordingsIndexTest, IndexThatIsNoArrayFails)
{
    // The third text is cut off in the middle and the last is empty. Unlike a bad element, a bad
    // root fails the whole load.
    for (const QByteArray& index : {QByteArray("{}"), QByteArray("5"), QByteArray("[{}"), QByteArray()}) {
        EXPECT_THROW((void)LossyRecordingEntryList::fromJson(index, indexNow), JsonError) << index.toStdString();
    }
}

// --- carry-over ---------------------------------------------------------------------------------

TEST_F(RecordingsIndexTest, UnknownEntriesOnDiskAreCarriedOverAfterTheNewOnes)
{
    const QString x = newID();
    const QString y = newID();
    const QString z = newID();
    const QString deleted = newID();
    writeIndex(QJsonArray{entryObject(x, "X"), entryObject(deleted, "D"), entryObject(y, "Y")});

    // X is not among the known ids below, but being in the new data is enough to keep the disk
    // copy out, so the result has X2 and not X.
    const QJsonArray written{entryObject(x, "X2"), entryObject(z, "Z")};
    // A recording deleted in this run is known and stays deleted; Y is not known and is kept.
    EXPECT_EQ(carry(written, {{*parseUuid(z), *parseUuid(deleted)}, {}}), (QStringList{"X2", "Z", "Y"}));
    // Once Y is known too, there is nothing to carry.
    EXPECT_EQ(carry(written, {{*parseUuid(y), *parseUuid(deleted)}, {}}), std::nullopt);
}

TEST_F(RecordingsIndexTest, IdsCompareAsUuids)
{
    // newID() gives upper case, so the lower-case copy on disk would look like a different entry
    // if ids were compared as text.
    const QString x = newID();
    writeIndex(QJsonArray{entryObject(x.toLower(), "x on disk")});
    EXPECT_EQ(carry(QJsonArray{entryObject(x, "X")}, {}), std::nullopt);
    // Known only to the run (say, deleted), in the other case.
    EXPECT_EQ(carry(QJsonArray{}, {{*parseUuid(x)}, {}}), std::nullopt);
}

TEST_F(RecordingsIndexTest, ElementsWithoutIdAreKnownByTheirContent)
{
    const QJsonObject withoutID = entryObject(QString(), "no id");
    QJsonObject numericID = entryObject(QString(), "number id");
    // An id that is a number identifies nothing, so this object is treated like one without an id.
    numericID.insert(QStringLiteral("id"), 12);
    const QJsonObject empty;
    writeIndex(QJsonArray{withoutID, numericID, empty});
    const LossyRecordingEntryList loaded = LossyRecordingEntryList::fromJson(readIndex(), indexNow);
    // The three contents differ, so they leave three separate fingerprints, and the empty object
    // has one of its own.
    ASSERT_EQ(loaded.unidentifiedElements.size(), 3);

    // Elements the load read are held by the run under new ids.
    EXPECT_EQ(carry(QJsonArray{}, {{}, loaded.unidentifiedElements}), std::nullopt);
    // Ones it did not read (another writer's, since) are carried.
    SerialIndexWriter::Known partly{{}, loaded.unidentifiedElements};
    // Forgetting one fingerprint makes that element look as if it had been added after the load,
    // so it alone is carried.
    partly.elements.remove(LossyRecordingEntryList::fingerprint(numericID));
    EXPECT_EQ(carry(QJsonArray{}, partly), (QStringList{"number id"}));
    EXPECT_EQ(carry(QJsonArray{}, {}), (QStringList{"no id", "number id", "(other)"}));
}

TEST_F(RecordingsIndexTest, NothingToCarryWithoutAReadableIndex)
{
    const QJsonArray written{entryObject(newID(), "A")};
    EXPECT_EQ(carry(written, {}), std::nullopt); // no file yet

    // Broken text, an object at the root and an empty file all count as having nothing to carry,
    // and none of them makes the call throw.
    for (const QByteArray& onDisk : {QByteArray("not json"), QByteArray(R"({"id":"x"})"), QByteArray()}) {
        writeIndex(onDisk);
        EXPECT_EQ(carry(written, {}), std::nullopt) << onDisk.toStdString();
    }

    // New data that is not an array of objects is written as it is.
    writeIndex(QJsonArray{entryObject(newID(), "old")});
    // The 5 spoils the new array, so the entry on disk is not merged in although this run does not
    // know it.
    EXPECT_EQ(carry(QJsonArray{entryObject(newID(), "A"), 5}, {}), std::nullopt);
}

TEST_F(RecordingsIndexTest, OtherValuesOnDiskDoNotStopTheCarryOver)
{
    // The number and the null are left behind while Y between them is carried, so one odd value
    // does not cost the entries around it.
    writeIndex(QJsonArray{5, entryObject(newID(), "Y"), QJsonValue::Null});
    EXPECT_EQ(carry(QJsonArray{entryObject(newID(), "A")}, {}), (QStringList{"A", "Y"}));
}

TEST_F(RecordingsIndexTest, RepeatedLaunchesDoNotGrowTheIndex)
{
    const QString mixedCase = newID().toLower();
    writeIndex(QJsonArray{entryObject(QString(), "no id"), entryObject(mixedCase, "lower case")});

    // The first launch may change the file: it gives the first element an id and rewrites the
    // other id in upper case. Its output is therefore the baseline for the later launches.
    loadAndSave();
    const QByteArray first = readIndex();
    const QJsonArray saved = json::parseArray(first);
    // A size of 3 would mean that the old element without an id was carried over beside its newly
    // identified copy.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(titles(saved), (QStringList{"no id", "lower case"}));
    EXPECT_EQ(saved[1].toObject().value(u"id").toString(), mixedCase.toUpper());

    for (int launch = 0; launch < 2; ++launch) {
        loadAndSave();
        // Comparing bytes catches more than growth: a new id, another order or a changed number on
        // a later launch would fail too. The first launch ran before the loop, so the message
        // counts from 2.
        EXPECT_EQ(readIndex(), first) << "launch " << launch + 2;
    }
}

} // namespace

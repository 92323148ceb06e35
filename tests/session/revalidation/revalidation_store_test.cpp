/*
 * Writes runs and references through the store into a temporary folder and reads them back,
 * checking both the decoded values and the bytes on disk. bareRun and fullRun supply the two
 * extremes, optional fields unset and set, and expectSameRun compares what comes back, with a
 * tolerance for dates. Other tests edit the JSON or plant files by hand to see which input is
 * refused, with which error, and that a refused write leaves the earlier file as it was. A run is
 * stored under runs/ in its recording folder, next to reference.json.
 */
#include "session/revalidation/revalidation_store.h"

#include "base/file_error.h"
#include "base/json.h"
#include "records/translator_settings.h"
#include "support/flush_tripwire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace aurelin;

namespace {

const Date march5{762848405}; // 5 March 2025 06:20:05 UTC

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT ends just this helper, not the calling test, which carries on after a failed open.
// The bytes reach the file at the latest when the QFile is destroyed on return, so a caller may
// read the path right away.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString runPath(const QString& folder, const RevalidationRun& run)
{
    return folder + QStringLiteral("/runs/") + uuidText(run.id) + QStringLiteral(".json");
}

RevalidationRun bareRun(Date createdAt = march5)
{
    RevalidationRun run = RevalidationRun::started(QUuid::createUuid(), QUuid::createUuid(), createdAt);
    run.inputKind = QStringLiteral("原始分帧输入");
    run.inputDuration = 12.5;
    run.timingDescription = QStringLiteral("1× 按原节奏输入当前实时同传链路；握手单独计时");
    return run;
}

RevalidationRun fullRun()
{
    RevalidationRun run = bareRun();
    run.createdAt = Date{762848405.0005}; // between two whole milliseconds
    run.origin = Date{762848406.25};
    run.version = QStringLiteral("1.4.0");
    run.build = QStringLiteral("123");
    run.status = RevalidationRun::Status::incomplete;
    TranslatorSettings settings;
    settings.models.set(QStringLiteral("gpt-realtime-whisper"), ModelJob::realtimeTranscribe);
    run.configuration = RevalidationConfiguration(settings);
    run.inputSHA256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    run.connectionSeconds = 0.75;
    run.elapsedSeconds = 14.125;
    run.maxInputLagSeconds = 0.031;
    // started() sets this to true, so false shows that the stored value is read back and not the
    // starting one kept.
    run.hasArrivalTimes = false;
    run.lines = {
        RevalidationLine{QUuid::createUuid(), 1.5, CaptureChannel::microphone, QStringLiteral("こんにちは"),
                         QStringLiteral("你好")},
        RevalidationLine{QUuid::createUuid(), 3.25, std::nullopt, QStringLiteral("a/b"), QString()},
    };
    const SentenceID sentence = SentenceID::make();
    run.eventLog = TranscriptEventLog{{
        TranscriptEvent::make(Date{762848407.1}, CaptureChannel::system,
                              TranscriptEvent::Payload::sourceDelta(QStringLiteral("こん"))),
        TranscriptEvent::make(Date{762848407.5}, CaptureChannel::system,
                              TranscriptEvent::Payload::sentenceClosed(sentence, BoundaryReason::punctuation),
                              Date{762848407.4999}),
        TranscriptEvent::make(Date{762848408.0}, CaptureChannel::system,
                              TranscriptEvent::Payload::sentenceTranslated(sentence, QStringLiteral("你好"),
                                                                           TranslationOrigin::refined)),
    }};
    run.metrics.firstSourceSeconds = 0.9;
    run.metrics.finalTranslationP95 = 2.5;
    run.metrics.translatedSentences = 3;
    run.metrics.sourceSentences = 4;
    run.metrics.translationFailures = 1;
    run.metrics.longestUnansweredSpeechSeconds = 6.0;
    run.error = QStringLiteral("输入时间轴落后超过 2 秒");
    run.diagnosticCodes = QStringList{QStringLiteral("source_stream_lost")};
    run.sourceAudioReviews = std::vector<SourceAudioReviewResult>{
        {QStringLiteral("gpt-transcribe"), CaptureChannel::system, 12.5, 3.5, QStringLiteral("complete"), 2,
         QStringLiteral("全文")},
        {QStringLiteral("gpt-transcribe"), CaptureChannel::microphone, 12.5, 1.0, QStringLiteral("failed"), 0,
         std::nullopt},
    };
    return run;
}

// Dates come back within a microsecond; everything else exactly.
void expectSameRun(const RevalidationRun& back, const RevalidationRun& written)
{
    // The dates are compared with a tolerance first and then overwritten in this copy with the
    // written ones, so that the closing comparison can cover the remaining fields exactly. A date
    // goes from seconds to milliseconds since 1970 and back; near 1.74e12 ms neighbouring doubles
    // lie about 0.00024 ms apart, so its last bits can change.
    RevalidationRun aligned = back;
    EXPECT_NEAR(back.createdAt.seconds, written.createdAt.seconds, 1e-6);
    EXPECT_NEAR(back.origin.seconds, written.origin.seconds, 1e-6);
    aligned.createdAt = written.createdAt;
    aligned.origin = written.origin;
    // When just one side has an event log this block is skipped, and the final comparison reports
    // the difference.
    if (back.eventLog && written.eventLog) {
        // Leaves the helper on a size mismatch, before the loop could index past the end of a
        // shorter list.
        ASSERT_EQ(back.eventLog->events.size(), written.eventLog->events.size());
        for (qsizetype i = 0; i < back.eventLog->events.size(); ++i) {
            const TranscriptEvent& got = back.eventLog->events[i];
            const TranscriptEvent& want = written.eventLog->events[i];
            EXPECT_NEAR(got.at.seconds, want.at.seconds, 1e-6);
            ASSERT_EQ(got.receivedAt.has_value(), want.receivedAt.has_value());
            if (got.receivedAt) {
                EXPECT_NEAR(got.receivedAt->seconds, want.receivedAt->seconds, 1e-6);
            }
            aligned.eventLog->events[i].at = want.at;
            aligned.eventLog->events[i].receivedAt = want.receivedAt;
        }
    }
    EXPECT_EQ(aligned, written);
}

class RevalidationStoreTest : public ::testing::Test {
protected:
    // The store's writes run where they are called.
    const aurelin::testing::MainThreadFlushesMeant flushesMeant;
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("revalidations/recording")); }
};

TEST_F(RevalidationStoreTest, BareRunLeavesOptionalKeysOut)
{
    const RevalidationRun run = bareRun();
    const QString path = runPath(folder(), run);
    RevalidationStore::write(run, path); // creates the recording folder and "runs"

    const QJsonObject object = json::parseObject(readFile(path));
    // contains() is also true for a key holding null, so the optional keys must be absent
    // altogether.
    for (const char* key : {"version", "build", "configuration", "inputSHA256", "connectionSeconds",
                            "elapsedSeconds", "maxInputLagSeconds", "eventLog", "error", "diagnosticCodes",
                            "sourceAudioReviews"}) {
        EXPECT_FALSE(object.contains(QLatin1StringView(key))) << key;
    }
    // Dates count seconds from 2001 in memory and milliseconds from 1970 on disk: (762848405 +
    // 978307200) * 1000 = 1741155605000. A whole number of this size is exact in a double, so no
    // tolerance is needed.
    EXPECT_EQ(object.value(u"createdAt").toDouble(), (march5.seconds + 978307200) * 1000);
    EXPECT_EQ(object.value(u"status").toString(), QStringLiteral("running"));
    expectSameRun(RevalidationStore::readRun(path), run);
}

TEST_F(RevalidationStoreTest, FullRunRoundTripsInThePrettyForm)
{
    const RevalidationRun run = fullRun();
    const QString path = runPath(folder(), run);
    RevalidationStore::write(run, path);
    const QByteArray bytes = readFile(path);

    expectSameRun(RevalidationStore::readRun(path), run);
    EXPECT_TRUE(bytes.startsWith("{\n  \"build\": \"123\",\n  \"configuration\": {\n    \"captureMode\""))
        << bytes.left(80).constData();
    // The half millisecond survives: 762848405.0005 s plus 978307200 s is 1741155605000.5 ms. The
    // trailing comma pins the end of the number, so extra digits would fail the match.
    EXPECT_TRUE(bytes.contains("\"createdAt\": 1741155605000.5,"));
    EXPECT_TRUE(bytes.contains("\"sourceContinuationPeak\": 0.003,"));
    // The file holds a\/b: the slash is escaped in the JSON text, and parsing turns it back into a
    // plain one.
    EXPECT_TRUE(bytes.contains("\"source\": \"a\\/b\""));
    EXPECT_TRUE(bytes.contains("\"status\": \"incomplete\""));
    EXPECT_TRUE(bytes.contains("\"channel\": \"microphone\""));
    // Every date inside is a millisecond number, the events' included.
    EXPECT_TRUE(bytes.contains("\"receivedAt\": 1741155607499.9"));
    EXPECT_EQ(json::parseObject(bytes), run.toJson());
}

// Each case changes one key of a valid run, so a refusal can be put down to that key.
TEST_F(RevalidationStoreTest, StrictDecoding)
{
    const RevalidationRun run = fullRun();
    const QJsonObject good = run.toJson();
    struct Case {
        const char* name;
        QString key;
        QJsonValue value; // undefined: the key removed
        bool decodes;
    };
    // A default QJsonValue() is null, which is distinct from undefined: null stays in the file as
    // the key's value, undefined takes the key out. Of the schemaVersion cases, 1.5 is refused and
    // 2.0 accepted, so a whole number given as a double decodes, and a version other than 1 does
    // not stop the reading.
    const Case cases[] = {
        {"unknown status", "status", QStringLiteral("paused"), false},
        {"missing timingDescription", "timingDescription", QJsonValue(QJsonValue::Undefined), false},
        {"fractional schemaVersion", "schemaVersion", 1.5, false},
        {"integral schemaVersion as a double", "schemaVersion", 2.0, true},
        {"null required metrics", "metrics", QJsonValue(), false},
        {"mistyped optional error", "error", 3, false},
        {"missing diagnosticCodes", "diagnosticCodes", QJsonValue(QJsonValue::Undefined), true},
        {"null diagnosticCodes", "diagnosticCodes", QJsonValue(), true},
        {"unknown extra key", "somethingNew", QStringLiteral("x"), true},
        {"line without its keys", "lines", QJsonArray{QJsonObject{{"id", "x"}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = good;
        if (c.value.isUndefined()) {
            object.remove(c.key);
        } else {
            object.insert(c.key, c.value);
        }
        const QString path = dir.filePath(QStringLiteral("case.json"));
        writeFile(path, json::write(object));
        if (c.decodes) {
            const RevalidationRun back = RevalidationStore::readRun(path);
            if (c.key == u"diagnosticCodes") {
                EXPECT_EQ(back.diagnosticCodes, std::nullopt);
            }
        } else {
            try {
                (void)RevalidationStore::readRun(path);
                ADD_FAILURE() << "decoded";
            } catch (const RevalidationDataError& error) {
                EXPECT_EQ(error.errorDescription(), QStringLiteral("未能读取“case.json”，因为它的格式不正确。"));
                EXPECT_FALSE(error.detail().isEmpty());
            }
        }
    }
    EXPECT_THROW((void)RevalidationStore::readRun(dir.filePath(QStringLiteral("missing.json"))), FileError);
}

TEST_F(RevalidationStoreTest, ReferenceRoundTripsWithVerdictsKeyedByRunText)
{
    RevalidationReference reference;
    reference.source = QStringLiteral("こんにちは");
    reference.translation = QStringLiteral("你好");
    reference.notes = QStringLiteral("第二句漏译");
    const QUuid run = QUuid::createUuid();
    reference.verdicts.insert(uuidText(run), RevalidationVerdict::correct);
    const QString path = folder() + QStringLiteral("/reference.json");
    RevalidationStore::write(reference, path);

    const QJsonObject object = json::parseObject(readFile(path));
    EXPECT_EQ(object.value(u"verdicts").toObject().value(uuidText(run)).toString(), QStringLiteral("correct"));
    EXPECT_EQ(RevalidationStore::readReference(path), reference);
    EXPECT_EQ(RevalidationStore::readReference(path).verdict(run), RevalidationVerdict::correct);

    // The three texts are present, if empty, so the refusal comes from the verdicts entry: one bad
    // entry makes the whole reference unreadable.
    writeFile(path, R"({"source":"","translation":"","notes":"","verdicts":{"X":"maybe"}})");
    EXPECT_THROW((void)RevalidationStore::readReference(path), RevalidationDataError);
}

TEST_F(RevalidationStoreTest, NonFiniteNumberIsRefusedAndTheOldFileKept)
{
    RevalidationRun run = bareRun();
    const QString path = runPath(folder(), run);
    RevalidationStore::write(run, path);
    const QByteArray before = readFile(path);

    // JSON has no notation for NaN or infinity, so the store has to throw instead of writing.
    // Changing the status as well makes the broken run differ from the stored one even if the bad
    // number were dropped or replaced, so an overwritten file would show in the byte comparison.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        RevalidationRun broken = run;
        broken.inputDuration = bad;
        broken.status = RevalidationRun::Status::complete;
        try {
            RevalidationStore::write(broken, path);
            ADD_FAILURE() << "written";
        } catch (const RevalidationDataError& error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("未能写入数据，因为它的格式不正确。"));
        }
        EXPECT_EQ(readFile(path), before);
    }
}

TEST_F(RevalidationStoreTest, WriteFailureNamesTheFile)
{
    // A plain file stands where a folder is needed, so plain-file/runs cannot be created, whatever
    // the permissions are. The error names runs, the last part of the folder path, not a.json.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    writeFile(blocker, "x");
    try {
        RevalidationStore::write(bareRun(), blocker + QStringLiteral("/runs/a.json"));
        ADD_FAILURE() << "written";
    } catch (const RevalidationDataError& error) {
        EXPECT_EQ(error.errorCase(), RevalidationDataError::Case::folderFailed);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("未能创建文件夹“runs”。"));
    }
}

TEST_F(RevalidationStoreTest, RunsListsJsonFilesEarliestFirst)
{
    EXPECT_TRUE(RevalidationStore::runs(folder()).empty()); // no "runs" folder yet

    const RevalidationRun late = bareRun(march5 + 60);
    const RevalidationRun early = bareRun(march5 - 60);
    const RevalidationRun tieA = bareRun(march5);
    const RevalidationRun tieB = bareRun(march5);
    // Written neither in order of time nor with the equal pair together, so the order read back
    // has to come from createdAt.
    for (const RevalidationRun* run : {&late, &tieA, &early, &tieB}) {
        RevalidationStore::write(*run, runPath(folder(), *run));
    }
    // Neither an upper-case extension nor another one counts, even with a run inside.
    RevalidationStore::write(bareRun(march5 - 600), folder() + QStringLiteral("/runs/a.JSON"));
    writeFile(folder() + QStringLiteral("/runs/b.txt"), "not json");
    writeFile(folder() + QStringLiteral("/runs/.json"), "a hidden name without an extension");
    // Hidden files are runs like any other.
    const RevalidationRun hidden = bareRun(march5 + 120);
    RevalidationStore::write(hidden, folder() + QStringLiteral("/runs/.hidden.json"));

    // The two runs made at the same instant keep the order in which the folder lists them.
    QList<QUuid> tieOrder;
    // Unsorted gives the directory's own order, which depends on the file system, so the expected
    // order of the pair is read from the folder instead of being fixed here. Keeping it takes a
    // stable sort by time.
    for (const QString& name :
         QDir(folder() + QStringLiteral("/runs")).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        if (name.startsWith(uuidText(tieA.id)) || name.startsWith(uuidText(tieB.id))) {
            tieOrder.append(name.startsWith(uuidText(tieA.id)) ? tieA.id : tieB.id);
        }
    }
    ASSERT_EQ(tieOrder.size(), 2);

    const std::vector<RevalidationRun> runs = RevalidationStore::runs(folder());
    // The four runs above plus the hidden one. a.JSON, dated 600 seconds before march5, would have
    // come first had it been counted.
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].id, early.id);
    EXPECT_EQ(runs[1].id, tieOrder[0]);
    EXPECT_EQ(runs[2].id, tieOrder[1]);
    EXPECT_EQ(runs[3].id, late.id);
    EXPECT_EQ(runs[4].id, hidden.id);

    // A damaged run hides none of the others: it is left out and named.
    QJsonObject broken = late.toJson();
    // Valid JSON with an unknown status, against the cut-off text of torn.json: one fails in
    // decoding, the other already in parsing. Both names end in .json, so both are tried.
    broken.insert(QStringLiteral("status"), QStringLiteral("paused"));
    writeFile(folder() + QStringLiteral("/runs/broken.json"), json::write(broken));
    writeFile(folder() + QStringLiteral("/runs/torn.json"), "{\"schemaVersion\": 1, \"id\"");
    QStringList damaged;
    const std::vector<RevalidationRun> kept = RevalidationStore::runs(folder(), &damaged);
    ASSERT_EQ(kept.size(), 5u);
    // Just the two ends are checked here, since two more files in the folder may change the order
    // in which it lists the equal pair.
    EXPECT_EQ(kept[0].id, early.id);
    EXPECT_EQ(kept[4].id, hidden.id);
    damaged.sort();
    EXPECT_EQ(damaged, (QStringList{QStringLiteral("broken.json"), QStringLiteral("torn.json")}));
    // Without a list to take the names, damaged runs are still skipped and no error is thrown.
    EXPECT_EQ(RevalidationStore::runs(folder()).size(), 5u);
}

} // namespace

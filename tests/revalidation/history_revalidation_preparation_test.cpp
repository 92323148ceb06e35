/*
 * Follows the preparation of a controller from its input files to the state the sheet shows. The
 * first opening of a recording builds a baseline run and writes it to disk, and later ones read
 * that file and compare the stored runs with it. The tests vary what lies in the folder
 * beforehand, such as a foreign baseline, a torn file or an empty input, then check the
 * controller's state and which files were written or left alone. Failures share one end state,
 * checked by a common helper. The last two tests cover a controller destroyed midway and a long
 * recording prepared without stalling the event loop.
 */
#include "revalidation/revalidation_controller_fixture.h"

#include "revalidation/input/revalidation_input_reader.h"
#include "platform/qt_audio_player.h"
#include "revalidation/playback/revalidation_playback.h"
#include "session/revalidation/revalidation_json.h"
#include "support/event_loop_stall.h"
#include "support/media_backend.h"
#include "support/qstring_printer.h"
#include "support/slow_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

class HistoryRevalidationPreparationTest : public RevalidationControllerFixture {
protected:
    // Computes the fingerprint preparing expects for an archived input: SHA-256 over the frames
    // file, as lower-case hex. It reads the file on each call, so the archive has to be written
    // first.
    [[nodiscard]] QString framesDigest() const
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytesOf(inFolder(QStringLiteral("input.pcmframes"))), QCryptographicHash::Sha256)
                .toHex());
    }
    [[nodiscard]] QString baselinePath() const { return inFolder(QStringLiteral("baseline.json")); }

    // A controller that failed to prepare, in the one state a failure leaves.
    void expectFailed(const HistoryRevalidationController& controller, const QString& message) const
    {
        EXPECT_EQ(controller.error(), message);
        EXPECT_FALSE(controller.baseline());
        EXPECT_TRUE(controller.runs().empty());
        // The status keeps its initial reading text after a failure; the error and the cleared
        // preparing flag are what tell the two states apart.
        EXPECT_EQ(controller.status(), QStringLiteral("读取历史录音…"));
        EXPECT_FALSE(controller.isPreparing());
    }
};

TEST_F(HistoryRevalidationPreparationTest, TheFirstOpeningFreezesTheLiveSessionAndLaterOnesOnlyReadIt)
{
    writeArchive();
    writeAudio();
    logTwoSentences();

    // Creating the controller does not start preparing, so the initial state can be checked and
    // the spy attached first.
    auto controller = makeController();
    EXPECT_TRUE(controller->isPreparing());
    EXPECT_EQ(controller->status(), QStringLiteral("读取历史录音…"));
    EXPECT_TRUE(controller->playOriginal());
    QSignalSpy preparing(controller.get(), &HistoryRevalidationController::isPreparingChanged);
    awaitTask(controller->prepare());

    // The flag is already true on creation, so the whole preparation changes it once, from true to
    // false.
    EXPECT_EQ(preparing.count(), 1);
    EXPECT_FALSE(controller->isPreparing());
    EXPECT_EQ(controller->error(), std::nullopt);
    EXPECT_EQ(controller->status(), QStringLiteral("还没有复盘结果"));
    EXPECT_EQ(players.paths, QStringList{audioPath()});

    ASSERT_TRUE(QFileInfo(baselinePath()).isFile());
    const RevalidationRun stored = RevalidationStore::readRun(baselinePath());
    // What the file keeps: dates there are whole milliseconds, in memory not yet.
    ASSERT_TRUE(controller->baseline());
    EXPECT_EQ(controller->baseline()->id, stored.id);
    EXPECT_EQ(controller->baseline()->lines, stored.lines);
    EXPECT_EQ(controller->baseline()->metrics, stored.metrics);
    // The baseline becomes the left side. With no stored runs there is nothing to put on the
    // right, so that stays empty.
    EXPECT_EQ(controller->leftID(), stored.id);
    EXPECT_EQ(controller->rightID(), std::nullopt);
    EXPECT_TRUE(controller->runs().empty());

    // Version, build and configuration of the baseline are expected to equal those saved beside
    // the input, so they describe the original session and not the program opening it now.
    const auto metadata = revalidation_json::decode<RevalidationInputMetadata>(
        bytesOf(inFolder(QStringLiteral("input.json"))), QStringLiteral("input.json"));
    EXPECT_EQ(stored.schemaVersion, 1);
    EXPECT_EQ(stored.status, RevalidationRun::Status::original);
    EXPECT_EQ(stored.recordingID, recording.id);
    EXPECT_EQ(stored.createdAt, recording.createdAt);
    EXPECT_EQ(stored.origin, recording.createdAt);
    EXPECT_EQ(stored.version, metadata.version);
    EXPECT_EQ(stored.build, metadata.build);
    EXPECT_EQ(stored.configuration, metadata.configuration);
    EXPECT_EQ(stored.inputKind, QString::fromUtf8(RevalidationInputReader::archiveKind));
    EXPECT_EQ(stored.inputSHA256, framesDigest());
    EXPECT_NEAR(stored.inputDuration, 0.2, 1e-6);
    EXPECT_EQ(stored.connectionSeconds, 0.75);
    EXPECT_EQ(stored.elapsedSeconds, std::nullopt);
    EXPECT_EQ(stored.maxInputLagSeconds, std::nullopt);
    EXPECT_EQ(stored.timingDescription,
              QStringLiteral("旧事件缺少实际到达时刻的指标显示未知；成品录音的暂停或音量处理可能影响对齐"));
    EXPECT_TRUE(stored.hasArrivalTimes);
    ASSERT_TRUE(stored.eventLog);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(stored.eventLog->events.size(), originalLog->events.size());
    for (qsizetype i = 0; i < originalLog->events.size(); ++i) {
        EXPECT_EQ(stored.eventLog->events[i].id, originalLog->events[i].id);
        EXPECT_EQ(stored.eventLog->events[i].payload, originalLog->events[i].payload);
    }
    ASSERT_EQ(stored.lines.size(), 2u);
    EXPECT_EQ(stored.lines[0].source, QStringLiteral("今日は"));
    EXPECT_EQ(stored.lines[0].translation, QStringLiteral("今天"));
    EXPECT_EQ(stored.lines[1].source, QStringLiteral("晴れです"));
    // Two sentences were heard but only the first has a translation, so the counts differ: 2
    // sources, 1 translated.
    EXPECT_EQ(stored.metrics.sourceSentences, 2);
    EXPECT_EQ(stored.metrics.translatedSentences, 1);
    EXPECT_EQ(stored.error, std::nullopt);

    // Later openings read the frozen file and never write it, not even with the same bytes.
    const QByteArray frozen = bytesOf(baselinePath());
    // A whole second far in the past, so any rewrite would move the file's time even if its bytes
    // came out identical.
    const QDateTime longAgo = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    {
        QFile file(baselinePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    for (int opening = 0; opening < 2; ++opening) {
        auto again = prepared();
        EXPECT_EQ(again->error(), std::nullopt);
        ASSERT_TRUE(again->baseline());
        EXPECT_EQ(again->baseline()->id, stored.id);
        // Whole runs can be compared here, unlike after the first opening, because both sides were
        // read from the file and carry the same rounded dates.
        EXPECT_EQ(*again->baseline(), stored);
        EXPECT_EQ(again->leftID(), stored.id);
    }
    EXPECT_EQ(bytesOf(baselinePath()), frozen);
    EXPECT_EQ(QFileInfo(baselinePath()).lastModified(), longAgo);
}

TEST_F(HistoryRevalidationPreparationTest, AStoredBaselineOfAnotherInputIsRefusedAndLeftAsItIs)
{
    writeArchive();
    writeAudio();
    // Lets a real preparation write a valid baseline first; the cases below each damage a copy of
    // it.
    const RevalidationRun frozen = *prepared()->baseline();
    const QString digest = framesDigest();
    QString oneCharacterOff = digest;
    // Swaps in a character sure to differ: 0 becomes 1 and anything else becomes 0. The result
    // keeps its length and stays valid hex.
    oneCharacterOff[10] = oneCharacterOff[10] == u'0' ? u'1' : u'0';
    // A matching stored run does not save a refused baseline.
    store(storedRun(5, digest));

    struct Case {
        const char* name;
        std::function<void(RevalidationRun&)> change;
    };
    // Each entry breaks one condition for accepting a baseline. The upper-case entry shows that
    // the digest is compared as exact text, even though it names the same bytes.
    const Case cases[] = {
        {"no fingerprint", [](RevalidationRun& run) { run.inputSHA256.reset(); }},
        {"one character off", [&](RevalidationRun& run) { run.inputSHA256 = oneCharacterOff; }},
        {"the digest in upper case", [&](RevalidationRun& run) { run.inputSHA256 = digest.toUpper(); }},
        {"schema 2", [](RevalidationRun& run) { run.schemaVersion = 2; }},
        {"another recording", [](RevalidationRun& run) { run.recordingID = QUuid::createUuid(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the frozen run each time keeps the cases independent: a refusal can be due
        // only to the one field changed.
        RevalidationRun changed = frozen;
        c.change(changed);
        {
            const MainThreadFlushesMeant laidOut;
            RevalidationStore::write(changed, baselinePath());
        }
        const QByteArray before = bytesOf(baselinePath());

        auto controller = prepared();
        expectFailed(*controller, QStringLiteral("读取复盘数据失败：录音失败：复盘样本与冻结的原始记录不一致，请保留原文件后检查。"));
        EXPECT_EQ(controller->leftID(), std::nullopt);
        // A refused baseline is not replaced by a newly built one, so the stored original survives
        // for inspection.
        EXPECT_EQ(bytesOf(baselinePath()), before);
    }
}

TEST_F(HistoryRevalidationPreparationTest, StoredRunsAreComparedOnlyWhenEveryOneHadTheSameInput)
{
    writeArchive();
    writeAudio();
    const QUuid baselineID = prepared()->baseline()->id;
    const QString digest = framesDigest();
    const RevalidationRun latest = storedRun(30, digest);
    const RevalidationRun earliest = storedRun(10, digest);
    const RevalidationRun middle = storedRun(20, digest);
    // Stored out of time order, with offsets 30, 10 and 20, so the ascending order expected below
    // has to come from sorting by creation time.
    for (const RevalidationRun& run : {latest, earliest, middle}) {
        store(run);
    }

    auto controller = prepared();
    EXPECT_EQ(controller->error(), std::nullopt);
    ASSERT_EQ(controller->runs().size(), 3u);
    EXPECT_EQ(controller->runs()[0].id, earliest.id);
    EXPECT_EQ(controller->runs()[1].id, middle.id);
    EXPECT_EQ(controller->runs()[2].id, latest.id);
    EXPECT_EQ(controller->leftID(), baselineID);
    // The latest run is chosen for the right side, which makes the opening comparison the baseline
    // against the newest result.
    EXPECT_EQ(controller->rightID(), latest.id);
    EXPECT_EQ(controller->status(), QStringLiteral("已保存 3 次复盘，可选择任意两次比较"));
    EXPECT_EQ(controller->right()->id, latest.id);

    // One of the three was fed another input: none of them is shown.
    RevalidationRun foreign = middle;
    // Only the digest is changed; the copy keeps the id and date of the middle run, so nothing
    // else can explain the refusal.
    foreign.inputSHA256 = QString(64, u'a');
    store(foreign);
    auto refused = prepared();
    expectFailed(*refused, QStringLiteral("读取复盘数据失败：录音失败：已有复盘结果不属于同一份输入，未进行版本间数值比较。"));
    // The baseline is withheld too, although it matches the input: a single foreign run fails the
    // whole preparation.
    EXPECT_TRUE(refused->allRuns().empty());
}

// A run file that cannot be read hides none of the others: they are compared, and the damaged
// one is named.
TEST_F(HistoryRevalidationPreparationTest, ADamagedRunFileIsNamedAndTheOthersStayComparable)
{
    writeArchive();
    writeAudio();
    (void)prepared();
    const QString digest = framesDigest();
    const RevalidationRun earliest = storedRun(10, digest);
    const RevalidationRun latest = storedRun(20, digest);
    store(earliest);
    store(latest);
    // Has no effect if storing the runs already made the folder; opening the file below needs it
    // to exist.
    ASSERT_TRUE(QDir().mkpath(inFolder(QStringLiteral("runs"))));
    QFile torn(inFolder(QStringLiteral("runs/0A1B2C3D-0000-4000-8000-000000000000.json")));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    // The JSON breaks off after a key, so it cannot be parsed at all, unlike a readable run that
    // belongs to another input.
    torn.write("{\"schemaVersion\": 1, \"id\"");
    torn.close();

    auto controller = prepared();
    ASSERT_EQ(controller->runs().size(), 2u);
    EXPECT_EQ(controller->runs()[0].id, earliest.id);
    EXPECT_EQ(controller->rightID(), latest.id);
    EXPECT_EQ(controller->status(), QStringLiteral("已保存 2 次复盘，可选择任意两次比较"));
    // Here an error stands next to a usable result. A set error alone therefore does not mean that
    // preparing failed; the baseline and runs have to be looked at as well.
    EXPECT_EQ(controller->error(),
              QStringLiteral("复盘记录已损坏，未能读取：0A1B2C3D-0000-4000-8000-000000000000.json。其余记录照常显示。"));
    EXPECT_TRUE(controller->baseline());
}

TEST_F(HistoryRevalidationPreparationTest, AnEmptyInputFailsBeforeAnythingIsLoadedOrWritten)
{
    writeArchive(0);
    writeAudio();
    auto controller = prepared();
    expectFailed(*controller, QStringLiteral("读取复盘数据失败：录音失败：录音为空，无法复盘。"));
    // The empty input is noticed before the player is opened, so no path has been asked for,
    // although the audio file exists.
    EXPECT_TRUE(players.paths.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(baselinePath()));
}

TEST_F(HistoryRevalidationPreparationTest, ARecordingWithoutArrivalTimesIsFrozenFromItsAudioAndRows)
{
    // No archive is written, so preparing has to fall back to the mixed audio file for its input
    // and to the recording's rows for its lines.
    writeAudio();
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.startedAt = recording.createdAt + 0.4;
    row.sourceText = QStringLiteral("ありがとう");
    row.translatedText = QStringLiteral("谢谢");
    recording.segments = {row};
    recording.replayStartupDuration.reset();

    auto controller = prepared();
    EXPECT_EQ(controller->error(), std::nullopt);
    ASSERT_TRUE(controller->baseline());
    const RevalidationRun& baseline = *controller->baseline();
    EXPECT_EQ(baseline.timingDescription, QStringLiteral("未记录原始到达时间，只能对比最终文本"));
    EXPECT_FALSE(baseline.hasArrivalTimes);
    EXPECT_EQ(baseline.inputKind, QString::fromUtf8(RevalidationInputReader::mixedKind));
    // Without a frames file the fingerprint is taken over the bytes of the audio file itself.
    EXPECT_EQ(baseline.inputSHA256,
              QString::fromLatin1(QCryptographicHash::hash(bytesOf(audioPath()), QCryptographicHash::Sha256).toHex()));
    // With no archived metadata, events or connection time to draw on, these fields stay empty and
    // are not filled with present values or zeros.
    EXPECT_EQ(baseline.version, std::nullopt);
    EXPECT_EQ(baseline.build, std::nullopt);
    EXPECT_EQ(baseline.configuration, std::nullopt);
    EXPECT_EQ(baseline.connectionSeconds, std::nullopt);
    EXPECT_EQ(baseline.eventLog, std::nullopt);
    ASSERT_EQ(baseline.lines.size(), 1u);
    EXPECT_EQ(baseline.lines[0].id, row.id);
    EXPECT_EQ(baseline.lines[0].source, QStringLiteral("ありがとう"));
    EXPECT_EQ(RevalidationStore::readRun(baselinePath()), baseline);
}

TEST_F(HistoryRevalidationPreparationTest, PlayerAndReferenceFailuresFailThePreparation)
{
    writeArchive();
    // The archive is whole, so the input is readable while the audio file is not.
    players.failure = QStringLiteral("无法播放这段音频。");
    auto unplayable = prepared();
    expectFailed(*unplayable, QStringLiteral("读取复盘数据失败：无法播放这段音频。"));
    // The player fails before the baseline is written, so an unplayable recording leaves no frozen
    // file behind.
    EXPECT_FALSE(QFileInfo::exists(baselinePath()));

    // The player works again from here, so the next failure can come only from the reference file.
    players.failure.reset();
    QDir().mkpath(folder());
    QFile reference(inFolder(QStringLiteral("reference.json")));
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly));
    // The closing brace is missing, which makes the file undecodable. Unlike a damaged run file,
    // which is skipped and named, a damaged reference fails the whole preparation.
    reference.write("{\"source\": \"はい\"");
    reference.close();
    auto undecodable = prepared();
    expectFailed(*undecodable, QStringLiteral("读取复盘数据失败：未能读取“reference.json”，因为它的格式不正确。"));
    EXPECT_EQ(undecodable->reference(), RevalidationReference::empty());

    // A good reference is loaded as it stands.
    RevalidationReference kept;
    // The outer spaces check that loading does not trim the text.
    kept.source = QStringLiteral(" はい、そうです ");
    kept.notes = QStringLiteral("两次都漏了句尾");
    {
        const MainThreadFlushesMeant laidOut;
        RevalidationStore::write(kept, inFolder(QStringLiteral("reference.json")));
    }
    auto loaded = prepared();
    EXPECT_EQ(loaded->error(), std::nullopt);
    EXPECT_EQ(loaded->reference(), kept);
}

TEST_F(HistoryRevalidationPreparationTest, ASheetClosedWhileTheInputIsReadEndsThePreparationUntouched)
{
    writeArchive();
    writeAudio();
    auto controller = makeController();
    // A QCoro task starts running when it is called, so preparing is under way up to its first
    // suspension before the controller is destroyed on the next line.
    QCoro::Task<> preparing = controller->prepare();
    controller.reset();
    // The task is held by the test, so it can still be awaited after the controller is gone. It
    // has to finish without opening a player, writing a baseline or asking for a scoring.
    awaitTask(std::move(preparing));
    EXPECT_TRUE(players.paths.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(baselinePath()));
    EXPECT_TRUE(scoring.held().empty());
}

// Measuring an hour of audio without a frame count (it is decoded to its end), reading many
// stored runs and building and writing the first baseline all happen away from the main thread:
// the sheet keeps drawing while it prepares, and ends in the same state as ever.
TEST_F(HistoryRevalidationPreparationTest, ALongRecordingWithManyRunsIsPreparedWhileTheSheetKeepsTurning)
{
    writeArchive();
    logTwoSentences();
    const QString longAudio = temp.filePath(QStringLiteral("long.mp3"));
    ASSERT_TRUE(writeHeaderlessMp3(longAudio, 3600));
    QStringList sources;
    // With 200 lines in each of 40 runs, preparing has 8000 stored lines to read, enough work for
    // a stall to show if it ran on the main thread.
    for (int line = 0; line < 200; ++line) {
        sources << QStringLiteral("第%1句：今天的议程先看预算，再看人手安排和交付时间。").arg(line);
    }
    const QString digest = framesDigest();
    for (int run = 0; run < 40; ++run) {
        // Offsets run from 10 to 49, so the dates are distinct and the run stored last is also the
        // latest.
        store(storedRun(10 + run, digest, sources));
    }

    // Put together by hand, not through makeController(), so that the long audio file and the real
    // QtAudioPlayer are used.
    const HistoryRevalidationSource longSource{recording, longAudio, originalLog, hasArrivalTimes, folder(), settings};
    HistoryRevalidationController controller(
        longSource, RevalidationEnvironment{clock, &QtAudioPlayer::open, picker, fileWrites, nullptr, scoring.runner()});
    // Loaded before the meter starts, so the time the media backend takes to load is not counted
    // as a stall of the preparation.
    loadMediaBackend(temp.path());
    EventLoopStallMeter meter;
    awaitTask(controller.prepare());
    EXPECT_LT(meter.longestStallMs(), noticeableStallMs);

    EXPECT_EQ(controller.error(), std::nullopt);
    EXPECT_FALSE(controller.isPreparing());
    EXPECT_EQ(controller.runs().size(), 40u);
    ASSERT_TRUE(controller.baseline());
    EXPECT_TRUE(QFileInfo(baselinePath()).isFile());
    EXPECT_EQ(controller.leftID(), controller.baseline()->id);
    EXPECT_EQ(controller.rightID(), controller.runs().back().id);
    EXPECT_EQ(controller.status(), QStringLiteral("已保存 40 次复盘，可选择任意两次比较"));
    // The length has to come from decoding, as the file carries no frame count; one second of
    // tolerance is allowed on the hour.
    EXPECT_NEAR(controller.playback().duration(), 3600.0, 1.0);
}

} // namespace

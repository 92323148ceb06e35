/*
 * Exercises a prepared controller as runs are compared: scoring them against a reference text,
 * choosing a left and a right run, recording verdicts, saving, exporting and playing the audio.
 * Apart from the test of an unread reference, the tests start from a helper that lays out the
 * input, stores one run and prepares. Two kinds of work finish later: scoring jobs sit in a held
 * list until a test releases them by index, and file writes are waited for before their result is
 * read. The save dialog and the audio player are faked, so a test decides what they answer or
 * refuse.
 */
#include "revalidation/revalidation_controller_fixture.h"

#include "revalidation/playback/revalidation_playback.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

class HistoryRevalidationControllerTest : public RevalidationControllerFixture {
protected:
    // The baseline's sentences are "今日は" and "晴れです"; one stored run heard "今日は" and "雨です".
    std::unique_ptr<RunStandIn> preparedWithOneRun()
    {
        // The input has to be on disk before the digest below is taken from it, and the run has to
        // be stored before prepared() looks for stored runs.
        writeArchive();
        writeAudio();
        logTwoSentences();
        // Preparing refuses stored runs whose digest differs from that of the input, so the run
        // gets the real SHA-256 of the frames file as lower-case hex.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(bytesOf(inFolder(QStringLiteral("input.pcmframes"))), QCryptographicHash::Sha256)
                .toHex());
        // The 10 places the run ten seconds after the recording's creation; the export test relies
        // on this when it expects a date 10000 ms later than the baseline's.
        stored = storedRun(10, digest, {QStringLiteral("今日は"), QStringLiteral("雨です")});
        store(stored);
        auto controller = prepared();
        EXPECT_EQ(controller->error(), std::nullopt);
        return controller;
    }
    [[nodiscard]] QString referencePath() const { return inFolder(QStringLiteral("reference.json")); }

    // Filled by preparedWithOneRun() and a default run until then. It is the test's own copy, so
    // it can be compared with what the controller shows or exports.
    RevalidationRun stored;
};

// Jobs are held in the order they were asked for: 0 comes from preparing, 1 from the first save, 2
// and 3 from the two saves at the end. Releasing them out of order is what lets an older result
// arrive after a newer one.
TEST_F(HistoryRevalidationControllerTest, RunsAreScoredAgainstTheSavedReferenceAndOnlyTheLatestScoringCounts)
{
    auto controller = preparedWithOneRun();
    const RevalidationRun baseline = *controller->baseline();

    // Preparing scores every run by its line sources joined as they are.
    ASSERT_EQ(scoring.held().size(), 1u);
    const RevalidationScoringJob& first = scoring.held()[0].job;
    EXPECT_EQ(first.reference, QString());
    const std::vector<std::pair<QUuid, QString>> candidates{{baseline.id, QStringLiteral("今日は晴れです")},
                                                            {stored.id, QStringLiteral("今日は雨です")}};
    EXPECT_EQ(first.candidates, candidates);
    // Against an empty reference nothing has a rate.
    scoring.release(0);
    // The checks below expect no rate, so there is no condition to wait for. Running the queued
    // calls first lets the released result arrive; otherwise they would pass merely because
    // nothing had come in yet.
    runQueuedCalls();
    EXPECT_EQ(controller->sourceCER(baseline), std::nullopt);
    EXPECT_EQ(controller->sourceCER(stored), std::nullopt);

    controller->setReferenceSource(QStringLiteral("今日は晴れです"));
    controller->saveReference();
    writesLanded(*controller);
    EXPECT_EQ(RevalidationStore::readReference(referencePath()).source, QStringLiteral("今日は晴れです"));
    ASSERT_EQ(scoring.held().size(), 2u);
    // The text is saved but job 1 is still held, so there is no rate yet: saving asks for a
    // scoring and does not wait for it.
    EXPECT_EQ(controller->sourceCER(baseline), std::nullopt);
    // Attached just before the release so that it counts the arrival of this one result. The
    // single signal covers the rates of both runs.
    QSignalSpy accuracy(controller.get(), &HistoryRevalidationController::accuracyChanged);
    scoring.release(1);
    ASSERT_TRUE(waitUntil([&] { return controller->sourceCER(baseline).has_value(); }));
    EXPECT_EQ(accuracy.count(), 1);
    EXPECT_EQ(controller->sourceCER(baseline), 0.0);
    // 晴れ against 雨: one substitution and one deletion over seven characters.
    ASSERT_TRUE(controller->sourceCER(stored));
    EXPECT_DOUBLE_EQ(*controller->sourceCER(stored), 2.0 / 7.0);
    EXPECT_EQ(controller->sourceCER(std::nullopt), std::nullopt);

    // An edit not yet saved hides every rate until the text is the one scored again.
    controller->setReferenceSource(QStringLiteral("今日は"));
    EXPECT_EQ(controller->sourceCER(baseline), std::nullopt);
    EXPECT_EQ(controller->sourceCER(stored), std::nullopt);
    controller->setReferenceSource(QStringLiteral("今日は晴れです"));
    // The rate is back without another release: the finished result is kept along with the text it
    // belongs to, and shows again once the current text equals that text.
    EXPECT_EQ(controller->sourceCER(baseline), 0.0);

    // Two scorings one after the other; the older finishing last is dropped.
    controller->setReferenceSource(QStringLiteral("今日は晴れ"));
    controller->saveReference();
    controller->setReferenceSource(QStringLiteral("晴れです"));
    controller->saveReference();
    // One job from preparing and one from each of the three saves. The edits in between asked for
    // no scoring, or there would be more than four.
    ASSERT_EQ(scoring.held().size(), 4u);
    scoring.release(3);
    ASSERT_TRUE(waitUntil([&] { return controller->sourceCER(baseline).has_value(); }));
    // The reference is now 晴れです, four characters, and the baseline reads 今日は晴れです. The three extra
    // characters are insertions, giving 3 / 4. The older job, against the five characters of
    // 今日は晴れ, would give 2 / 5, so a late takeover would show in the second check.
    EXPECT_DOUBLE_EQ(*controller->sourceCER(baseline), 3.0 / 4.0);
    scoring.release(2);
    runQueuedCalls();
    ASSERT_TRUE(controller->sourceCER(baseline));
    EXPECT_DOUBLE_EQ(*controller->sourceCER(baseline), 3.0 / 4.0);
}

TEST_F(HistoryRevalidationControllerTest, TheRunInProgressComesLastAndAnIdNamingNoRunChoosesNothing)
{
    auto controller = preparedWithOneRun();
    const QUuid baselineID = controller->baseline()->id;
    // This run is handed to the controller directly and is not stored on disk, so its place in
    // allRuns() comes from setCurrent alone.
    RevalidationRun running = RevalidationRun::started(QUuid::createUuid(), recording.id, clock.now());
    controller->setCurrent(running);

    std::vector<QUuid> ids;
    for (const RevalidationRun& run : controller->allRuns()) {
        ids.push_back(run.id);
    }
    EXPECT_EQ(ids, (std::vector<QUuid>{baselineID, stored.id, running.id}));
    controller->setRightID(running.id);
    // The id is resolved through the run in progress as well as the stored ones. Choosing the
    // right side leaves the left on the baseline.
    EXPECT_EQ(controller->right(), running);
    EXPECT_EQ(controller->left()->id, baselineID);

    // A rescoring now includes the run in progress.
    controller->saveReference();
    EXPECT_EQ(scoring.held().back().job.candidates.back().first, running.id);

    // A fresh id matches no run. The left side then becomes empty; it does not fall back to the
    // baseline or keep the previous choice.
    controller->setLeftID(QUuid::createUuid());
    EXPECT_EQ(controller->left(), std::nullopt);
    // Nothing in the test creates the exports folder, so the export has to make it before writing.
    const QString path = temp.filePath(QStringLiteral("exports/pair.json"));
    picker.answers = {path};
    controller->exportComparison();
    writesLanded(*controller);
    const QJsonObject exported = QJsonDocument::fromJson(bytesOf(path)).object();
    // An empty side is left out of the file altogether and is not written as a null value, so a
    // reader has to test for the key.
    EXPECT_FALSE(exported.contains(QStringLiteral("before")));
    EXPECT_EQ(exported.value(QStringLiteral("after")).toObject(), running.toJson());

    controller->setLeftID(std::nullopt);
    EXPECT_EQ(controller->left(), std::nullopt);
}

TEST_F(HistoryRevalidationControllerTest, EveryVerdictIsWrittenAtOnceUnderTheRunsIdText)
{
    auto controller = preparedWithOneRun();
    EXPECT_EQ(controller->verdict(stored), RevalidationVerdict::unreviewed);
    EXPECT_EQ(controller->verdict(std::nullopt), RevalidationVerdict::unreviewed);
    const std::size_t scorings = scoring.held().size();

    QSignalSpy changes(controller.get(), &HistoryRevalidationController::referenceChanged);
    // A verdict without a run is dropped entirely: no file, no signal and no scoring. The wait
    // that follows makes the missing file mean that no write was asked for, not that one is late.
    controller->setVerdict(RevalidationVerdict::correct, std::nullopt);
    writesLanded(*controller);
    EXPECT_FALSE(QFileInfo::exists(referencePath()));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(scoring.held().size(), scorings);

    // The translation is set but not saved by itself. Setting the verdict writes the whole
    // reference, so the text goes to disk with it, outer spaces included.
    controller->setReferenceTranslation(QStringLiteral(" 今天天气很好 "));
    controller->setVerdict(RevalidationVerdict::correct, stored);
    EXPECT_EQ(controller->verdict(stored), RevalidationVerdict::correct);
    writesLanded(*controller);
    RevalidationReference written = RevalidationStore::readReference(referencePath());
    EXPECT_EQ(written, controller->reference());
    EXPECT_EQ(written.translation, QStringLiteral(" 今天天气很好 "));
    EXPECT_EQ(written.verdicts.keys(), QStringList{uuidText(stored.id)});
    // Searching the raw bytes pins how the key is spelled in the file itself, beyond what comes
    // back after decoding.
    EXPECT_TRUE(bytesOf(referencePath()).contains(uuidText(stored.id).toUtf8()));
    EXPECT_EQ(scoring.held().size(), scorings + 1);

    // The same verdict again is written again; unreviewed is an entry like the others.
    ASSERT_TRUE(QFile::remove(referencePath()));
    controller->setVerdict(RevalidationVerdict::correct, stored);
    writesLanded(*controller);
    EXPECT_TRUE(QFileInfo::exists(referencePath()));
    // The baseline had no entry and already read as unreviewed. Setting that value explicitly
    // still adds a key, which brings the map to two entries.
    controller->setVerdict(RevalidationVerdict::unreviewed, controller->baseline());
    writesLanded(*controller);
    written = RevalidationStore::readReference(referencePath());
    EXPECT_EQ(written.verdicts.value(uuidText(controller->baseline()->id)), RevalidationVerdict::unreviewed);
    EXPECT_EQ(written.verdicts.size(), 2);

    // A folder standing where the file goes: the message, the change kept, scoring still asked.
    ASSERT_TRUE(QFile::remove(referencePath()));
    ASSERT_TRUE(QDir().mkpath(referencePath()));
    const std::size_t before = scoring.held().size();
    controller->setVerdict(RevalidationVerdict::incorrect, stored);
    writesLanded(*controller);
    EXPECT_EQ(controller->error(), QStringLiteral("参考答案未能保存：未能写入文件“reference.json”。"));
    EXPECT_EQ(controller->verdict(stored), RevalidationVerdict::incorrect);
    EXPECT_EQ(scoring.held().size(), before + 1);
}

// A verdict clicked just before the quit, while the disk holds the reference's flush (Qt's own,
// held by the preloaded flush faults): the quit waits for it, says it saved, and the verdict is
// on the disk.
TEST_F(HistoryRevalidationControllerTest, AQuitAskedRightAfterAVerdictWaitsForItsWrite)
{
    // Without the preloaded faults the flush would not be held, and the test could not show that
    // the quit waits for it.
    ASSERT_TRUE(flushTripwireLoaded()) << "the tests run with the flush faults preloaded (tests/CMakeLists.txt)";
    ViewModelFixture window;
    const std::unique_ptr<TranslatorViewModel> vm = window.makeViewModel();
    // The controller has to share the view model's write queue, since that is the one the quit
    // waits on. The pointer is set before the helper creates the controller.
    lentWrites = &vm->fileWrites();
    auto controller = preparedWithOneRun();
    // Lets the writes from preparing finish before the fault is switched on, so that the hold
    // falls on the verdict's write.
    writesLanded(*controller);

    // The fault is confined to this folder. Its canonical path has symbolic links resolved, and
    // the closing slash ends the prefix at a folder boundary.
    const ScopedEnvironment prefix("AURELIN_FLUSH_FAULT_PREFIX",
                                   (QFileInfo(folder()).canonicalFilePath() + QLatin1Char('/')).toLocal8Bit());
    const ScopedEnvironment hold("AURELIN_FLUSH_FAULT", "hold:1.5");
    QElapsedTimer held;
    // Started before the verdict is set, so the measured time contains the whole hold of 1.5
    // seconds, the 1500 ms expected below.
    held.start();
    controller->setVerdict(RevalidationVerdict::correct, stored);

    EXPECT_TRUE(awaitTask(vm->finishAndSaveBeforeQuit()));
    EXPECT_GE(held.elapsed(), 1500) << "the quit waited for the held write";
    ASSERT_TRUE(QFileInfo::exists(referencePath()));
    EXPECT_EQ(RevalidationStore::readReference(referencePath()).verdicts.value(uuidText(stored.id)),
              RevalidationVerdict::correct);
}

TEST_F(HistoryRevalidationControllerTest, AStoredReferenceThatPreparingNeverReadIsNotOverwritten)
{
    writeArchive();
    writeAudio();
    // The first preparation writes the baseline file. Its controller is gone after this line, and
    // the copied run supplies the id for the stored verdict.
    const RevalidationRun baseline = *prepared()->baseline();
    RevalidationReference kept;
    kept.source = QStringLiteral("今日は晴れです");
    kept.verdicts.insert(uuidText(baseline.id), RevalidationVerdict::correct);
    {
        const MainThreadFlushesMeant laidOut;
        RevalidationStore::write(kept, referencePath());
    }
    const QByteArray before = bytesOf(referencePath());
    // A stored run of another input stops preparing before the reference is read.
    store(storedRun(10, QString(64, u'b')));

    auto controller = prepared();
    ASSERT_TRUE(controller->error());
    controller->setReferenceSource(QStringLiteral("新的参考"));
    controller->saveReference();
    // Checked before waiting for writes: the refusal is reported by the save call itself. The
    // bytes are compared after the wait, when a wrongly queued write would have landed.
    EXPECT_EQ(controller->error(), QStringLiteral("参考答案未能保存：已有的参考答案尚未读取，为免覆盖没有写入。"));
    writesLanded(*controller);
    EXPECT_EQ(bytesOf(referencePath()), before);

    // Without a stored reference there is nothing to lose.
    ASSERT_TRUE(QFile::remove(referencePath()));
    // The same controller, still unprepared, may save once the file is gone. The refusal therefore
    // depends on a file being there at the time of saving, not on the failed preparation alone.
    controller->saveReference();
    writesLanded(*controller);
    EXPECT_EQ(RevalidationStore::readReference(referencePath()).source, QStringLiteral("新的参考"));
}

TEST_F(HistoryRevalidationControllerTest, TheExportHoldsBothRunsAndTheReferenceWhereTheUserChose)
{
    // Set before the helper runs so that the baseline and the stored run carry this id. The
    // proposed name uses its first eight digits in upper case: 1a2b3c4d becomes 1A2B3C4D.
    recording.id = QUuid(QStringLiteral("1a2b3c4d-5e6f-4a0b-8c9d-0e1f2a3b4c5d"));
    auto controller = preparedWithOneRun();
    // Left unsaved on purpose for this test: the export takes the reference from memory, not from
    // reference.json.
    controller->setReferenceSource(QStringLiteral("未保存的参考"));

    // Cancelled: nothing written, no message.
    QSignalSpy errors(controller.get(), &HistoryRevalidationController::errorChanged);
    picker.answers = {std::nullopt};
    controller->exportComparison();
    ASSERT_EQ(picker.saveRequests.size(), 1u);
    EXPECT_EQ(picker.saveRequests[0].proposedName, QStringLiteral("Aurelin复盘对比-1A2B3C4D.json"));
    EXPECT_EQ(picker.saveRequests[0].filters, QStringList{QStringLiteral("JSON (*.json)")});
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(QDir(temp.path()).entryList(QStringList{QStringLiteral("*.json")}, QDir::Files), QStringList());

    const QString path = temp.filePath(QStringLiteral("对比/pair.json"));
    picker.answers = {path};
    controller->exportComparison();
    writesLanded(*controller);
    EXPECT_EQ(controller->error(), std::nullopt);
    const QByteArray bytes = bytesOf(path);
    const QJsonObject exported = QJsonDocument::fromJson(bytes).object();
    // Top-level keys in this order in the file itself.
    const qsizetype after = bytes.indexOf("\n  \"after\"");
    const qsizetype before = bytes.indexOf("\n  \"before\"");
    const qsizetype recordingID = bytes.indexOf("\n  \"recordingID\"");
    const qsizetype reference = bytes.indexOf("\n  \"reference\"");
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before);
    EXPECT_LT(before, recordingID);
    EXPECT_LT(recordingID, reference);
    EXPECT_EQ(exported.keys().size(), 4);
    EXPECT_EQ(exported.value(QStringLiteral("recordingID")).toString(), QStringLiteral("1A2B3C4D-5E6F-4A0B-8C9D-0E1F2A3B4C5D"));
    EXPECT_EQ(exported.value(QStringLiteral("before")).toObject(), controller->baseline()->toJson());
    EXPECT_EQ(exported.value(QStringLiteral("after")).toObject(), stored.toJson());
    EXPECT_EQ(exported.value(QStringLiteral("reference")).toObject().value(QStringLiteral("source")).toString(),
              QStringLiteral("未保存的参考"));
    // Dates are milliseconds since 1970.
    const double createdAtMilliseconds = (createdAtSeconds + 978307200.0) * 1000.0;
    const QJsonValue baselineCreatedAt = exported.value(QStringLiteral("before")).toObject().value(QStringLiteral("createdAt"));
    ASSERT_TRUE(baselineCreatedAt.isDouble());
    EXPECT_EQ(baselineCreatedAt.toDouble(), createdAtMilliseconds);
    EXPECT_EQ(exported.value(QStringLiteral("after")).toObject().value(QStringLiteral("createdAt")).toDouble(),
              createdAtMilliseconds + 10000.0);

    // A folder that cannot be made below a plain file.
    QFile plain(temp.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The parent of the chosen path is an ordinary file, so creating the folder fails before any
    // file is written. The message names that folder, not pair.json.
    picker.answers = {temp.filePath(QStringLiteral("plain.txt/pair.json"))};
    controller->exportComparison();
    writesLanded(*controller);
    EXPECT_EQ(controller->error(), QStringLiteral("导出失败：未能创建文件夹“plain.txt”。"));
}

TEST_F(HistoryRevalidationControllerTest, ThePlayButtonPausesAPlayingRecordingAndOtherwisePlaysFromThePosition)
{
    auto controller = preparedWithOneRun();
    // Preparing has already opened the audio, so the last player handed out is the one this
    // controller drives.
    const auto player = players.last();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->path, audioPath());

    controller->togglePlayback();
    EXPECT_TRUE(player->playing);
    EXPECT_TRUE(controller->playback().isPlaying());
    controller->togglePlayback();
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(controller->playback().isPlaying());

    // play() moves to the given second and starts, unlike togglePlayback(), which continues from
    // wherever the player stands.
    controller->play(12.5);
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(player->time, 12.5);
    controller->togglePlayback();
    EXPECT_FALSE(player->playing);
    // Resumes where it paused rather than from the start.
    controller->togglePlayback();
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(player->time, 12.5);
    EXPECT_EQ(controller->error(), std::nullopt);
}

TEST_F(HistoryRevalidationControllerTest, APlayerThatRefusesToPlayLeavesAMessage)
{
    // Opening still succeeds, as the helper's check for no error confirms; it is starting playback
    // that is refused. Both ways of starting report the same message and leave the playback
    // stopped.
    players.refusesPlay = true;
    auto controller = preparedWithOneRun();
    controller->togglePlayback();
    EXPECT_EQ(controller->error(), QStringLiteral("回听失败：录音失败：无法播放这条录音，请稍后重试。"));
    controller->play(3);
    EXPECT_EQ(controller->error(), QStringLiteral("回听失败：录音失败：无法播放这条录音，请稍后重试。"));
    EXPECT_FALSE(controller->playback().isPlaying());
}

} // namespace

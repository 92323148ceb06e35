/*
 * Checks what a launch does with the audio that an earlier run left behind: it merges chunks, lays
 * out practice clips, links stored files back to their recordings and lists unnamed files as found
 * audio. A test usually lays out a support folder through CrashFixture, builds a view model on it,
 * waits until recoveringAudio() is empty and the index writes have landed, then compares the entry
 * in memory, the index on disk, the files and the debug log. What the launch is to find must be in
 * place before makeViewModel(). Table tests build a ViewModelFixture per case, so that files and
 * log entries of one case cannot count in the next; tests that launch twice reuse one folder.
 */
#include "session/library/crash_fixture.h"

#include "base/json.h"
#include "platform/audio_file_decoder.h"
#include "session/library/recordings_library.h"
#include "support/disk_flush_faults.h"
#include "support/disk_flush_watch.h"
#include "support/mp3_tone.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Compared as a whole with errorMessage: the note of found audio, and of a live recording without
// rows whose file was linked back.
const QString audioWithoutCaptionsNote = u"字幕已丢失，音频仍可播放，可用「转写转译」重新生成。"_s;
// A merge that succeeds removes exactly this text from the entry; a note with other words stays.
const QString unmergedNote = u"同传音频尚未合并，分段已保留，下次启动会重试：音频分段无法读取或写入。"_s;

// Holds one support folder for tests that need no table, and the helpers that wait for a launch.
// Tests with a fixture of their own still rely on it for the pinned zone and locale, and on
// writesLanded().
class LaunchAudioRecoveryTest : public ::testing::Test {
protected:
    // Built, once the index writes of the launch have landed and what they report has arrived.
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> start()
    {
        // Chunk merges may still be running when the view model is returned, so a test can change
        // the list in the middle of one.
        auto vm = fixture.makeViewModel();
        writesLanded(*vm);
        return vm;
    }
    // The same, with every launch merge finished.
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> startAndSettle()
    {
        // The second writesLanded() is needed because a finished merge changes its entry, and that
        // brings another index write with reports of its own.
        auto vm = start();
        EXPECT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        writesLanded(*vm);
        return vm;
    }
    // The order matters: the wait lets the writes finish, and the queued calls then deliver what
    // they reported. The other way round, a failure reported during the wait would still be in the
    // queue when the test reads the debug log.
    static void writesLanded(TranslatorViewModel& vm)
    {
        vm.recordingsLibrary().waitForPendingWrites();
        runQueuedCalls();
    }
    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    // A plain function with one signature, so that it can be handed to std::all_of as it is; the
    // name QFile::exists alone is overloaded.
    [[nodiscard]] static bool exists(const QString& file) { return QFile::exists(file); }
    [[nodiscard]] QStringList recordingsFolder() const
    {
        // Hidden files and subfolders are listed too, so an empty result means that nothing at all
        // was left, temporary files included.
        return QDir(path(u"Recordings"_s)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Declared first, so the zone and the locale are set before the fixture is built and are put
    // back after it is gone. The crash helper keeps a reference to the fixture and therefore comes
    // after it.
    PinnedZoneAndLocale zoneAndLocale;
    ViewModelFixture fixture;
    CrashFixture crash{fixture};
};

// Runs the plain case of a merge: two chunks in different formats become one M4A under the
// recording's id, the entry is brought up to date in memory and on disk, and the chunks are
// removed.
TEST_F(LaunchAudioRecoveryTest, LeftoverChunksAreMergedIntoTheirRecording)
{
    // Whether there are rows decides the status after the merge, and the text of the note decides
    // whether it is kept; the two cases change both at once.
    struct Case {
        const char* name;
        bool rows;
        std::optional<QString> note;
        RecordingStatus status;
        std::optional<QString> noteAfter;
    };
    // Without rows the recording ends as ready and the note about the missing merge goes, as it is
    // no longer true. With a row it ends as complete, and the user's own note is left alone.
    const std::vector<Case> cases{
        {"no rows, unmerged note", false, unmergedNote, RecordingStatus::ready, std::nullopt},
        {"rows, another note", true, u"用户自己的说明"_s, RecordingStatus::complete, u"用户自己的说明"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new clock for each case; the shared fixture would bring the recording
        // of the first case into the second.
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        entry.captureMode = AudioCaptureMode::microphone;
        // Neither case expects failed afterwards, so the status checked below must have been set
        // by the merge.
        entry.status = RecordingStatus::failed;
        entry.errorMessage = c.note;
        if (c.rows) {
            CrashFixture::giveRows(entry, 1);
        }
        files.writeIndex({entry});
        // One chunk of each format, 1.0 s and 0.5 s long, so the merge has to read both and the
        // lengths tell whether one was dropped.
        const QString wav = files.wavChunk(entry.id, 1.0);
        const QString m4a = files.m4aChunk(entry.id, 0.5);

        const auto vm = own.makeViewModel();
        // Read straight after construction: the merge is already announced by then. The id leaves
        // the set when the merge is over, which is what the wait below relies on.
        EXPECT_EQ(vm->recoveringAudio(), QSet<QUuid>{entry.id});
        vm->recordingsLibrary().recoverUnmergedLiveAudio(); // a second call while it runs starts none
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        writesLanded(*vm);

        const QString merged = files.mergedPath(entry.id);
        const auto length = AudioFileDecoder::duration(merged);
        ASSERT_TRUE(length.has_value());
        // 1.0 s and 0.5 s make 1.5 s. The tolerance is there because AAC codes sound in blocks of
        // 1024 samples, about 21 ms at 48000 Hz.
        EXPECT_NEAR(*length, 1.5, 0.05);
        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(after.relativeAudioPath, u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s);
        EXPECT_EQ(after.byteSize, QFileInfo(merged).size());
        // Equal to the length the decoder reports for the merged file, not to the sum of the chunk
        // lengths, so no tolerance is allowed here.
        EXPECT_DOUBLE_EQ(after.duration, *length);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.errorMessage, c.noteAfter);
        // The entry was written with its creation time of 10:00 as updatedAt; the merge counts as
        // a change and stamps the clock's time.
        EXPECT_EQ(after.updatedAt, own.clock.now());
        EXPECT_FALSE(exists(wav));
        EXPECT_FALSE(exists(m4a));
        const auto recovered = debugEntries(*vm, u"live_audio_recovered"_s);
        // One entry although recoverUnmergedLiveAudio() ran twice: the launch's merge was still
        // under way, so the second call did not start another for the same recording.
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered.front().details, u"chunks: 2"_s);
        EXPECT_EQ(recovered.front().level, DebugEvent::Level::success);
        EXPECT_EQ(recovered.front().title, u"已恢复未合并的同传录音"_s);
        // The index holds the merged file.
        const auto stored = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                     own.clock.now());
        EXPECT_EQ(stored.relativeAudioPath, after.relativeAudioPath);
        // The merged file bears the recording's id and belongs to it; it must not be listed a
        // second time as found audio.
        EXPECT_TRUE(debugEntries(*vm, u"orphan_audio_adopted"_s).empty());
    }
}

// One unreadable chunk fails the whole merge. A merge of the readable chunk alone would lose part
// of the recording without a word, so both chunks stay and the next launch tries again.
TEST_F(LaunchAudioRecoveryTest, AFailedMergeKeepsEverythingAndTheNextStartTriesAgain)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    crash.writeIndex({entry});
    const QString good = crash.wavChunk(entry.id, 0.5);
    const QString garbage = crash.garbageChunk(entry.id);
    // Kept byte for byte, to show below that a failed merge leaves the index untouched.
    const QByteArray index = fixture.supportFile(u"recordings.json"_s);

    {
        // Lives until the end of this block, so the second launch below does not share the folder
        // with a view model that is still there.
        const auto vm = startAndSettle();
        const auto failed = debugEntries(*vm, u"live_audio_recovery_failed"_s);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed.front().title, u"录音分段恢复失败，原文件已保留"_s);
        EXPECT_FALSE(failed.front().details.isEmpty());
        // The failure goes to the debug log; the entry itself gets neither a path nor a note.
        EXPECT_EQ(recordingWithID(*vm, entry.id).relativeAudioPath, std::nullopt);
        EXPECT_EQ(recordingWithID(*vm, entry.id).errorMessage, std::nullopt);
    }
    EXPECT_TRUE(exists(good));
    EXPECT_TRUE(exists(garbage));
    // Nothing may lie under the recording's own name after a failure, as a launch takes a file of
    // that name for the recording's stored audio.
    EXPECT_FALSE(exists(crash.mergedPath(entry.id)));
    EXPECT_EQ(fixture.supportFile(u"recordings.json"_s), index);

    const auto next = startAndSettle();
    // An entry in the log of the new view model shows that the merge was tried once more and
    // failed on the same chunk.
    EXPECT_EQ(debugEntries(*next, u"live_audio_recovery_failed"_s).size(), 1u);
}

TEST_F(LaunchAudioRecoveryTest, AMergeWhoseIndexWriteFailsKeepsTheChunks)
{
    // A folder takes the index's place once the launch has read it, or the disk refuses the data
    // of the index and of its backup.
    for (const bool folderInTheWay : {true, false}) {
        // Both ways end in the same result, but the old index survives in one of them only; the
        // last check of the loop depends on that.
        SCOPED_TRACE(folderInTheWay ? "a folder in the way" : "the disk refuses the data");
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        files.writeIndex({entry});
        const QString wav = files.wavChunk(entry.id, 0.5);
        const QString m4a = files.m4aChunk(entry.id, 0.5);
        const QString index = own.supportPath(u"recordings.json"_s);
        const QByteArray before = own.supportFile(u"recordings.json"_s);

        // Declared before the view model, so the faults are in force during the launch and are
        // lifted after the view model is gone. Without a call to fail() it names no file to
        // refuse, which is the folder case.
        DiskFlushFaults disk;
        if (!folderInTheWay) {
            disk.fail(DiskFlushFaults::endingWith(u"/recordings.json"_s));
            disk.fail(DiskFlushFaults::endingWith(u"/recordings.json.bak"_s));
        }
        const auto vm = own.makeViewModel();
        // The launch must have read the index and finished its first writes before the file is
        // swapped for a folder below.
        writesLanded(*vm);
        // The merged file may still be written; the index, larger than this, may not.
        if (folderInTheWay) {
            // A folder cannot be made while a file has its name, so the file goes first. Once the
            // folder is there, no file can be written under that name.
            ASSERT_TRUE(QFile::remove(index));
            ASSERT_TRUE(QDir().mkdir(index));
        }
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        writesLanded(*vm);

        // In memory the recording has its audio, but the disk does not say so. After a restart the
        // old index would know nothing of the merged file, hence the chunks have to stay.
        EXPECT_TRUE(recordingWithID(*vm, entry.id).relativeAudioPath.has_value());
        EXPECT_FALSE(debugEntries(*vm, u"recording_index_write_failed"_s).empty());
        // The merge itself succeeded and is logged as such, next to the failed index write; the
        // two are reported apart from each other.
        EXPECT_EQ(debugEntries(*vm, u"live_audio_recovered"_s).size(), 1u);
        EXPECT_TRUE(exists(wav));
        EXPECT_TRUE(exists(m4a));
        EXPECT_TRUE(exists(files.mergedPath(entry.id)));
        // In the other case a folder stands where the index was, so there are no bytes to compare.
        if (!folderInTheWay) {
            EXPECT_EQ(own.supportFile(u"recordings.json"_s), before);
        }
    }
}

// The merged file is on the disk before it takes its name, and that name and the index pointing at
// it are on the disk before the chunks go: a power cut right after leaves the recording whole.
TEST_F(LaunchAudioRecoveryTest, TheMergedAudioAndItsIndexAreOnTheDiskBeforeTheChunksGo)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    crash.writeIndex({entry});
    const QStringList chunks{crash.wavChunk(entry.id, 0.5), crash.m4aChunk(entry.id, 0.5)};
    // The callback tells whether both chunks exist, and each recorded flush keeps the answer as
    // sourcesPresent. It is set up before the launch, so the flushes of the merge are seen, and it
    // refers to the list of chunks, which must outlive it.
    const DiskFlushWatch watch([&] { return std::all_of(chunks.begin(), chunks.end(), exists); });

    const auto vm = startAndSettle();
    ASSERT_TRUE(recordingWithID(*vm, entry.id).relativeAudioPath.has_value());
    // Without this check the test would also pass if the chunks were never removed: they would
    // then be present at each of the three flushes.
    for (const QString& chunk : chunks) {
        EXPECT_FALSE(exists(chunk)) << chunk.toStdString();
    }
    const QString recordings = QDir::cleanPath(path(u"Recordings"_s));
    const QString support = QDir::cleanPath(fixture.supportFolder());
    // The merge writes under a temporary name that begins with "merging-"; this is the flush of
    // the data itself, before the file is renamed.
    const int merged = watch.find([&](const QString& flushed) {
        const QFileInfo file(flushed);
        return file.absolutePath() == recordings && file.fileName().startsWith(u"merging-"_s);
    });
    // A new name is safe from a power cut once the folder holding it is flushed, so the path
    // looked for is the folder. The search starts one past the previous hit, so the three
    // positions can only be found in the required order.
    const int named = watch.find([&](const QString& flushed) { return flushed == recordings; }, merged + 1);
    // The support folder is flushed after the index took its name in it. Earlier flushes of the
    // same folder do not count, because the search starts after the merged file was named.
    const int indexed = watch.find([&](const QString& flushed) { return flushed == support; }, named + 1);
    // A step that was not found gives a negative position. The steps are asserted in their order,
    // so the message names the first one that is missing.
    ASSERT_GE(merged, 0) << "the merged file was never flushed";
    ASSERT_GT(named, merged) << "its name was never flushed";
    ASSERT_GT(indexed, named) << "the index naming it was never flushed";
    const auto flushes = watch.flushes();
    for (const int at : {merged, named, indexed}) {
        // At each of the three moments both chunks were still on disk, so a power cut there would
        // have lost nothing.
        EXPECT_TRUE(flushes[std::size_t(at)].sourcesPresent) << flushes[std::size_t(at)].path.toStdString();
    }
}

// The running recording's chunks are still being written and merged by its own session; the
// chunks of a recording whose stored audio is shorter than they are may be all that is left of
// part of it.
TEST_F(LaunchAudioRecoveryTest, ChunksOfRecordingsWithAudioAndOfTheRunningOneStay)
{
    RecordingEntry withAudio = CrashFixture::liveEntry(u"有音频"_s, CrashFixture::localTime(10, 0, 0));
    withAudio.relativeAudioPath = u"Recordings/"_s + uuidText(withAudio.id) + u".m4a"_s;
    // Half a second of stored audio against the one-second chunk below: the stored file is the
    // shorter one, so the chunk is kept.
    crash.audioFile(uuidText(withAudio.id) + u".m4a"_s, 0.5);
    RecordingEntry running = CrashFixture::liveEntry(u"进行中"_s, CrashFixture::localTime(11, 0, 0));
    crash.writeIndex({withAudio, running});
    const QStringList kept{crash.wavChunk(withAudio.id, 1.0)};

    const auto vm = startAndSettle();
    // Written after the launch has settled. Earlier, nothing would mark the recording as running
    // yet, and the launch would merge this chunk like one left over.
    const QString runningChunk = crash.wavChunk(running.id, 0.5);
    vm->setActiveRecordingID(running.id);
    // Called by hand because the launch has already been through this step; the recording must be
    // marked as active before the call.
    vm->recordingsLibrary().recoverUnmergedLiveAudio();
    // The running recording is passed over from the start, not begun and then given up.
    EXPECT_FALSE(vm->recoveringAudio().contains(running.id));
    ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }, 60000));
    writesLanded(*vm);

    for (const QString& chunk : kept + QStringList{runningChunk}) {
        EXPECT_TRUE(exists(chunk)) << chunk.toStdString();
    }
    // Neither a merged file nor a log entry may appear for the running recording; its own session
    // makes that file.
    EXPECT_FALSE(exists(crash.mergedPath(running.id)));
    EXPECT_TRUE(debugEntries(*vm, u"live_audio_recovered"_s).empty());
    EXPECT_TRUE(debugEntries(*vm, u"live_audio_recovery_failed"_s).empty());
    EXPECT_TRUE(debugEntries(*vm, u"stored_audio_chunks_removed"_s).empty());
    EXPECT_EQ(recordingWithID(*vm, withAudio.id).relativeAudioPath, withAudio.relativeAudioPath);
}

// Chunks beside a recording's stored audio (its index write or the chunks' removal never
// happened): the stored audio wins when it plays at least as long as they do, and they go once
// the index names it; it is neither merged nor laid out again. Shorter, it may lack what they
// hold: both stay, and the debug log says so.
TEST_F(LaunchAudioRecoveryTest, ChunksGoWhenTheRecordingsStoredAudioHoldsThem)
{
    // The outcome depends on the playing time of the stored file against the sum of the chunks,
    // whether or not the index already names the file.
    struct Case {
        const char* name;
        bool practice;
        bool indexed;             // the index names the stored audio
        double stored;            // seconds; 0: a file that does not play
        std::vector<double> chunks; // seconds each
        bool chunksGo;
    };
    // Chunks of 0.5 s and 0.5 s make 1.0 s: a stored file of 1.0 s holds them and they go, one of
    // 0.5 s does not and they stay. The practice has 4 s of clips in a file of 20 s, which is
    // longer because of the silence between them.
    const std::vector<Case> cases{
        {"merged and indexed, chunks left", false, true, 1.0, {0.5, 0.5}, true},
        {"merged, not yet indexed", false, false, 1.0, {0.5, 0.5}, true},
        {"a practice laid out at its end, not yet indexed", true, false, 20, {2, 2}, true},
        {"stored audio shorter than its chunks", false, true, 0.5, {0.5, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = c.practice ? CrashFixture::practiceEntry(CrashFixture::localTime(10, 0, 0), 1)
                                          : CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        // A practice that ended knows its length, and the file laid out at its end is just as
        // long.
        if (c.practice) {
            entry.duration = c.stored;
        }
        const QString name = uuidText(entry.id) + u".m4a"_s;
        if (c.indexed) {
            entry.relativeAudioPath = u"Recordings/"_s + name;
        }
        files.writeIndex({entry});
        files.audioFile(name, c.stored);
        QStringList chunks;
        for (const double seconds : c.chunks) {
            // Both clips get the same time; with a stored file that already holds them nothing is
            // laid out, so their places play no part.
            chunks << (c.practice ? files.clip(entry.id, 1100, seconds, CrashFixture::localTime(10, 0, 30))
                                  : files.wavChunk(entry.id, seconds));
        }
        // Comparing bytes shows more than comparing lengths: a second merge could give a file of
        // equal length that was still written anew.
        const QByteArray before = own.supportFile(u"Recordings/"_s + name);

        const auto vm = own.makeViewModel();
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }, 60000));
        writesLanded(*vm);

        EXPECT_EQ(own.supportFile(u"Recordings/"_s + name), before) << "the stored audio stays as it was";
        // Also expected where the index did not name the file: the launch finds it by the
        // recording's id and links it before it removes the chunks.
        EXPECT_EQ(recordingWithID(*vm, entry.id).relativeAudioPath, u"Recordings/"_s + name);
        for (const QString& chunk : chunks) {
            EXPECT_EQ(exists(chunk), !c.chunksGo) << chunk.toStdString();
        }
        EXPECT_EQ(debugEntries(*vm, u"stored_audio_chunks_removed"_s).size(), c.chunksGo ? 1u : 0u);
        const auto shorter = debugEntries(*vm, u"stored_audio_shorter_than_chunks"_s);
        // Exactly one of the two codes is logged per case, either the removal or the warning that
        // the stored audio is shorter.
        ASSERT_EQ(shorter.size(), c.chunksGo ? 0u : 1u);
        if (!c.chunksGo) {
            EXPECT_EQ(shorter.front().title, u"记录的音频比留下的分段短，两者都保留"_s);
            // The details start with the path and the stored seconds, and have the number of
            // chunks on a line of its own. The seconds are not compared, as they depend on how the
            // encoder rounds the length.
            EXPECT_TRUE(shorter.front().details.startsWith(u"Recordings/"_s + name + u"\nstored seconds: "_s))
                << shorter.front().details.toStdString();
            EXPECT_TRUE(shorter.front().details.contains(u"\nchunks: 2\n"_s)) << shorter.front().details.toStdString();
        }
        EXPECT_TRUE(debugEntries(*vm, u"live_audio_recovered"_s).empty());
        EXPECT_TRUE(debugEntries(*vm, u"coach_audio_recovered"_s).empty());
        // A stored file that was not yet indexed must not turn up as a second recording either.
        EXPECT_EQ(vm->recordings().size(), 1u);
        const auto index = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                    own.clock.now());
        EXPECT_EQ(index.relativeAudioPath, u"Recordings/"_s + name);
    }
}

// A recording whose stored audio does not play (broken, empty, gone) while its chunks are still
// there: the chunks become its audio as when it had none, and the debug log names the file. An
// unplayable file the merge does not replace stays where it is.
TEST_F(LaunchAudioRecoveryTest, ChunksBecomeTheAudioOfARecordingWhoseStoredAudioDoesNotPlay)
{
    // The extension decides what becomes of the broken file: the merge writes an M4A under the
    // recording's id, so a broken M4A is replaced and a broken WAV is left beside it.
    struct Case {
        const char* name;
        bool practice;
        QString extension;          // of the stored file
        std::optional<QByteArray> bytes; // nothing: the file is gone
        const char* recovered;      // the code of the merge's or layout's entry
    };
    const std::vector<Case> cases{
        {"junk where the merge goes", false, u"m4a"_s, QByteArray(4096, 'x'), "live_audio_recovered"},
        {"an empty WAV", false, u"wav"_s, QByteArray(), "live_audio_recovered"},
        {"a file that is gone", false, u"m4a"_s, std::nullopt, "live_audio_recovered"},
        {"a practice's junk audio", true, u"m4a"_s, QByteArray(4096, 'x'), "coach_audio_recovered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = c.practice ? CrashFixture::practiceEntry(CrashFixture::localTime(10, 0, 0), 1)
                                          : CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        if (c.practice) {
            // The length of the practice is what the layout must reach, although its two clips
            // hold just 4 s of sound.
            entry.duration = 20;
        } else {
            // A row gives the recording captions, so that the live cases can expect the status
            // complete like the practice, which has a card.
            CrashFixture::giveRows(entry, 1);
        }
        const QString name = uuidText(entry.id) + u'.' + c.extension;
        entry.relativeAudioPath = u"Recordings/"_s + name;
        files.writeIndex({entry});
        ASSERT_TRUE(QDir().mkpath(files.path(u"Recordings"_s)));
        // In the case without bytes no file is written, and the index names something that is not
        // there.
        if (c.bytes) {
            own.putSupportFile(u"Recordings/"_s + name, *c.bytes);
        }
        QStringList chunks;
        for (int i = 0; i < 2; ++i) {
            // The modification time is the end of a clip: the first ended at 10:00:05 after 2 s
            // and so began 3 s into the practice, the second ended at 10:00:10 and began at 8 s.
            // Plain chunks need no times for their length to be checked.
            chunks << (c.practice ? files.clip(entry.id, 1100 + 200 * i, 2, CrashFixture::localTime(10, 0, 5 + 5 * i))
                                  : files.wavChunk(entry.id, 0.5));
        }

        const auto vm = own.makeViewModel();
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }, 60000));
        writesLanded(*vm);

        const QString merged = files.mergedPath(entry.id);
        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(after.relativeAudioPath, u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s);
        EXPECT_EQ(after.byteSize, QFileInfo(merged).size());
        EXPECT_EQ(after.status, RecordingStatus::complete);
        const auto length = AudioFileDecoder::duration(merged);
        ASSERT_TRUE(length.has_value());
        // Two chunks of 0.5 s give 1.0 s when they are joined end to end; the clips of the
        // practice are placed in its full 20 s.
        EXPECT_NEAR(*length, c.practice ? 20.0 : 1.0, 0.1);
        for (const QString& chunk : chunks) {
            EXPECT_FALSE(exists(chunk)) << chunk.toStdString();
        }
        // With the extension M4A the merged file has taken the place of the broken one, so there
        // is nothing of it left to compare.
        if (c.extension != u"m4a"_s) {
            EXPECT_TRUE(exists(files.path(u"Recordings/"_s + name)));
            EXPECT_EQ(own.supportFile(u"Recordings/"_s + name), *c.bytes) << "the broken file stays as it was";
        }
        const auto unplayable = debugEntries(*vm, u"stored_audio_unplayable_chunks_merged"_s);
        ASSERT_EQ(unplayable.size(), 1u);
        // The entry names the path the index had before, with the number of chunks used in its
        // stead. It is logged in addition to the usual entry for the merge or the layout.
        EXPECT_EQ(unplayable.front().details, u"Recordings/"_s + name + u"\nchunks: 2"_s);
        EXPECT_EQ(debugEntries(*vm, QString::fromUtf8(c.recovered)).size(), 1u);
        EXPECT_EQ(vm->recordings().size(), 1u);
        const auto index = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                    own.clock.now());
        EXPECT_EQ(index.relativeAudioPath, after.relativeAudioPath);
    }
}

// The clips of a push-to-talk practice that its end did not lay out (a quit during the practice
// or before the layout was done, a crash, a layout that failed) are laid out by the next launch
// as the end would have: each where it was spoken, silence between, the practice's own length.
TEST_F(LaunchAudioRecoveryTest, APracticesLeftClipsAreLaidOutWhereTheyWereSpoken)
{
    // As with the note of a live merge, a layout that succeeds removes this text, while the user's
    // own words below are kept.
    const QString retryNote = u"陪练录音尚未合并，分段已保留，下次启动会重试：音频分段无法读取或写入。"_s;
    const QString ownNote = u"用户自己的说明"_s;
    // A duration of 0 stands for a practice that was cut off before its length was known; the
    // layout then has to work the length out from the clips.
    struct Case {
        const char* name;
        RecordingStatus status;
        double duration;
        int cards;
        std::optional<QString> note;
        RecordingStatus statusAfter;
        double length; // of the laid-out audio
        std::optional<QString> noteAfter;
    };
    // With a known length of 60 s the audio is filled up with silence to 60 s. With none it ends
    // with the last clip, 30 s + 2 s = 32 s. An interrupted practice becomes complete if it has
    // cards and ready if it has none.
    const std::vector<Case> cases{
        {"ended, not laid out yet", RecordingStatus::complete, 60, 2, ownNote, RecordingStatus::complete, 60, ownNote},
        {"a layout that failed", RecordingStatus::complete, 60, 2, retryNote, RecordingStatus::complete, 60, std::nullopt},
        {"a quit during the practice", RecordingStatus::recording, 0, 2, std::nullopt, RecordingStatus::complete, 32,
         std::nullopt},
        {"a quit during a practice without cards", RecordingStatus::recording, 0, 0, std::nullopt,
         RecordingStatus::ready, 32, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::practiceEntry(CrashFixture::localTime(10, 0, 0), c.cards);
        entry.status = c.status;
        entry.duration = c.duration;
        entry.errorMessage = c.note;
        files.writeIndex({entry});
        // Spoken 10 s and 30 s into the practice, 2 s each.
        const QStringList clips{files.clip(entry.id, 1100, 2, CrashFixture::localTime(10, 0, 12)),
                                files.clip(entry.id, 1900, 2, CrashFixture::localTime(10, 0, 32))};
        // Two hours pass before the launch. An interrupted practice must still come out at 32 s,
        // so its length may not be taken from the time at which it is repaired.
        own.clock.advance(CrashFixture::localTime(12, 0, 0).secondsSince(own.clock.now())); // the next launch

        const auto vm = own.makeViewModel();
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        writesLanded(*vm);

        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(after.relativeAudioPath, u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s);
        EXPECT_EQ(after.status, c.statusAfter);
        EXPECT_EQ(after.errorMessage, c.noteAfter);
        EXPECT_EQ(after.coachCards.size(), std::size_t(c.cards));
        // For the interrupted practices the entry started at 0, so this length was filled in by
        // the layout.
        EXPECT_NEAR(after.duration, c.length, 0.05);
        const auto audio = decodeAudioFile(files.mergedPath(entry.id));
        ASSERT_TRUE(audio);
        EXPECT_NEAR(audio->seconds(), c.length, 0.05);
        const std::vector<float> sound = audio->channel(0);
        // Cuts out part of the decoded sound, with times in seconds from the start of the
        // practice.
        const auto at = [&](double from, double to) { return CrashFixture::stretch(sound, audio->sampleRate, from, to); };
        // The tones differ, 1100 Hz and 1900 Hz, so a clip in the other's place is noticed. They
        // were written with an amplitude of 0.3; a limit of 0.1 leaves room for what AAC changes.
        EXPECT_GT(bestToneAmplitude(at(10, 12), audio->sampleRate, 1100), 0.1);
        EXPECT_GT(bestToneAmplitude(at(30, 32), audio->sampleRate, 1900), 0.1);
        // The checks for silence keep 0.3 s away from the clips, because lossy coding spreads a
        // little sound beyond their edges.
        EXPECT_LT(CrashFixture::loudest(at(0, 9.7)), 0.01f);
        EXPECT_LT(CrashFixture::loudest(at(12.3, 29.7)), 0.01f);
        // For a length of 32 s the stretch would begin at 32.3 s, after its own end; it is then
        // empty, its loudest sample is 0 and the check passes. It tests something in the cases of
        // 60 s.
        EXPECT_LT(CrashFixture::loudest(at(32.3, c.length)), 0.01f);
        for (const QString& clip : clips) {
            EXPECT_FALSE(exists(clip));
        }
        const auto saved = debugEntries(*vm, u"coach_audio_recovered"_s);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.front().title, u"陪练录音已保存"_s);
        // The details give the bare file name, without the folder, and the number of clips placed.
        EXPECT_EQ(saved.front().details, u"file: "_s + uuidText(entry.id) + u".m4a\nclips: 2"_s);
        EXPECT_TRUE(debugEntries(*vm, u"live_audio_recovered"_s).empty());
        const auto stored = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                     own.clock.now());
        EXPECT_EQ(stored.relativeAudioPath, after.relativeAudioPath);
        EXPECT_EQ(stored.status, after.status);
    }
}

// A clip's name says where it was spoken on the practice's own clock, whatever its modification
// time says (a copy, a clock set back or forward); a clip kept without that goes by its
// modification time. Either way every clip lies inside the practice, in the order spoken, and
// the practice's audio is as long as the practice.
TEST_F(LaunchAudioRecoveryTest, APracticesClipsLieInsideThePracticeWhereTheyWereSpoken)
{
    // Pairs what the disk says about a clip with where it must be heard. The frequency identifies
    // the clip in the finished sound.
    struct Clip {
        double frequency;
        std::optional<qint64> spokenAtMilliseconds; // none: a clip named without it
        Date modified;
        double at; // where it is heard
    };
    struct Case {
        const char* name;
        double duration; // 0: the practice never ended
        std::vector<Clip> clips;
        double length;
    };
    // Gives a time after 10:00, when each of these practices began, so at(0, 12) is 12 s into the
    // practice.
    const auto at = [](int minute, int second) { return CrashFixture::localTime(10, minute, second); };
    // A start comes from the name, or else from the modification time less the clip's 2 s:
    // 10:00:12 gives 10 s. It is then held inside the practice. The copy dated 10:20:00 would
    // begin at 1198 s, but the latest start in 60 s is 58 s; a clip named for 30 s in a practice
    // of 20 s begins at 18 s. The practice that never ended is 30 s + 2 s = 32 s long, although
    // the times of its files run backwards.
    const std::vector<Case> cases{
        {"a clip copied twenty minutes later", 60, {{1100, std::nullopt, at(0, 12), 10}, {1900, std::nullopt, at(20, 0), 58}},
         60},
        {"a clip dated before the start", 60, {{1100, 30000, CrashFixture::localTime(9, 59, 0), 30}}, 60},
        {"the clock set forward during the practice", 60, {{1100, 10000, at(5, 12), 10}, {1900, 30000, at(5, 32), 30}}, 60},
        {"spoken past the practice's recorded length", 20, {{1100, 5000, at(0, 7), 5}, {1900, 30000, at(0, 32), 18}}, 20},
        {"a practice that never ended", 0, {{1100, 10000, at(7, 0), 10}, {1900, 30000, at(1, 0), 30}}, 32},
    };
    constexpr double clipSeconds = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::practiceEntry(CrashFixture::localTime(10, 0, 0), 1);
        entry.duration = c.duration;
        // The status follows the duration, so that an unfinished practice looks in the index as a
        // quit would leave it.
        entry.status = c.duration > 0 ? RecordingStatus::complete : RecordingStatus::recording;
        files.writeIndex({entry});
        for (const Clip& clip : c.clips) {
            // The two helpers differ in the name they give: the first puts the milliseconds into
            // it, the second leaves the modification time as the sole source.
            if (clip.spokenAtMilliseconds) {
                files.spokenClip(entry.id, clip.frequency, clipSeconds, *clip.spokenAtMilliseconds, clip.modified);
            } else {
                files.clip(entry.id, clip.frequency, clipSeconds, clip.modified);
            }
        }
        own.clock.advance(CrashFixture::localTime(12, 0, 0).secondsSince(own.clock.now())); // the next launch

        const auto vm = own.makeViewModel();
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }, 60000));
        writesLanded(*vm);

        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        ASSERT_EQ(after.relativeAudioPath, u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s);
        const auto audio = decodeAudioFile(files.mergedPath(entry.id));
        ASSERT_TRUE(audio);
        EXPECT_NEAR(audio->seconds(), c.length, 0.05);
        const std::vector<float> sound = audio->channel(0);
        const auto stretch = [&](double from, double to) {
            return CrashFixture::stretch(sound, audio->sampleRate, from, to);
        };
        // Start of the next stretch that must be silent. For clips at 10 s and 30 s the silence is
        // checked from 0 to 9.7 s and from 12.3 s to 29.7 s; this needs the clips of a case listed
        // in the order they are heard.
        double quietFrom = 0;
        for (const Clip& clip : c.clips) {
            EXPECT_GT(bestToneAmplitude(stretch(clip.at, clip.at + clipSeconds), audio->sampleRate, clip.frequency), 0.1)
                << clip.frequency << " Hz at " << clip.at;
            // Skips the check when the margins leave no silence between two clips, or none before
            // the first.
            if (clip.at - 0.3 > quietFrom) {
                EXPECT_LT(CrashFixture::loudest(stretch(quietFrom, clip.at - 0.3)), 0.01f) << "before " << clip.at;
            }
            quietFrom = clip.at + clipSeconds + 0.3;
        }
        // The pattern fits both kinds of clip name, with and without the milliseconds, so no clip
        // of either kind may remain.
        EXPECT_TRUE(QDir(files.path(u"Recordings"_s)).entryList({u"*-chunk-*"_s}, QDir::Files).isEmpty());
    }
}

// A plain recording stopped just before the application ended: its audio was stored under its
// id, in the format its input records, while the index still says it is being recorded (or an
// earlier launch already gave it up as lost).
TEST_F(LaunchAudioRecoveryTest, ARecordingsStoredAudioIsLinkedBackWhateverItsFormat)
{
    // The last case starts with this note; once the audio is found it is wrong and has to go.
    const QString nothingLeftNote = u"上次会话没有正常结束，既没有留下音频，也没有留下字幕。"_s;
    // The input sets the format and the channels with which the file is written below; the
    // expected result is the same for all cases.
    struct Case {
        const char* name;
        AudioCaptureMode input;
        QString extension;
        int channels;
        RecordingStatus status;
        std::optional<QString> note;
    };
    const std::vector<Case> cases{
        {"the microphone", AudioCaptureMode::microphone, u"wav"_s, 1, RecordingStatus::recording, std::nullopt},
        {"the mixed input", AudioCaptureMode::mixed, u"wav"_s, 2, RecordingStatus::recording, std::nullopt},
        {"the computer's sound", AudioCaptureMode::systemAudio, u"m4a"_s, 2, RecordingStatus::recording, std::nullopt},
        {"given up as lost by an earlier launch", AudioCaptureMode::microphone, u"wav"_s, 1, RecordingStatus::failed,
         nothingLeftNote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::plainRecordingEntry(CrashFixture::localTime(10, 0, 0));
        // The file alone decides whether it is linked; the input in the entry does not have to be
        // compared with the extension by hand here.
        entry.captureMode = c.input;
        entry.status = c.status;
        entry.errorMessage = c.note;
        files.writeIndex({entry});
        ASSERT_TRUE(QDir().mkpath(files.path(u"Recordings"_s)));
        const QString file = files.path(u"Recordings/"_s + uuidText(entry.id) + u'.' + c.extension);
        // One copy of the same tone per channel. The parentheses matter: they ask for a count and
        // a value, where braces could be read as a list of elements.
        const test::Channels channels(std::size_t(c.channels), test::sine(440, 0.3, CrashFixture::rate, 1.0));
        if (c.extension == u"wav"_s) {
            test::writeWav(file, channels, CrashFixture::rate);
        } else {
            test::writeM4a(file, channels, CrashFixture::rate);
        }

        const auto vm = own.makeViewModel();
        // There are no chunks in this folder, so there is no merge to wait for; linking a whole
        // file back is part of the launch itself.
        writesLanded(*vm);

        // Still one recording: the file was given back to its entry and not listed beside it as
        // found audio.
        ASSERT_EQ(vm->recordings().size(), 1u);
        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(after.relativeAudioPath, u"Recordings/"_s + QFileInfo(file).fileName());
        // A plain recording with audio is ready, whether it was left as being recorded or had been
        // marked as failed.
        EXPECT_EQ(after.status, RecordingStatus::ready);
        EXPECT_EQ(after.errorMessage, std::nullopt);
        // The entry had no length of its own, so it takes that of the file.
        EXPECT_NEAR(after.duration, 1.0, 0.05);
        EXPECT_EQ(after.byteSize, QFileInfo(file).size());
        const auto stored = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                     own.clock.now());
        EXPECT_EQ(stored.relativeAudioPath, after.relativeAudioPath);
        EXPECT_EQ(stored.status, RecordingStatus::ready);
    }
}

// A file named by a recording that does not play (empty, cut off before any sound, broken) is not
// linked back: the recording keeps saying it was interrupted, and the file is named in the debug
// log; nor is it found audio of its own.
TEST_F(LaunchAudioRecoveryTest, AFileThatDoesNotPlayIsNotLinkedBack)
{
    // No entry of this test carries the note beforehand; the launch sets it when it finds nothing
    // it can use.
    const QString nothingLeftNote = u"上次会话没有正常结束，既没有留下音频，也没有留下字幕。"_s;
    struct Case {
        const char* name;
        QString extension;
        // Writes the broken file at the given path. The function returns void, as ASSERT_TRUE
        // requires; a failure in it leaves this function and not the test around it.
        std::function<void(const QString&)> write;
    };
    const std::vector<Case> cases{
        {"an empty file", u"wav"_s,
         [](const QString& file) {
             // Opening a file for writing is enough to create it with no bytes.
             QFile empty(file);
             ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
         }},
        {"a WAV header without sound", u"wav"_s,
         [](const QString& file) { test::writeWav(file, {std::vector<float>{}}, CrashFixture::rate); }},
        {"an M4A that does not decode", u"m4a"_s,
         [](const QString& file) {
             QFile broken(file);
             ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
             broken.write(QByteArray(4096, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::plainRecordingEntry(CrashFixture::localTime(10, 0, 0));
        // Left as being recorded, so the launch has to decide between ready and failed, and must
        // not be led to ready by the mere presence of a file.
        entry.status = RecordingStatus::recording;
        files.writeIndex({entry});
        ASSERT_TRUE(QDir().mkpath(files.path(u"Recordings"_s)));
        const QString name = uuidText(entry.id) + u'.' + c.extension;
        c.write(files.path(u"Recordings/"_s + name));

        const auto vm = own.makeViewModel();
        writesLanded(*vm);

        ASSERT_EQ(vm->recordings().size(), 1u);
        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(after.relativeAudioPath, std::nullopt);
        EXPECT_EQ(after.status, RecordingStatus::failed);
        EXPECT_EQ(after.errorMessage, nothingLeftNote);
        // The name is logged under a code of its own, which differs from the one for unplayable
        // files that belong to no recording.
        const auto unplayable = debugEntries(*vm, u"orphan_audio_unplayable"_s);
        ASSERT_EQ(unplayable.size(), 1u);
        EXPECT_EQ(unplayable.front().details, u"Recordings/"_s + name);
        EXPECT_TRUE(debugEntries(*vm, u"orphan_audio_relinked"_s).empty());
        // What cannot be played is still kept on disk.
        EXPECT_TRUE(exists(files.path(u"Recordings/"_s + name)));
    }
}

// Audio no recording names that does not play (an empty WAV, junk under an audio name) is not
// listed as found audio: it stays on disk and the debug log names it, at every launch.
TEST_F(LaunchAudioRecoveryTest, UnlistedAudioThatDoesNotPlayIsNotFoundAudio)
{
    // This recording has no audio and no chunks; it counts as one in the totals below.
    const RecordingEntry listed = CrashFixture::liveEntry(u"旧的"_s, CrashFixture::localTime(8, 0, 0));
    crash.writeIndex({listed});
    ASSERT_TRUE(QDir().mkpath(path(u"Recordings"_s)));
    // New ids that no entry has, so neither file can be linked to a recording by its name.
    const QString empty = uuidText(QUuid::createUuid()) + u".wav"_s;
    const QString junk = uuidText(QUuid::createUuid()) + u".m4a"_s;
    fixture.putSupportFile(u"Recordings/"_s + empty, QByteArray());
    fixture.putSupportFile(u"Recordings/"_s + junk, QByteArray(4096, 'x'));
    // A file that plays, in the same folder: it shows that looking for found audio works in this
    // launch and that the other two were left out for what they hold.
    const QString playing = crash.audioFile(uuidText(QUuid::createUuid()) + u".m4a"_s, 0.5);

    // Both launches use the same folder, and the first view model is gone before the second is
    // built.
    for (const int launch : {1, 2}) {
        SCOPED_TRACE(launch);
        const auto vm = start();
        // The listed recording and the file that plays. The second launch finds the latter in the
        // index and does not add it again.
        ASSERT_EQ(vm->recordings().size(), 2u);
        for (const RecordingEntry& entry : vm->recordings()) {
            EXPECT_TRUE(entry.id == listed.id || entry.relativeAudioPath == u"Recordings/"_s + QFileInfo(playing).fileName())
                << entry.relativeAudioPath.value_or(QString()).toStdString();
        }
        QStringList named;
        for (const DebugEvent& event : debugEntries(*vm, u"found_audio_unplayable"_s)) {
            EXPECT_EQ(event.title, u"找到的音频无法播放，没有列出"_s);
            named << event.details;
        }
        // The ids are random and the order of the log entries is not part of what is tested, so
        // both lists are sorted before they are compared.
        named.sort();
        QStringList expected{u"Recordings/"_s + empty, u"Recordings/"_s + junk};
        expected.sort();
        EXPECT_EQ(named, expected);
        // Adopted at the first launch and known at the second, while the two broken files are
        // named at both.
        EXPECT_EQ(debugEntries(*vm, u"orphan_audio_adopted"_s).size(), launch == 1 ? 1u : 0u);
        EXPECT_TRUE(exists(path(u"Recordings/"_s + empty)));
        // Looking at the files must not change them, so their bytes are compared as well.
        EXPECT_EQ(fixture.supportFile(u"Recordings/"_s + empty), QByteArray());
        EXPECT_EQ(fixture.supportFile(u"Recordings/"_s + junk), QByteArray(4096, 'x'));
        EXPECT_EQ(json::parseArray(fixture.supportFile(u"recordings.json"_s)).size(), 2);
    }
}

// What the application stores under a recording's id before the index lists it (a plain
// recording's WAV, an imported MP3 or WAV) is found audio when the index never learnt of it.
TEST_F(LaunchAudioRecoveryTest, StoredAudioOfAnyFormatTheAppWritesIsFoundWithoutItsEntry)
{
    const RecordingEntry listed = CrashFixture::liveEntry(u"旧的"_s, CrashFixture::localTime(8, 0, 0));
    crash.writeIndex({listed});
    ASSERT_TRUE(QDir().mkpath(path(u"Recordings"_s)));
    const QString recorded = path(u"Recordings/"_s + uuidText(QUuid::createUuid()) + u".wav"_s);
    test::writeWav(recorded, {test::sine(440, 0.3, CrashFixture::rate, 1.0)}, CrashFixture::rate);
    const QString imported = path(u"Recordings/"_s + uuidText(QUuid::createUuid()) + u".mp3"_s);
    const QByteArray mp3 = mp3Tone(1.0, 440);
    // Without this check a tone that could not be made would be stored as an empty file, and the
    // test would fail further down for a misleading reason.
    ASSERT_FALSE(mp3.isEmpty());
    fixture.putSupportFile(u"Recordings/"_s + QFileInfo(imported).fileName(), mp3);

    const auto vm = start();

    ASSERT_EQ(vm->recordings().size(), 3u);
    for (const QString& file : {recorded, imported}) {
        SCOPED_TRACE(file.toStdString());
        // Looked up by path, since a found recording gets an id of its own that the test cannot
        // know.
        const auto found = std::find_if(vm->recordings().begin(), vm->recordings().end(), [&](const RecordingEntry& e) {
            return e.relativeAudioPath == u"Recordings/"_s + QFileInfo(file).fileName();
        });
        ASSERT_NE(found, vm->recordings().end());
        // The tolerance is wider than for WAV or AAC files elsewhere, as MP3 adds padding at the
        // start and the end.
        EXPECT_NEAR(found->duration, 1.0, 0.1);
        EXPECT_EQ(found->errorMessage, audioWithoutCaptionsNote);
        EXPECT_TRUE(found->title.startsWith(u"找回的录音 "_s));
        EXPECT_TRUE(exists(file));
    }
    const auto adopted = debugEntries(*vm, u"orphan_audio_adopted"_s);
    ASSERT_EQ(adopted.size(), 1u);
    // Both files were adopted in one go and are reported by one entry with their count.
    EXPECT_EQ(adopted.front().details, u"count: 2"_s);
    EXPECT_EQ(json::parseArray(fixture.supportFile(u"recordings.json"_s)).size(), 3);
}

// A file named by a recording whose audio is there is not its audio: the recording keeps its own,
// and the file is found audio of its own.
TEST_F(LaunchAudioRecoveryTest, ARecordingWhoseAudioIsThereKeepsIt)
{
    // Two files bear the id of this recording: the WAV that its entry names and an M4A that no
    // entry names. The name alone must not make the M4A replace the audio it has.
    RecordingEntry entry = CrashFixture::plainRecordingEntry(CrashFixture::localTime(10, 0, 0));
    entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".wav"_s;
    crash.writeIndex({entry});
    ASSERT_TRUE(QDir().mkpath(path(u"Recordings"_s)));
    // Half a second that plays. The file has to be playable, because a recording whose stored
    // audio is broken would be treated differently.
    test::writeWav(path(*entry.relativeAudioPath), {test::sine(440, 0.3, CrashFixture::rate, 0.5)}, CrashFixture::rate);
    const QString stray = crash.audioFile(uuidText(entry.id) + u".m4a"_s, 0.5);

    const auto vm = start();

    EXPECT_EQ(recordingWithID(*vm, entry.id).relativeAudioPath, entry.relativeAudioPath);
    EXPECT_TRUE(debugEntries(*vm, u"orphan_audio_relinked"_s).empty());
    // The M4A is listed as a recording of its own, so its sound can be reached without touching
    // the first.
    ASSERT_EQ(vm->recordings().size(), 2u);
    EXPECT_EQ(debugEntries(*vm, u"orphan_audio_adopted"_s).size(), 1u);
    EXPECT_TRUE(exists(stray));
}

// A recording the application ended on before the index ever listed it (its first write was
// still on its way): its chunks, the one being recorded among them, become found audio.
TEST_F(LaunchAudioRecoveryTest, ChunksOfARecordingTheIndexNeverListedBecomeFoundAudio)
{
    const RecordingEntry listed = CrashFixture::liveEntry(u"旧的"_s, CrashFixture::localTime(8, 0, 0));
    crash.writeIndex({listed});
    // This id is in no entry; it is found in the names on disk alone.
    const QUuid unlisted = QUuid::createUuid();
    const QString stored = crash.wavChunk(unlisted, 1.0);
    CrashFixture::setModified(stored, CrashFixture::localTime(9, 0, 0));
    // The chunk that was being recorded lies outside "Recordings", and its own name does not hold
    // the recording's id; the id is in the name of its capture folder.
    const QString capture = path(u"tmp/3A3B3C3D-0000-4000-8000-000000000000/capture-"_s + uuidText(unlisted));
    ASSERT_TRUE(QDir().mkpath(capture));
    const QString recording = capture + u"/vlm-5B6C7D8E-0000-4000-8000-000000000000.wav"_s;
    test::writeWav(recording, {test::sine(440, 0.3, CrashFixture::rate, 0.5)}, CrashFixture::rate);
    // Half an hour later than the stored chunk. The two times differ so that the checks below show
    // which of them the found recording takes.
    CrashFixture::setModified(recording, CrashFixture::localTime(9, 30, 0));

    {
        const auto vm = startAndSettle();
        ASSERT_EQ(vm->recordings().size(), 2u);
        // The list has the newest first: 09:30 comes before the listed recording of 08:00.
        const RecordingEntry& found = vm->recordings().front();
        EXPECT_NE(found.id, listed.id);
        // Dated by the later of the two chunks, 09:30, shown in the pinned zone and in the short
        // German form.
        EXPECT_EQ(found.title, u"找回的录音 04.03.25 09:30"_s);
        EXPECT_EQ(found.createdAt, CrashFixture::localTime(9, 30, 0));
        // The merged file keeps the id that the chunks had in their names.
        EXPECT_EQ(found.relativeAudioPath, u"Recordings/"_s + uuidText(unlisted) + u".m4a"_s);
        // 1.0 s of the stored chunk and 0.5 s of the one from the capture folder, so both were
        // used.
        EXPECT_NEAR(found.duration, 1.5, 0.05);
        EXPECT_EQ(found.byteSize, QFileInfo(crash.mergedPath(unlisted)).size());
        EXPECT_EQ(found.status, RecordingStatus::complete);
        EXPECT_EQ(found.errorMessage, audioWithoutCaptionsNote);
        // The chunk is gone and no temporary file of the merge was left beside the result.
        EXPECT_EQ(QDir(path(u"Recordings"_s)).entryList(QDir::Files), QStringList{uuidText(unlisted) + u".m4a"_s});
        const auto adopted = debugEntries(*vm, u"orphan_chunks_adopted"_s);
        ASSERT_EQ(adopted.size(), 1u);
        EXPECT_EQ(adopted.front().title, u"找回了没有索引条目的录音"_s);
        EXPECT_EQ(adopted.front().details, u"chunks: 2"_s);
        EXPECT_EQ(json::parseArray(fixture.supportFile(u"recordings.json"_s)).size(), 2);
    }

    // Listed now: the next launch finds nothing to do.
    const auto next = startAndSettle();
    EXPECT_EQ(next->recordings().size(), 2u);
    // The first launch removed the chunks and wrote the entry; had one of the two been missed, the
    // sound would be adopted again here.
    EXPECT_TRUE(debugEntries(*next, u"orphan_chunks_adopted"_s).empty());
}

// A file under the id of a live recording without audio is given back to that recording. What the
// entry already knows has precedence: its length and, if it has rows, its note.
TEST_F(LaunchAudioRecoveryTest, AnUnreferencedFileNamedByARecordingIsLinkedBack)
{
    struct Case {
        const char* name;
        double duration;
        bool rows;
        double durationAfter; // below 0: the file's
        std::optional<QString> noteAfter;
    };
    // The file plays 0.5 s in both cases. A stored length of 42 s is kept, a length of 0 is
    // replaced by that of the file.
    const std::vector<Case> cases{
        {"a length kept, no rows", 42, false, 42, audioWithoutCaptionsNote},
        {"no length, rows", 0, true, -1, u"用户自己的说明"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        entry.duration = c.duration;
        // Both cases start with this note. Without rows it gives way to the one that says the
        // captions are lost; with rows it stays.
        entry.errorMessage = u"用户自己的说明"_s;
        if (c.rows) {
            CrashFixture::giveRows(entry, 1);
        }
        files.writeIndex({entry});
        // Named in lower case: a UUID is read in either case.
        const QString file = files.audioFile(uuidText(entry.id).toLower() + u".m4a"_s, 0.5);

        const auto vm = own.makeViewModel();
        writesLanded(*vm);

        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        // The path repeats the name as it is spelled on disk, here in lower case, and is not built
        // anew from the id.
        EXPECT_EQ(after.relativeAudioPath, u"Recordings/"_s + QFileInfo(file).fileName());
        EXPECT_EQ(after.byteSize, QFileInfo(file).size());
        if (c.durationAfter < 0) {
            EXPECT_NEAR(after.duration, 0.5, 0.05);
        } else {
            EXPECT_DOUBLE_EQ(after.duration, c.durationAfter);
        }
        EXPECT_EQ(after.status, RecordingStatus::complete);
        EXPECT_EQ(after.errorMessage, c.noteAfter);
        EXPECT_EQ(vm->recordings().size(), 1u);
        const auto relinked = debugEntries(*vm, u"orphan_audio_relinked"_s);
        ASSERT_EQ(relinked.size(), 1u);
        EXPECT_EQ(relinked.front().details, u"count: 1"_s);
        EXPECT_EQ(relinked.front().title, u"把音频接回了原来的记录"_s);
        const auto stored = RecordingEntry::fromJson(json::parseArray(own.supportFile(u"recordings.json"_s)).at(0),
                                                     own.clock.now());
        EXPECT_EQ(stored.relativeAudioPath, after.relativeAudioPath);
    }
}

// Loading settles every recording left in the recording state; one that is still in it when
// its file is linked back is settled by its rows.
TEST_F(LaunchAudioRecoveryTest, ALinkedBackRecordingStillMarkedAsRecordingIsSettled)
{
    // Launched on an empty folder. Entries in an index would be settled while they are loaded, and
    // the step tested here would find none still being recorded.
    const auto vm = start();
    RecordingEntry withRows = CrashFixture::liveEntry(u"有字幕"_s, CrashFixture::localTime(10, 0, 0));
    withRows.status = RecordingStatus::recording;
    CrashFixture::giveRows(withRows, 1);
    RecordingEntry withoutRows = CrashFixture::liveEntry(u"无字幕"_s, CrashFixture::localTime(11, 0, 0));
    withoutRows.status = RecordingStatus::recording;
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        list.push_back(withRows);
        list.push_back(withoutRows);
    });
    // The files come after the launch too; before it they would have had no recording to go to and
    // would have been listed as found audio.
    crash.audioFile(uuidText(withRows.id) + u".m4a"_s, 0.2);
    crash.audioFile(uuidText(withoutRows.id) + u".m4a"_s, 0.2);

    // Called by hand to run this step alone. The results are read right after it, with no wait, so
    // the entries must be settled when it returns.
    vm->recordingsLibrary().adoptOrphanedAudio();

    EXPECT_EQ(recordingWithID(*vm, withRows.id).status, RecordingStatus::complete);
    EXPECT_EQ(recordingWithID(*vm, withoutRows.id).status, RecordingStatus::ready);
    EXPECT_EQ(debugEntries(*vm, u"orphan_audio_relinked"_s).front().details, u"count: 2"_s);
}

// Sorts the files of the folder into those that become recordings, those that are left alone and
// those that are removed. Found recordings take their date and title from the file and their place
// in the list from that date.
TEST_F(LaunchAudioRecoveryTest, UnreferencedAudioWithoutItsRecordingBecomesFoundAudio)
{
    const RecordingEntry existing = CrashFixture::liveEntry(u"旧的"_s, CrashFixture::localTime(12, 0, 0));
    RecordingEntry referencing = CrashFixture::liveEntry(u"有音频"_s, CrashFixture::localTime(7, 0, 0));
    referencing.relativeAudioPath = u"Recordings/kept.m4a"_s;
    crash.writeIndex({existing, referencing});
    const QString ordinary = crash.audioFile(u"meeting.m4a"_s, 0.5);
    const QString unknown = crash.audioFile(uuidText(QUuid::createUuid()) + u".m4a"_s, 1.0);
    // One date on each side of the existing recording of 12:00, so that a found recording added at
    // the front or the back without regard to its date would be noticed.
    const Date ordinaryDate = CrashFixture::localTime(13, 30, 0);
    const Date unknownDate = CrashFixture::localTime(9, 15, 0);
    for (const auto& [file, date] : {std::pair{ordinary, ordinaryDate}, std::pair{unknown, unknownDate}}) {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(date.toDateTime(), QFileDevice::FileModificationTime));
    }
    // Never candidates: a referenced file, chunk names, other formats and cases, a folder.
    const QStringList untouched{crash.audioFile(u"kept.m4a"_s, 0.2),
                                crash.audioFile(u"other-chunk-file.m4a"_s, 0.2),
                                crash.audioFile(u"voice.WAV"_s, 0.2),
                                crash.audioFile(u"LOUD.M4A"_s, 0.2)};
    // A folder with the name of an audio file; a check of the name alone would take it for one.
    ASSERT_TRUE(QDir().mkpath(path(u"Recordings/folder.m4a"_s)));
    // The name under which a merge writes before it is done. What is left of a merge that was cut
    // off is deleted by the launch, not listed.
    const QString leftover = crash.audioFile(u"merging-"_s + uuidText(QUuid::createUuid()) + u".m4a"_s, 0.2);

    const auto vm = start();

    // The newest first: 13:30 found, 12:00 existing, 09:15 found, 07:00 with its own audio. The
    // positions below rest on this order.
    ASSERT_EQ(vm->recordings().size(), 4u);
    EXPECT_EQ(vm->recordings()[0].relativeAudioPath, u"Recordings/meeting.m4a"_s);
    EXPECT_EQ(vm->recordings()[1].id, existing.id);
    EXPECT_EQ(vm->recordings()[2].relativeAudioPath, u"Recordings/"_s + QFileInfo(unknown).fileName());
    EXPECT_EQ(vm->recordings()[3].id, referencing.id);
    for (const auto& [position, file, date, title] :
         {std::tuple{0, ordinary, ordinaryDate, u"找回的录音 04.03.25 13:30"_s},
          std::tuple{2, unknown, unknownDate, u"找回的录音 04.03.25 09:15"_s}}) {
        const RecordingEntry& found = vm->recordings()[position];
        SCOPED_TRACE(file.toStdString());
        // A found recording does not take over the id in the file's name. Both sides are put in
        // upper case, so that a difference in spelling cannot hide an equal id.
        EXPECT_NE(found.id.toString(QUuid::WithoutBraces).toUpper(), QFileInfo(file).completeBaseName().toUpper());
        EXPECT_EQ(found.title, title);
        EXPECT_EQ(found.createdAt, date);
        EXPECT_EQ(found.updatedAt, date);
        EXPECT_EQ(found.kind, RecordingKind::live);
        EXPECT_EQ(found.mode, SessionLabel::interpret);
        // A bare file does not say from which input or in which language it was recorded, so the
        // current settings are expected.
        EXPECT_EQ(found.captureMode, vm->settings().captureMode);
        EXPECT_EQ(found.language, vm->settings().recognitionLanguage);
        EXPECT_NEAR(found.duration, file == ordinary ? 0.5 : 1.0, 0.05);
        EXPECT_EQ(found.byteSize, QFileInfo(file).size());
        EXPECT_EQ(found.status, RecordingStatus::complete);
        EXPECT_EQ(found.errorMessage, audioWithoutCaptionsNote);
        EXPECT_TRUE(found.titleIsAuto);
        EXPECT_TRUE(found.segments.empty());
        EXPECT_EQ(found.eventLog, std::nullopt);
        EXPECT_TRUE(exists(file)) << "the file keeps its name";
    }
    const auto adopted = debugEntries(*vm, u"orphan_audio_adopted"_s);
    ASSERT_EQ(adopted.size(), 1u);
    // The two dated files; a count above 2 would mean that one of the names that are no candidates
    // had been taken.
    EXPECT_EQ(adopted.front().details, u"count: 2"_s);
    EXPECT_EQ(adopted.front().title, u"找回了没有索引条目的录音"_s);
    EXPECT_TRUE(debugEntries(*vm, u"orphan_audio_relinked"_s).empty());
    EXPECT_EQ(json::parseArray(fixture.supportFile(u"recordings.json"_s)).size(), 4);
    for (const QString& file : untouched) {
        EXPECT_TRUE(exists(file)) << file.toStdString();
    }
    EXPECT_TRUE(QFileInfo(path(u"Recordings/folder.m4a"_s)).isDir());
    // The one file of this test that is deleted.
    EXPECT_FALSE(exists(leftover));
}

TEST_F(LaunchAudioRecoveryTest, AFileWithoutADateTakesTheClocksNow)
{
    const Date now = fixture.clock.now();
    // With no modification time to go by, the given time is used instead.
    EXPECT_EQ(RecordingsLibrary::orphanDate(std::nullopt, now), now);
    // A date that is there is passed on unchanged, here 100 s before the given time.
    EXPECT_EQ(RecordingsLibrary::orphanDate(Date{now.seconds - 100}, now), Date{now.seconds - 100});
}

// The counterpart to the repairs: a launch over an intact folder must leave the index alone and
// add nothing to the log beyond its start.
TEST_F(LaunchAudioRecoveryTest, NothingToRepairWritesNothingAndSaysNothing)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    entry.relativeAudioPath = u"Recordings/a.m4a"_s;
    crash.audioFile(u"a.m4a"_s, 0.2);
    crash.writeIndex({entry});
    // Compared after the launch; an index written again with a changed format or order would be
    // noticed even if it meant the same.
    const QByteArray before = fixture.supportFile(u"recordings.json"_s);

    const auto vm = start();

    EXPECT_TRUE(vm->recoveringAudio().isEmpty());
    EXPECT_EQ(fixture.supportFile(u"recordings.json"_s), before);
    // The backup belongs to an index write, so its absence is a second sign that none took place.
    EXPECT_FALSE(exists(path(u"recordings.json.bak"_s)));
    for (const DebugEvent& event : vm->debugEvents()) {
        EXPECT_EQ(event.title, u"应用启动"_s);
    }
}

// A recording that leaves the list while its launch merge is on its way does not come back:
// neither its chunks nor the merged file stay for the next start to find.
TEST_F(LaunchAudioRecoveryTest, ARecordingGoneDuringItsMergeLeavesNoAudioBehind)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    // Stays in the list, so the index of the next launch has one entry and not none.
    RecordingEntry other = CrashFixture::liveEntry(u"另一个"_s, CrashFixture::localTime(9, 0, 0));
    crash.writeIndex({entry, other});
    crash.wavChunk(entry.id, 0.5);
    crash.m4aChunk(entry.id, 0.5);

    {
        // start() does not wait for merges, so the recording can be taken off the list while its
        // merge is still unsettled.
        const auto vm = start();
        vm->editRecordings([&](std::vector<RecordingEntry>& list) {
            std::erase_if(list, [&](const RecordingEntry& e) { return e.id == entry.id; });
        });
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        // The merge is carried to its end and logged even though its recording has gone; the files
        // are dealt with afterwards.
        EXPECT_EQ(debugEntries(*vm, u"live_audio_recovered"_s).size(), 1u);
    }
    // The view model is gone, but workers it started may still be deleting files. The folder can
    // be read with a certain result once they have finished.
    waitForRetiredWorkers();
    // Neither the chunks nor the merged file nor a temporary one: a file left here would come back
    // as found audio at the next launch.
    EXPECT_EQ(recordingsFolder(), QStringList{});

    const auto next = start();
    EXPECT_EQ(next->recordings().size(), 1u);
    EXPECT_TRUE(debugEntries(*next, u"orphan_audio_adopted"_s).empty());
}

} // namespace

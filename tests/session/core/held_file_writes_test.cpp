// The view model's own small files are written off the window's thread: while the disk holds a
// flush of one, the window keeps turning; the file lands afterwards; a refused write says what
// it always said; and a quit waits for what was handed over just before it.
#include "base/json.h"
#include "records/prompter_library.h"
#include "records/recording_replay_performance_store.h"
#include "session/coach/coach_mode.h"
#include "session/core/voice_catalogue.h"
#include "session/file_writes_landed.h"
#include "session/materials/materials.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough that the same write on the window's thread stands far above noticeableStallMs.
constexpr std::chrono::milliseconds heldFlush{1500};

// A fixed id lets the action file a record and the later check load the same one from the disk.
const QUuid coachRecording = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-0000000000C1"_s);

// One file the view model writes: what a launch finds, what the user does (nothing: the
// launch itself writes), the end of the path whose flush the disk holds or refuses, and what
// is checked afterwards.
struct Case {
    const char* name;
    // Matched against the end of the flushed path. The leading slash ties it to a whole file name,
    // so a longer name with the same ending does not match.
    QString flushed;
    // Runs before the view model is built, because a migration happens during the launch and has
    // to find its old file. May be empty.
    std::function<void(ViewModelFixture&)> before;
    std::function<void(TranslatorViewModel&, ViewModelFixture&)> act;
    // Unlike before and act, this and refused are called without a check, so every case has to
    // supply both: an empty std::function throws when called.
    std::function<void(TranslatorViewModel&, ViewModelFixture&)> landed;
    std::function<void(TranslatorViewModel&)> refused;
};

// Shared by the export and its check, so both mean the same file. Its name has to agree with the
// ending that the case gives as flushed.
QString exportPath(const ViewModelFixture& fixture)
{
    return fixture.temp.path(u"导出/周会.md"_s);
}

// Built anew for the export and again for the comparison, so the exported text must not depend on
// anything that differs between two fresh entries.
RecordingEntry exportedEntry()
{
    RecordingEntry entry;
    entry.title = u"周会"_s;
    entry.sourceText = u"おはようございます。"_s;
    return entry;
}

// Reads the library back from the file and not from the view model, so comparing it with
// vm.library() shows that the disk holds the whole current state.
PrompterLibrary storedLibrary(const ViewModelFixture& fixture)
{
    return PrompterLibrary::fromJson(json::parseObject(fixture.supportFile(u"prompter.json"_s)), fixture.clock.now());
}

// Serves both library cases. The message is compared by its beginning because the reason follows
// it, and the single debug entry shows that one refused write is reported once.
void saysTheLibraryWasNotSaved(TranslatorViewModel& vm)
{
    ASSERT_TRUE(vm.lastError().has_value());
    EXPECT_TRUE(vm.lastError()->startsWith(u"讲稿保存失败："_s)) << vm.lastError()->toStdString();
    EXPECT_EQ(debugEntries(vm, u"prompter_write_failed"_s).size(), 1u);
}

const std::vector<Case>& cases()
{
    // Built at the first call and then shared by both tests. The functions get their fixture and
    // view model as arguments, so no state passes from one run to the next.
    static const std::vector<Case> all{
        {"a material added", u"/prompter.json"_s, {},
         [](TranslatorViewModel& vm, ViewModelFixture&) {
             (void)vm.materials().addNote(u"简历"_s, u"正文"_s, MaterialSource::manual());
         },
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) {
             EXPECT_EQ(storedLibrary(fixture), vm.library());
             ASSERT_EQ(vm.library().notes.size(), 1u);
         },
         saysTheLibraryWasNotSaved},
        {"an older library migrated at launch", u"/prompter.json"_s,
         [](ViewModelFixture& fixture) { fixture.putSupportFile(u"prompter.json"_s, R"({"knowledge":"我在做物流系统"})"); },
         {},
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) {
             // The old file holds one knowledge text and no notes. The launch turns it into a
             // single note and writes the library back without any action by the user.
             EXPECT_EQ(storedLibrary(fixture), vm.library());
             EXPECT_EQ(vm.library().notes.size(), 1u);
         },
         saysTheLibraryWasNotSaved},
        {"the voice list", u"/google-voices.json"_s, {},
         [](TranslatorViewModel& vm, ViewModelFixture&) {
             GoogleVoice voice;
             voice.name = u"ja-JP-Neural2-B"_s;
             voice.languageCodes = {u"ja-JP"_s};
             vm.voiceCatalogue().saveGoogleVoices({voice});
         },
         [](TranslatorViewModel&, ViewModelFixture& fixture) {
             const QJsonArray list = QJsonDocument::fromJson(fixture.supportFile(u"google-voices.json"_s)).array();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0][u"name"_s].toString(), u"ja-JP-Neural2-B"_s);
         },
         // A voice list that cannot be kept is fetched again next time, silently.
         [](TranslatorViewModel& vm) { EXPECT_EQ(vm.lastError(), std::nullopt); }},
        {"a coach practice's replay record", u"/performance.json"_s, {},
         [](TranslatorViewModel& vm, ViewModelFixture&) {
             vm.editRecordings([](std::vector<RecordingEntry>& list) {
                 RecordingEntry entry;
                 entry.id = coachRecording;
                 entry.mode = SessionLabel::coach;
                 list.push_back(entry);
             });
             vm.coach().noteCoachReplayState(coachRecording, u"私は"_s, true);
         },
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) {
             // at() throws when the view model holds no record for this id, so the comparison
             // cannot pass with the record missing on both sides.
             EXPECT_EQ(RecordingReplayPerformanceStore::load(coachRecording, fixture.supportPath(u"replay-performance"_s)),
                       vm.replayPerformances().at(coachRecording));
         },
         [](TranslatorViewModel& vm) {
             // This failure is looked for in the debug log as a warning, not in lastError, where
             // the library and transcript cases look.
             const auto failed = debugEntriesTitled(vm, u"回放过程保存失败"_s);
             ASSERT_EQ(failed.size(), 1u);
             EXPECT_EQ(failed[0].level, DebugEvent::Level::warning);
         }},
        {"a transcript exported", u"/周会.md"_s, {},
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) { vm.exportTranscript(exportedEntry(), exportPath(fixture)); },
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) {
             QFile written(exportPath(fixture));
             ASSERT_TRUE(written.open(QIODevice::ReadOnly));
             EXPECT_EQ(QString::fromUtf8(written.readAll()), vm.transcriptText(exportedEntry()));
             EXPECT_EQ(vm.lastError(), std::nullopt);
         },
         [](TranslatorViewModel& vm) {
             ASSERT_TRUE(vm.lastError().has_value());
             EXPECT_TRUE(vm.lastError()->startsWith(u"导出失败："_s)) << vm.lastError()->toStdString();
         }},
        {"a caption fixture exported", u"/fixtures/case-1.json"_s, {},
         [](TranslatorViewModel& vm, ViewModelFixture&) {
             vm.setCaptionEventLog({CaptionEventRecord{0.5, u"source"_s, u"こんにちは"_s}});
             (void)vm.exportCaptionFixture(u"case-1"_s); // runs on by itself, as the debug panel's does
         },
         [](TranslatorViewModel& vm, ViewModelFixture& fixture) {
             const QJsonObject file = QJsonDocument::fromJson(fixture.supportFile(u"fixtures/case-1.json"_s)).object();
             EXPECT_EQ(file[u"events"_s].toArray().size(), 1);
             // The success entry belongs to a write that has landed: the refused check below
             // expects it to be absent and the failure entry in its place.
             EXPECT_EQ(debugEntriesTitled(vm, u"已导出事件流用例"_s).size(), 1u);
         },
         [](TranslatorViewModel& vm) {
             EXPECT_EQ(debugEntriesTitled(vm, u"导出用例失败"_s).size(), 1u);
             EXPECT_TRUE(debugEntriesTitled(vm, u"已导出事件流用例"_s).empty());
         }},
    };
    return all;
}

TEST(HeldFileWritesTest, TheWindowTurnsWhileTheDiskHoldsTheWriteAndTheFileLandsAfter)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ViewModelFixture fixture;
        if (c.before) {
            c.before(fixture);
        }
        // The fault is set after the preparation, so the files put there beforehand are not held,
        // and before the view model is built, since the migration case writes during the launch.
        // Being declared before vm, it also outlives it.
        DiskFlushFaults disk;
        disk.stall(DiskFlushFaults::endingWith(c.flushed), heldFlush);
        // Started before the view model is built, so that a stall during the launch counts as
        // well.
        EventLoopStallMeter meter;
        const auto vm = fixture.makeViewModel();
        if (c.act) {
            c.act(*vm, fixture);
        }
        // The contents can be checked once the handed-over writes are done. Before that the held
        // flush may still be waiting and the file may be missing or old.
        ASSERT_TRUE(fileWritesLanded(*vm));
        // A flush waited for on the window's thread would show up here as a stall of about 1500
        // ms.
        EXPECT_LT(meter.longestStallMs(), noticeableStallMs);
        // Guards the test itself: if the ending matched no path, nothing would be held and the
        // stall check would pass without proving anything.
        EXPECT_FALSE(disk.held().empty()) << "the disk held no flush of " << c.flushed.toStdString();
        c.landed(*vm, fixture);
    }
}

TEST(HeldFileWritesTest, AWriteTheDiskRefusesSaysWhatItAlwaysSaid)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ViewModelFixture fixture;
        if (c.before) {
            c.before(fixture);
        }
        DiskFlushFaults disk;
        // The same cases run again with the flush failing at once instead of waiting, so what is
        // checked is the message and not the timing.
        disk.fail(DiskFlushFaults::endingWith(c.flushed));
        const auto vm = fixture.makeViewModel();
        if (c.act) {
            c.act(*vm, fixture);
        }
        ASSERT_TRUE(fileWritesLanded(*vm));
        // Without a refused flush the case would be checking the messages of a write that
        // succeeded. The voice list, which expects silence, would then pass for the wrong reason.
        EXPECT_FALSE(disk.refused().empty()) << "the disk refused no flush of " << c.flushed.toStdString();
        c.refused(*vm);
    }
}

// A material added just before the quit is on the disk when the quit says it saved.
TEST(HeldFileWritesTest, TheQuitWaitsForAWriteHandedOverJustBefore)
{
    ViewModelFixture fixture;
    const auto vm = fixture.makeViewModel();
    // Set after the launch, since the write this test is about comes from the note added below.
    DiskFlushFaults disk;
    disk.stall(DiskFlushFaults::endingWith(u"/prompter.json"_s), heldFlush);
    (void)vm->materials().addNote(u"简历"_s, u"正文"_s, MaterialSource::manual());

    // fileWritesLanded is not called here: the quit has to do the waiting itself. If it returned
    // before the held flush was over, the checks below could find no file or one without the note.
    EXPECT_TRUE(awaitTask(vm->finishAndSaveBeforeQuit()));
    // Shows that the note's write really met the 1500 ms hold, so the quit had something to wait
    // for.
    EXPECT_FALSE(disk.held().empty());
    ASSERT_TRUE(QFile::exists(fixture.supportPath(u"prompter.json"_s)));
    EXPECT_EQ(storedLibrary(fixture).notes.size(), 1u);
}

} // namespace

/*
 * Runs a live session, a deletion and a quit against a support folder that is a link to another
 * folder, then looks in the real folder for anything left open to others. The steps build on each
 * other: the link exists before the view model is built, and the audio merge and the raw input's
 * metadata are waited for before the deletion and the quit. The expected files are checked as
 * well, so an empty folder cannot pass.
 */
#include "session/library/recordings_library.h"

#include "base/json.h"
#include "base/uuid_text.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/library/crash_fixture.h"
#include "session/live/live_engine.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/open_to_others.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class OwnerOnlyLibraryTest : public ::testing::Test {
protected:
    // Declared first so that it is constructed before the fixtures and destroyed after them;
    // whatever they create falls within its lifetime.
    support::DesktopUmask mask;
    support::ViewModelFixture fixture;
    support::CrashFixture crash{fixture};
};

TEST_F(OwnerOnlyLibraryTest, ALinkedLibraryStaysItsOwnersThroughASessionADeletionAndAQuit)
{
    // A library moved to a larger disk and linked where it was, its scratch space left open to
    // others by an earlier version.
    const QString disk = fixture.temp.path(u"larger-disk/Velmora"_s);
    ASSERT_TRUE(QDir().mkpath(disk + u"/tmp"_s));
    // QFile::link does not replace an existing entry, so this also proves that nothing has yet
    // been made at the support folder's path.
    ASSERT_TRUE(QFile::link(disk, fixture.supportFolder()));
    const auto lifecycle = std::make_shared<AppLifecycle>();
    ViewModelEnvironment environment = fixture.environment();
    environment.lifecycle = lifecycle;
    const auto vm = std::make_unique<TranslatorViewModel>(environment);
    RecordingsLibrary& library = vm->recordingsLibrary();

    // A live session: its raw input, its logs and its audio merged from two chunks.
    const RecordingEntry entry = vm->live().makeRecording(RecordingKind::live, RecordingStatus::recording);
    const RecordingEntry other = vm->live().makeRecording(RecordingKind::live, RecordingStatus::complete);
    vm->setRecordings(std::vector{entry, other});
    vm->setActiveRecordingID(entry.id);
    vm->setIsLiveInterpreting(true);
    ASSERT_TRUE(library.persistRecordingsNow());
    vm->live().prepareRealtimeSession(entry.id, false);
    support::awaitTask(vm->live().consumeRealtimePCM(support::tone(4800), CaptureChannel::system));
    vm->liveTranscript()->ingest(u"本日は"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system,
                                 vm->clock().now(), std::nullopt);
    // One chunk of each format. Both disappearing is the sign that the merge has ended.
    const QStringList chunks{crash.wavChunk(entry.id, 0.5), crash.m4aChunk(entry.id, 0.5)};
    (void)library.startLiveAudioMerge(chunks, entry.id);
    ASSERT_TRUE(support::waitUntil([&] { return !QFile::exists(chunks[0]) && !QFile::exists(chunks[1]); }, 30000));
    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    vm->live().resetRealtimeState();
    const QString metadata = disk + u"/revalidations/"_s + uuidText(entry.id) + u"/input.json"_s;
    // A file that is missing or not yet complete counts as false here, so the wait simply polls
    // again until the metadata says the input is finalized.
    ASSERT_TRUE(support::waitUntil([&] {
        QFile file(metadata);
        return file.open(QIODevice::ReadOnly) && json::parseObject(file.readAll()).value(u"finalized"_s).toBool();
    }, 30000));

    // Only the second recording goes; the files of the first must remain for the checks below.
    vm->deleteRecording(other);
    emit lifecycle->willTerminate();
    support::runQueuedCalls();

    // Looked up under the real folder rather than the link, which shows that the session wrote
    // through the link.
    for (const QString& made : {u"recordings.json"_s, u"recordings.json.bak"_s,
                                u"transcripts/"_s + uuidText(entry.id) + u".jsonl"_s,
                                u"replays/"_s + uuidText(entry.id) + u".jsonl"_s,
                                u"revalidations/"_s + uuidText(entry.id) + u"/input.pcmframes"_s,
                                u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s}) {
        EXPECT_TRUE(QFile::exists(QDir(disk).filePath(made))) << made.toStdString();
    }
    EXPECT_FALSE(QDir(disk + u"/logs"_s).entryList(QDir::Files).isEmpty());
    const QStringList open = support::openToOthers(disk);
    EXPECT_TRUE(open.isEmpty()) << open.join(u'\n').toStdString();
}

} // namespace

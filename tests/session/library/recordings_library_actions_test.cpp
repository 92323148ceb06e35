/*
 * Exercises deleting, batch deleting, renaming, selecting, opening a replay and exporting against
 * a view model whose support folder belongs to the test. The fixture lists recordings together
 * with files named by their ids, the tests call an action, then compare the list in memory, the
 * folder on disk and the debug log. Deletions and exports finish their disk work apart from the
 * call, so tests wait for pending writes before reading files back. Recordings are appended, so
 * their index in the list follows the order in which a test adds them.
 */
#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/file_writes_landed.h"
#include "session/view_model_fixture.h"
#include "support/wait.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a card told apart by its single key point, so a test can see which card came out on top
// by comparing text.
ResponseSuggestion card(const QString& point)
{
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.keyPoints = {point};
    return suggestion;
}

class RecordingsLibraryActionsTest : public ::testing::Test {
protected:
    RecordingsLibraryActionsTest() : vm(fixture.makeViewModel()) {}

    // A listed recording with its audio and every file named by its id, as a crash could leave
    // them: event logs, replay record, revalidation run, crash journal and a live chunk copy.
    RecordingEntry addWithFiles(const QString& title)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.createdAt = vm->clock().now();
        entry.status = RecordingStatus::complete;
        const QString id = uuidText(entry.id);
        entry.relativeAudioPath = u"Recordings/"_s + id + u".m4a"_s;
        // The list is stored because filesOf() makes a new chunk id on every call; asking again
        // later would name a chunk file that was not written.
        files[entry.id] = filesOf(entry.id);
        for (const QString& relative : files[entry.id]) {
            // One byte is enough content, since the tests check whether these files exist and do
            // not decode them.
            fixture.putSupportFile(relative, "x");
        }
        // Edits the list in memory without leaving recordings.json behind, which lets tests take
        // that file's absence as proof that an action saved nothing.
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        return entry;
    }

    // The last path differs between two calls for the same recording, because its chunk part is a
    // fresh id.
    [[nodiscard]] static QStringList filesOf(const QUuid& recordingID)
    {
        const QString id = uuidText(recordingID);
        return {u"Recordings/"_s + id + u".m4a"_s,
                u"transcripts/"_s + id + u".jsonl"_s,
                u"replays/"_s + id + u".jsonl"_s,
                u"replay-performance/"_s + id + u"/performance.json"_s,
                u"revalidations/"_s + id + u"/runs/1.json"_s,
                u"journals/"_s + id + u".jsonl"_s,
                u"Recordings/"_s + id + u"-chunk-"_s + uuidText(QUuid::createUuid()) + u".m4a"_s};
    }

    // Every path under the support folder that names the recording.
    [[nodiscard]] QStringList leftoversOf(const QUuid& recordingID) const
    {
        QStringList found;
        // Directories and hidden entries are included, so an empty folder left behind, such as one
        // under replay-performance, counts as a leftover just as a file does.
        QDirIterator it(fixture.supportFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The whole path is searched, so 1.json inside a folder named by the id is found
            // although its own name lacks the id.
            if (path.contains(uuidText(recordingID))) {
                found << path;
            }
        }
        return found;
    }

    [[nodiscard]] bool allFilesKept(const QUuid& recordingID) const
    {
        return std::all_of(files[recordingID].begin(), files[recordingID].end(),
                           [&](const QString& relative) { return QFileInfo::exists(fixture.supportPath(relative)); });
    }

    // Reads the index from disk, not the list in memory, so it shows what has really been saved.
    // Text that does not parse as a JSON array gives an empty list.
    [[nodiscard]] QStringList indexedTitles() const
    {
        QStringList titles;
        const QJsonArray array = QJsonDocument::fromJson(fixture.supportFile(u"recordings.json"_s)).array();
        for (const auto& value : array) {
            titles << value.toObject().value(u"title"_s).toString();
        }
        return titles;
    }

    // Counts by exact title over the whole log, so a count of 0 shows that an ignored action also
    // left no entry.
    [[nodiscard]] int debugCount(const QString& title) const
    {
        return int(std::count_if(vm->debugEvents().begin(), vm->debugEvents().end(),
                                 [&](const DebugEvent& event) { return event.title == title; }));
    }

    // Must stay declared before vm: the constructor makes vm out of it, and members are destroyed
    // in reverse order, so vm goes first while the fixture still stands.
    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    QHash<QUuid, QStringList> files;
};

// The deleted recording is both selected and playing, so one call has to stop playback, move the
// selection, drop the shown card, prune the event counts and clear the disk.
TEST_F(RecordingsLibraryActionsTest, DeletingTheSelectedPlayingRecordingRemovesAllItsFilesForGood)
{
    const RecordingEntry first = addWithFiles(u"周会"_s);
    const RecordingEntry doomed = addWithFiles(u"面试 · 第二轮"_s);
    vm->setSelectedRecordingID(doomed.id);
    vm->setIsPlayingSelectedRecording(true);
    vm->setLatestSuggestion(card(u"要点"_s));
    // Both recordings get a count, so the later comparison shows that 12 is dropped with its
    // recording while the other's 3 survives.
    vm->setPersistedLogEventCounts(ByRecording<qint64>{{doomed.id, 12}, {first.id, 3}});

    vm->deleteRecording(doomed);
    // The file checks below look at the disk and would race with the deletion without this wait.
    vm->recordingsLibrary().waitForPendingWrites();

    ASSERT_EQ(vm->recordings().size(), 1u);
    EXPECT_EQ(vm->recordings()[0].id, first.id);
    EXPECT_EQ(vm->selectedRecordingID(), first.id);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->statusText(), u"回放已停止"_s);
    EXPECT_EQ(vm->latestSuggestion(), std::nullopt);
    EXPECT_EQ(vm->persistedLogEventCounts(), (ByRecording<qint64>{{first.id, 3}}));
    EXPECT_TRUE(leftoversOf(doomed.id).isEmpty()) << leftoversOf(doomed.id).join(u'\n').toStdString();
    EXPECT_TRUE(allFilesKept(first.id));
    // Written at once, not 2 s later.
    EXPECT_FALSE(vm->pendingSaveTask().isActive());
    EXPECT_EQ(indexedTitles(), QStringList{u"周会"_s});
    ASSERT_EQ(debugCount(u"删除录音记录"_s), 1);
    // The assertion before this ensures a matching entry exists; the deletion's entry stands at
    // the front and carries the deleted title.
    EXPECT_EQ(vm->debugEvents().front().details, u"面试 · 第二轮"_s);

    // A later launch brings nothing of it back.
    vm.reset();
    // The first view model is gone by now, but its workers may still be finishing; they must end
    // before a second one opens the same folder.
    aurelin::testing::waitForRetiredWorkers();
    const auto relaunched = fixture.makeViewModel();
    // A size of 2 would mean that something left on disk had been turned back into a recording at
    // launch.
    ASSERT_EQ(relaunched->recordings().size(), 1u);
    EXPECT_EQ(relaunched->recordings()[0].id, first.id);
    EXPECT_TRUE(leftoversOf(doomed.id).isEmpty());
}

TEST_F(RecordingsLibraryActionsTest, TheRunningSessionsRecordingIsNeverDeleted)
{
    const RecordingEntry running = addWithFiles(u"同传 10:04"_s);
    vm->setActiveRecordingID(running.id);
    vm->deleteRecording(running);
    EXPECT_EQ(vm->recordings().size(), 1u);
    EXPECT_TRUE(allFilesKept(running.id));
    // Nothing else in this test saves, so the missing index shows that the refused deletion did
    // not trigger a write.
    EXPECT_FALSE(QFileInfo::exists(fixture.supportPath(u"recordings.json"_s)));
    EXPECT_EQ(debugCount(u"删除录音记录"_s), 0);
}

TEST_F(RecordingsLibraryActionsTest, AnAudioPathLeadingOutOfTheSupportFolderDeletesNothingOutside)
{
    RecordingEntry entry = addWithFiles(u"外部"_s);
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].relativeAudioPath = u"../outside.m4a"_s; });
    // Taken again from the list because the earlier copy still holds the path inside Recordings,
    // and deleteRecording() is handed this copy.
    entry = vm->recordings()[0];
    // The check has meaning when the support folder lies directly in the temporary one, since then
    // the stored ../outside.m4a names this file.
    const QString outside = fixture.temp.path(u"outside.m4a"_s);
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    vm->deleteRecording(entry);

    // The row goes even though its audio path is not followed; a bad path must not make a
    // recording impossible to delete.
    EXPECT_TRUE(vm->recordings().empty());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(RecordingsLibraryActionsTest, BatchDeletionCountsOnlyListedRecordingsOutsideTheSession)
{
    const RecordingEntry kept = addWithFiles(u"留下"_s);
    const RecordingEntry running = addWithFiles(u"进行中"_s);
    const RecordingEntry doomed = addWithFiles(u"删掉"_s);
    vm->setActiveRecordingID(running.id);

    // An id that is not listed counts as nothing done: the result is 0, with no index written and
    // no log entry.
    EXPECT_EQ(vm->deleteRecordings({QUuid::createUuid()}), 0);
    EXPECT_FALSE(QFileInfo::exists(fixture.supportPath(u"recordings.json"_s)));
    EXPECT_EQ(debugCount(u"批量删除录音"_s), 0);

    vm->setSelectedRecordingID(doomed.id);
    // Of three ids, the unknown one and the running one are passed over, so the result is 1 and
    // not 3.
    EXPECT_EQ(vm->deleteRecordings({doomed.id, QUuid::createUuid(), running.id}), 1);
    vm->recordingsLibrary().waitForPendingWrites();
    ASSERT_EQ(vm->recordings().size(), 2u);
    EXPECT_EQ(vm->recordings()[0].id, kept.id);
    EXPECT_EQ(vm->recordings()[1].id, running.id);
    // The selected recording was deleted, so the selection falls to the one now first in the list.
    EXPECT_EQ(vm->selectedRecordingID(), kept.id);
    EXPECT_TRUE(leftoversOf(doomed.id).isEmpty());
    EXPECT_TRUE(allFilesKept(running.id));
    EXPECT_EQ(indexedTitles(), (QStringList{u"留下"_s, u"进行中"_s}));
    ASSERT_EQ(debugCount(u"批量删除录音"_s), 1);
    // The log tells how many were deleted, not how many ids were asked for.
    EXPECT_EQ(vm->debugEvents().front().details, u"count: 1"_s);
}

TEST_F(RecordingsLibraryActionsTest, RenamingTrimsAndIgnoresEmptyOrUnchangedTitles)
{
    addWithFiles(u"同传 10:04"_s);
    // Starts as an automatic title so the loop can see that a real rename clears the flag and an
    // ignored one leaves it set.
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].titleIsAuto = true; });
    const struct {
        QString typed;
        QString expected;
        bool saves;
    } cases[] = {
        {u"   \n"_s, u"同传 10:04"_s, false},
        {u" 同传 10:04 "_s, u"同传 10:04"_s, false},
        {u"\u3000合同谈判\n"_s, u"合同谈判"_s, true},
    };
    // The cases share one recording and depend on their order. The saving case has to come last,
    // because the save it leaves pending would make a later check for no pending save fail.
    for (const auto& item : cases) {
        vm->renameRecording(vm->recordings()[0], item.typed);
        EXPECT_EQ(vm->recordings()[0].title, item.expected) << item.typed.toStdString();
        EXPECT_EQ(vm->pendingSaveTask().isActive(), item.saves) << item.typed.toStdString();
        EXPECT_EQ(vm->recordings()[0].titleIsAuto, !item.saves) << item.typed.toStdString();
    }
}

TEST_F(RecordingsLibraryActionsTest, SelectingTakesCardsFromTheListAndSummaryFromTheRow)
{
    const RecordingEntry other = addWithFiles(u"上一条"_s);
    RecordingEntry clicked = addWithFiles(u"这一条"_s);
    // The row was drawn before the list's copy gained two answer cards.
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        // Index 1 is the clicked recording, added second. The local copy keeps no cards, so two
        // cards in the history can have come from the list alone.
        list[1].suggestions = {card(u"一"_s), card(u"二"_s)};
    });
    SessionSummary summary;
    summary.overview = u"概要"_s;
    // The summary and the coach card are put on the row's copy and not in the list, so finding
    // them afterwards shows they were read from the row.
    clicked.summary = summary;
    CoachReview review;
    review.heard = u"听到"_s;
    clicked.coachCards = {review};

    vm->setSelectedRecordingID(other.id);
    vm->setIsPlayingSelectedRecording(true);
    vm->setIsSummarizing(true);
    vm->setSuggestionError(u"旧错误"_s);
    vm->selectRecording(clicked);

    EXPECT_EQ(vm->selectedRecordingID(), clicked.id);
    ASSERT_EQ(vm->suggestionHistory().size(), 2u);
    ASSERT_TRUE(vm->latestSuggestion().has_value());
    // The last card of the list becomes the latest one, hence 二 and not 一.
    EXPECT_EQ(vm->latestSuggestion()->keyPoints, QStringList{u"二"_s});
    EXPECT_EQ(vm->latestSummary(), summary);
    ASSERT_EQ(vm->coachCards().size(), 1u);
    EXPECT_FALSE(vm->isSummarizing());
    EXPECT_EQ(vm->suggestionError(), std::nullopt);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->statusText(), u"回放已停止"_s);

    // The shown recording again: nothing changes, playback goes on.
    vm->setIsPlayingSelectedRecording(true);
    // Clearing the summary is a probe: if selecting the shown recording ran the full selection
    // again, the row's summary would come back.
    vm->setLatestSummary(std::nullopt);
    vm->selectRecording(clicked);
    EXPECT_TRUE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->latestSummary(), std::nullopt);

    // During a session the selection stays.
    vm->setIsManualRecording(true);
    // With a manual recording running, deselecting is ignored; the same call takes effect once the
    // flag is cleared below.
    vm->deselectRecording();
    EXPECT_EQ(vm->selectedRecordingID(), clicked.id);
    EXPECT_EQ(vm->suggestionHistory().size(), 2u);
    vm->setIsManualRecording(false);
    vm->deselectRecording();
    EXPECT_EQ(vm->selectedRecordingID(), std::nullopt);
    EXPECT_TRUE(vm->suggestionHistory().empty());
    EXPECT_TRUE(vm->coachCards().empty());
}

TEST_F(RecordingsLibraryActionsTest, ReplayOpensOnlyWhenNothingRunsOrIsTranscribed)
{
    EXPECT_TRUE(vm->canOpenRecordingReplay());
    // Each entry switches a single condition on and off, so a failure points at one blocker by its
    // index, 0 being the active recording.
    const std::function<void(bool)> blockers[] = {
        [&](bool on) { vm->setActiveRecordingID(on ? std::optional(QUuid::createUuid()) : std::nullopt); },
        [&](bool on) { vm->setIsStartingSession(on); },
        [&](bool on) { vm->setIsLiveInterpreting(on); },
        [&](bool on) { vm->setIsCoachSession(on); },
        [&](bool on) { vm->setIsTranscribingSelectedRecording(on); },
    };
    for (std::size_t i = 0; i < std::size(blockers); ++i) {
        blockers[i](true);
        EXPECT_FALSE(vm->canOpenRecordingReplay()) << i;
        blockers[i](false);
        // Confirms the condition is really off again, so the next blocker is tested alone.
        EXPECT_TRUE(vm->canOpenRecordingReplay()) << i;
    }
}

TEST_F(RecordingsLibraryActionsTest, ExportWritesTheTranscriptTextOrSaysWhyNot)
{
    const RecordingEntry entry = addWithFiles(u"周会"_s);
    const QString path = fixture.temp.path(u"导出/周会.md"_s);
    vm->exportTranscript(entry, path);
    // The export is written after the call returns, so the file may be opened once the writes have
    // landed.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Compares with transcriptText(), so this checks that the text reaches the file unchanged, not
    // how the text is laid out.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), vm->transcriptText(entry));
    EXPECT_EQ(vm->lastError(), std::nullopt);

    QFile plain(fixture.temp.path(u"note.txt"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // note.txt is a plain file, so no folder of that name can hold out.md and the write has to
    // fail.
    vm->exportTranscript(entry, fixture.temp.path(u"note.txt/out.md"_s));
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    ASSERT_TRUE(vm->lastError().has_value());
    EXPECT_TRUE(vm->lastError()->startsWith(u"导出失败："_s)) << vm->lastError()->toStdString();
}

} // namespace

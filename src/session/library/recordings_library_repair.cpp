// Launch repair of what an interrupted session left in the index and the transcript folders.

#include "session/library/recordings_library.h"

#include "base/disk_flush.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "records/date_formatter.h"
#include "session/core/translator_view_model.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"
#include "transcript/transcript_read_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace aurelin {
namespace {

// Both prefixes are matched with startsWith to recognise notes that may be replaced.
// captionsRecoveredNote begins with interruptedPrefix itself, so a later launch still recognises
// it and can drop it once the audio is there. Changing the opening words of one without the other
// would break that.
const QString interruptedPrefix = QStringLiteral("上次会话没有正常结束");
const QString unmergedPrefix = QStringLiteral("同传音频尚未合并");
const QString captionsRecoveredNote = QStringLiteral("上次会话没有正常结束，字幕已恢复；录音尚未恢复。");

// Stable, so entries created at the same moment keep their order from one launch to the next.
void sortNewestFirst(std::vector<RecordingEntry>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const RecordingEntry& a, const RecordingEntry& b) { return a.createdAt > b.createdAt; });
}

} // namespace

// Builds the parts of an entry that a journal cannot supply. The capture mode and language come
// from the current settings, so they may differ from those of the interrupted session. The caller
// fills in the segments, log and duration.
RecordingEntry RecordingsLibrary::recoveredEntry(const QUuid& id, const QString& titlePrefix, Date createdAt,
                                                 Date updatedAt) const
{
    RecordingEntry entry;
    entry.id = id;
    entry.schemaVersion = 1;
    entry.title = titlePrefix + QLocale().toString(DateFormatter::localDateTime(createdAt), QLocale::ShortFormat);
    entry.createdAt = createdAt;
    entry.updatedAt = updatedAt;
    entry.kind = RecordingKind::live;
    entry.mode = SessionLabel::interpret;
    entry.captureMode = vm_.settings().captureMode;
    entry.language = vm_.settings().recognitionLanguage;
    entry.status = RecordingStatus::complete;
    entry.titleIsAuto = true;
    return entry;
}

void RecordingsLibrary::adoptTranscriptsFromLogDirectory()
{
    const QDir logs(folder(QStringLiteral("logs")));
    if (!logs.exists()) {
        return;
    }
    // The names are collected first so that the transcripts folder is created only when there is
    // something to move.
    QStringList names;
    for (const QFileInfo& info : logs.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        // The daily "session-….log" files stay: they are the debug log, not transcripts.
        if (info.suffix() == QStringLiteral("jsonl")) {
            names << info.fileName();
        }
    }
    if (names.isEmpty()) {
        return;
    }
    const QString transcripts = TranscriptLogStore::folder(vm_.supportDirectory(), TranscriptFolder::transcripts);
    makeOwnerOnlyPath(transcripts);
    for (const QString& name : names) {
        const QString destination = QDir(transcripts).filePath(name);
        // A transcript already in place wins: the file of the same name in "logs" is neither moved
        // nor deleted.
        if (QFileInfo::exists(destination)) {
            continue;
        }
        try {
            FileMoves::moveToNew(logs.filePath(name), destination);
        } catch (const PlatformError&) {
            // Left in "logs"; the next launch tries again.
        }
    }
}

// Brings old interruption notes into line with what is now on disk. Audio found removes the note,
// captions without audio give the captions-recovered note, and with neither the note stays as it
// was. Errors that do not begin with the interruption prefix are left alone.
void RecordingsLibrary::reconcileInterruptionNotes()
{
    // Changes are gathered before anything is edited, so a launch with nothing to correct neither
    // edits the list nor writes the index. The positions stay valid because the list is not
    // altered in between.
    std::vector<std::pair<std::size_t, std::optional<QString>>> changes;
    const auto& recordings = vm_.recordings();
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const RecordingEntry& entry = recordings[i];
        if (!entry.errorMessage || !entry.errorMessage->startsWith(interruptedPrefix)) {
            continue;
        }
        std::optional<QString> note = entry.errorMessage;
        if (audioFile(entry)) {
            note.reset();
        } else if (entry.segmentCount > 0) {
            note = captionsRecoveredNote;
        }
        // An entry that already carries the captions-recovered note produces the same note again
        // and is not counted as a change.
        if (note != entry.errorMessage) {
            changes.emplace_back(i, std::move(note));
        }
    }
    if (changes.empty()) {
        return;
    }
    vm_.editRecordings([&](std::vector<RecordingEntry>& list) {
        for (auto& [position, note] : changes) {
            list[position].errorMessage = std::move(note);
        }
    });
    (void)persistRecordingsNow();
}

void RecordingsLibrary::removeJournalOnceOnDisk(const QString& journal, const QString& holder, const QUuid& id)
{
    // A flush waits for the disk: on the index's worker, in turn with the index writes (a write
    // that stores the log or replaces the index puts it on the disk itself).
    indexWorker_->post([journal, holder, id, reports = reports_] {
        // The file is flushed first, then its folder, since the folder holds the name by which the
        // file is found. Only when both succeed is the journal deleted; the first failure ends the
        // work with the journal kept.
        for (const QString& path : {holder, QFileInfo(holder).absolutePath()}) {
            if (const auto failure = flushToDisk(path)) {
                // The journal stays for the next launch.
                report(reports, [id, words = path + QStringLiteral(": ") + *failure](RecordingsLibrary& library) {
                    library.vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app,
                                         QStringLiteral("会话记录未能确认写入磁盘"),
                                         QStringLiteral("id: ") + uuidText(id) + u'\n' + words,
                                         QStringLiteral("session_log_flush_failed"));
                });
                return;
            }
        }
        QFile::remove(journal);
    });
}

void RecordingsLibrary::recoverAbandonedSessions()
{
    const QString support = vm_.supportDirectory();
    const QStringList journals = TranscriptJournal::abandoned(TranscriptLogStore::folder(support, TranscriptFolder::journals));
    if (journals.isEmpty()) {
        return;
    }
    const QString replays = TranscriptLogStore::folder(support, TranscriptFolder::replays);
    const QString transcripts = TranscriptLogStore::folder(support, TranscriptFolder::transcripts);
    for (const QString& journal : journals) {
        const auto recovered = TranscriptJournal::recover(journal);
        if (!recovered) {
            continue; // not a recording's journal, or unreadable: it stays
        }
        const QUuid id = recovered->recordingID;
        const TranscriptEventLog& log = recovered->log;
        const qsizetype journalCount = log.events.size();

        // The full log for replay, whatever becomes of the entry.
        const auto replay = TranscriptLogStore::load(id, replays);
        // An archived replay is replaced only if it is missing or has fewer events than the
        // journal, so a fuller one is never overwritten by a shorter one.
        if (!replay || replay->events.size() < journalCount) {
            // Stored durably, so on the index's worker: before the index write that lets the
            // journal go, which is handed over after it.
            indexWorker_->post([log, id, replays, reports = reports_] {
                if (!TranscriptLogStore::save(log, id, replays)) {
                    report(reports, [id](RecordingsLibrary& library) {
                        library.vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app,
                                             QStringLiteral("回放事件未能归档"), QStringLiteral("id: ") + uuidText(id),
                                             QStringLiteral("replay_log_store_failed"));
                    });
                }
            });
        }

        const auto position = indexOf(id);
        // The number of events decides which log is the fuller. With 42 events in the journal, an
        // entry holding 42 or more keeps its own and the journal may go; one holding 40 is rebuilt
        // from the journal below.
        if (position) {
            qsizetype storedCount = 0;
            QString holder; // the file that keeps the entry's log: its stored log, or the index
            if (const TranscriptEventLog* held = inMemoryEventLog(vm_.recordings()[*position])) {
                storedCount = held->events.size();
                // Read from its stored log (the selection loads it), or inline in the index.
                const auto& filed = vm_.persistedLogEventCounts();
                const auto stored = filed.find(id);
                // The log counts as filed only if the recorded count for this id equals the count
                // in memory. If 40 events were filed but 42 are held, the file is behind, so the
                // index is what must be flushed before the journal goes.
                holder = stored != filed.end() && stored->second == storedCount
                             ? TranscriptLogStore::fileURL(id, transcripts)
                             : indexPath();
            } else if (const auto stored = TranscriptLogStore::load(id, transcripts)) {
                storedCount = stored->events.size();
                holder = TranscriptLogStore::fileURL(id, transcripts);
            }
            if (storedCount >= journalCount) {
                // With no known file holding the log, nothing proves it is stored elsewhere, so
                // the journal is kept.
                if (!holder.isEmpty()) {
                    removeJournalOnceOnDisk(journal, holder, id);
                }
                continue;
            }
        }
        TranscriptReadModel::Fold fold;
        fold.advance(log);
        const TranscriptSnapshot snapshot = fold.snapshot();
        // Without a sentence there is nothing to show as captions, so no entry is made or changed
        // and the journal stays. Its events may still have been archived for replay above.
        if (snapshot.sentences.empty()) {
            continue;
        }
        auto segments = snapshot.transcriptSegments(snapshot.usesMultipleChannels());
        const QString sentences = QStringLiteral("sentences: ") + QString::number(snapshot.sentences.size());

        if (position) {
            vm_.editRecordings([&](std::vector<RecordingEntry>& list) {
                RecordingEntry& entry = list[*position];
                entry.segments = std::move(segments);
                entry.eventLog = log;
                // Comes after the segments are replaced, since the derived text has to match them.
                entry.refreshDerivedText();
                entry.status = RecordingStatus::complete;
                // Only a missing message or one of the two known notes is replaced, so an
                // unrelated error survives the recovery. The interruption note goes if the entry
                // has an audio path; otherwise the captions-recovered note takes its place.
                if (!entry.errorMessage || entry.errorMessage->startsWith(interruptedPrefix)
                    || entry.errorMessage->startsWith(unmergedPrefix)) {
                    if (entry.relativeAudioPath) {
                        entry.errorMessage.reset();
                    } else {
                        entry.errorMessage = captionsRecoveredNote;
                    }
                }
            });
            (void)persistRecordingsNow([journal] { QFile::remove(journal); });
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("已补回中断会话的字幕"),
                         sentences, QStringLiteral("session_log_recovered"));
            continue;
        }

        // A recording unknown to the index takes its times from its first and last sentences. If
        // they start at second 100 and end at second 160, the duration is 60; silence before the
        // first or after the last sentence is not counted.
        const Date startedAt = snapshot.sentences.front().startedAt;
        const Date endedAt = snapshot.sentences.back().endedAt;
        RecordingEntry entry = recoveredEntry(id, QStringLiteral("未完成的同传 "), startedAt, endedAt);
        entry.duration = endedAt.seconds - startedAt.seconds;
        entry.segments = std::move(segments);
        entry.eventLog = log;
        entry.refreshDerivedText();
        // Appended without regard to order. Each journal looks up its position afresh with
        // indexOf, so growing the list does not upset the journals that follow.
        vm_.editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(std::move(entry)); });
        (void)persistRecordingsNow([journal] { QFile::remove(journal); });
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("已恢复未完成的同传"),
                     sentences, QStringLiteral("session_recovered"));
    }
    // Sorted once after the loop, because sorting inside it would move entries between a lookup
    // and its edit. The save that follows stores the new order, which the earlier index writes did
    // not have.
    vm_.editRecordings(sortNewestFirst);
    scheduleSaveRecordings();
}

} // namespace aurelin

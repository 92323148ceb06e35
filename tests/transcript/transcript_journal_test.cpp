/*
 * Checks how a growing event log is appended to a JSON-lines file and read back after an
 * interruption. Opening a journal keeps the lines that end in a newline and cuts the rest; each
 * record call then takes the log so far and appends the events past written(). Closing stops the
 * writing, and discarding also deletes the file. Recovery works from a path alone, taking the
 * recording identifier from the file name and the events up to the first damaged line. Tests build
 * one log and cut prefixes from it to stand for earlier moments of the same recording.
 */
#include "base/atomic_file.h"
#include "support/file_size_limit.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>

using namespace aurelin;
using aurelin::testing::FileSizeLimit;

namespace {

using Payload = TranscriptEvent::Payload;

// The payload kind cycles with i % 3 and odd events carry a received time: i = 4 gives a closed
// sentence received at 787140004.3. The delta text contains a newline, which has to be escaped for
// an event to stay on one line. A new sentence identifier is made per call, so two calls give
// different logs; hold on to one log when comparing.
TranscriptEventLog sampleLog(int count)
{
    TranscriptEventLog log;
    const SentenceID sentence = SentenceID::make();
    for (int i = 0; i < count; ++i) {
        const Payload payload = i % 3 == 0 ? Payload::sourceDelta(QStringLiteral("第%1句。\n").arg(i))
            : i % 3 == 1                   ? Payload::sentenceClosed(sentence, BoundaryReason::punctuation)
                                           : Payload::sentenceTranslated(sentence, QStringLiteral("訳"), TranslationOrigin::refined);
        // The fractional times have to survive the text form as the same doubles, because
        // recovered logs are compared by equality.
        log.events.append(TranscriptEvent::make(Date{787140000.1 + i * 0.37}, CaptureChannel::microphone, payload,
                                                i % 2 ? std::optional(Date{787140000.3 + i}) : std::nullopt));
    }
    return log;
}

// Copies the first events with their identifiers intact, so the result equals the front of the log
// and can be followed by a longer prefix of it.
TranscriptEventLog prefix(const TranscriptEventLog& log, qsizetype count)
{
    return TranscriptEventLog{log.events.mid(0, count)};
}

// The marker text keeps a missing file from comparing equal to an empty one.
QByteArray contents(const QString& path)
{
    return readWholeFile(path).value_or(QByteArray("<unreadable>"));
}

// An ASSERT macro needs a function returning void, and its failure leaves only this helper, not
// the calling test. Several tests call this before a journal exists, so they rely on the write
// creating the folder too.
void put(const QString& path, const QByteArray& bytes)
{
    ASSERT_FALSE(writeFileAtomically(path, bytes).has_value());
}

class TranscriptJournalTest : public ::testing::Test {
protected:
    // Declaration order matters here: journals is built from support, and path from both
    // recordingID and journals. The temporary folder is removed with the fixture, so tests share
    // no files.
    QTemporaryDir support;
    const QString journals = TranscriptLogStore::folder(support.path(), TranscriptFolder::journals);
    const QUuid recordingID = QUuid::createUuid();
    const QString path = TranscriptLogStore::fileURL(recordingID, journals);
};

TEST_F(TranscriptJournalTest, ANewJournalCreatesItsFolderAndAnEmptyFile)
{
    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->written(), 0);
    EXPECT_EQ(journal->recordingID(), recordingID);
    EXPECT_EQ(journal->url(), support.filePath(QStringLiteral("journals/") + uuidText(recordingID) + QStringLiteral(".jsonl")));
    EXPECT_EQ(contents(path), QByteArray());

    const TranscriptEventLog log = sampleLog(4);
    // Both calls pass the log from its start. The first writes one event, the second the three
    // that follow, and the bytes match a log written in one go.
    EXPECT_EQ(journal->record(prefix(log, 1)), std::nullopt);
    EXPECT_EQ(journal->record(log), std::nullopt);
    EXPECT_EQ(journal->written(), 4);
    EXPECT_EQ(contents(path), log.jsonLines());
}

TEST_F(TranscriptJournalTest, OpeningKeepsTheCompleteLinesAndCutsATornOne)
{
    const TranscriptEventLog log = sampleLog(5);
    const QByteArray three = prefix(log, 3).jsonLines();
    const QByteArray fourth = *log.events[3].jsonLine();
    struct Case {
        const char* name;
        QByteArray initial;
        qsizetype written;
        QByteArray kept;
    };
    // A line counts once its newline is present, whatever it holds. One event line followed by a
    // bare newline therefore gives written() == 2, while half a line without its newline counts as
    // nothing and is cut from the file.
    const Case cases[] = {
        {"three lines and a torn fourth", three + fourth.left(fourth.size() / 2), 3, three},
        {"three complete lines", three, 3, three},
        {"one torn line", fourth.left(10), 0, QByteArray()},
        {"empty file", QByteArray(), 0, QByteArray()},
        {"a blank line counts", three.left(three.indexOf('\n') + 1) + "\n", 2, three.left(three.indexOf('\n') + 1) + "\n"},
    };
    for (const auto& c : cases) {
        put(path, c.initial);
        auto journal = TranscriptJournal::make(recordingID, journals);
        ASSERT_TRUE(journal) << c.name;
        EXPECT_EQ(journal->written(), c.written) << c.name;
        EXPECT_EQ(contents(path), c.kept) << c.name;
    }
}

TEST_F(TranscriptJournalTest, ATornJournalIsRepairedAndAppendedTo)
{
    const TranscriptEventLog log = sampleLog(5);
    const QByteArray fourth = *log.events[3].jsonLine();
    // Five bytes are missing from the fourth line. Opening drops that fragment and leaves
    // written() at 3, so the next record writes events 3 and 4 whole; appending behind the
    // fragment would have damaged the line.
    put(path, prefix(log, 3).jsonLines() + fourth.left(fourth.size() - 5));

    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->record(log), std::nullopt);
    EXPECT_EQ(journal->written(), 5);
    EXPECT_EQ(contents(path), log.jsonLines());
    EXPECT_EQ(TranscriptJournal::recover(path)->log, log);
}

TEST_F(TranscriptJournalTest, RecordWritesOnlyNewEventsAndNothingAfterClose)
{
    const TranscriptEventLog log = sampleLog(3);
    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->record(log), std::nullopt);
    // A log shorter than what was written adds nothing and is not a failure.
    EXPECT_EQ(journal->record(prefix(log, 2)), std::nullopt);
    EXPECT_EQ(journal->record(log), std::nullopt);
    EXPECT_EQ(contents(path), log.jsonLines());

    journal->close();
    journal->close();
    EXPECT_FALSE(journal->isOpen());
    // Six events exceed the three written, so it is the closed state that keeps them out. The call
    // still reports no failure, which means a caller can't use the result to tell that events were
    // stored.
    EXPECT_EQ(journal->record(sampleLog(6)), std::nullopt);
    EXPECT_EQ(journal->written(), 3);
    EXPECT_EQ(contents(path), log.jsonLines());
}

TEST_F(TranscriptJournalTest, AnEventThatCannotBeEncodedIsCountedButLeftOut)
{
    TranscriptEventLog log = sampleLog(3);
    // JSON has no number for NaN, so this event has no line. It still counts towards written(),
    // which tracks positions in the log: three events are consumed while the file holds two lines.
    // Without that count the events after it would be written again.
    log.events[1].at = Date{NAN};
    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->record(log), std::nullopt);
    EXPECT_EQ(journal->written(), 3);
    const auto recovered = TranscriptJournal::recover(path);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->log.events, (QList<TranscriptEvent>{log.events[0], log.events[2]}));
}

TEST_F(TranscriptJournalTest, AFailedWriteLosesNoEventAndIsRetriedAtTheNextRecord)
{
    const TranscriptEventLog log = sampleLog(7);
    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->record(prefix(log, 2)), std::nullopt);
    const QByteArray good = prefix(log, 2).jsonLines();
    {
        // Room for part of the next block only: the write comes up short, then fails.
        FileSizeLimit limit(rlim_t(good.size() + log.events[2].jsonLine()->size() + 7));
        // The second pass starts from the state the first failure left, with one more event
        // waiting, and must fail in the same way without moving written() from 2.
        for (const qsizetype count : {5, 6}) {
            const auto failure = journal->record(prefix(log, count));
            ASSERT_TRUE(failure.has_value()) << count;
            EXPECT_EQ(failure->debugCode, QStringLiteral("journal_write_failed"));
            EXPECT_FALSE(failure->detail.isEmpty());
            EXPECT_EQ(journal->written(), 2);
            EXPECT_EQ(contents(path), good) << "no torn line is left behind";
        }
    }
    // With the limit gone, the same journal object catches up by writing events 2 to 6 in one
    // call.
    EXPECT_EQ(journal->record(log), std::nullopt);
    EXPECT_EQ(journal->written(), 7);
    EXPECT_EQ(contents(path), log.jsonLines());
    EXPECT_EQ(TranscriptJournal::recover(path)->log, log);
}

TEST_F(TranscriptJournalTest, DiscardDeletesTheFileOnce)
{
    auto journal = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->record(sampleLog(2)), std::nullopt);
    journal->discard();
    EXPECT_FALSE(QFile::exists(path));
    // The second call finds the journal closed and its file gone, and must do nothing.
    journal->discard();
    EXPECT_FALSE(journal->isOpen());

    auto removedUnderneath = TranscriptJournal::make(recordingID, journals);
    ASSERT_TRUE(removedUnderneath);
    // Here the file vanishes while the journal still has it open, so discard has to accept that
    // there is nothing to delete.
    QFile::remove(path);
    removedUnderneath->discard();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(TranscriptJournalTest, NoJournalWhenItsFolderCannotBeMade)
{
    // A folder can't be created below a plain file, whatever the user's permissions, so this fails
    // even when the tests run as root.
    const QString blocker = support.filePath(QStringLiteral("plain-file"));
    put(blocker, "x");
    EXPECT_FALSE(TranscriptJournal::make(recordingID, blocker + QStringLiteral("/journals")));
}

TEST_F(TranscriptJournalTest, RecoverReadsTheCleanPrefixOfAFileNamedByAUuid)
{
    const TranscriptEventLog log = sampleLog(3);
    // The split also yields an empty last element, after the final newline; the cases use indexes
    // 0 to 2.
    const QList<QByteArray> lines = log.jsonLines().split('\n');
    const QString upper = uuidText(recordingID);
    struct Case {
        const char* name;
        QString fileName;
        QByteArray content;
        std::optional<qsizetype> events; // nothing: no result
    };
    // Reading stops at the first damaged line and does not resume: with the second of three lines
    // damaged, the intact third is left out and one event remains. When no event comes before the
    // damage, the result is absent rather than an empty log.
    const Case cases[] = {
        {"whole file", upper + QStringLiteral(".jsonl"), log.jsonLines(), 3},
        {"lower-case name", upper.toLower() + QStringLiteral(".jsonl"), log.jsonLines(), 3},
        {"blank lines are skipped", upper + QStringLiteral(".jsonl"), "\n" + lines[0] + "\n\n" + lines[1] + "\n", 2},
        {"damaged second line", upper + QStringLiteral(".jsonl"), lines[0] + "\n{\"id\":\"x\"}\n" + lines[2] + "\n", 1},
        {"torn last line", upper + QStringLiteral(".jsonl"), lines[0] + "\n" + lines[1].left(30), 1},
        {"damaged first line", upper + QStringLiteral(".jsonl"), "garbage\n" + log.jsonLines(), std::nullopt},
        {"empty file", upper + QStringLiteral(".jsonl"), QByteArray(), std::nullopt},
        {"name not a uuid", QStringLiteral("session.jsonl"), log.jsonLines(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Clearing the folder keeps one case's file from reaching the next, which matters where
        // the file system treats upper-case and lower-case names as one.
        QDir(journals).removeRecursively();
        const QString file = QDir(journals).filePath(c.fileName);
        put(file, c.content);
        const auto recovered = TranscriptJournal::recover(file);
        ASSERT_EQ(recovered.has_value(), c.events.has_value()) << c.name;
        if (recovered) {
            EXPECT_EQ(recovered->recordingID, recordingID) << c.name;
            EXPECT_EQ(recovered->log, prefix(log, *c.events)) << c.name;
        }
    }
    EXPECT_EQ(TranscriptJournal::recover(QDir(journals).filePath(upper + QStringLiteral(".missing.jsonl"))), std::nullopt);
}

TEST_F(TranscriptJournalTest, AbandonedListsOnlyJsonlEntries)
{
    // Nothing has been written yet, and the listing is simply empty.
    EXPECT_TRUE(TranscriptJournal::abandoned(journals).isEmpty());
    // The suffix has to be exactly ".jsonl" at the end of the name, in lower case. The rest of the
    // name is not checked at this stage, so a file that recover would turn down for its name is
    // still listed.
    for (const char* name : {"A.jsonl", "not-a-uuid.jsonl", "B.JSONL", "C.json", "D.jsonl.bak", "E.txt"}) {
        put(QDir(journals).filePath(QString::fromLatin1(name)), "x\n");
    }
    const QStringList found = TranscriptJournal::abandoned(journals);
    // Compared as sets, so the test does not depend on the order of the listing.
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()),
              (QSet<QString>{QDir(journals).filePath(QStringLiteral("A.jsonl")),
                             QDir(journals).filePath(QStringLiteral("not-a-uuid.jsonl"))}));
}

} // namespace

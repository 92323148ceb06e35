/*
 * Checks the storage of a finished log as one file per recording, named by the recording's
 * identifier. Saving replaces the whole file, and loading returns the events up to the first
 * damaged line. A save that has no encodable event to write is refused and leaves the earlier file
 * in place, and a load that finds no event gives no result instead of an empty log. Each test
 * works in a temporary folder of its own.
 */
#include "base/atomic_file.h"
#include "transcript/transcript_log_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace aurelin;

namespace {

using Payload = TranscriptEvent::Payload;

// Builds a log whose values are easy to spoil on the way through text: a newline and quotes inside
// a delta, events with and without a received time, and times that need many digits. 0.1 + 0.2,
// for instance, is a double slightly above 0.3 and must not come back as 0.3.
TranscriptEventLog logStoreSampleLog()
{
    const SentenceID sentence = SentenceID::make();
    const auto event = [](double at, CaptureChannel channel, Payload payload, std::optional<Date> received = {}) {
        return TranscriptEvent::make(Date{at}, channel, std::move(payload), received);
    };
    // The first three events are adjoining deltas on one channel. They have to come back as three
    // events, not as one joined text.
    return TranscriptEventLog{{
        event(787140000.5, CaptureChannel::microphone, Payload::sourceDelta(QStringLiteral("今日は")), Date{787140001.25}),
        event(787140000.6, CaptureChannel::microphone, Payload::sourceDelta(QStringLiteral("いい")), Date{787140001.3}),
        event(787140000.7000001, CaptureChannel::microphone, Payload::sourceDelta(QStringLiteral("天気\n\"です\"")), Date{0.1 + 0.2}),
        event(787140001.75, CaptureChannel::system, Payload::streamedTranslationDelta(QStringLiteral("天气真好"))),
        event(787140002.5, CaptureChannel::microphone, Payload::sentenceClosed(sentence, BoundaryReason::punctuation)),
        event(787140003.1, CaptureChannel::microphone, Payload::sourceRevised(sentence, QStringLiteral("今日は"), SourceRevisionOrigin::repaired)),
        event(787140030, CaptureChannel::system,
              Payload::glossaryLearned({{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")}})),
        event(787140040.2, CaptureChannel::system, Payload::sourceStreamLost()),
    }};
}

class TranscriptLogStoreTest : public ::testing::Test {
protected:
    // The folder and file paths below are derived from this member, so it has to be declared
    // first.
    QTemporaryDir support;
    const QString transcripts = TranscriptLogStore::folder(support.path(), TranscriptFolder::transcripts);
    const QUuid recordingID = QUuid::createUuid();
    const QString path = TranscriptLogStore::fileURL(recordingID, transcripts);
};

TEST_F(TranscriptLogStoreTest, FoldersAndFileNames)
{
    EXPECT_EQ(TranscriptLogStore::folder(QStringLiteral("/s"), TranscriptFolder::journals), QStringLiteral("/s/journals"));
    EXPECT_EQ(TranscriptLogStore::folder(QStringLiteral("/s"), TranscriptFolder::replays), QStringLiteral("/s/replays"));
    EXPECT_EQ(TranscriptLogStore::fileURL(QUuid::fromString(QStringLiteral("6f1c2a10-9b7d-4e55-8a3b-0123456789ab")),
                                          QStringLiteral("/s/transcripts")),
              QStringLiteral("/s/transcripts/6F1C2A10-9B7D-4E55-8A3B-0123456789AB.jsonl"));
}

TEST_F(TranscriptLogStoreTest, SaveThenLoadRoundTripsWithoutCompacting)
{
    const TranscriptEventLog log = logStoreSampleLog();
    ASSERT_TRUE(TranscriptLogStore::save(log, recordingID, transcripts));
    const QByteArray bytes = *readWholeFile(path);
    EXPECT_TRUE(bytes.endsWith('\n'));
    // Eight events must give eight newlines. The newline inside the third delta would make nine if
    // it were not escaped.
    EXPECT_EQ(bytes.count('\n'), log.events.size());
    EXPECT_EQ(TranscriptLogStore::load(recordingID, transcripts), log);

    // A later save replaces the file whole.
    const TranscriptEventLog shorter{log.events.mid(0, 2)};
    // Two events replace eight; anything left over from the longer file would show up in the load
    // that follows.
    ASSERT_TRUE(TranscriptLogStore::save(shorter, recordingID, transcripts));
    EXPECT_EQ(TranscriptLogStore::load(recordingID, transcripts), shorter);
}

TEST_F(TranscriptLogStoreTest, SavingAnEmptyLogKeepsThePreviousFile)
{
    const TranscriptEventLog log = logStoreSampleLog();
    ASSERT_TRUE(TranscriptLogStore::save(log, recordingID, transcripts));
    // An empty log is refused before it can wipe out a good file, so the earlier events still
    // load.
    EXPECT_FALSE(TranscriptLogStore::save(TranscriptEventLog{}, recordingID, transcripts));
    EXPECT_EQ(TranscriptLogStore::load(recordingID, transcripts), log);

    TranscriptEventLog unencodable{{log.events[0]}};
    // The log has an event, but an infinite time can't be written as a JSON number, so no line
    // results. Save has to judge by what it could encode, not by the number of events.
    unencodable.events[0].receivedAt = Date{std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(TranscriptLogStore::save(unencodable, recordingID, transcripts));
    EXPECT_EQ(TranscriptLogStore::load(recordingID, transcripts), log);
}

TEST_F(TranscriptLogStoreTest, SaveFailsWhenTheFolderCannotBeMade)
{
    // The plain file stands where a parent folder is needed, so the folder can't be made and save
    // reports false.
    const QString blocker = support.filePath(QStringLiteral("plain-file"));
    ASSERT_FALSE(writeFileAtomically(blocker, "x").has_value());
    EXPECT_FALSE(TranscriptLogStore::save(logStoreSampleLog(), recordingID, blocker + QStringLiteral("/transcripts")));
}

TEST_F(TranscriptLogStoreTest, LoadReadsUpToTheFirstDamagedLine)
{
    const TranscriptEventLog log = logStoreSampleLog();
    const QList<QByteArray> lines = log.jsonLines().split('\n');
    struct Case {
        const char* name;
        QByteArray content;
        std::optional<qsizetype> events;
    };
    // The line "{}" is valid JSON but not an event, and it ends the reading just as broken syntax
    // does: the intact third line is not taken and one event remains. Blank lines alone hold no
    // event, so they give no result.
    const Case cases[] = {
        {"damaged second line", lines[0] + "\n{}\n" + lines[2] + "\n", 1},
        {"damaged first line", "{\"id\"\n" + log.jsonLines(), std::nullopt},
        {"only blank lines", "\n\n", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(writeFileAtomically(path, c.content).has_value());
        const auto loaded = TranscriptLogStore::load(recordingID, transcripts);
        ASSERT_EQ(loaded.has_value(), c.events.has_value()) << c.name;
        if (loaded) {
            EXPECT_EQ(loaded->events, log.events.mid(0, *c.events)) << c.name;
        }
    }
}

TEST_F(TranscriptLogStoreTest, DeleteRemovesTheFileAndIgnoresAMissingOne)
{
    ASSERT_TRUE(TranscriptLogStore::save(logStoreSampleLog(), recordingID, transcripts));
    TranscriptLogStore::delete_(recordingID, transcripts);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(TranscriptLogStore::load(recordingID, transcripts), std::nullopt);
    // Nothing is returned to check; the call only has to get through with the file already gone.
    TranscriptLogStore::delete_(recordingID, transcripts);
}

} // namespace

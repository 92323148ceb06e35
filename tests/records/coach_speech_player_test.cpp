/*
 * Runs the speech player against a fake queue and a hand-moved clock, so that playback times can
 * be checked exactly and without waiting. begin() opens an answer of so many segments and returns
 * its generation; supply() and skip() then settle the segments in whatever order they arrive, and
 * clips enter the queue in segment order. A watch polls the queue and reports starts, ends and the
 * finish through callbacks, which the fixture records as events. stop() ends the answer early and
 * deletes its clip files.
 */
#include "records/coach_speech_player.h"

#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <deque>

using namespace aurelin;

namespace {

// A queue player whose "clips" are text files "label:seconds"; playFor() moves playback on,
// dropping an item from the queue when it has played its seconds.
class FakeQueuePlayer final : public QueuePlayer {
public:
    struct FakeItem final : Item {
        QUrl fileUrl;
        double duration = 0;
        double time = 0;
        [[nodiscard]] QUrl url() const override { return fileUrl; }
        [[nodiscard]] double currentTime() const override { return time; }
    };

    ItemPointer insertAtEnd(const QUrl& fileUrl) override
    {
        const QByteArray content = readWholeFile(fileUrl.toLocalFile()).value_or(QByteArray());
        auto item = std::make_shared<FakeItem>();
        item->fileUrl = fileUrl;
        // The text behind the colon is the length in seconds. A file that can't be read gives a
        // length of 0, so the item drops out as soon as the queue plays.
        item->duration = content.mid(content.indexOf(':') + 1).toDouble();
        queue.push_back(item);
        inserted.push_back(content.left(content.indexOf(':')));
        return item;
    }
    void play() override { rate_ = 1; }
    void pause() override { rate_ = 0; }
    void removeAllItems() override { queue.clear(); }
    [[nodiscard]] ItemPointer currentItem() const override { return queue.empty() ? nullptr : queue.front(); }
    [[nodiscard]] TimeControlStatus timeControlStatus() const override
    {
        // An empty queue counts as paused whatever the rate is.
        return rate_ != 0 && !queue.empty() ? TimeControlStatus::playing : TimeControlStatus::paused;
    }
    [[nodiscard]] double rate() const override { return rate_; }

    void playFor(double seconds)
    {
        while (rate_ != 0 && !queue.empty() && seconds > 0) {
            FakeItem& item = *queue.front();
            // Takes no more than the item has left. The remaining seconds go to the next item in
            // the same call, so clips follow each other without a gap.
            const double step = std::min(seconds, item.duration - item.time);
            item.time += step;
            seconds -= step;
            // The tolerance is for the sum of many small steps, which can end a hair below the
            // duration and would otherwise keep the item for one step more.
            if (item.time >= item.duration - 1e-9) {
                queue.pop_front();
            }
        }
        // Playback stops when the queue runs dry, so a clip added later stays silent until play()
        // is called again.
        if (queue.empty()) {
            rate_ = 0;
        }
    }

    std::deque<std::shared_ptr<FakeItem>> queue;
    std::vector<QByteArray> inserted; // labels of the queued clips, in order
    double rate_ = 0;
};

struct Event {
    QString what; // "start c0", "end c0", "finished"
    double at = 0; // seconds after the test began
    double played = 0;
};

class CoachSpeechPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { makePlayer(folder.path()); }

    // Replaces the player of SetUp() when a test needs another clip folder. The callbacks write to
    // the fixture, so events from either player end up in one list.
    void makePlayer(const QString& clipFolder)
    {
        player = std::make_unique<CoachSpeechPlayer>(queue, clock, clipFolder);
        player->onClipStarted = [this](const QUuid& id, const QUrl& url, Date startedAt) {
            // The clip's file names its label, so the test learns which clip was started from the
            // url and not from the order of supply.
            const QByteArray content = readWholeFile(url.toLocalFile()).value_or(QByteArray());
            labels[id] = QString::fromUtf8(content.left(content.indexOf(':')));
            events.push_back(Event{QStringLiteral("start ") + labels[id], startedAt.secondsSince(start)});
        };
        player->onClipEnded = [this](const QUuid& id, Date endedAt, double played) {
            ASSERT_TRUE(labels.contains(id)) << "ended a clip never started";
            events.push_back(Event{QStringLiteral("end ") + labels[id], endedAt.secondsSince(start), played});
            labels.erase(id); // a second end of the same clip would fail above
        };
        player->onFinished = [this] { events.push_back(Event{QStringLiteral("finished"), clock.now().secondsSince(start)}); };
    }

    // Time passes and the fake plays along, in steps finer than the watch's polls.
    void run(double seconds)
    {
        // Rounding keeps a quotient just below a whole number from losing a step. The queue moves
        // before the clock, so a poll woken by the clock finds the playback already at that same
        // moment; the other way round, each position would lag by 0.005 seconds.
        for (int i = 0; i < int(std::lround(seconds / 0.005)); ++i) {
            queue.playFor(0.005);
            clock.advance(0.005);
        }
    }

    // "start c0, end c0, finished"
    [[nodiscard]] std::string eventNames() const
    {
        QStringList names;
        for (const Event& event : events) {
            names << event.what;
        }
        return names.join(QStringLiteral(", ")).toStdString();
    }

    [[nodiscard]] QStringList clipFiles() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    QTemporaryDir folder;
    ManualClock clock;
    const Date start = clock.now();
    FakeQueuePlayer queue;
    // Declared after the clock and the queue it was given, and so destroyed before them.
    std::unique_ptr<CoachSpeechPlayer> player;
    std::map<QUuid, QString> labels;
    std::vector<Event> events;
};

TEST_F(CoachSpeechPlayerTest, ClipsSuppliedOutOfOrderPlayInSegmentOrder)
{
    const int generation = player->begin(3);
    player->supply("c2:0.1", 2, generation);
    EXPECT_TRUE(queue.inserted.empty()) << "clip 2 waits for 0 and 1";
    EXPECT_EQ(queue.rate(), 0);
    run(0.1);
    EXPECT_TRUE(events.empty());

    player->supply("c0:0.25", 0, generation);
    EXPECT_EQ(queue.inserted, std::vector<QByteArray>{"c0"});
    EXPECT_EQ(queue.rate(), 1) << "clip 0 plays at once";
    run(0.1);
    // Clip 2 has been waiting since the start and is queued together with clip 1, which closes the
    // gap before it.
    player->supply("c1:0.25", 1, generation);
    EXPECT_EQ(queue.inserted, (std::vector<QByteArray>{"c0", "c1", "c2"}));

    run(1.0);
    EXPECT_EQ(eventNames(), "start c0, end c0, start c1, end c1, start c2, end c2, finished");
    ASSERT_EQ(events.size(), 7u);
    // Clip 0 starts when it is supplied at 0.1 and lasts 0.25, to 0.35; clip 1 runs to 0.6 and
    // clip 2, lasting 0.1, to 0.7. The reported times are those of playback, not those of the
    // polls that noticed the change.
    const double expectedAt[] = {0.1, 0.35, 0.35, 0.6, 0.6, 0.7};
    const double expectedPlayed[] = {0, 0.25, 0, 0.25, 0, 0.1};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(events[i].at, expectedAt[i], 1e-6) << events[i].what.toStdString();
        EXPECT_NEAR(events[i].played, expectedPlayed[i], 1e-6) << events[i].what.toStdString();
    }
    // The end of the answer shows at the first poll after the queue ran dry.
    EXPECT_GT(events[6].at, 0.7);
    // One poll interval of 0.03 seconds after the last clip ended.
    EXPECT_LE(events[6].at, 0.73 + 1e-6);
    EXPECT_TRUE(labels.empty()) << "every start has its end";

    run(1.0);
    EXPECT_EQ(events.size(), 7u) << "finished once";
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(clipFiles().size(), 3) << "clip files stay until the next stop";
}

TEST_F(CoachSpeechPlayerTest, AClipNoPollSawIsNotReported)
{
    const int generation = player->begin(2);
    // Gone after 0.01 seconds, before the first poll at 0.03. That poll finds clip 1 with 0.02
    // seconds played and sets its start back to 0.01; clip 0 gets neither a start nor an end.
    player->supply("c0:0.01", 0, generation);
    player->supply("c1:0.1", 1, generation);
    run(0.5);
    ASSERT_EQ(eventNames(), "start c1, end c1, finished");
    EXPECT_NEAR(events[0].at, 0.01, 1e-6);
}

TEST_F(CoachSpeechPlayerTest, ASkippedSegmentLetsTheNextOnePlayAtOnce)
{
    const int generation = player->begin(2);
    // A skipped segment is settled without a clip, so it no longer holds back the ones after it,
    // but by itself it starts no playback.
    player->skip(0, generation);
    EXPECT_EQ(queue.rate(), 0);
    player->supply("c1:0.2", 1, generation);
    EXPECT_EQ(queue.inserted, std::vector<QByteArray>{"c1"});
    EXPECT_EQ(queue.rate(), 1);
    run(0.5);
    EXPECT_EQ(eventNames(), "start c1, end c1, finished");
}

TEST_F(CoachSpeechPlayerTest, AnAnswerWithoutClipsFinishesAtTheFirstCheck)
{
    const struct {
        const char* name;
        int expecting;
        std::vector<int> skipped;
    } cases[] = {
        {"nothing expected", 0, {}},
        {"every segment skipped", 2, {1, 0}},
    };
    for (const auto& c : cases) {
        events.clear();
        const double begun = clock.now().secondsSince(start);
        const int generation = player->begin(c.expecting);
        for (const int index : c.skipped) {
            player->skip(index, generation);
        }
        // Just short of the first poll, which comes 0.03 seconds after begin(). The finish is
        // reported there and not from inside begin() or skip(), even when nothing is left to wait
        // for.
        run(0.025);
        EXPECT_TRUE(events.empty()) << c.name;
        run(0.01);
        EXPECT_EQ(eventNames(), "finished") << c.name;
        if (!events.empty()) {
            EXPECT_NEAR(events.back().at - begun, 0.03, 1e-6) << c.name;
        }
        run(0.5);
        EXPECT_EQ(events.size(), 1u) << c.name;
        EXPECT_TRUE(queue.inserted.empty()) << c.name;
    }
}

TEST_F(CoachSpeechPlayerTest, LateAndOutOfRangeCallsAreIgnored)
{
    const int stale = player->begin(2);
    // A second begin() replaces the first answer and makes its generation stale.
    const int generation = player->begin(1);
    EXPECT_NE(stale, generation);

    player->supply("old:0.1", 0, stale);
    player->skip(0, stale);
    // An answer of one segment has index 0 alone, so index 1 lies outside it. If one of these
    // calls were taken as segment 0, the answer would finish or play during the run below.
    player->supply("beyond:0.1", 1, generation);
    player->skip(1, generation);
    player->supply("negative-generation:0.1", 0, generation + 1);
    EXPECT_TRUE(clipFiles().isEmpty()) << "ignored clips are not written";
    EXPECT_TRUE(queue.inserted.empty());
    run(0.5);
    EXPECT_TRUE(events.empty()) << "segment 0 of the current answer is still awaited";

    player->supply("c0:0.1", 0, generation);
    run(0.5);
    EXPECT_EQ(eventNames(), "start c0, end c0, finished");
}

TEST_F(CoachSpeechPlayerTest, AnUnwritableClipCountsAsMissing)
{
    const QString clips = QDir(folder.path()).filePath(QStringLiteral("clips"));
    makePlayer(clips); // not there yet: the first write fails
    const int generation = player->begin(2);
    player->supply("c0:0.1", 0, generation);
    // The failed write settles segment 0 as a skip would. Otherwise clip 1 would wait for it and
    // the answer would not finish.
    EXPECT_TRUE(queue.inserted.empty());

    ASSERT_TRUE(QDir().mkpath(clips));
    player->supply("c1:0.1", 1, generation);
    EXPECT_EQ(queue.inserted, std::vector<QByteArray>{"c1"});
    const QStringList written = QDir(clips).entryList(QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].startsWith(QStringLiteral("coach-")) && written[0].endsWith(QStringLiteral(".mp3")));
    // The prefix, a UUID written without braces in 36 characters, and the extension.
    EXPECT_EQ(written[0].size(), 6 + 36 + 4);
    run(0.5);
    EXPECT_EQ(eventNames(), "start c1, end c1, finished");
}

TEST_F(CoachSpeechPlayerTest, StopEndsTheAnswerAndDeletesItsClips)
{
    int generation = player->begin(2);
    player->supply("c0:0.5", 0, generation);
    player->supply("c1:0.5", 1, generation);
    run(0.2);
    EXPECT_EQ(eventNames(), "start c0");
    EXPECT_EQ(clipFiles().size(), 2);

    // Reports the end of the clip in play at once, without a poll, then empties the queue and
    // removes both files, also that of the clip not yet played. No finish follows.
    player->stop();
    ASSERT_EQ(eventNames(), "start c0, end c0");
    EXPECT_NEAR(events.back().played, 0.2, 1e-6) << "the seconds played so far";
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_EQ(queue.rate(), 0);
    EXPECT_TRUE(clipFiles().isEmpty());
    run(2);
    EXPECT_EQ(events.size(), 2u) << "a stopped answer never finishes";

    // A clip seen playing but stopped before any time passed is started, never ended.
    events.clear();
    generation = player->begin(1);
    player->supply("c0:0.5", 0, generation);
    // Supplying a clip reports nothing by itself, so the start comes from stop() looking at the
    // queue once more. With 0 seconds played, no end is sent.
    player->stop();
    EXPECT_EQ(eventNames(), "start c0");
}

TEST_F(CoachSpeechPlayerTest, TheWatchWaitsForALateOnlyClip)
{
    const int generation = player->begin(1);
    // Much longer than one poll interval: a segment that is neither supplied nor skipped keeps the
    // watch going without a time limit in this span.
    run(2);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(clock.pendingSleepers(), 1u) << "still polling";
    player->supply("c0:0.3", 0, generation);
    run(0.2);
    EXPECT_EQ(eventNames(), "start c0");
    run(0.2);
    EXPECT_EQ(eventNames(), "start c0, end c0, finished");
}

TEST_F(CoachSpeechPlayerTest, ReleasingThePlayerEndsItsWatch)
{
    const int generation = player->begin(1);
    player->supply("c0:0.3", 0, generation);
    // Unlike stop(), destruction reports no event and leaves the files alone, but it must cancel
    // the sleeping watch, which would otherwise wake up for a player that is gone.
    player.reset();
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    run(1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(clipFiles().size(), 1) << "releasing does not delete clips";
}

} // namespace

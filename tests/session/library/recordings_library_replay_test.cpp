/*
 * Checks what the library gathers when a finished recording is opened again, either to replay it
 * or to run it through revalidation. Tests lay out audio, logs and coach records in the support
 * folder, ask for the source by id or by entry, and compare its parts with what was laid out. A
 * shared helper puts one obstacle at a time in the way and expects no source to come back. Further
 * tests cover a damaged coach record and the removal of cached and stored records when recordings
 * are deleted.
 */
#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "records/recording_replay_performance_store.h"
#include "session/core/translator_view_model.h"
#include "session/library/revalidation_source.h"
#include "session/view_model_fixture.h"
#include "support/flush_tripwire.h"
#include "transcript/transcript_log_store.h"

#include <QFile>

#include <algorithm>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Payload = TranscriptEvent::Payload;

namespace {

// The view model is declared after the fixture it is made from, so it is destroyed first.
class RecordingsLibraryReplayTest : public ::testing::Test {
protected:
    RecordingsLibraryReplayTest() : vm(fixture.makeViewModel()) {}

    // A finished coach recording with its audio file.
    RecordingEntry add(SessionLabel mode = SessionLabel::coach)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"练习"_s;
        entry.createdAt = vm->clock().now();
        entry.mode = mode;
        // Japanese matters for the routing: with Chinese as the target it needs translation, while
        // a Chinese recording does not.
        entry.language = RecognitionLanguage::japanese;
        entry.status = RecordingStatus::complete;
        entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s;
        // A real file is needed here, since a source is refused when the audio is gone. Its
        // content is not decoded by these tests, so any bytes will do.
        fixture.putSupportFile(*entry.relativeAudioPath, "audio");
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        return entry;
    }

    // The same folder the view model reads from, so records saved here turn up in its sources.
    [[nodiscard]] QString performanceFolder() const { return fixture.supportPath(u"replay-performance"_s); }

    [[nodiscard]] TranscriptEvent event(const QString& text) const
    {
        return TranscriptEvent::make(vm->clock().now(), CaptureChannel::system, Payload::sourceDelta(text));
    }

    // What can keep a recording from opening: a change to it, or a state of the app.
    struct Obstacle {
        const char* name;
        // Works on the test's copy of the entry, which is then written back to the library. It may
        // also touch files on disk.
        std::function<void(RecordingEntry&)> change;
        // Sets a state of the app instead. Either function may be empty, and empty ones are
        // skipped.
        std::function<void()> before;
    };

    // The recording's sound out of reach.
    std::vector<Obstacle> soundOutOfReach()
    {
        // The lambdas reach the fixture through the test object, so they stay valid after this
        // function returns, for as long as the test runs.
        return {
            {"no audio path", [](RecordingEntry& e) { e.relativeAudioPath.reset(); }, {}},
            {"audio file removed", [&](RecordingEntry& e) { QFile::remove(fixture.supportPath(*e.relativeAudioPath)); }, {}},
            {"a path out of the support folder",
             [&](RecordingEntry& e) {
                 e.relativeAudioPath = u"../outside.m4a"_s;
                 // The file is really created, so that the refusal comes from where the path leads
                 // and not from a missing file.
                 QFile file(fixture.temp.path(u"outside.m4a"_s));
                 // A failed ASSERT returns from this lambda alone. That is possible because the
                 // lambda returns nothing; the test itself would go on.
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             },
             {}},
        };
    }

    // Each obstacle on a fresh recording of mode: opens finds nothing.
    void expectEachStops(const std::vector<Obstacle>& obstacles, SessionLabel mode,
                         const std::function<bool(const RecordingEntry&)>& opens)
    {
        for (const Obstacle& o : obstacles) {
            // A new recording for each obstacle, so that a change made for one does not carry over
            // to the next.
            RecordingEntry entry = add(mode);
            if (o.change) {
                o.change(entry);
                // The last element is the entry add() has just appended.
                vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.back() = entry; });
            }
            if (o.before) {
                o.before();
            }
            EXPECT_FALSE(opens(entry)) << o.name;
            // Clears all three flags the obstacles may set, whichever was used. One left on would
            // stop the next recording and hide that its own obstacle has no effect.
            vm->setIsStartingSession(false);
            vm->setIsLiveInterpreting(false);
            vm->setIsTranscribingSelectedRecording(false);
        }
    }

    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
};

TEST_F(RecordingsLibraryReplayTest, TheSourceHoldsTheRecordingItsLogsCoachRecordAndCaptionLook)
{
    // The look chosen here has to come back in the source: large captions as a scale of 1.25, and
    // small ones further down as 0.85.
    vm->editSettings([](TranslatorSettings& settings) {
        settings.captionTextSize = CaptionTextSize::large;
        settings.skin = Skin::night;
        settings.showFurigana = false;
        settings.targetLanguage = TargetLanguage::simplifiedChinese;
    });
    const RecordingEntry entry = add();
    const TranscriptEvent first = event(u"こんにちは"_s);
    const TranscriptEvent filedLater = event(u"追加"_s);
    TranscriptEventLog full;
    // The full log lacks the event filed later, which the compacted one has. The source has to
    // join them to {first, filedLater}, with the shared event in it once.
    full.events = {first};
    TranscriptEventLog compacted;
    compacted.events = {first, filedLater};
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(full, entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::replays)));
        ASSERT_TRUE(TranscriptLogStore::save(compacted, entry.id,
                                             TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts)));
    }
    RecordingReplayPerformance record;
    const Date now = vm->clock().now();
    record.states = {{now + 1, u"です"_s, true}};
    const RecordingReplayPerformance::Speech played{QUuid::createUuid(), QUuid::createUuid(), now + 2, now + 4, 2.0};
    // Gets no sound file below. It stays in the performance record, but speechAudio lists just the
    // speech whose file exists.
    const RecordingReplayPerformance::Speech fileless{QUuid::createUuid(), QUuid::createUuid(), now + 5, now + 6, 1.0};
    record.speech = {played, fileless};
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        RecordingReplayPerformanceStore::save(record, entry.id, performanceFolder());
    }
    // A clip lies in a folder named by the recording's id and bears the id of its speech.
    fixture.putSupportFile(u"replay-performance/"_s + uuidText(entry.id) + u"/"_s + uuidText(played.id) + u".mp3"_s, "ID3");

    const std::optional<RecordingReplaySource> source = vm->replaySource(entry.id);

    ASSERT_TRUE(source);
    EXPECT_EQ(source->id(), entry.id);
    EXPECT_EQ(source->recording.title, entry.title);
    EXPECT_EQ(source->audioPath, QFileInfo(fixture.supportPath(*entry.relativeAudioPath)).absoluteFilePath());
    ASSERT_TRUE(source->eventLog);
    EXPECT_EQ(source->eventLog->events, (QList<TranscriptEvent>{first, filedLater}));
    EXPECT_FALSE(source->routing.separatedChannels);
    EXPECT_TRUE(source->routing.translates); // Japanese into Chinese
    // Compared with the library's own answer for the same language and unseparated channels, so a
    // replay is routed like the library would route it now.
    EXPECT_EQ(source->routing, vm->recordingsLibrary().routingConfig(RecognitionLanguage::japanese, false));
    EXPECT_EQ(source->skin, Skin::night);
    EXPECT_DOUBLE_EQ(source->captionTextScale, 1.25);
    EXPECT_FALSE(source->showFurigana);
    EXPECT_EQ(source->performance, record);
    ASSERT_EQ(source->speechAudio.size(), 1u);
    EXPECT_EQ(source->speechAudio[0].speech, played);

    // A Chinese conversation needs no translation into Chinese; small captions.
    vm->editSettings([](TranslatorSettings& settings) { settings.captionTextSize = CaptionTextSize::small; });
    // This test adds a single recording, so it is the first in the list.
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].language = RecognitionLanguage::chinese; });
    const auto chinese = vm->replaySource(entry.id);
    ASSERT_TRUE(chinese);
    EXPECT_FALSE(chinese->routing.translates);
    EXPECT_DOUBLE_EQ(chinese->captionTextScale, 0.85);
}

TEST_F(RecordingsLibraryReplayTest, WithoutAFullLogTheCompactedLogIsReplayedAndWithoutAnyNone)
{
    const RecordingEntry entry = add(SessionLabel::interpret);
    const auto bare = vm->replaySource(entry.id);
    ASSERT_TRUE(bare);
    // A missing log does not stop the replay; the source opens without one.
    EXPECT_EQ(bare->eventLog, std::nullopt);

    TranscriptEventLog kept;
    kept.events = {event(u"はい"_s)};
    // Here the log is held by the entry itself, with no file saved in either folder.
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list[0].eventLog = kept; });
    const auto withLog = vm->replaySource(entry.id);
    ASSERT_TRUE(withLog);
    EXPECT_EQ(withLog->eventLog, kept);
}

TEST_F(RecordingsLibraryReplayTest, NoReplayWhileBusyOrWithoutItsAudio)
{
    // The first two obstacles are states of the app and leave the recording intact; the third
    // changes the recording's own status.
    std::vector<Obstacle> obstacles = {
        {"a session starting", {}, [&] { vm->setIsStartingSession(true); }},
        {"the selected recording being transcribed", {}, [&] { vm->setIsTranscribingSelectedRecording(true); }},
        {"still recording", [](RecordingEntry& e) { e.status = RecordingStatus::recording; }, {}},
    };
    std::ranges::move(soundOutOfReach(), std::back_inserter(obstacles));
    expectEachStops(obstacles, SessionLabel::coach,
                    [&](const RecordingEntry& entry) { return vm->replaySource(entry.id).has_value(); });
    // An id the library does not hold gives no source, and no obstacle is needed for that.
    EXPECT_EQ(vm->replaySource(QUuid::createUuid()), std::nullopt) << "unknown recording";
    EXPECT_TRUE(vm->replaySource(add().id)) << "the same recording once nothing stands in the way";
}

TEST_F(RecordingsLibraryReplayTest, ADamagedCoachRecordStillOpensWithoutCoachTiming)
{
    const RecordingEntry entry = add();
    const QUuid clip = QUuid::createUuid();
    // JSON cut off in the middle, so that it cannot be parsed.
    fixture.putSupportFile(u"replay-performance/"_s + uuidText(entry.id) + u"/performance.json"_s, "{\"states\":[");
    fixture.putSupportFile(u"replay-performance/"_s + uuidText(entry.id) + u"/"_s + uuidText(clip) + u".mp3"_s, "ID3");
    const auto source = vm->replaySource(entry.id);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->performance, std::nullopt);
    // The clip is on disk, but clips are found through the speeches in the record. Without a
    // readable record none is listed.
    EXPECT_TRUE(source->speechAudio.empty());
}

TEST_F(RecordingsLibraryReplayTest, DeletingRecordingsForgetsTheirCachedCoachRecords)
{
    const RecordingEntry single = add();
    const RecordingEntry batchA = add();
    const RecordingEntry batchB = add();
    const RecordingEntry kept = add();
    RecordingReplayPerformance record;
    record.states = {{vm->clock().now(), u"は"_s, false}};
    // Each recording gets its record both in this cache and on disk, so a deletion has to clear
    // the two places.
    ByRecording<RecordingReplayPerformance> cached;
    for (const RecordingEntry& entry : {single, batchA, batchB, kept}) {
        cached[entry.id] = record;
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            RecordingReplayPerformanceStore::save(record, entry.id, performanceFolder());
        }
    }
    vm->setReplayPerformances(cached);

    vm->deleteRecording(single);
    EXPECT_FALSE(vm->replayPerformances().contains(single.id));
    // Loading from disk shows that the stored record went as well, not only the cached one.
    EXPECT_EQ(RecordingReplayPerformanceStore::load(single.id, performanceFolder()), std::nullopt);
    EXPECT_EQ(vm->replayPerformances().size(), 3u);

    // Two of the three that are left go in one call, which returns how many were deleted.
    EXPECT_EQ(vm->deleteRecordings({batchA.id, batchB.id}), 2);
    EXPECT_EQ(vm->replayPerformances(), (ByRecording<RecordingReplayPerformance>{{kept.id, record}}));
    // The recording that was not deleted keeps its stored record too.
    EXPECT_EQ(RecordingReplayPerformanceStore::load(kept.id, performanceFolder()), record);
}

TEST_F(RecordingsLibraryReplayTest, ARevalidationOpensOnlyOnAudioInsideTheSupportFolderWhileNothingRuns)
{
    // The rule for a running session is tested with live interpreting here, where the replay test
    // uses a session that is still starting.
    std::vector<Obstacle> obstacles = {
        {"a session running", {}, [&] { vm->setIsLiveInterpreting(true); }},
        {"the selected recording being transcribed", {}, [&] { vm->setIsTranscribingSelectedRecording(true); }},
    };
    std::ranges::move(soundOutOfReach(), std::back_inserter(obstacles));
    // This function is given the entry itself, not its id, so the changed copy passed in and the
    // one in the library have to agree. The helper writes the change back for that reason.
    expectEachStops(obstacles, SessionLabel::interpret,
                    [&](const RecordingEntry& entry) { return revalidationSource(*vm, entry).has_value(); });
}

TEST_F(RecordingsLibraryReplayTest, ARevalidationSourceCarriesTheFullLogWhenThereIsOneAndNamesItsFolder)
{
    // Differs from the recording's own mode, so the check at the end shows that the settings are
    // passed on as they are and not adapted to the recording.
    vm->editSettings([](TranslatorSettings& settings) { settings.activeMode = AppMode::coach; });
    const RecordingEntry entry = add(SessionLabel::interpret);
    const TranscriptEvent first = event(u"こんにちは"_s);
    const TranscriptEvent filedLater = event(u"追加"_s);
    TranscriptEventLog compacted;
    // Holds both events from the start. The merged log later has the same two, so the events alone
    // cannot tell the cases apart; hasOriginalArrivalTimes does.
    compacted.events = {first, filedLater};
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(compacted, entry.id,
                                             TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts)));
    }

    // Without a full log: no arrival times, and the compacted log alone.
    const std::optional<HistoryRevalidationSource> compactedOnly = revalidationSource(*vm, entry);
    ASSERT_TRUE(compactedOnly);
    EXPECT_FALSE(compactedOnly->hasOriginalArrivalTimes);
    ASSERT_TRUE(compactedOnly->originalLog);
    EXPECT_EQ(compactedOnly->originalLog->events, (QList<TranscriptEvent>{first, filedLater}));

    TranscriptEventLog full;
    // One event is enough: that a full log exists turns hasOriginalArrivalTimes on, even though
    // the second event comes from the compacted log.
    full.events = {first};
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(full, entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::replays)));
    }
    // Asked for again with the same entry: the new log is found on disk, with no change to the
    // recording.
    const std::optional<HistoryRevalidationSource> source = revalidationSource(*vm, entry);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->id(), entry.id);
    EXPECT_EQ(source->recording, entry);
    EXPECT_EQ(source->audioPath, QFileInfo(fixture.supportPath(*entry.relativeAudioPath)).absoluteFilePath());
    EXPECT_TRUE(source->hasOriginalArrivalTimes);
    // The full log, with what only the compacted one holds appended.
    ASSERT_TRUE(source->originalLog);
    EXPECT_EQ(source->originalLog->events, (QList<TranscriptEvent>{first, filedLater}));
    EXPECT_EQ(source->directory, fixture.supportPath(u"revalidations/"_s + uuidText(entry.id)));
    EXPECT_FALSE(QFileInfo::exists(source->directory)); // named, not created
    // Equal to the current settings as a whole, coach mode included.
    EXPECT_EQ(source->settings, vm->settings());
    EXPECT_EQ(source->settings.activeMode, AppMode::coach);
}

} // namespace

/*
 * Checks how the quality of a selected recording is measured: the speech found in its audio file
 * is set against the times of the translations in its event log. Each test writes a real WAV and a
 * saved log, selects the recording, asks for the measure and waits for the background task to
 * store its result in the view model. The expected value is worked out separately from the same
 * file. Other tests cover which recordings are not measured, that abandoned reads store nothing,
 * and that one read at a time goes on while the selection moves.
 */
#include "session/library/recordings_library.h"

#include "audio/files/audio_speech_timeline.h"
#include "base/uuid_text.h"
#include "session/core/session_quality.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/event_loop_stall.h"
#include "support/flush_tripwire.h"
#include "support/slow_files.h"
#include "support/sound_files.h"
#include "support/wait.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Payload = TranscriptEvent::Payload;

namespace {

constexpr int rate = 16000;

class RecordingsLibraryQualityTest : public ::testing::Test {
protected:
    RecordingsLibraryQualityTest() : vm(fixture.makeViewModel())
    {
        // Collects each value as it is set, the cleared ones included, so a test can see a wrong
        // measure that was stored briefly and then replaced.
        vm->observe(TranslatorViewModel::Field::selectedQuality, vm.get(), [this] {
            stored.push_back(vm->selectedQuality());
        });
    }

    // A 12 s WAV whose first toneSeconds hold a tone and the rest silence.
    QString writeAudio(const QUuid& id, double toneSeconds)
    {
        const QString relative = u"Recordings/"_s + uuidText(id) + u".wav"_s;
        EXPECT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
        std::vector<float> samples = test::sine(523.0, 0.5, rate, toneSeconds);
        // Fills the file up to 12 s: a 6 s tone takes 96000 samples and leaves 96000 of silence.
        // Rounding keeps a product just below a whole number from losing a sample.
        const std::vector<float> silence(std::size_t(std::lround((12.0 - toneSeconds) * rate)), 0.0f);
        samples.insert(samples.end(), silence.begin(), silence.end());
        test::writeWav(fixture.supportPath(relative), {samples}, rate);
        return relative;
    }

    // A finished recording with that audio and a log whose translations came at those seconds
    // after its first event; a streamed delta at 3 s stands for text that is not an answer.
    RecordingEntry add(double duration, const std::vector<double>& translatedAt, double toneSeconds = 6.0,
                       SessionLabel mode = SessionLabel::interpret, bool withLog = true)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"会议"_s;
        entry.createdAt = vm->clock().now();
        entry.mode = mode;
        entry.status = RecordingStatus::complete;
        // Independent of the 12 s the file really lasts, so a test can claim 9.9 s or three hours
        // without writing another file.
        entry.duration = duration;
        entry.relativeAudioPath = writeAudio(entry.id, toneSeconds);
        if (withLog) {
            // The first event gives the zero from which the answers are counted, so the values in
            // translatedAt are seconds after it.
            const Date t0 = vm->clock().now();
            TranscriptEventLog log;
            log.events << TranscriptEvent::make(t0, CaptureChannel::system, Payload::sourceDelta(u"こんにちは"_s));
            // Counting this event would add an answer at 3 s, and the result would differ from
            // expected(), which is given the sentence times alone.
            log.events << TranscriptEvent::make(t0 + 3, CaptureChannel::system,
                                                Payload::streamedTranslationDelta(u"你好"_s));
            for (const double at : translatedAt) {
                log.events << TranscriptEvent::make(
                    t0 + at, CaptureChannel::system,
                    Payload::sentenceTranslated(SentenceID::make(), u"你好"_s, TranslationOrigin::streamed));
            }
            {
                // Marks the flushes of this save on the main thread as intended. The inner block
                // ends the exemption right after the save, so the rest of the test stays under
                // watch.
                const aurelin::testing::MainThreadFlushesMeant laidOut;
                EXPECT_TRUE(TranscriptLogStore::save(
                    log, entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts)));
            }
        }
        // Comes last, so that the audio and the log are on disk before the library knows the
        // recording.
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        return entry;
    }

    // What the measure of that file and those answers must be, read here on its own.
    SessionQuality expected(const RecordingEntry& entry, const std::vector<double>& answered)
    {
        // Reads the file directly, without the library or its task, and so also gives the tests a
        // value to compare before or after the library's own run.
        const auto timeline = aurelin::testing::awaitTask(
            AudioSpeechTimeline::speechTenths(fixture.supportPath(*entry.relativeAudioPath)));
        return SessionQuality::measure(timeline.tenths, answered, entry.duration);
    }

    // The measure takes no recording as an argument and works on the selection, so selecting has
    // to come first.
    void measure(const RecordingEntry& entry)
    {
        vm->selectRecording(entry);
        vm->measureSelectedQuality();
    }

    // For runs that end without a value, where waiting for selectedQuality would only time out.
    bool waitForTask() const
    {
        return aurelin::testing::waitUntil([this] { return !vm->qualityTask().isActive(); });
    }

    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    std::vector<std::optional<SessionQuality>> stored;
};

TEST_F(RecordingsLibraryQualityTest, TheMeasureComparesTheFilesSpeechWithTheTranslationsOnly)
{
    const RecordingEntry entry = add(12.0, {2, 5, 9});
    measure(entry);
    // The id is set at once, while the value is still being worked out.
    EXPECT_EQ(vm->qualityRecordingID(), entry.id);
    ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));

    const SessionQuality want = expected(entry, {2, 5, 9});
    EXPECT_EQ(*vm->selectedQuality(), want);
    // The file has 6 s of tone. This bound keeps the test from passing when both sides find no
    // speech and agree on an empty measure.
    EXPECT_GT(want.spokenSeconds, 5.0);
    EXPECT_EQ(vm->qualityRecordingID(), entry.id);
}

TEST_F(RecordingsLibraryQualityTest, ALogWithoutTranslationsIsMeasuredWithNoAnswers)
{
    const RecordingEntry entry = add(12.0, {});
    measure(entry);
    ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));
    EXPECT_EQ(*vm->selectedQuality(), expected(entry, {}));
    // With no answers, all of the spoken time counts as unanswered.
    EXPECT_EQ(vm->selectedQuality()->unansweredSeconds, vm->selectedQuality()->spokenSeconds);
}

TEST_F(RecordingsLibraryQualityTest, RecordingsThatCannotBeMeasuredClearTheMeasureShown)
{
    struct Case {
        const char* name;
        double duration;
        SessionLabel mode;
        bool audio;
        bool running;
        bool log;
        bool measured;
    };
    // The limit is inclusive: 10.0 s is measured and 9.9 s is not. Each further case differs from
    // a measurable recording in one respect.
    const Case cases[] = {
        {"ten seconds", 10.0, SessionLabel::interpret, true, false, true, true},
        {"just under ten seconds", 9.9, SessionLabel::interpret, true, false, true, false},
        {"a coach recording", 12.0, SessionLabel::coach, true, false, true, false},
        {"no audio", 12.0, SessionLabel::interpret, false, false, true, false},
        {"the running session's recording", 12.0, SessionLabel::interpret, true, true, true, false},
        {"no event log", 12.0, SessionLabel::interpret, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the running-session case, which would otherwise keep the cases after it from
        // being measured too.
        vm->setIsManualRecording(false);
        vm->setActiveRecordingID(std::nullopt);
        RecordingEntry entry = add(c.duration, {2}, 6.0, c.mode, c.log);
        if (!c.audio) {
            // Changes the library's copy alone. The local entry keeps its path, which expected()
            // below still needs to read the file.
            vm->recordingsLibrary().updateRecording(entry.id, false, [](RecordingEntry& e) { e.relativeAudioPath.reset(); });
        }
        vm->selectRecording(entry);
        // A measure of another recording is still shown.
        vm->setSelectedQuality(expected(entry, {}));
        // A fresh id belongs to none of the recordings, so the measure on show is certainly not
        // this one's.
        vm->setQualityRecordingID(QUuid::createUuid());
        if (c.running) {
            // Done after the selection, so the recording counts as the running one at the moment
            // the measure is asked for.
            vm->setActiveRecordingID(entry.id);
            vm->setIsManualRecording(true);
        }
        vm->measureSelectedQuality();
        if (c.measured) {
            EXPECT_EQ(vm->qualityRecordingID(), entry.id);
            // The old value goes as soon as the new measure starts, so it is not shown under the
            // new recording's id.
            EXPECT_EQ(vm->selectedQuality(), std::nullopt);
            ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));
        } else {
            EXPECT_EQ(vm->qualityRecordingID(), std::nullopt);
            EXPECT_EQ(vm->selectedQuality(), std::nullopt);
            EXPECT_FALSE(vm->qualityTask().isActive());
        }
    }
    vm->setIsManualRecording(false);
}

TEST_F(RecordingsLibraryQualityTest, AMeasureAlreadyShownIsKept)
{
    const RecordingEntry entry = add(12.0, {2});
    measure(entry);
    ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));
    stored.clear();
    vm->measureSelectedQuality();
    EXPECT_FALSE(vm->qualityTask().isActive());
    // Empty means that the value was not even cleared and set again.
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(vm->selectedQuality().has_value());
}

TEST_F(RecordingsLibraryQualityTest, OnlyTheMeasureOfTheRecordingStillSelectedIsStored)
{
    const RecordingEntry a = add(12.0, {2, 5}, 6.0);
    // An 11 s tone and other answer times make the two measures differ. Were they equal, the
    // checks could not tell whose result was stored.
    const RecordingEntry b = add(12.0, {1}, 11.0);
    const SessionQuality measureA = expected(a, {2, 5});
    const SessionQuality measureB = expected(b, {1});
    ASSERT_NE(measureA, measureB);

    measure(a);
    measure(b);
    ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));
    EXPECT_EQ(*vm->selectedQuality(), measureB);

    // The second round starts without a value, so the wait below cannot end on the one left from
    // the first.
    vm->setSelectedQuality(std::nullopt);
    stored.clear();
    measure(a);
    measure(b);
    // Returns to a recording whose own first read was given up, so the id alone does not tell the
    // current read from an abandoned one.
    measure(a);
    ASSERT_TRUE(aurelin::testing::waitUntil([this] { return vm->selectedQuality().has_value(); }));
    EXPECT_EQ(*vm->selectedQuality(), measureA);
    EXPECT_EQ(vm->qualityRecordingID(), a.id);
    // Give the abandoned reads time to come back: they store nothing.
    (void)expected(a, {});
    (void)expected(b, {});
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(*vm->selectedQuality(), measureA);
    // Cleared values are allowed in between; a measure of b at any moment is not.
    for (const auto& value : stored) {
        if (value) {
            EXPECT_EQ(*value, measureA);
        }
    }
}

// The threads reading speech timelines now.
int speechTimelineReads()
{
    int count = 0;
    // Linux keeps one folder here for each thread of the process, with the thread's name in comm.
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        // The kernel keeps 15 characters of a thread's name, so the comparison uses the shortened
        // form; trimming removes the line break after it. A thread that ended since the listing
        // has no file to open and is skipped.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Velmora.SpeechT") {
            ++count;
        }
    }
    return count;
}

// Stepping through recordings whose files have no end: the measure of each recording left
// behind stops, so that one read at a time runs, never one per recording passed. A read that
// went on would go on for ever, so the reads still running show it.
TEST_F(RecordingsLibraryQualityTest, MovingThroughALongListLeavesOneReadRunning)
{
    std::vector<RecordingEntry> list;
    // Keeps every feed in place until the test ends, so that no read can finish because its source
    // went away.
    std::vector<std::unique_ptr<aurelin::testing::EndlessMp3Fifo>> feeds;
    for (int i = 0; i < 12; ++i) {
        // Any length of ten seconds or more would be measured; the short WAV written here is
        // replaced by the endless feed below.
        RecordingEntry entry = add(3 * 3600.0, {2});
        const QString relative = u"Recordings/"_s + uuidText(entry.id) + u".mp3"_s;
        feeds.push_back(std::make_unique<aurelin::testing::EndlessMp3Fifo>(fixture.supportPath(relative)));
        ASSERT_TRUE(feeds.back()->isMade());
        vm->recordingsLibrary().updateRecording(entry.id, false, [&](RecordingEntry& e) { e.relativeAudioPath = relative; });
        // These copies still name the WAV. That the last feed gets a reader shows that the measure
        // goes by the library's entry.
        list.push_back(entry);
    }

    aurelin::testing::EventLoopStallMeter meter;
    for (const RecordingEntry& entry : list) {
        measure(entry);
        // Lets the work posted for this recording run before the next one is selected, so reads
        // really get a chance to start and be left behind.
        aurelin::testing::runQueuedCalls();
    }
    EXPECT_EQ(vm->qualityRecordingID(), list.back().id);
    // Both conditions are needed: before the last read has started, a count of one or less could
    // be true by itself.
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return feeds.back()->readerCame() && speechTimelineReads() <= 1; }))
        << speechTimelineReads() << " reads still running";
    // The one read still running has to be that of the last recording, not of one passed earlier.
    EXPECT_FALSE(feeds.back()->readerLeft());

    // Leaving the list stops the last one too.
    vm->deselectRecording();
    // With nothing selected this call starts no read and ends the running one. The feed has no
    // end, so the reader can leave only because it was stopped.
    vm->measureSelectedQuality();
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return feeds.back()->readerLeft() && speechTimelineReads() == 0; }));
    EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs);
    EXPECT_EQ(vm->selectedQuality(), std::nullopt);
}

TEST_F(RecordingsLibraryQualityTest, AnUnreadableFileLeavesNoMeasureAndNoMessage)
{
    const RecordingEntry entry = add(12.0, {2});
    // Overwrites the WAV that add() wrote; the log stays in place, so the audio is the one thing
    // that cannot be read.
    fixture.putSupportFile(*entry.relativeAudioPath, "not audio at all");
    measure(entry);
    ASSERT_TRUE(waitForTask());
    // The task may be over while its result is still queued, so this lets a wrongly stored value
    // or message arrive before the checks.
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(vm->selectedQuality(), std::nullopt);
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

} // namespace

/*
 * Checks how the recordings library applies a change to one recording and how it counts reported
 * model usage. Each change is followed through three effects: the announcement of the recordings
 * field, the pending save and the caption columns of the selected recording. Usage reports go
 * through a callback that the library hands out; the tally changes only once the main thread has
 * run its posted events, so the tests post and drain explicitly. The fixture's counter restarts
 * after every added recording and therefore counts only what the tested call announces.
 */
#include "session/library/recordings_library.h"

#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "session/view_model_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

TranscriptSegment row(const QString& source)
{
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.sourceText = source;
    return segment;
}

// Derived texts are refreshed after the segment is set, because they are computed from the
// segments. The title stays empty, which a later test relies on.
RecordingEntry entry(SessionLabel mode, const QString& source)
{
    RecordingEntry result;
    result.id = QUuid::createUuid();
    result.mode = mode;
    result.segments = {row(source)};
    result.refreshDerivedText();
    return result;
}

class RecordingUpdatesTest : public ::testing::Test {
protected:
    // Members initialize in declaration order, so `vm` exists before `library` binds to a
    // reference obtained from it. The observer is attached in the body, when the counter already
    // holds its zero.
    RecordingUpdatesTest() : vm(fixture.makeViewModel()), library(vm->recordingsLibrary())
    {
        vm->observe(TranslatorViewModel::Field::recordings, vm.get(), [this] { ++recordingsAnnounced; });
    }

    QUuid add(RecordingEntry added)
    {
        // The id is copied out before the entry is moved into the list.
        const QUuid id = added.id;
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(std::move(added)); });
        // Adding announces the recordings too; without this reset every expected count below would
        // be off.
        recordingsAnnounced = 0;
        return id;
    }

    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    RecordingsLibrary& library;
    int recordingsAnnounced = 0;
};

TEST_F(RecordingUpdatesTest, AnUnknownIdTouchesNothing)
{
    const QUuid id = add(entry(SessionLabel::record, u"甲"_s));
    vm->setSelectedRecordingID(id);
    // Fills the caption cache first, so that the comparison after the update would notice a
    // rebuild or a drop.
    vm->passes().refreshCaptionColumns();
    const auto cache = vm->captionCache();
    bool ran = false;
    library.updateRecording(QUuid::createUuid(), true, [&](RecordingEntry&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(recordingsAnnounced, 0);
    EXPECT_EQ(vm->captionCache(), cache);
    EXPECT_FALSE(vm->pendingSaveTask().isActive());
}

TEST_F(RecordingUpdatesTest, OnlyTheFirstEntryWithTheIdChanges)
{
    RecordingEntry first = entry(SessionLabel::record, u"甲"_s);
    // A copy keeps the id, giving the list two entries that only their position tells apart.
    RecordingEntry second = first;
    add(first);
    add(second);
    library.updateRecording(first.id, false, [](RecordingEntry& changed) { changed.title = u"新"_s; });
    EXPECT_EQ(vm->recordings()[0].title, u"新"_s);
    EXPECT_EQ(vm->recordings()[1].title, QString());
    EXPECT_EQ(recordingsAnnounced, 1);
    EXPECT_FALSE(vm->pendingSaveTask().isActive()) << "persist false schedules nothing";
}

TEST_F(RecordingUpdatesTest, AChangeThatChangesNothingStillAnnouncesAndSaves)
{
    const QUuid id = add(entry(SessionLabel::interpret, u"甲"_s));
    // The library does not compare before and after: an empty change still gives one announcement
    // and a pending save.
    library.updateRecording(id, true, [](RecordingEntry&) {});
    EXPECT_EQ(recordingsAnnounced, 1);
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
}

// Row texts change while the counts stay: the selected record-mode recording rebuilds its
// columns, one of another mode keeps them.
TEST_F(RecordingUpdatesTest, EqualCountsRebuildOnlyARecordModeRecording)
{
    struct Case {
        SessionLabel mode;
        QString expected;
    };
    // Both cases share one view model, so the second recording joins the first in the list and
    // takes over the selection. For `interpret` the expected text is the old one, since its
    // segment count is still one.
    for (const Case& c : {Case{SessionLabel::record, u"新的文字"_s}, Case{SessionLabel::interpret, u"旧的文字"_s}}) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        const QUuid id = add(entry(c.mode, u"旧的文字"_s));
        vm->setSelectedRecordingID(id);
        vm->passes().refreshCaptionColumns();
        // Replaces the text in place: one segment before, one after.
        library.updateRecording(id, true, [](RecordingEntry& changed) {
            changed.segments.front().sourceText = u"新的文字"_s;
            changed.refreshDerivedText();
        });
        ASSERT_EQ(vm->captionBlocks().size(), 1);
        EXPECT_EQ(vm->captionBlocks()[0].source, c.expected);
    }
}

TEST_F(RecordingUpdatesTest, AChangeOfAnotherRecordingLeavesTheColumns)
{
    const QUuid shown = add(entry(SessionLabel::record, u"显示的"_s));
    const QUuid other = add(entry(SessionLabel::record, u"别的"_s));
    vm->setSelectedRecordingID(shown);
    vm->passes().refreshCaptionColumns();
    // Observed only after the first build, so that build is not counted.
    int rebuilt = 0;
    vm->observe(TranslatorViewModel::Field::captionBlocks, vm.get(), [&] { ++rebuilt; });
    // The row count does change here, from one to two, so only the recording not being selected
    // keeps the columns as they are.
    library.updateRecording(other, true, [](RecordingEntry& changed) { changed.segments.push_back(row(u"加"_s)); });
    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(vm->captionBlocks()[0].source, u"显示的"_s);
}

// --- usage ---------------------------------------------------------------------------------------

class UsageTest : public RecordingUpdatesTest {
protected:
    // Makes the report and lets its queued main-thread call run.
    void report(const OpenAIClient::UsageCallback& callback, qint64 first, qint64 output)
    {
        callback(first, output);
        QCoreApplication::sendPostedEvents();
    }
};

// Four reports in a row, each adding to the same live tally, so the expected request totals run 1,
// 2, 2 unchanged checks aside, and finally 4. What differs is whether a recording's own tally and
// the pending save are touched as well.
TEST_F(UsageTest, WhereAReportIsCounted)
{
    const QUuid active = add(entry(SessionLabel::interpret, u"甲"_s));
    const QUuid finished = add(entry(SessionLabel::interpret, u"乙"_s));
    vm->setActiveRecordingID(active);
    // Returns a copy of the recording's tally, or an empty one when the id is not in the list.
    const auto usageOf = [&](const QUuid& id) {
        for (const RecordingEntry& e : vm->recordings()) {
            if (e.id == id) {
                return e.usage;
            }
        }
        return UsageTally{};
    };

    report(library.usageRecorder(UsageTally::Kind::refine, std::nullopt), 10, 5);
    EXPECT_EQ(vm->liveUsage().inputTokens, 10);
    const QString refineModel = vm->settings().models.resolved(ModelJob::strongText, vm->settings().activeMode);
    EXPECT_EQ(library.modelKey(UsageTally::Kind::refine, std::nullopt), refineModel);
    EXPECT_EQ(vm->liveUsage().byModel.at(refineModel).outputTokens, 5);
    EXPECT_EQ(recordingsAnnounced, 0) << "no recording id: only the live tally";
    EXPECT_FALSE(vm->pendingSaveTask().isActive());

    report(library.usageRecorder(UsageTally::Kind::refine, QUuid::createUuid()), 1, 1);
    EXPECT_EQ(vm->liveUsage().totalRequests(), 2);
    EXPECT_EQ(recordingsAnnounced, 0) << "an unknown recording: only the live tally";
    EXPECT_FALSE(vm->pendingSaveTask().isActive());

    report(library.usageRecorder(UsageTally::Kind::reverse, active), 7, 3);
    EXPECT_EQ(usageOf(active).inputTokens, 7);
    EXPECT_EQ(usageOf(active).requests.at(u"reverse"_s), 1);
    EXPECT_FALSE(vm->pendingSaveTask().isActive()) << "the active recording is saved with its session";

    report(library.usageRecorder(UsageTally::Kind::summary, finished), 4, 2);
    EXPECT_EQ(usageOf(finished).outputTokens, 2);
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
    // Two refine reports, one reverse and one summary: reports filed under a recording count in
    // the live tally too.
    EXPECT_EQ(vm->liveUsage().totalRequests(), 4);
}

// For speech the first reported number is a count of characters, not input tokens: 120 lands in
// `characters` while `inputTokens` stays 0. The key is the vendor and the voice name in lower
// case, so "cmn-CN-Wavenet-A" is found under "google:cmn-cn-wavenet-a".
TEST_F(UsageTest, SpeechCountsCharactersUnderItsVoiceOrModel)
{
    vm->editSettings([](TranslatorSettings& settings) {
        settings.speechVendor = SpeechVendor::google;
        settings.googleAPIKey = u"g-key"_s;
        settings.googleChineseVoice = u"cmn-CN-Wavenet-A"_s;
        settings.googleJapaneseVoice = u"ja-JP-Neural2-B"_s;
    });
    report(library.usageRecorder(UsageTally::Kind::speech, std::nullopt, SpeechSegment::Language::chinese), 120, 0);
    const ModelSpend chinese = vm->liveUsage().byModel.at(u"google:cmn-cn-wavenet-a"_s);
    EXPECT_EQ(chinese.characters, 120);
    EXPECT_EQ(chinese.inputTokens, 0);
    EXPECT_EQ(vm->liveUsage().inputTokens, 0);
    // With no language given, the Japanese voice is the one that names the key.
    EXPECT_EQ(library.modelKey(UsageTally::Kind::speech, std::nullopt), u"google:ja-jp-neural2-b"_s);

    // The vendor is still Google, but without a key for it speech is counted under the resolved
    // speech model instead of a voice.
    vm->editSettings([](TranslatorSettings& settings) { settings.googleAPIKey.clear(); });
    EXPECT_EQ(library.modelKey(UsageTally::Kind::speech, SpeechSegment::Language::chinese),
              vm->settings().models.resolved(ModelJob::speech, vm->settings().activeMode));
}

TEST_F(UsageTest, TheTicketCountsOnTheCallersThread)
{
    auto ticket = std::make_shared<LaneTicket>();
    const auto callback = library.usageRecorder(UsageTally::Kind::refine, std::nullopt, ticket);
    // Calls the callback directly rather than through `report`, which would drain the posted
    // events at once and hide the split between ticket and tally.
    std::thread worker([&] { callback(12, 7); });
    // Joining first means the ticket is read only after the worker has finished with it.
    worker.join();
    EXPECT_EQ(ticket->input(), 12);
    EXPECT_EQ(ticket->output(), 7);
    EXPECT_EQ(vm->liveUsage().totalRequests(), 0) << "the tally waits for the main thread";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(vm->liveUsage().totalRequests(), 1);
}

TEST_F(UsageTest, ReportsAfterTheViewModelIsGoneDoNothing)
{
    // Taken before the reset, because `library` refers to an object reached through the view model
    // and must not be used once that is gone.
    const auto callback = library.usageRecorder(UsageTally::Kind::refine, std::nullopt);
    vm.reset();
    callback(1, 1);
    // Runs anything the callback may have posted, so a late call into the destroyed view model
    // would show up here; reaching the end is the whole check.
    QCoreApplication::sendPostedEvents();
    SUCCEED();
}

} // namespace

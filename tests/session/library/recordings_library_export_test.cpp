/*
 * Checks what the library gives out for the selected recording: its transcript as Markdown, its
 * audio location and its rating. Each test builds an entry, lists and selects it through show(),
 * then asks the library, which answers for the current selection. The Markdown is compared line by
 * line or by its start and end, and the rating through the list, the pending save and the log. The
 * tests run under a US English default locale, which is set back to C afterwards.
 */
#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "records/date_formatter.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Keeps the texts as given, with their blanks, so the trimming seen in the tests is the exporter's
// work.
TranscriptSegment row(qint64 sequence, const QString& source, const QString& translation, Date at)
{
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.sequence = sequence;
    segment.startedAt = at;
    segment.sourceText = source;
    segment.translatedText = translation;
    return segment;
}

class RecordingsLibraryExportTest : public ::testing::Test {
protected:
    RecordingsLibraryExportTest() : vm(fixture.makeViewModel()) { QLocale::setDefault(QLocale(u"en_US"_s)); }
    // The default locale holds for the whole process, so it must be put back or it would carry
    // over into tests that run later.
    ~RecordingsLibraryExportTest() override { QLocale::setDefault(QLocale::c()); }

    // Lists the recording and shows it.
    void show(RecordingEntry entry)
    {
        // Appends without clearing, so in the table tests earlier entries stay listed while the
        // newest one is selected.
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm->recordingsLibrary().selectRecording(entry);
    }

    // The entry is not listed yet; tests fill in its kind, texts or path first and then pass it to
    // show().
    [[nodiscard]] RecordingEntry recording(const QString& title) const
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.createdAt = vm->clock().now();
        entry.status = RecordingStatus::complete;
        return entry;
    }

    // Spells out the expected time with a fixed pattern in local time, independent of the default
    // locale that the tests set.
    [[nodiscard]] QString expectedTime(Date date) const
    {
        const QDateTime local = DateFormatter::localDateTime(date);
        return local.toString(u"M/d/yy HH:mm:ss"_s);
    }

    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
};

TEST_F(RecordingsLibraryExportTest, LiveJapaneseSentenceGivesTheEightLines)
{
    RecordingEntry entry = recording(u"合同谈判"_s);
    entry.kind = RecordingKind::live;
    entry.language = RecognitionLanguage::japanese;
    // Both texts are padded, one with a full-width space and a line break, and both must come out
    // trimmed.
    entry.segments = {row(1, u" 契約の話です。 "_s, u"\u3000谈合同的事。\n"_s, entry.createdAt + 1)};
    show(entry);

    const std::optional<QString> markdown = vm->recordingsLibrary().selectedTranscriptMarkdown();
    ASSERT_TRUE(markdown);
    // The translation comes first and the source below it as a quote. Splitting gives exactly
    // eight parts, so the text does not end in a line break, which would add an empty ninth.
    EXPECT_EQ(markdown->split(u'\n'), (QStringList{u"# 合同谈判"_s, u""_s, u"创建时间："_s + expectedTime(entry.createdAt),
                                                   u"类型：同传"_s, u"语言：日文"_s, u""_s, u"谈合同的事。"_s,
                                                   u"> 契約の話です。"_s}));
}

TEST_F(RecordingsLibraryExportTest, BodyFollowsTheSentencesElseTheStoredTexts)
{
    // Begins with the line break that ends the time line, so the time itself is left out of this
    // comparison.
    const QString header = u"\n类型：录音\n语言：自动\n\n"_s;
    // Texts are compared after trimming, so 你好。 and the same with a leading space show once,
    // without a quote. The stored texts are used when there are no rows: the translation if it is
    // not blank, else the source, both with their blanks kept.
    const struct {
        const char* name;
        std::vector<std::pair<QString, QString>> rows; // source, translation
        QString translatedText;
        QString sourceText;
        QString body;
    } cases[] = {
        {"source equal to its translation shows once", {{u"你好。"_s, u" 你好。"_s}}, {}, {}, u"你好。"_s},
        {"no translation quotes the source only", {{u"こんにちは。"_s, u""_s}}, {}, {}, u"> こんにちは。"_s},
        {"sentences are one blank line apart",
         {{u"はい。"_s, u"是。"_s}, {u"いいえ。"_s, u"不是。"_s}},
         {},
         {},
         u"是。\n> はい。\n\n不是。\n> いいえ。"_s},
        {"no rows and blank translation export the untrimmed source", {}, u"  \n"_s, u" 原文 "_s, u" 原文 "_s},
        {"no rows take the untrimmed translation", {}, u" 译文 "_s, u"原文"_s, u" 译文 "_s},
        {"nothing at all ends after the blank line", {}, {}, {}, u""_s},
    };
    for (const auto& item : cases) {
        RecordingEntry entry = recording(u"样本"_s);
        entry.kind = RecordingKind::manual;
        entry.language = RecognitionLanguage::auto_;
        qint64 sequence = 0;
        for (const auto& [source, translation] : item.rows) {
            ++sequence;
            // Rows are numbered from 1 and start that many seconds after the recording, so the
            // second one starts at 2 s.
            entry.segments.push_back(row(sequence, source, translation, entry.createdAt + double(sequence)));
        }
        entry.translatedText = item.translatedText;
        entry.sourceText = item.sourceText;
        show(entry);
        const std::optional<QString> markdown = vm->recordingsLibrary().selectedTranscriptMarkdown();
        ASSERT_TRUE(markdown) << item.name;
        EXPECT_TRUE(markdown->startsWith(u"# 样本\n\n创建时间："_s)) << item.name;
        // For the case with no text the body is empty, so the export has to end right after the
        // blank line below the language.
        EXPECT_TRUE(markdown->endsWith(header + item.body)) << item.name << ": " << markdown->toStdString();
    }
}

TEST_F(RecordingsLibraryExportTest, TheTypeLineSaysWhatTheRecordingIs)
{
    // Practice is recognised by the coach mode whatever the kind; the other cases show 同传 for live
    // and 录音 for manual.
    const struct {
        RecordingKind kind;
        SessionLabel mode;
        QString type;
    } cases[] = {
        {RecordingKind::live, SessionLabel::interpret, u"同传"_s},
        {RecordingKind::live, SessionLabel::assist, u"同传"_s},
        {RecordingKind::manual, SessionLabel::record, u"录音"_s},
        {RecordingKind::manual, SessionLabel::coach, u"陪练"_s}, // push-to-talk practice
        {RecordingKind::live, SessionLabel::coach, u"陪练"_s},   // practice with automatic turns
    };
    for (const auto& item : cases) {
        RecordingEntry entry = recording(u"类型"_s);
        entry.kind = item.kind;
        entry.mode = item.mode;
        show(entry);
        const std::optional<QString> markdown = vm->recordingsLibrary().selectedTranscriptMarkdown();
        ASSERT_TRUE(markdown);
        // The type is the fourth line. value() gives an empty string if there are fewer lines, so
        // a short text fails the comparison instead of stopping the run.
        EXPECT_EQ(markdown->split(u'\n').value(3), u"类型："_s + item.type) << toRaw(item.mode).toStdString();
    }
}

TEST_F(RecordingsLibraryExportTest, NothingIsSelectedNothingIsExported)
{
    show(recording(u"有"_s));
    // The recording stays in the list; with no selection, both the transcript and the audio
    // location are empty.
    vm->recordingsLibrary().deselectRecording();
    EXPECT_FALSE(vm->recordingsLibrary().selectedTranscriptMarkdown());
    EXPECT_FALSE(vm->recordingsLibrary().selectedRecordingAudioURL());
}

TEST_F(RecordingsLibraryExportTest, RatingAgainClearsItAndEveryChoiceIsSavedAndLogged)
{
    const RecordingEntry entry = recording(u"评价"_s);
    show(entry);
    // The steps build on each other. Choosing the stored rating again clears it, so good twice
    // gives none, while bad after good replaces it directly.
    const struct {
        RecordingFeedback chosen;
        RecordingFeedback stored;
        DebugEvent::Level level;
    } steps[] = {
        {RecordingFeedback::good, RecordingFeedback::good, DebugEvent::Level::info},
        {RecordingFeedback::good, RecordingFeedback::none, DebugEvent::Level::info},
        {RecordingFeedback::good, RecordingFeedback::good, DebugEvent::Level::info},
        {RecordingFeedback::bad, RecordingFeedback::bad, DebugEvent::Level::warning},
        {RecordingFeedback::none, RecordingFeedback::none, DebugEvent::Level::info},
    };
    double elapsed = 0;
    for (const auto& step : steps) {
        vm->recordingsLibrary().waitForPendingWrites();
        // Longer than the 2 s a save is put off, so a save seen after the next choice comes from
        // that choice and not from the step before.
        fixture.clock.advance(3); // lets any earlier deferred save run
        elapsed += 3;
        EXPECT_FALSE(vm->pendingSaveTask().isActive());
        vm->recordingsLibrary().setSelectedFeedback(step.chosen);
        const std::string name = toRaw(step.chosen).toStdString() + " -> " + toRaw(step.stored).toStdString();
        EXPECT_EQ(vm->recordings()[0].feedback, step.stored) << name;
        // The time adds up over the steps: the third choice is made 9 s after creation.
        EXPECT_EQ(vm->recordings()[0].updatedAt, entry.createdAt + elapsed) << name;
        EXPECT_TRUE(vm->pendingSaveTask().isActive()) << name;
        const DebugEvent& logged = vm->debugEvents().front();
        EXPECT_EQ(logged.title, u"记录评价"_s) << name;
        EXPECT_EQ(logged.category, DebugEvent::Category::app) << name;
        EXPECT_EQ(logged.level, step.level) << name;
        // Logs what was stored, not what was chosen: the second good is logged as none.
        EXPECT_EQ(logged.details, u"id: "_s + uuidText(entry.id) + u", feedback: "_s + toRaw(step.stored)) << name;
    }
}

TEST_F(RecordingsLibraryExportTest, AudioLocationStaysInsideTheSupportFolder)
{
    // The first case creates no file and still expects a location, so the answer rests on the path
    // and not on the file being there.
    const struct {
        const char* name;
        std::optional<QString> stored;
        std::optional<QString> expected;
    } cases[] = {
        {"a stored file, even one not on disk", u"Recordings/a.m4a"_s, u"Recordings/a.m4a"_s},
        {"no audio", std::nullopt, std::nullopt},
        {"a path leading out", u"../x.m4a"_s, std::nullopt},
    };
    for (const auto& item : cases) {
        RecordingEntry entry = recording(u"音频"_s);
        entry.relativeAudioPath = item.stored;
        show(entry);
        const std::optional<QString> url = vm->recordingsLibrary().selectedRecordingAudioURL();
        // Stops here on a mismatch, because the next lines read the value out of the optional.
        ASSERT_EQ(url.has_value(), item.expected.has_value()) << item.name;
        if (item.expected) {
            // Both sides are made absolute, so two spellings of the same location compare equal.
            EXPECT_EQ(QFileInfo(*url).absoluteFilePath(), QFileInfo(fixture.supportPath(*item.expected)).absoluteFilePath())
                << item.name;
        }
    }
}

} // namespace

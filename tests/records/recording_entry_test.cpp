/*
 * Checks how a RecordingEntry is read from JSON, written back, and kept consistent in memory.
 * Reading throws if the value is no object; a bad field inside falls back to its default and
 * leaves the other fields alone. Writing leaves out empty or absent values and replaces reals that
 * JSON cannot hold, naming the fields it mended. Row changes go through
 * upsertSegmentInTimelineOrder and removeSegment, which sort the rows and refresh the joined texts
 * and the count. The title tests cover composing a title, getting its topic back, and telling a
 * topic from a mere clock text.
 */
#include "records/recording_entry.h"

#include "base/json.h"
#include "support/scoped_environment.h"
#include "support/temp_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace aurelin;
using aurelin::testing::ScopedEnvironment;

namespace {

// 2024-03-05 14:20:30 in Shanghai.
const Date entryNow{731312430};
// JSON has no form for NaN or infinity, and Qt writes such a number as null. The tests below put
// these values into an entry to see them mended before that happens.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Titles and clock texts depend on the locale and the time zone: both are pinned.
class RecordingEntryTest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process, so TearDown has to put it back or later
    // tests would run with the Chinese one.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
    void TearDown() override { QLocale::setDefault(savedLocale_); }

    // entryNow is the time of reading, which stands in for dates the JSON does not have.
    static RecordingEntry read(const QByteArray& object) { return RecordingEntry::fromJson(json::parseObject(object), entryNow); }
    // Written, serialised and read back as the index does.
    static RecordingEntry roundTrip(const RecordingEntry& entry, Date at = entryNow)
    {
        // Goes through the bytes instead of handing the object straight back, so a value that the
        // JSON text cannot carry shows up as a difference.
        return RecordingEntry::fromJson(json::parseObject(json::write(entry.toJson(at))), at);
    }

private:
    // Members are initialised before SetUp runs, so this still captures the locale that was the
    // default before the test changed it.
    QLocale savedLocale_ = QLocale();
    // Sets the zone from the construction of the fixture to its end, so clock texts come out the
    // same on every machine.
    ScopedEnvironment zone_{"TZ", "Asia/Shanghai"};
};

// Each call makes a new id, so two rows with the same sequence are still different rows to code
// that matches by id.
TranscriptSegment row(qint64 sequence, Date startedAt, QString source = {}, QString translation = {})
{
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.sequence = sequence;
    segment.startedAt = startedAt;
    segment.sourceText = std::move(source);
    segment.translatedText = std::move(translation);
    return segment;
}

// A row with the keys the reading tests need and no translation. The sequence goes into the text
// too: 2 gives "s2". The time is written in fixed notation with one decimal, so 5 becomes 5.0.
QByteArray rowJson(qint64 sequence, double startedAt)
{
    return QStringLiteral(R"({"id":"%1","sequence":%2,"startedAt":%3,"sourceText":"s%2"})")
        .arg(uuidText(QUuid::createUuid()))
        .arg(sequence)
        .arg(startedAt, 0, 'f', 1)
        .toUtf8();
}

// Gives the sequences in the order the rows are held, without sorting, so comparing the result
// checks the order too.
std::vector<qint64> sequences(const RecordingEntry& entry)
{
    std::vector<qint64> result;
    for (const auto& segment : entry.segments) {
        result.push_back(segment.sequence);
    }
    return result;
}

// An entry with every field set to something other than its default.
RecordingEntry fullEntry()
{
    // A new field has to be set here as well: left at its default, it would pass the round trip
    // even if it were never written.
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.schemaVersion = 3;
    entry.title = QStringLiteral("助答 · 面试/准备");
    // The fractions in these times and durations are sums of powers of two, exact in a double, so
    // the round trip can be compared with plain equality.
    entry.createdAt = Date{731300000.25};
    entry.updatedAt = Date{731300100.5};
    entry.kind = RecordingKind::live;
    // A live recording without a stored mode reads as interpret, so assist shows that the mode
    // itself was stored.
    entry.mode = SessionLabel::assist;
    entry.captureMode = AudioCaptureMode::mixed;
    entry.language = RecognitionLanguage::japanese;
    entry.duration = 61.75;
    entry.byteSize = 123456;
    entry.relativeAudioPath = QStringLiteral("Recordings/A.m4a");
    // The rows are already in sequence order. Reading sorts them, so rows out of order would come
    // back different from the entry written.
    entry.segments = {row(1, Date{731300001}, QStringLiteral("はい"), QStringLiteral("是的")),
                      row(2, Date{731300002}, QStringLiteral("いいえ"))};
    // Has to come after the rows are set, as it derives both texts from them. It also sets
    // segmentCount to 2, which is why the count of 7 is assigned further down.
    entry.refreshDerivedText();
    entry.summary = SessionSummary{QStringLiteral("概要"), {{QStringLiteral("话题"), {QStringLiteral("要点")}}},
                                   {QStringLiteral("行动")}, Date{731300050}, 2};
    entry.coachCards = {CoachReview{QUuid::createUuid(), QStringLiteral("聞いた"), QStringLiteral("答え"), Date{731300060}}};
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.keyPoints = {QStringLiteral("要点")};
    suggestion.replies = {SuggestedReply{QUuid::createUuid(), QStringLiteral("はい"), QStringLiteral("是")}};
    suggestion.createdAt = Date{731300070};
    suggestion.round = 2;
    entry.suggestions = {suggestion};
    // Keyed by the id of the reply and not of the suggestion. The local suggestion was copied into
    // the entry, so its ids are still at hand.
    entry.suggestionFurigana = {{suggestion.replies[0].id, QStringLiteral("はい")}};
    entry.assistCaptionDispositions = {{QUuid::createUuid(), AssistCaptionDisposition::theirs},
                                       {QUuid::createUuid(), AssistCaptionDisposition::blocked}};
    entry.eventLog = TranscriptEventLog{
        {TranscriptEvent::make(Date{731300001}, CaptureChannel::system, TranscriptEvent::Payload::sourceDelta("はい"))}};
    entry.status = RecordingStatus::translating;
    entry.isLikelySilent = true;
    entry.peakLevel = 0.75;
    entry.averageLevel = 0.125;
    entry.levelSampleCount = 42;
    // Above the two rows on purpose: reading raises a count that is too low but keeps one that is
    // higher, so 7 survives the round trip.
    entry.segmentCount = 7;
    entry.errorMessage = QStringLiteral("同传音频尚未合并");
    entry.feedback = RecordingFeedback::good;
    entry.usage.realtimeSeconds = 12.5;
    entry.usage.add(UsageTally::Kind::refine, 10, 20, QStringLiteral("gpt-5-mini"));
    entry.titleIsAuto = true;
    entry.replayStartupDuration = 1.5;
    entry.replayStopRequestedAt = Date{731300099};
    entry.importedAudioFilename = QStringLiteral("会议.m4a");
    // Some of the optional values are left empty, so the round trip covers absent ones beside
    // those that are set.
    entry.processingTrace = RecordingProcessingTrace{Date{731300010}, Date{731300020}, std::nullopt, std::nullopt,
                                                     Date{731300040}, QStringLiteral("原文"), QStringLiteral("译文"),
                                                     std::nullopt, std::nullopt};
    return entry;
}

// --- reading ------------------------------------------------------------------------------------

TEST_F(RecordingEntryTest, EmptyObjectReadsAsANewManualRecording)
{
    const RecordingEntry entry = read("{}");
    EXPECT_FALSE(entry.id.isNull());
    // An entry without a stored id gets a new one at each reading, so two readings of the same
    // bytes do not compare equal.
    EXPECT_NE(read("{}").id, entry.id);
    EXPECT_EQ(entry.schemaVersion, 1);
    EXPECT_EQ(entry.createdAt, entryNow);
    EXPECT_EQ(entry.updatedAt, entryNow);
    EXPECT_EQ(entry.kind, RecordingKind::manual);
    EXPECT_EQ(entry.mode, SessionLabel::record);
    EXPECT_EQ(entry.captureMode, AudioCaptureMode::systemAudio);
    EXPECT_EQ(entry.language, RecognitionLanguage::auto_);
    EXPECT_EQ(entry.status, RecordingStatus::ready);
    EXPECT_TRUE(entry.segments.empty());
    EXPECT_EQ(entry.segmentCount, 0);
    EXPECT_EQ(entry.feedback, RecordingFeedback::none);
    // A missing title is built from the word for the kind and the local creation time; entryNow is
    // 14:20 in the pinned zone.
    EXPECT_EQ(entry.title, QStringLiteral("录音 2024/3/5 14:20"));
    EXPECT_EQ(entry.usage, UsageTally{});
    EXPECT_FALSE(entry.relativeAudioPath || entry.summary || entry.eventLog || entry.errorMessage
                 || entry.replayStartupDuration || entry.replayStopRequestedAt || entry.importedAudioFilename
                 || entry.processingTrace);
    EXPECT_FALSE(entry.titleIsAuto);
    EXPECT_FALSE(entry.isLikelySilent);
}

TEST_F(RecordingEntryTest, ValueThatIsNoObjectFails)
{
    // A string that holds "{}" is still a string: the value is not parsed a second time.
    for (const QJsonValue& value : {QJsonValue(), QJsonValue(5), QJsonValue(QStringLiteral("{}")), QJsonValue(QJsonArray())}) {
        EXPECT_THROW((void)RecordingEntry::fromJson(value, entryNow), JsonError);
    }
}

TEST_F(RecordingEntryTest, EveryFieldSurvivesWritingAndReading)
{
    const RecordingEntry entry = fullEntry();
    EXPECT_EQ(roundTrip(entry), entry);
}

TEST_F(RecordingEntryTest, ReadsEachKeyLeniently)
{
    const QString id = uuidText(QUuid::createUuid());
    const QString lowerID = id.toLower();
    const QString key = uuidText(QUuid::createUuid());
    // The checks are held as std::function because each lambda has its own type and some capture
    // an id.
    struct Case {
        const char* name;
        QByteArray object;
        std::function<bool(const RecordingEntry&)> holds;
    };
    // A bad value costs its own field and no more, but a list or map counts as one field, so one
    // unreadable row or card empties its list. The segment count is the larger of the stored count
    // and the rows: 0 with two rows gives 2, 9 with one row stays 9. Without a known status, an
    // entry with rows is complete and one without is ready.
    const Case cases[] = {
        {"blank live title", R"({"kind":"live","title":" \u3000 "})",
         [](const auto& e) { return e.title == QStringLiteral("同传 2024/3/5 14:20") && e.mode == SessionLabel::interpret; }},
        {"title trimmed", R"({"title":"\n 周会 \u3000"})", [](const auto& e) { return e.title == QStringLiteral("周会"); }},
        {"kind in another case", R"({"kind":"Live"})",
         [](const auto& e) { return e.kind == RecordingKind::manual && e.mode == SessionLabel::record; }},
        {"stored mode wins over kind", R"({"kind":"live","mode":"coach"})",
         [](const auto& e) { return e.mode == SessionLabel::coach; }},
        {"placeholder title uses the stored time", R"({"createdAt":731293500})",
         [](const auto& e) { return e.title == QStringLiteral("录音 2024/3/5 09:05") && e.updatedAt == Date{731293500}; }},
        {"id in lower case", QStringLiteral(R"({"id":"%1"})").arg(lowerID).toUtf8(),
         [id](const auto& e) { return uuidText(e.id) == id; }},
        {"id not a UUID", R"({"id":"42"})", [](const auto& e) { return !e.id.isNull(); }},
        {"negative duration and size", R"({"duration":-3,"byteSize":-8,"levelSampleCount":-1,"peakLevel":-0.5})",
         [](const auto& e) { return e.duration == 0 && e.byteSize == 0 && e.levelSampleCount == 0 && e.peakLevel == 0; }},
        {"schema version 0 stays", R"({"schemaVersion":0})", [](const auto& e) { return e.schemaVersion == 0; }},
        {"fractional size", R"({"byteSize":2.5,"duration":"5"})",
         [](const auto& e) { return e.byteSize == 0 && e.duration == 0; }},
        {"one unreadable row empties the rows", "{\"segments\":[" + rowJson(1, 1) + ",5]}",
         [](const auto& e) { return e.segments.empty() && e.status == RecordingStatus::ready && e.segmentCount == 0; }},
        {"rows out of order", "{\"segments\":[" + rowJson(2, 1) + "," + rowJson(1, 5) + "," + rowJson(1, 3) + "]}",
         [](const auto& e) {
             // Rows sort by sequence, then by start time: (2, 1), (1, 5), (1, 3) become (1, 3),
             // (1, 5), (2, 1), so the first starts at 3. The joined text stays empty, as reading
             // does not derive it from the rows.
             return sequences(e) == std::vector<qint64>{1, 1, 2} && e.segments[0].startedAt == Date{3}
                 && e.status == RecordingStatus::complete && e.sourceText.isEmpty();
         }},
        {"stored count below the rows", "{\"segmentCount\":0,\"segments\":[" + rowJson(1, 1) + "," + rowJson(2, 1) + "]}",
         [](const auto& e) { return e.segmentCount == 2; }},
        {"stored count above the rows", "{\"segmentCount\":9,\"segments\":[" + rowJson(1, 1) + "]}",
         [](const auto& e) { return e.segmentCount == 9; }},
        {"unknown status with rows", "{\"status\":\"archived\",\"segments\":[" + rowJson(1, 1) + "]}",
         [](const auto& e) { return e.status == RecordingStatus::complete; }},
        {"unknown feedback", R"({"feedback":"great"})", [](const auto& e) { return e.feedback == RecordingFeedback::none; }},
        {"nulls", R"({"relativeAudioPath":null,"errorMessage":null,"usage":null,"summary":null,"title":null})",
         [](const auto& e) { return !e.relativeAudioPath && !e.errorMessage && !e.summary && e.title.startsWith(u"录音 "); }},
        {"mistyped optionals", R"({"relativeAudioPath":5,"replayStartupDuration":"1","importedAudioFilename":[]})",
         [](const auto& e) { return !e.relativeAudioPath && !e.replayStartupDuration && !e.importedAudioFilename; }},
        {"maps", QStringLiteral(R"({"suggestionFurigana":["%1","る"],"assistCaptionDispositions":["%1","mine"]})")
                     .arg(key)
                     .toUtf8(),
         [key](const auto& e) {
             // These maps are stored as a flat array with keys and values in turn, here one pair.
             // That is why an odd number of elements, as in the next case, cannot be paired up and
             // gives an empty map.
             const QUuid id = *parseUuid(key);
             return e.suggestionFurigana.at(id) == QStringLiteral("る")
                 && e.assistCaptionDispositions.at(id) == AssistCaptionDisposition::mine;
         }},
        {"odd map", QStringLiteral(R"({"suggestionFurigana":["%1","る","%1"]})").arg(key).toUtf8(),
         [](const auto& e) { return e.suggestionFurigana.empty(); }},
        {"map key no UUID", R"({"suggestionFurigana":["x","る"]})", [](const auto& e) { return e.suggestionFurigana.empty(); }},
        {"map value of the wrong kind",
         QStringLiteral(R"({"suggestionFurigana":["%1",1],"assistCaptionDispositions":["%1","mine","%1","later"]})")
             .arg(key)
             .toUtf8(),
         [](const auto& e) { return e.suggestionFurigana.empty() && e.assistCaptionDispositions.empty(); }},
        {"one unreadable card empties the cards", R"({"coachCards":[{"heard":"a"},3],"suggestions":[7]})",
         [](const auto& e) { return e.coachCards.empty() && e.suggestions.empty(); }},
        {"readable card", R"({"coachCards":[{"heard":"a"}]})",
         [](const auto& e) { return e.coachCards.size() == 1 && e.coachCards[0].createdAt == entryNow; }},
        {"strict records with a bad field", R"({"summary":{"overview":1},"processingTrace":{"startedAt":"x"},)"
                                            R"("eventLog":{"events":[{"id":"x"}]},"usage":{"realtimeSeconds":"x"}})",
         [](const auto& e) { return !e.summary && !e.processingTrace && !e.eventLog && e.usage == UsageTally{}; }},
        {"empty event log", R"({"eventLog":{"events":[]}})",
         [](const auto& e) { return e.eventLog && e.eventLog->events.isEmpty(); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.holds(read(c.object))) << c.name;
    }
}

// A push-to-talk practice that an earlier version filed as a plain recording (no audio, no rows,
// the teacher's cards) reads as the coach practice it was, and is written so; every other entry
// keeps its stored mode.
TEST_F(RecordingEntryTest, AnEarlierPushToTalkPracticeFiledAsARecordingReadsAsACoachPractice)
{
    const QByteArray card = R"({"heard":"こんにちは","answer":"很好"})";
    struct Case {
        const char* name;
        QByteArray object;
        SessionLabel mode;
    };
    // The mode becomes coach when the kind is manual, the mode is record or absent, there are
    // cards, and there is neither audio nor a row. Each of the last five cases breaks one of these
    // conditions and keeps its mode.
    const Case cases[] = {
        {"a manual recording with cards", R"({"kind":"manual","mode":"record","coachCards":[)" + card + "]}",
         SessionLabel::coach},
        {"without a stored mode", R"({"coachCards":[)" + card + "]}", SessionLabel::coach},
        {"without cards", R"({"kind":"manual","mode":"record"})", SessionLabel::record},
        {"with audio", R"({"mode":"record","relativeAudioPath":"Recordings/A.m4a","coachCards":[)" + card + "]}",
         SessionLabel::record},
        {"with rows", R"({"mode":"record","coachCards":[)" + card + "],\"segments\":[" + rowJson(1, 1) + "]}",
         SessionLabel::record},
        {"a live recording", R"({"kind":"live","mode":"record","coachCards":[)" + card + "]}", SessionLabel::record},
        {"an interpretation with cards", R"({"kind":"manual","mode":"interpret","coachCards":[)" + card + "]}",
         SessionLabel::interpret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingEntry entry = read(c.object);
        EXPECT_EQ(entry.mode, c.mode);
        // The corrected entry has to be stable: once written as coach, it reads back unchanged.
        EXPECT_EQ(roundTrip(entry), entry);
        EXPECT_EQ(entry.toJson(entryNow).value(u"mode").toString(), toRaw(c.mode));
    }
}

// --- writing ------------------------------------------------------------------------------------

TEST_F(RecordingEntryTest, EmptyCollectionsAndAbsentValuesAreLeftOut)
{
    RecordingEntry entry = read("{}");
    const QJsonObject written = entry.toJson(entryNow);
    for (const char* key : {"suggestions", "coachCards", "suggestionFurigana", "assistCaptionDispositions", "usage",
                            "relativeAudioPath", "summary", "eventLog", "errorMessage", "replayStartupDuration",
                            "replayStopRequestedAt", "importedAudioFilename", "processingTrace"}) {
        EXPECT_FALSE(written.contains(QLatin1StringView(key))) << key;
    }
    // Counts the keys written even for a new entry. A field added without a condition changes this
    // number, while one left out when empty belongs in the list above.
    EXPECT_EQ(written.keys().size(), 22);
    EXPECT_TRUE(written.value(u"segments").isArray());
    // The enumerator has a trailing underscore because auto is a C++ keyword; the stored word does
    // not.
    EXPECT_EQ(written.value(u"language").toString(), QStringLiteral("auto"));
    EXPECT_EQ(roundTrip(entry), entry);

    // A tally with requests but no realtime seconds is written; so is one with seconds only.
    entry.usage.add(UsageTally::Kind::summary, 0, 0, std::nullopt);
    EXPECT_TRUE(entry.toJson(entryNow).contains(u"usage"));
    // Starting from a fresh tally clears the request added before, so the seconds alone have to
    // cause the writing.
    entry.usage = UsageTally{};
    entry.usage.realtimeSeconds = 0.5;
    EXPECT_TRUE(entry.toJson(entryNow).contains(u"usage"));
}

TEST_F(RecordingEntryTest, RealsThatAreNotFiniteAreMendedAndReportedOnce)
{
    RecordingEntry entry = fullEntry();
    entry.createdAt = Date{nan};
    entry.updatedAt = Date{infinity};
    entry.duration = nan;
    entry.peakLevel = infinity;
    entry.averageLevel = -infinity;
    entry.replayStartupDuration = nan;
    entry.replayStopRequestedAt = Date{nan};
    // Both rows get a bad time, yet the expected list names segments.startedAt once: the report
    // goes by field, not by row.
    entry.segments[0].startedAt = Date{nan};
    entry.segments[1].startedAt = Date{infinity};
    entry.summary->createdAt = Date{nan};
    entry.usage.realtimeSeconds = nan;
    entry.usage.addSourceAudioReview(QStringLiteral("whisper-1"), infinity);
    entry.processingTrace->sourceReadyAt = Date{nan};
    // This event has a sound time of its own and a bad time of receipt, so it is kept and loses
    // the latter. The next one has no usable time of its own and is dropped. With the event from
    // fullEntry, two of three remain.
    const TranscriptEvent kept = TranscriptEvent::make(Date{731300003}, CaptureChannel::system,
                                                       TranscriptEvent::Payload::sourceDelta("え"), Date{nan});
    entry.eventLog->events.append(kept);
    entry.eventLog->events.append(
        TranscriptEvent::make(Date{nan}, CaptureChannel::system, TranscriptEvent::Payload::sourceDelta("x")));

    QStringList mended;
    // Mending here affects the output alone. The entry keeps its bad values, which is why
    // mendNonFiniteReals still finds the same fields further down.
    const QByteArray bytes = json::write(entry.toJson(entryNow, &mended));
    EXPECT_FALSE(bytes.contains("null")) << bytes.toStdString();
    // The lists are compared with their order, so this also fixes the order in which fields are
    // checked. eventLog appears once, although two of its events were touched.
    const QStringList expected{
        "createdAt",           "updatedAt",          "duration",         "peakLevel",
        "averageLevel",        "replayStartupDuration", "replayStopRequestedAt", "segments.startedAt",
        "summary.createdAt",   "usage.realtimeSeconds",  "usage.sourceReviewSecondsByModel",
        "processingTrace.sourceReadyAt", "eventLog"};
    EXPECT_EQ(mended, expected);

    // Read with a different time on purpose. A date missing from the bytes would come back as
    // Date{1}, so finding entryNow shows that the writer put it there.
    const RecordingEntry back = RecordingEntry::fromJson(json::parseObject(bytes), Date{1});
    EXPECT_EQ(back.createdAt, entryNow);
    EXPECT_EQ(back.updatedAt, entryNow);
    EXPECT_EQ(back.duration, 0);
    EXPECT_EQ(back.peakLevel, 0);
    EXPECT_EQ(back.averageLevel, 0);
    // Optional values that are not finite are left out, whereas required numbers become 0 and
    // required dates the time of writing.
    EXPECT_FALSE(back.replayStartupDuration || back.replayStopRequestedAt);
    ASSERT_EQ(back.segments.size(), 2u);
    EXPECT_EQ(back.segments[0].startedAt, entryNow);
    ASSERT_TRUE(back.summary);
    EXPECT_EQ(back.summary->createdAt, entryNow);
    EXPECT_EQ(back.summary->overview, entry.summary->overview);
    EXPECT_EQ(back.usage.realtimeSeconds, 0);
    EXPECT_EQ(back.usage.sourceReviewSecondsByModel.at(QStringLiteral("whisper-1")), 0);
    // Zeroing the seconds must not cost the tally its requests, which are counted apart from them.
    EXPECT_EQ(back.usage.totalRequests(), entry.usage.totalRequests());
    ASSERT_TRUE(back.processingTrace);
    EXPECT_FALSE(back.processingTrace->sourceReadyAt);
    EXPECT_EQ(back.processingTrace->finishedAt, entry.processingTrace->finishedAt);
    ASSERT_TRUE(back.eventLog);
    ASSERT_EQ(back.eventLog->events.size(), 2);
    EXPECT_EQ(back.eventLog->events[1].id, kept.id);
    EXPECT_FALSE(back.eventLog->events[1].receivedAt);

    // Mended in place, the entry writes the same and has nothing more to report.
    EXPECT_EQ(entry.mendNonFiniteReals(entryNow), expected);
    QStringList again;
    // Equal bytes show that mending in place and mending while writing follow the same rules,
    // including the same replacement time.
    EXPECT_EQ(json::write(entry.toJson(entryNow, &again)), bytes);
    EXPECT_TRUE(again.isEmpty());
}

TEST_F(RecordingEntryTest, AudioPathStaysInsideTheSupportFolder)
{
    const aurelin::testing::TempSupport support;
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> expected; // relative to the support folder
    };
    // What counts is where the path ends up, not whether it contains "..":
    // Recordings/../Recordings/B.m4a stays inside and comes back shortened, while ../outside.m4a
    // is refused. An empty path is treated like an absent one. None of the files exists, so a
    // result does not mean that there is audio to open.
    const Case cases[] = {
        {QStringLiteral("Recordings/A.m4a"), QStringLiteral("Recordings/A.m4a")},
        {QStringLiteral("Recordings/../Recordings/B.m4a"), QStringLiteral("Recordings/B.m4a")},
        {QStringLiteral("../outside.m4a"), std::nullopt},
        {QStringLiteral("Recordings/../../outside.m4a"), std::nullopt},
        {QStringLiteral("/etc/passwd"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        RecordingEntry entry;
        entry.relativeAudioPath = c.stored;
        const auto expected = c.expected ? std::optional(support.path(*c.expected)) : std::nullopt;
        EXPECT_EQ(entry.audioPath(support.folder()), expected) << c.stored.value_or(QStringLiteral("(none)")).toStdString();
    }

    // A link inside the folder that leads out of it is refused too.
    ASSERT_TRUE(QDir(support.folder()).mkpath(QStringLiteral("Recordings")));
    // By its text alone this path lies inside the folder, so the check has to follow links to
    // refuse it. The folder is made first because the link needs a place to stand.
    ASSERT_TRUE(QFile::link(QDir::tempPath(), support.path(QStringLiteral("Recordings/elsewhere"))));
    RecordingEntry linked;
    linked.relativeAudioPath = QStringLiteral("Recordings/elsewhere");
    EXPECT_EQ(linked.audioPath(support.folder()), std::nullopt);
}

// --- rows ---------------------------------------------------------------------------------------

TEST_F(RecordingEntryTest, UpsertKeepsTimelineOrder)
{
    RecordingEntry entry;
    const TranscriptSegment one = row(1, Date{10}, QStringLiteral("一"));
    const TranscriptSegment four = row(4, Date{40}, QStringLiteral("四"));
    const TranscriptSegment six = row(6, Date{60}, QStringLiteral("六"));
    // Each call leaves the rows sorted and the texts and count current, so no refresh is needed
    // afterwards.
    for (const auto& segment : {one, four, six}) {
        entry.upsertSegmentInTimelineOrder(segment);
    }
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{1, 4, 6}));
    EXPECT_EQ(entry.sourceText, QStringLiteral("一\n\n四\n\n六"));

    // Sequence 0 with a new id always appends, and sorts to the front.
    const TranscriptSegment zero = row(0, Date{5}, QStringLiteral("零"));
    // Sequence 0 does not identify a row, so it is never matched against another 0; otherwise one
    // such row would overwrite the next.
    entry.upsertSegmentInTimelineOrder(zero);
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{0, 1, 4, 6}));
    EXPECT_EQ(entry.segmentCount, 4);

    // A new id over an existing sequence replaces that row, id included.
    const TranscriptSegment otherFour = row(4, Date{41}, QStringLiteral("肆"));
    entry.upsertSegmentInTimelineOrder(otherFour);
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{0, 1, 4, 6}));
    EXPECT_EQ(entry.segments[2].id, otherFour.id);
    EXPECT_EQ(entry.sourceText, QStringLiteral("零\n\n一\n\n肆\n\n六"));

    // The same id replaces in place; a new sequence moves the row where it belongs.
    TranscriptSegment moved = one;
    // The copy keeps the id of the row at sequence 1, so the upsert takes that row away from the
    // front: {0, 1, 4, 6} becomes {0, 4, 6, 9} and the count does not grow.
    moved.sequence = 9;
    entry.upsertSegmentInTimelineOrder(moved);
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{0, 4, 6, 9}));
    EXPECT_EQ(entry.segments[3].id, one.id);

    // Equal sequences order by start time.
    entry.upsertSegmentInTimelineOrder(row(0, Date{1}, QStringLiteral("先")));
    EXPECT_EQ(entry.segments[0].sourceText, QStringLiteral("先"));

    // Five rows become four. The text follows the new order, with 一 at the end since its row moved
    // to sequence 9.
    entry.removeSegment(otherFour.id);
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{0, 0, 6, 9}));
    EXPECT_EQ(entry.segmentCount, 4);
    EXPECT_EQ(entry.sourceText, QStringLiteral("先\n\n零\n\n六\n\n一"));
}

TEST_F(RecordingEntryTest, RemovingRowsSortsAndRefreshes)
{
    RecordingEntry entry;
    const TranscriptSegment twice = row(2, Date{20}, QStringLiteral("二"));
    // Set directly instead of through upsert, which makes rows out of order and an id held twice
    // possible. Removing has to take out both and sort what is left.
    entry.segments = {row(3, Date{30}, QStringLiteral("三")), twice, row(1, Date{10}, QStringLiteral("一")), twice};
    entry.removeSegment(twice.id);
    EXPECT_EQ(sequences(entry), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(entry.segmentCount, 2);
    EXPECT_EQ(entry.sourceText, QStringLiteral("一\n\n三"));
}

TEST_F(RecordingEntryTest, DerivedTextsJoinTrimmedNonEmptyRows)
{
    RecordingEntry entry;
    // The texts are trimmed before joining, and a row whose text is then empty adds no separator.
    // The ideographic space U+3000 counts as blank too, so the second row adds nothing to either
    // text.
    entry.segments = {row(1, Date{1}, QStringLiteral("  你好\n"), QStringLiteral("こんにちは")),
                      row(2, Date{2}, QString(), QStringLiteral(" \u3000")), row(3, Date{3}, QStringLiteral("谢谢"))};
    // A stale count is replaced by the number of rows, here 3 including the empty one. Unlike
    // reading, a refresh does not keep a higher count.
    entry.segmentCount = 99;
    entry.refreshDerivedText();
    EXPECT_EQ(entry.sourceText, QStringLiteral("你好\n\n谢谢"));
    EXPECT_EQ(entry.translatedText, QStringLiteral("こんにちは"));
    EXPECT_EQ(entry.segmentCount, 3);
}

// --- titles -------------------------------------------------------------------------------------

TEST_F(RecordingEntryTest, ClockFormatterWritesMonthDayAndTwentyFourHourTime)
{
    EXPECT_EQ(RecordingEntry::clockFormatter().string(entryNow), QStringLiteral("3月5日 14:20"));
    EXPECT_EQ(RecordingEntry::clockFormatter().string(Date{731293500}), QStringLiteral("3月5日 09:05"));
    // A time a hair before the next minute is still in its own minute.
    EXPECT_EQ(RecordingEntry::clockFormatter().string(Date{731312459.9999}), QStringLiteral("3月5日 14:20"));
    {
        // The zone is the one the process has at the call.
        const ScopedEnvironment utc("TZ", "UTC");
        // Shanghai is eight hours ahead of UTC, so 14:20 becomes 06:20. A formatter that kept the
        // zone of its first use would still give 14:20.
        EXPECT_EQ(RecordingEntry::clockFormatter().string(entryNow), QStringLiteral("3月5日 06:20"));
    }
    // Whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(RecordingEntry::clockFormatter().string(entryNow), QStringLiteral("3月5日 14:20"));
}

TEST_F(RecordingEntryTest, ComposedTitles)
{
    struct Case {
        SessionLabel mode;
        QString topic;
        QString expected;
    };
    // An older mode word goes from the front only if a separator follows it, more than once if
    // need be: 新录音 · 同传 · 周会 leaves 周会, but 同传会议 stays whole. The topic is then cut to 14
    // characters, so 15 lose one and 14 stay. Each flag is four UTF-16 units, so cutting by units
    // would leave far fewer of them. A blank topic gives the mode word alone.
    const Case cases[] = {
        {SessionLabel::assist, QStringLiteral("同传 · 面试准备"), QStringLiteral("助答 · 面试准备")},
        {SessionLabel::record, QString(), QStringLiteral("录音")},
        {SessionLabel::coach, QStringLiteral(" \n "), QStringLiteral("陪练")},
        {SessionLabel::interpret, QStringLiteral("新录音 · 同传 ·  周会 "), QStringLiteral("同传 · 周会")},
        {SessionLabel::interpret, QStringLiteral("同传会议"), QStringLiteral("同传 · 同传会议")},
        {SessionLabel::record, QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"), QStringLiteral("录音 · 一二三四五六七八九十甲乙丙丁")},
        {SessionLabel::record, QStringLiteral("一二三四五六七八九十甲乙丙丁"), QStringLiteral("录音 · 一二三四五六七八九十甲乙丙丁")},
        {SessionLabel::record, QStringLiteral("一二三四五六七八九十甲乙丙丁戊"), QStringLiteral("录音 · 一二三四五六七八九十甲乙丙丁")},
        // Characters, not code units: flags and combined marks count once.
        {SessionLabel::record, QStringLiteral("🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵"),
         QStringLiteral("录音 · 🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵")},
        {SessionLabel::record, QStringLiteral("e\u0301e\u0301e\u0301"), QStringLiteral("录音 · e\u0301e\u0301e\u0301")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingEntry::composedTitle(c.mode, c.topic), c.expected) << c.topic.toStdString();
    }
}

TEST_F(RecordingEntryTest, TopicOfATitle)
{
    struct Case {
        QString title;
        std::optional<QString> expected;
    };
    // After the mode word and separator are gone, what remains is a topic unless it is empty or a
    // mere clock text. 录音 14:20 leaves 14:20 and so has none; 2024/3/5 14:20 is not in the clock
    // form and is kept as written.
    const Case cases[] = {
        {QStringLiteral("同传 · 周会"), QStringLiteral("周会")},
        {QStringLiteral("同传 · 3月5日 14:20"), std::nullopt},
        {QStringLiteral("录音 14:20"), std::nullopt},
        {QStringLiteral("录音 3月5日 14:20"), std::nullopt},
        {QStringLiteral("录音 · "), std::nullopt},
        {QStringLiteral("同传会议纪要"), QStringLiteral("同传会议纪要")},
        {QStringLiteral("同声传译 · 客户拜访\u3000"), QStringLiteral("客户拜访")},
        {QStringLiteral("助答\u3000·\u3000"), std::nullopt},
        {QStringLiteral("9:05"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("  周会  "), QStringLiteral("周会")},
        {QStringLiteral("2024/3/5 14:20"), QStringLiteral("2024/3/5 14:20")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingEntry::topic(c.title), c.expected) << c.title.toStdString();
    }
}

TEST_F(RecordingEntryTest, ClockOnlyTexts)
{
    struct Case {
        QString text;
        bool expected;
    };
    // The form is an optional month and day followed by whitespace, then one or two hour digits,
    // an ASCII colon and two minute digits, with nothing after them. Digits of other scripts
    // count. The case with a final newline matters because $ in a Perl-style pattern also matches
    // just before one, so a pattern has to be anchored at the true end.
    const Case cases[] = {
        {QStringLiteral("3月5日 14:20"), true},
        {QStringLiteral("9:05"), true},
        {QStringLiteral("12月31日\u3000\u300023:59"), true},
        {QStringLiteral("１２月３日 ９:０５"), true},     // full-width digits
        {QStringLiteral("٣:٤٥"), true},                  // Arabic-Indic digits
        {QStringLiteral("3月5日"), false},
        {QStringLiteral("14:20 周会"), false},
        {QStringLiteral("14:20\n"), false},
        {QStringLiteral("3月5日14:20"), false},
        {QStringLiteral("123:45"), false},
        {QStringLiteral("14:2"), false},
        {QStringLiteral("14：20"), false},               // full-width colon
        {QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingEntry::isClockOnly(c.text), c.expected) << c.text.toStdString();
    }
}

} // namespace

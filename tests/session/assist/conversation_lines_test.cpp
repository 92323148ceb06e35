/*
 * Checks how the rows of a recording become labelled lines of conversation for the assistant. A
 * row yields at most one list entry, which names its side by mark, channel or language and shows
 * the source and, where it differs, the translation. One entry may carry a marker saying that it
 * is the sentence to answer, continue or judge. Two tests pass hand-built entries straight to the
 * line builder; the last goes through the selected recording.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/assist_fixture.h"
#include "support/capture_channels.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Mark = AssistCaptionDisposition;
using aurelin::testing::sys;
using aurelin::testing::mic;

// A marker begins with a line break but belongs to the same list entry as its line, so a marked
// line still counts as one entry.
const QString answerMarker = u"\n\u3000← 需要回应的就是这一句"_s;
const QString continueMarker = u"\n\u3000← 我要接着说的就是这一句"_s;
const QString judgeMarker = u"\n\u3000← 要判断的就是这一句"_s;

class ConversationLinesTest : public AssistFixture {};

TEST_F(ConversationLinesTest, LinesSayWhoSpokeAndMarkTheLineInQuestion)
{
    struct Case {
        const char* what;
        std::vector<TranscriptSegment> rows;
        // Mine and theirs go ahead of channel and language. Blocked names no side, so a blocked
        // row from the far side still reads as the counterpart's.
        std::map<int, Mark> marks; // by row
        // Without an answered row the marker goes to the counterpart's last line, even if lines of
        // mine follow it. If the counterpart has no line, it goes to the last line of all.
        std::optional<int> answering; // row; -1: a sentence that is not among them
        // Turns the roles round: the answered row is forced to be mine, where a plain answer
        // forces it to be the counterpart's, both against the row's own mark. Without an answered
        // row the marker goes to my last line.
        bool continuing = false;
        // A judged row is not forced to either side: its mark still applies, and without one a
        // room's microphone row gets a neutral label.
        bool judging = false;
        std::optional<int> excluding;
        bool markLine = true;
        bool remote = false;
        // When the language heard is also the language read, it cannot tell two people at one
        // microphone apart. Their rows then get a neutral label, while far-side rows keep the
        // counterpart's.
        RecognitionLanguage heard = RecognitionLanguage::auto_;
        TargetLanguage read = TargetLanguage::simplifiedChinese;
        QStringList expected;
    };
    // Two different texts, such as 納期は？ and 交期？, give two labelled halves. A translation that is
    // empty, or equal to the source after trimming, gives a single line. A row blank in both texts
    // gives none, so the marker falls on the row before it.
    const Case cases[] = {
        {.what = "an answered sentence that is not among the rows", .rows = {row(u"納期は？"_s, u"交期？"_s)},
         .answering = -1, .expected = {}},
        {.what = "no rows", .expected = {}},
        {.what = "both texts and a blank row after them",
         .rows = {row(u"納期は？"_s, u"交期？"_s), row(u"  \n"_s, u"\u3000"_s)},
         .expected = {u"对方｜原文：納期は？\n对方｜译文：交期？"_s + answerMarker}},
        {.what = "a translation equal to its source, texts trimmed",
         .rows = {row(u" OK \n"_s, u"OK"_s), row(u"\u3000大丈夫です"_s, QString())},
         .expected = {u"对方：OK"_s, u"对方：大丈夫です"_s + answerMarker}},
        {.what = "a remote conversation tells the sides by channel",
         .rows = {row(u"納期は？"_s, QString(), sys), row(u"来週です"_s, QString(), mic), row(u"好的"_s, QString(), mic)},
         .remote = true,
         .expected = {u"对方：納期は？"_s + answerMarker, u"我：来週です"_s, u"我：好的"_s}},
        {.what = "in a room, the language tells the sides",
         .rows = {row(u"納期は？"_s, QString(), mic), row(u"下周。"_s, QString(), mic),
                  row(u"了解"_s, QString(), std::nullopt)},
         .expected = {u"对方：納期は？"_s + answerMarker, u"我：下周。"_s, u"我：了解"_s}},
        {.what = "marks: mine even in Japanese, theirs, blocked falls through",
         .rows = {row(u"よろしくお願いします"_s, QString(), sys), row(u"好的"_s, QString(), mic),
                  row(u"はい"_s, QString(), sys)},
         .marks = {{0, Mark::mine}, {1, Mark::theirs}, {2, Mark::blocked}},
         .expected = {u"我：よろしくお願いします"_s, u"对方：好的"_s, u"对方：はい"_s + answerMarker}},
        {.what = "the answered row keeps the counterpart against its mark",
         .rows = {row(u"はい"_s, QString(), sys), row(u"いつですか"_s, QString(), sys)},
         .marks = {{1, Mark::mine}},
         .answering = 1,
         .expected = {u"对方：はい"_s, u"对方：いつですか"_s + answerMarker}},
        {.what = "continuing: the answered row is mine against its mark",
         .rows = {row(u"はい"_s, QString(), sys), row(u"我们下周"_s, QString(), mic)},
         .marks = {{1, Mark::theirs}},
         .answering = 1,
         .continuing = true,
         .expected = {u"对方：はい"_s, u"我：我们下周"_s + continueMarker}},
        {.what = "continuing without an answered row: the last line of mine",
         .rows = {row(u"我们下周"_s, QString(), mic), row(u"はい"_s, QString(), sys)},
         .continuing = true,
         .expected = {u"我：我们下周"_s + continueMarker, u"对方：はい"_s}},
        {.what = "judging: marks apply to the judged row, room microphone rows are the room's",
         .rows = {row(u"はい"_s, QString(), sys), row(u"いつですか"_s, QString(), mic), row(u"好的"_s, QString(), mic)},
         .marks = {{2, Mark::mine}},
         .answering = 2,
         .judging = true,
         .expected = {u"对方：はい"_s, u"现场发言：いつですか"_s, u"我：好的"_s + judgeMarker}},
        {.what = "judging a remote conversation: the microphone is mine",
         .rows = {row(u"いつですか"_s, QString(), mic)},
         .answering = 0,
         .judging = true,
         .remote = true,
         .expected = {u"我：いつですか"_s + judgeMarker}},
        {.what = "a same-language room: speakers are not told apart",
         .rows = {row(u"什么时候交货"_s, QString(), mic), row(u"下周"_s, QString(), sys)},
         .heard = RecognitionLanguage::chinese,
         .expected = {u"发言：什么时候交货"_s, u"对方：下周"_s + answerMarker}},
        {.what = "Japanese heard with Japanese captions is a same-language room too",
         .rows = {row(u"いつですか"_s, QString(), mic)},
         .heard = RecognitionLanguage::japanese,
         .read = TargetLanguage::japanese,
         .expected = {u"发言：いつですか"_s + answerMarker}},
        {.what = "Japanese heard with Chinese captions is not",
         .rows = {row(u"いつですか"_s, QString(), mic)},
         .heard = RecognitionLanguage::japanese,
         .expected = {u"对方：いつですか"_s + answerMarker}},
        {.what = "no line of the counterpart: the last line",
         .rows = {row(u"什么时候"_s, QString(), mic), row(u"下周"_s, QString(), mic)},
         .expected = {u"我：什么时候"_s, u"我：下周"_s + answerMarker}},
        {.what = "markers off, one row left out",
         .rows = {row(u"はい"_s, QString(), sys), row(u"いつ"_s, QString(), sys), row(u"来週"_s, QString(), sys)},
         .answering = 2,
         .judging = true,
         .excluding = 1,
         .markLine = false,
         .expected = {u"对方：はい"_s, u"对方：来週"_s}},
    };
    for (const Case& c : cases) {
        // The view model is shared by the cases, so each one sets both languages and the kind of
        // conversation and inherits nothing from the case before.
        vm->editSettings([&](TranslatorSettings& s) {
            s.recognitionLanguage = c.heard;
            s.targetLanguage = c.read;
        });
        vm->setIsRemoteConversation(c.remote);
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.mode = SessionLabel::assist;
        entry.segments = c.rows;
        for (const auto& [index, mark] : c.marks) {
            entry.assistCaptionDispositions[entry.segments[size_t(index)].id] = mark;
        }
        const auto idOf = [&](std::optional<int> index) -> std::optional<SentenceID> {
            if (!index) {
                return std::nullopt;
            }
            // Row -1 becomes a fresh id that matches no row, for which the builder is expected to
            // return no lines at all.
            return *index < 0 ? SentenceID::make() : SentenceID{entry.segments[size_t(*index)].id};
        };
        const QStringList lines = vm->assist().recentConversationLines(entry, idOf(c.answering), c.continuing,
                                                                       c.judging, idOf(c.excluding), c.markLine);
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST_F(ConversationLinesTest, ALongRecordingGivesTheLast12RowsUpToTheAnsweredOne)
{
    RecordingEntry entry;
    entry.mode = SessionLabel::assist;
    for (int i = 1; i <= 20; ++i) {
        entry.segments.push_back(row(u"質問%1"_s.arg(i), u"问题%1"_s.arg(i), sys));
    }
    // All rows come from the far side, so with no answered row the marker lands on the last one.
    // Of 20 rows, the last 12 are 9 to 20.
    const QStringList all = vm->assist().recentConversationLines(entry, std::nullopt, false, false, std::nullopt, true);
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all.front(), u"对方｜原文：質問9\n对方｜译文：问题9"_s);
    EXPECT_EQ(all.back(), u"对方｜原文：質問20\n对方｜译文：问题20"_s + answerMarker);

    // Index 14 is question 15 and index 10 is question 11. Rows 1 to 15 without 11 leave 14, and
    // the last 12 of these are 3 to 10 and 12 to 15, so the window is counted after the row is
    // left out.
    const QStringList upTo = vm->assist().recentConversationLines(entry, SentenceID{entry.segments[14].id}, false,
                                                                  false, SentenceID{entry.segments[10].id}, true);
    ASSERT_EQ(upTo.size(), 12);
    EXPECT_EQ(upTo.front(), u"对方｜原文：質問3\n对方｜译文：问题3"_s) << "the left-out row makes room for one more";
    EXPECT_FALSE(upTo.join(u'|').contains(u"質問11"_s));
    EXPECT_EQ(upTo.back(), u"对方｜原文：質問15\n对方｜译文：问题15"_s + answerMarker);
}

TEST_F(ConversationLinesTest, TheRecentConversationIsTheSelectedRecordingsLines)
{
    // Nothing is selected yet, which gives an empty string.
    EXPECT_EQ(vm->assist().recentConversationContext(), QString());
    const RecordingEntry entry = add(SessionLabel::assist, {row(u"はい"_s, u"是"_s, sys), row(u"好的"_s, QString(), mic)});
    select(entry.id);
    // Lines are joined by a blank line. The marker sits on the counterpart's last line, though my
    // reply comes after it.
    EXPECT_EQ(vm->assist().recentConversationContext(),
              u"对方｜原文：はい\n对方｜译文：是"_s + answerMarker + u"\n\n我：好的"_s);
}

} // namespace

/*
 * Checks how stored recordings are put right and turned into text. Settling unfinished entries and
 * rewriting automatic titles both take a list and return a new one, so the tests compare whole
 * entries and notice other fields that moved. Further tests build a transcript and decide who
 * spoke a line, which line to answer and what kind of answer was asked for. Tests that print a
 * date use a fixture that pins the time zone.
 */
#include "session/core/view_model_helpers.h"

#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

using namespace aurelin;


namespace {

// The settling helper's messages, spelt out word for word; a change to its wording has to be made
// here too.
const QString settledEmpty = QStringLiteral("上次会话没有正常结束，既没有留下音频，也没有留下字幕。");
const QString settledFromLog = QStringLiteral("上次会话没有正常结束，音频没有留下；字幕是从日志里补回来的。");
const QString jobCutOff = QStringLiteral("转写转译在应用退出时被中断，可用「转写转译」重新开始。");

RecordingEntry entry(RecordingStatus status, qint64 segmentCount, std::optional<QString> audio,
                     std::optional<QString> message)
{
    RecordingEntry e;
    e.id = QUuid::createUuid();
    e.status = status;
    e.segmentCount = segmentCount;
    e.relativeAudioPath = std::move(audio);
    e.errorMessage = std::move(message);
    return e;
}

// A push-to-talk practice holds its cards, not rows.
RecordingEntry practice(RecordingStatus status, std::optional<QString> audio, std::optional<QString> message)
{
    // The row count is 0, so only the single card below can make the entry count as having
    // contents.
    RecordingEntry e = entry(status, 0, std::move(audio), std::move(message));
    e.kind = RecordingKind::manual;
    e.mode = SessionLabel::coach;
    e.coachCards.push_back(CoachReview{QUuid::createUuid(), QStringLiteral("你好"), QStringLiteral("「こんにちは」"), Date{}});
    return e;
}

// The status follows from what survived: rows or practice cards give complete, audio alone gives
// ready, neither gives failed. A message that is already there stays, except where nothing
// survived and settledEmpty replaces it; an empty message counts as none. An entry that had
// already failed is returned as it was.
TEST(ViewModelRecordingHelpersTest, SettlesRecordingsLeftInTheRecordingState)
{
    const QString audio = QStringLiteral("Recordings/a.m4a");
    const QString earlier = QStringLiteral("网络中断");
    struct Case {
        const char* name;
        RecordingEntry in;
        RecordingStatus status;
        std::optional<QString> message;
    };
    // Without a message the reason depends on the audio. Transcribing or translating with audio
    // gives jobCutOff; without audio the entry is treated like an interrupted live session, so 2
    // rows give complete with settledFromLog. An entry in the recording state gets no message if
    // it has both rows and audio, or if it holds practice cards.
    const Case cases[] = {
        {"no rows, no audio", entry(RecordingStatus::recording, 0, std::nullopt, earlier), RecordingStatus::failed,
         settledEmpty},
        {"no rows, audio", entry(RecordingStatus::recording, 0, audio, earlier), RecordingStatus::ready, earlier},
        {"rows, audio", entry(RecordingStatus::recording, 3, audio, std::nullopt), RecordingStatus::complete,
         std::nullopt},
        {"rows, no audio, a message", entry(RecordingStatus::recording, 3, std::nullopt, earlier),
         RecordingStatus::complete, earlier},
        {"rows, no audio, no message", entry(RecordingStatus::recording, 3, std::nullopt, std::nullopt),
         RecordingStatus::complete, settledFromLog},
        {"rows, no audio, an empty message", entry(RecordingStatus::recording, 1, std::nullopt, QString()),
         RecordingStatus::complete, settledFromLog},
        {"another state", entry(RecordingStatus::failed, 0, std::nullopt, std::nullopt), RecordingStatus::failed,
         std::nullopt},
        {"transcribing, no rows", entry(RecordingStatus::transcribing, 0, audio, std::nullopt), RecordingStatus::ready,
         jobCutOff},
        {"translating, rows", entry(RecordingStatus::translating, 2, audio, QString()), RecordingStatus::complete,
         jobCutOff},
        {"transcribing, a message", entry(RecordingStatus::transcribing, 0, audio, earlier), RecordingStatus::ready,
         earlier},
        {"a practice's cards, transcribing", practice(RecordingStatus::transcribing, audio, std::nullopt),
         RecordingStatus::complete, jobCutOff},
        // No stored audio: a live session whose chunk or last translations were on their way.
        {"transcribing, rows, no audio", entry(RecordingStatus::transcribing, 2, std::nullopt, std::nullopt),
         RecordingStatus::complete, settledFromLog},
        {"translating, no rows, no audio", entry(RecordingStatus::translating, 0, std::nullopt, earlier),
         RecordingStatus::failed, settledEmpty},
        {"a practice's cards, no audio", practice(RecordingStatus::recording, std::nullopt, std::nullopt),
         RecordingStatus::complete, std::nullopt},
        {"a practice's cards, audio", practice(RecordingStatus::recording, audio, earlier), RecordingStatus::complete,
         earlier},
    };
    std::vector<RecordingEntry> entries;
    for (const auto& c : cases) {
        entries.push_back(c.in);
    }
    const std::vector<RecordingEntry> settled = ViewModelHelpers::settleInterruptedRecordings(entries);
    ASSERT_EQ(settled.size(), std::size(cases));
    for (size_t i = 0; i < settled.size(); ++i) {
        // Starting from the input makes the comparison cover the id, row count, audio path, kind
        // and cards as well: settling may change the status and the message, nothing else.
        RecordingEntry expected = cases[i].in;
        expected.status = cases[i].status;
        expected.errorMessage = cases[i].message;
        EXPECT_EQ(settled[i], expected) << cases[i].name;
    }
}

// Titles and the header line read local time: the zone is pinned.
class RecordingTextTest : public ::testing::Test {
protected:
    aurelin::testing::ScopedEnvironment zone_{"TZ", "Asia/Shanghai"};
};

TEST_F(RecordingTextTest, RelabelsAutomaticTitlesOnly)
{
    // 2026-03-05 14:20 in Shanghai.
    const Date createdAt = Date::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(14, 20), QTimeZone("Asia/Shanghai")));
    const auto titled = [&](const char* title, SessionLabel mode, bool automatic) {
        RecordingEntry e = entry(RecordingStatus::complete, 1, std::nullopt, std::nullopt);
        e.title = QString::fromUtf8(title);
        e.mode = mode;
        e.createdAt = createdAt;
        e.titleIsAuto = automatic;
        return e;
    };
    // An automatic title is brought in line with the session's mode. A bare label gains the date,
    // 同传 to 同传 · 3月5日 14:20; a label in front of a topic is swapped and the topic kept, 同传 · 周会 to
    // 助答 · 周会 under assist; 新录音 becomes 录音 with the date. The last two have the same titles
    // without the flag and stay untouched, even where the label does not fit the mode.
    const std::vector<RecordingEntry> entries{
        titled("同传", SessionLabel::interpret, true),
        titled("同传 · 周会", SessionLabel::assist, true),
        titled("新录音", SessionLabel::record, true),
        titled("同传", SessionLabel::interpret, false),
        titled("同传 · 周会", SessionLabel::assist, false),
    };
    const std::vector<RecordingEntry> once = ViewModelHelpers::relabelPlaceholderTitles(entries);
    ASSERT_EQ(once.size(), entries.size());
    const QStringList expected{QStringLiteral("同传 · 3月5日 14:20"), QStringLiteral("助答 · 周会"),
                               QStringLiteral("录音 · 3月5日 14:20"), QStringLiteral("同传"),
                               QStringLiteral("同传 · 周会")};
    for (size_t i = 0; i < once.size(); ++i) {
        RecordingEntry want = entries[i];
        want.title = expected[qsizetype(i)];
        EXPECT_EQ(once[i], want) << i;
    }
    EXPECT_EQ(ViewModelHelpers::relabelPlaceholderTitles(once), once); // stable on the next launch
}

// No time is set, which is why the transcript below shows [--:--] for these rows.
TranscriptSegment row(std::optional<CaptureChannel> channel, const char* source, const char* translation)
{
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.channel = channel;
    s.sourceText = QString::fromUtf8(source);
    s.translatedText = QString::fromUtf8(translation);
    return s;
}

TEST_F(RecordingTextTest, TranscriptTextOfARecording)
{
    RecordingEntry recording = entry(RecordingStatus::complete, 4, std::nullopt, std::nullopt);
    recording.title = QStringLiteral("同传 · 周会");
    // The label in the header line comes from the mode, 陪练 for coach, not from the title, which
    // says 同传.
    recording.mode = SessionLabel::coach;
    recording.createdAt = Date::fromUnix(1772691600); // 2026-03-05 14:20 in Shanghai
    recording.duration = 3725;
    recording.summary = SessionSummary{.overview = QStringLiteral("讨论下周的发布。"),
                                       .topics = {{QStringLiteral("发布"), {QStringLiteral("周三上线")}}},
                                       .actions = {QStringLiteral("确认测试环境")},
                                       .createdAt = {},
                                       .basedOnSentenceCount = 4};
    // Bracketed readings are dropped in the text: 東京(とうきょう)に行(い)きたいです。 comes out as 東京に行きたいです。
    recording.coachCards = {
        CoachReview{QUuid::createUuid(), QStringLiteral("我想去东京"), QStringLiteral("東京(とうきょう)に行(い)きたいです。"), {}},
        CoachReview{QUuid::createUuid(), QStringLiteral("谢谢"), QStringLiteral("ありがとうございます。"), {}},
    };
    // The third row's translation equals its source and is not repeated; the fourth's source is
    // blank, so only its indented translation is printed, without a time or speaker. The third has
    // no channel and is given to 对方 although it is Chinese, while speaker(), tested below, gives a
    // Chinese line without a channel to 我.
    recording.segments = {
        row(CaptureChannel::microphone, "你好，我是李明。", "こんにちは、李明です。"),
        row(CaptureChannel::system, "よろしくお願いします。", "请多关照。"),
        row(std::nullopt, "好的。", "好的。"),
        row(std::nullopt, "  ", "谢谢。"),
    };

    // The date follows the machine's locale, so the expected text is built from that locale
    // instead of being written out. Only the zone is fixed.
    const QLocale locale = QLocale::system();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1772691600, QTimeZone("Asia/Shanghai"));
    const QString when = locale.toString(local.date(), QLocale::LongFormat) + u' '
        + locale.toString(local.time(), QLocale::ShortFormat);
    // The summary's body is taken from copyText(), so its layout is not tested here. Both values
    // go through one arg() call, which fills the places in a single pass; a % inside the summary
    // is not taken for a place marker.
    const QString expected = QStringLiteral("# 同传 · 周会\n"
                                            "陪练 · %1 · 62:05\n"
                                            "\n"
                                            "## 对话要点\n"
                                            "%2\n"
                                            "\n"
                                            "## 说不出来的句子\n"
                                            "\n"
                                            "- 听到的：我想去东京\n"
                                            "  老师：東京に行きたいです。\n"
                                            "\n"
                                            "- 听到的：谢谢\n"
                                            "  老师：ありがとうございます。\n"
                                            "\n"
                                            "## 记录\n"
                                            "[--:--] 我：你好，我是李明。\n"
                                            "\u3000\u3000こんにちは、李明です。\n"
                                            "[--:--] 对方：よろしくお願いします。\n"
                                            "\u3000\u3000请多关照。\n"
                                            "[--:--] 对方：好的。\n"
                                            "\u3000\u3000谢谢。")
                                 .arg(when, recording.summary->copyText());
    EXPECT_EQ(ViewModelHelpers::transcriptText(recording).toStdString(), expected.toStdString());
}

TEST_F(RecordingTextTest, TranscriptTextWithoutRows)
{
    RecordingEntry recording = entry(RecordingStatus::failed, 0, std::nullopt, std::nullopt);
    recording.title = QStringLiteral("录音");
    recording.summary = SessionSummary{}; // empty: no section
    // The middle of the header is a date made from a default createdAt, so only the text around it
    // is compared.
    const QString text = ViewModelHelpers::transcriptText(recording);
    EXPECT_TRUE(text.startsWith(QStringLiteral("# 录音\n录音 · "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" · 0:00\n\n## 记录\n（这条记录还没有字幕。）"))) << text.toStdString();
}

TEST(ViewModelRecordingHelpersTest, SpeakerOfALine)
{
    const std::optional<CaptureChannel> mic = CaptureChannel::microphone;
    const std::optional<CaptureChannel> system = CaptureChannel::system;
    struct Case {
        const char* name;
        std::optional<CaptureChannel> channel;
        const char* source;
        bool remote;
        bool sameLanguage;
        const char* expected;
    };
    // The cases fit this order of rules. A system line is 对方. A microphone line in a remote
    // session is 我, whatever its language. In a same-language room what is left is 发言. Otherwise
    // kana in the source mean 对方 and their absence means 我: 始めましょう has kana beside its kanji, so
    // it is 对方.
    const Case cases[] = {
        {"system line", system, "你好", false, false, "对方"},
        {"system line in a same-language room", system, "你好", true, true, "对方"},
        {"remote microphone line in Japanese", mic, "こんにちは", true, false, "我"},
        {"remote microphone line in a same-language room", mic, "こんにちは", true, true, "我"},
        {"same-language room", mic, "你好", false, true, "发言"},
        {"no channel in a same-language room", std::nullopt, "你好", true, true, "发言"},
        {"local microphone line in Chinese", mic, "你好", false, false, "我"},
        {"local microphone line in Japanese", mic, "こんにちは", false, false, "对方"},
        {"no channel, Chinese", std::nullopt, "我们开始吧", true, false, "我"},
        {"no channel, kanji with kana", std::nullopt, "始めましょう", false, false, "对方"},
    };
    for (const auto& c : cases) {
        TranscriptSegment line = row(c.channel, c.source, "");
        EXPECT_EQ(ViewModelHelpers::speaker(line, c.remote, c.sameLanguage), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(ViewModelRecordingHelpersTest, LineToAnswerAnswerKindAndKana)
{
    const QString me = QStringLiteral("我");
    const QString them = QStringLiteral("对方");
    const QString speaking = QStringLiteral("发言");
    // The last line by 对方 is the one to answer, even with own lines after it: in {them, me, them,
    // me} that is index 2. With no such line the last line is taken, and an empty list has none.
    EXPECT_EQ(ViewModelHelpers::lineToAnswer({me, them, me}), 1);
    EXPECT_EQ(ViewModelHelpers::lineToAnswer({them, me, them, me}), 2);
    EXPECT_EQ(ViewModelHelpers::lineToAnswer({me, me}), 1);
    EXPECT_EQ(ViewModelHelpers::lineToAnswer({speaking, speaking, speaking}), 2);
    EXPECT_EQ(ViewModelHelpers::lineToAnswer({}), std::nullopt);

    // No text and empty text both mean a considered answer. A single space already counts as text
    // and is passed on untrimmed.
    EXPECT_EQ(ViewModelHelpers::answerKind(std::nullopt, std::nullopt), AnswerKind::considered());
    EXPECT_EQ(ViewModelHelpers::answerKind(std::nullopt, QString()), AnswerKind::considered());
    EXPECT_EQ(ViewModelHelpers::answerKind(std::nullopt, QStringLiteral(" ")), AnswerKind::expansion(QStringLiteral(" ")));
    EXPECT_EQ(ViewModelHelpers::answerKind(std::nullopt, QStringLiteral("换个角度")),
              AnswerKind::expansion(QStringLiteral("换个角度")));
    // A chosen expansion wins over typed text and brings its own fixed wording.
    EXPECT_EQ(ViewModelHelpers::answerKind(SuggestionExpansion::rephrase, QStringLiteral("换个角度")),
              AnswerKind::expansion(QStringLiteral("请他换个说法")));
    EXPECT_EQ(ViewModelHelpers::answerKind(SuggestionExpansion::continueOn, std::nullopt),
              AnswerKind::expansion(QStringLiteral("接着说下去")));

    // U+3040 counts though no character is assigned to it, and so does the long mark ー (U+30FC);
    // U+3100, just past the katakana block, does not. U+31F0 is refused here, while
    // shouldTranslateJapaneseToChinese accepts it.
    EXPECT_TRUE(ViewModelHelpers::containsKana(QStringLiteral("会議です")));
    EXPECT_TRUE(ViewModelHelpers::containsKana(QStringLiteral("\u3040")));
    EXPECT_TRUE(ViewModelHelpers::containsKana(QStringLiteral("ー")));
    EXPECT_FALSE(ViewModelHelpers::containsKana(QStringLiteral("会议\u31F0")));
    EXPECT_FALSE(ViewModelHelpers::containsKana(QStringLiteral("\u3100")));
    EXPECT_FALSE(ViewModelHelpers::containsKana(QString()));
}

} // namespace

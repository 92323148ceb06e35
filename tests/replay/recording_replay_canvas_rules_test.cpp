/*
 * Pins down the texts, colours and numbers that the replay canvas shows for a given session entry
 * and frame. The rules are called as static functions on plain values, so no window or canvas is
 * needed. Small builders make an entry, a frame or a suggestion with fixed defaults, and
 * table-driven tests vary one input at a time against literal expected strings. Tables hold UTF-8
 * literals that are converted just before the comparison.
 */
#include "replay/recording_replay_canvas_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Rules = RecordingReplayCanvasRules;
using Phase = RecordingReplayPhase;
using Stage = RecordingProcessingStage;

namespace {

constexpr Phase allPhases[] = {Phase::idle,        Phase::startPressed, Phase::starting, Phase::active,
                               Phase::stopPressed, Phase::finishing,    Phase::finished};

// Mixed capture and Japanese are the defaults that the field-row expectations build on; tests that
// need other values change the returned entry. An imported recording is marked by its file name
// alone, and its capture mode stays set.
RecordingEntry entry(SessionLabel mode, bool imported = false)
{
    RecordingEntry recording;
    recording.mode = mode;
    recording.captureMode = AudioCaptureMode::mixed;
    recording.language = RecognitionLanguage::japanese;
    if (imported) {
        recording.importedAudioFilename = u"会议.m4a"_s;
    }
    return recording;
}

// Filled by position in the tables: phase, stage, summary, error. Omitted members keep their
// defaults, so `{Phase::finished}` is a frame with no stage, summary or error, and `{}` is an
// active one.
struct FrameSpec {
    Phase phase = Phase::active;
    std::optional<Stage> stage;
    bool summary = false;
    bool error = false;
};

RecordingReplayFrame frame(FrameSpec spec)
{
    RecordingReplayFrame frame = RecordingReplayFrame::empty(10, spec.phase);
    // The stage is passed on as an optional, so a frame without a running stage stays distinct
    // from one with any stage.
    frame.recordingStage = spec.stage;
    if (spec.summary) {
        // Summary and error count by being set; their wording does not appear in the expected
        // labels.
        SessionSummary summary;
        summary.overview = u"讨论了下周的发布。"_s;
        frame.recordingSummary = summary;
    }
    if (spec.error) {
        frame.recordingError = u"翻译失败"_s;
    }
    return frame;
}

TEST(RecordingReplayCanvasRulesTest, APlainRecordingsStatusAndButtonFollowStageSummaryAndError)
{
    struct Case {
        FrameSpec spec;
        bool imported;
        const char* status;
        const char* button;
    };
    // For the status, a running stage comes first, then an error, then a summary, then the phase.
    // A finished frame with both summary and error therefore asks for a retry, while one with a
    // stage and an error still shows the stage. The button ignores the stage outside finishing, so
    // that last frame already reads 整理未完成 there.
    const Case cases[] = {
        // A running stage decides the status in every phase; the button shows it only while finishing.
        {{Phase::finished, Stage::translating}, false, "正在翻译原文", "整理完成"},
        {{Phase::finished, Stage::translating, false, true}, false, "正在翻译原文", "整理未完成"},
        {{Phase::active, Stage::transcribing}, false, "正在识别音频", "结束并整理"},
        {{Phase::idle, Stage::summarizing}, false, "正在生成概要总结", "开始录音"},
        {{Phase::finishing, Stage::summarizing}, false, "正在生成概要总结", "正在生成概要总结"},
        {{Phase::finishing, Stage::transcribing, true}, false, "正在识别音频", "正在识别音频"},
        // Without a stage the phase decides; a summary finishes the status, not the button.
        {{Phase::finishing}, false, "正在保存音频", "正在保存音频"},
        {{Phase::finishing, std::nullopt, true}, false, "录音整理完成", "正在保存音频"},
        {{Phase::finished}, false, "录音整理完成", "整理完成"},
        {{Phase::finished, std::nullopt, true, true}, false, "整理未完成，请重试", "整理未完成"},
        {{Phase::idle}, false, "准备开始 · 录音", "开始录音"},
        {{Phase::startPressed}, false, "准备开始 · 录音", "开始录音"},
        {{Phase::starting}, false, "正在准备收音 · 录音", "正在准备…"},
        {{Phase::active}, false, "录音中", "结束并整理"},
        {{Phase::stopPressed}, false, "正在结束录音", "结束并整理"},
        // An imported file plays instead of being recorded.
        {{Phase::idle}, true, "准备开始 · 录音", "播放导入音频"},
        {{Phase::startPressed}, true, "准备开始 · 录音", "播放导入音频"},
        {{Phase::active}, true, "导入音频 · 声音示例", "结束并整理"},
        {{Phase::finished}, true, "录音整理完成", "整理完成"},
    };
    for (const Case& c : cases) {
        const RecordingEntry recording = entry(SessionLabel::record, c.imported);
        const RecordingReplayFrame shown = frame(c.spec);
        // Names the failing row in the output, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(u"%1 stage %2 summary %3 error %4 imported %5"_s.arg(toRaw(c.spec.phase))
                         .arg(c.spec.stage ? toRaw(*c.spec.stage) : u"-"_s)
                         .arg(c.spec.summary)
                         .arg(c.spec.error)
                         .arg(c.imported)
                         .toStdString());
        EXPECT_EQ(Rules::statusLabel(recording, shown), QString::fromUtf8(c.status));
        // For plain recordings the title has to agree with the status label in every row, so both
        // are held to the same column.
        EXPECT_EQ(Rules::recordingPhaseTitle(recording, shown), QString::fromUtf8(c.status));
        EXPECT_EQ(Rules::actionLabel(recording, shown), QString::fromUtf8(c.button));
    }
}

TEST(RecordingReplayCanvasRulesTest, OtherModesJoinThePhaseWithTheModeWord)
{
    struct Case {
        Phase phase;
        const char* status;
        const char* button;
    };
    // Most phases join their word to the mode with a dot, but the active one puts the mode first,
    // as in 助答中. Unlike a plain recording, these modes change the status as soon as start is
    // pressed.
    const Case cases[] = {
        {Phase::idle, "准备开始 · 助答", "开始助答"},  {Phase::startPressed, "正在开始 · 助答", "开始助答"},
        {Phase::starting, "正在连接 · 助答", "正在启动…"}, {Phase::active, "助答中", "停止"},
        {Phase::stopPressed, "正在结束 · 助答", "停止"},   {Phase::finishing, "正在收尾 · 助答", "正在收尾…"},
        {Phase::finished, "已结束 · 助答", "已结束"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.phase).toStdString());
        // Stage, summary and an imported file belong to plain recordings only.
        const RecordingReplayFrame shown = frame({c.phase, Stage::translating, true, true});
        EXPECT_EQ(Rules::statusLabel(entry(SessionLabel::assist, true), shown), QString::fromUtf8(c.status));
        EXPECT_EQ(Rules::actionLabel(entry(SessionLabel::assist, true), shown), QString::fromUtf8(c.button));
    }
    // Spot checks that the mode word is swapped in for the other two modes, in front of, behind
    // and inside the text.
    EXPECT_EQ(Rules::statusLabel(entry(SessionLabel::interpret), frame({Phase::active})), u"同传中"_s);
    EXPECT_EQ(Rules::actionLabel(entry(SessionLabel::coach), frame({Phase::idle})), u"开始陪练"_s);
    EXPECT_EQ(Rules::statusLabel(entry(SessionLabel::coach), frame({Phase::finished})), u"已结束 · 陪练"_s);
}

TEST(RecordingReplayCanvasRulesTest, TheButtonIsDimmedWhilePressedAndGreyOnceFinished)
{
    struct Case {
        Phase phase;
        // Names a palette member instead of a colour, so the expectation says which role the
        // button takes and holds under any skin.
        QColor Palette::*fill;
        double opacity;
        bool secondaryLabel;
        bool pointer;
        bool pause;
    };
    // The two pressed phases share opacity 0.72 and the pointer. Pause shows from the press of
    // start through finishing, so it is missing just at idle and finished. Finished is also the
    // one phase with the secondary label colour.
    const Case cases[] = {
        {Phase::idle, &Palette::accent, 1, false, false, false},
        {Phase::startPressed, &Palette::accent, 0.72, false, true, true},
        {Phase::starting, &Palette::accent, 1, false, false, true},
        {Phase::active, &Palette::negative, 1, false, false, true},
        {Phase::stopPressed, &Palette::negative, 0.72, false, true, true},
        {Phase::finishing, &Palette::accent, 1, false, false, true},
        {Phase::finished, &Palette::fill, 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.phase).toStdString());
        const Rules::ActionTint tint = Rules::actionTint(c.phase);
        EXPECT_TRUE(tint.fill == c.fill);
        EXPECT_DOUBLE_EQ(tint.opacity, c.opacity);
        EXPECT_EQ(tint.secondaryLabel, c.secondaryLabel);
        EXPECT_EQ(Rules::showsPointer(c.phase), c.pointer);
        EXPECT_EQ(Rules::showsPause(c.phase), c.pause);
    }
}

TEST(RecordingReplayCanvasRulesTest, FieldRowsNameTheSourceAndTheCounterpartsLanguage)
{
    using Rows = std::vector<Rules::FieldRow>;
    // An import replaces the capture row with its source, although the entry still carries a
    // capture mode. The language row is the same either way.
    for (const SessionLabel mode : {SessionLabel::interpret, SessionLabel::record, SessionLabel::assist}) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        EXPECT_EQ(Rules::fieldRows(entry(mode, true)), (Rows{{u"来源"_s, u"本地音频"_s}, {u"对方说"_s, u"日文"_s}}));
        EXPECT_EQ(Rules::fieldRows(entry(mode)), (Rows{{u"收音"_s, u"电脑声音 + 麦克风"_s}, {u"对方说"_s, u"日文"_s}}));
    }
    // A coach session has no counterpart.
    EXPECT_EQ(Rules::fieldRows(entry(SessionLabel::coach, true)), (Rows{{u"来源"_s, u"本地音频"_s}}));
    // Without an import the coach still shows its microphone, so leaving out the language must not
    // leave out the capture row too.
    RecordingEntry coach = entry(SessionLabel::coach);
    coach.captureMode = AudioCaptureMode::microphone;
    EXPECT_EQ(Rules::fieldRows(coach), (Rows{{u"收音"_s, u"麦克风"_s}}));
    // Covers the remaining capture mode and automatic language, which needs a word of its own
    // instead of a language name.
    RecordingEntry computer = entry(SessionLabel::interpret);
    computer.captureMode = AudioCaptureMode::systemAudio;
    computer.language = RecognitionLanguage::auto_;
    EXPECT_EQ(Rules::fieldRows(computer), (Rows{{u"收音"_s, u"电脑声音"_s}, {u"对方说"_s, u"自动"_s}}));
}

TEST(RecordingReplayCanvasRulesTest, StartingTextNamesTheMode)
{
    // A plain recording is "prepared" where the other modes are "started". These sentences are
    // separate from the status label, which for assist reads 正在连接 while starting.
    EXPECT_EQ(Rules::startingText(SessionLabel::record), u"正在准备录音…"_s);
    EXPECT_EQ(Rules::startingText(SessionLabel::interpret), u"正在启动同传…"_s);
    EXPECT_EQ(Rules::startingText(SessionLabel::assist), u"正在启动助答…"_s);
    EXPECT_EQ(Rules::startingText(SessionLabel::coach), u"正在启动陪练…"_s);
}

// The default kind carries the text 换个说法, which the card's heading repeats after the dot. Callers
// that test the heading pass another kind.
ResponseSuggestion suggestion(std::vector<SuggestedReply> replies, std::optional<QString> question, bool mine = false,
                              AnswerKind kind = AnswerKind::expansion(u"换个说法"_s))
{
    ResponseSuggestion s;
    s.replies = std::move(replies);
    s.question = std::move(question);
    s.questionIsMine = mine;
    s.kind = std::move(kind);
    return s;
}

TEST(RecordingReplayCanvasRulesTest, AnswerCardLinesOnlyForAnAssistSuggestionWithAReply)
{
    const SuggestedReply reply{QUuid::createUuid(), u"はい、来週で大丈夫です。"_s, u"好的，下周没问题。"_s};
    // Has an empty translation, which must come out as no line at all rather than as an empty one.
    const SuggestedReply bare{QUuid::createUuid(), u"そうですね。"_s, QString()};
    using Lines = Rules::AnswerCardLines;
    struct Case {
        const char* name;
        SessionLabel mode;
        std::optional<ResponseSuggestion> shown;
        // No value means that no card is shown.
        std::optional<Lines> expected;
    };
    // The first row offers two replies and expects just the first. The question's prefix depends
    // on whose it is, and an empty question counts the same as none. Without a reply there is no
    // card even if a question is known; outside assist a complete suggestion gives none either.
    const Case cases[] = {
        {"theirs", SessionLabel::assist, suggestion({reply, bare}, u"来週でいいですか？"_s),
         Lines{u"现在可以这么说 · 换个说法"_s, u"对方的问题：来週でいいですか？"_s, reply.text, reply.translation}},
        {"mine", SessionLabel::assist, suggestion({reply}, u"我刚才问了价格"_s, true),
         Lines{u"现在可以这么说 · 换个说法"_s, u"我刚说的：我刚才问了价格"_s, reply.text, reply.translation}},
        {"empty question, no translation", SessionLabel::assist, suggestion({bare}, QString()),
         Lines{u"现在可以这么说 · 换个说法"_s, std::nullopt, bare.text, std::nullopt}},
        {"no question", SessionLabel::assist, suggestion({bare}, std::nullopt),
         Lines{u"现在可以这么说 · 换个说法"_s, std::nullopt, bare.text, std::nullopt}},
        {"no reply", SessionLabel::assist, suggestion({}, u"来週？"_s), std::nullopt},
        {"no suggestion", SessionLabel::assist, std::nullopt, std::nullopt},
        {"quick", SessionLabel::assist, suggestion({bare}, std::nullopt, false, AnswerKind::quick()),
         Lines{u"现在可以这么说 · 先接住"_s, std::nullopt, bare.text, std::nullopt}},
        {"considered", SessionLabel::assist, suggestion({reply}, std::nullopt, false, AnswerKind::considered()),
         Lines{u"现在可以这么说 · 想好的"_s, std::nullopt, reply.text, reply.translation}},
        {"interpretation", SessionLabel::interpret, suggestion({reply}, u"来週？"_s), std::nullopt},
        {"coach", SessionLabel::coach, suggestion({reply}, u"来週？"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an active frame with nothing else set, so the suggestion is the only thing
        // that differs between rows of one mode.
        RecordingReplayFrame shown = frame({});
        shown.suggestion = c.shown;
        EXPECT_EQ(Rules::answerCardLines(entry(c.mode), shown), c.expected);
    }
}

TEST(RecordingReplayCanvasRulesTest, ProgressKnobAndTimeLabels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct ProgressCase {
        double time;
        double duration;
        double progress;
    };
    // Time over duration, held between 0 and 1: 30 / 120 is 0.25 and 500 / 120 stops at 1. A zero
    // or negative duration must not be divided by. NaN needs its own check, because comparisons
    // with it are false and a plain clamp would let it through.
    const ProgressCase progressCases[] = {
        {30, 120, 0.25}, {0, 120, 0}, {500, 120, 1}, {-4, 120, 0}, {10, 0, 0}, {10, -5, 0}, {nan, 120, 0},
        {10, nan, 0},
    };
    for (const ProgressCase& c : progressCases) {
        SCOPED_TRACE(u"%1 of %2"_s.arg(c.time).arg(c.duration).toStdString());
        EXPECT_DOUBLE_EQ(Rules::progress(c.time, c.duration), c.progress);
    }

    struct KnobCase {
        double progress;
        double shift;
    };
    // The values fit 230 * progress - 6, never below 0: a half gives 115 - 6 = 109 and the end
    // gives 224. At 0.01 the result would be -3.7, so the knob stays at the left edge.
    const KnobCase knobCases[] = {{0, 0}, {0.01, 0}, {0.5, 109}, {1, 224}};
    for (const KnobCase& c : knobCases) {
        EXPECT_DOUBLE_EQ(Rules::knobShift(c.progress), c.shift) << c.progress;
    }

    struct TimeCase {
        double seconds;
        const char* label;
    };
    // Seconds are cut, not rounded, so 59.999 is still 0:59. Minutes run on past the hour: 7325 is
    // 122 * 60 + 5. Negative and non-finite times show zero, and so does 1e300, which is finite
    // but far too large for an integer conversion.
    const TimeCase timeCases[] = {
        {75.9, "1:15"}, {3600, "60:00"}, {59.999, "0:59"}, {0, "0:00"}, {-3, "0:00"}, {-0.5, "0:00"},
        {nan, "0:00"},  {inf, "0:00"},  {-inf, "0:00"},  {1e300, "0:00"}, {7325, "122:05"},
    };
    for (const TimeCase& c : timeCases) {
        EXPECT_EQ(Rules::timeLabel(c.seconds), QString::fromUtf8(c.label)) << c.seconds;
    }
}

} // namespace

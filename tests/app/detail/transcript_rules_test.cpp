/*
 * Checks, mostly table by table, the rules that turn a recording and the current app state into
 * what the transcript area shows: its content, banner, placeholder, stage and processing panel,
 * and the callbacks a caption stream is given. The rule functions are called directly on
 * hand-built values, and the tests themselves open no window. recording() supplies the entries,
 * while sourcesFor() and RulesCalls supply the state and the logging operations for the caption
 * stream tests. User-facing texts are compared literally, so a change of wording has to be made
 * here as well.
 */
#include "app/detail/caption_stream_inputs.h"
#include "app/detail/processing_panel.h"
#include "app/detail/session_stage.h"
#include "app/detail/transcript_area.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Content = TranscriptAreaRules::Content;
using Health = LiveEngine::SourceHealth;
using View = WindowState::TranscriptView;

// Builds the smallest entry the rules can tell apart: at most one segment, and an audio path only
// on request. The path is plain text for which no test here creates a file. Each call draws a new
// id, so an entry matches "the selected one" or "the processed one" only where a test passes that
// entry's own id.
RecordingEntry recording(SessionLabel mode, bool segments, bool audio = false)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.mode = mode;
    if (segments) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.sourceText = u"こんにちは"_s;
        segment.translatedText = u"你好"_s;
        entry.segments.push_back(segment);
    }
    if (audio) {
        entry.relativeAudioPath = u"Recordings/a.m4a"_s;
    }
    return entry;
}

// The rows are chosen so that several rules could apply at once, which fixes their order and not
// just their results. A manual recording of the selected entry wins even over existing rows. A
// record entry with rows gives the stored transcript in the normal, debug and on-air rows alike.
// For the other modes lane cards need both debug mode and the lanes view; with one of them missing
// the captions are shown.
TEST(TranscriptAreaRulesTest, ContentTakesTheFirstRuleThatApplies)
{
    const struct {
        const char* name;
        SessionLabel mode;
        bool segments;
        bool manual;       // a manual recording runs
        bool selected;     // this recording is the selected one
        bool onAir;
        bool debug;
        View view;
        Content expected;
    } cases[] = {
        {"manual recording, even with rows", SessionLabel::record, true, true, true, false, false, View::captions,
         Content::recordingStage},
        {"manual recording of another selection", SessionLabel::record, false, true, false, false, false,
         View::captions, Content::placeholder},
        {"on air without rows", SessionLabel::interpret, false, false, true, true, false, View::captions,
         Content::liveWaitingStage},
        {"on air with rows", SessionLabel::interpret, true, false, true, true, false, View::captions,
         Content::captionStream},
        {"not on air without rows", SessionLabel::assist, false, false, true, false, false, View::captions,
         Content::placeholder},
        {"record with rows", SessionLabel::record, true, false, true, false, false, View::captions,
         Content::storedTranscript},
        {"record with rows in debug, lanes chosen", SessionLabel::record, true, false, true, false, true, View::lanes,
         Content::storedTranscript},
        {"record on air with rows", SessionLabel::record, true, false, true, true, false, View::captions,
         Content::storedTranscript},
        {"lanes in debug", SessionLabel::interpret, true, false, true, false, true, View::lanes, Content::laneCards},
        {"lanes stored, no debug", SessionLabel::interpret, true, false, true, false, false, View::lanes,
         Content::captionStream},
        {"captions in debug", SessionLabel::coach, true, false, true, false, true, View::captions,
         Content::captionStream},
    };
    for (const auto& c : cases) {
        const RecordingEntry entry = recording(c.mode, c.segments);
        TranscriptAreaRules::Flags flags;
        flags.isManualRecording = c.manual;
        // An unselected case gets a fresh id instead of a null one, so it means that some other
        // recording is selected. In the second row the manual recording therefore belongs to
        // another entry, and with no segments to show the result falls through to the placeholder.
        flags.selectedRecordingID = c.selected ? entry.id : QUuid::createUuid();
        flags.isLiveOnAir = c.onAir;
        flags.isDebugModeEnabled = c.debug;
        flags.transcriptView = c.view;
        EXPECT_EQ(TranscriptAreaRules::content(entry, flags), c.expected) << c.name;
    }
}

// Each false result differs in one input from a call that gives true. The panel shows for a record
// entry even without segments and goes away when the second argument is true. The view switch
// needs segments and a true second argument together, and it is offered for record as well as for
// interpret.
TEST(TranscriptAreaRulesTest, PanelAndViewSwitchRegions)
{
    EXPECT_TRUE(TranscriptAreaRules::showsProcessingPanel(recording(SessionLabel::record, false), false));
    EXPECT_FALSE(TranscriptAreaRules::showsProcessingPanel(recording(SessionLabel::record, false), true));
    EXPECT_FALSE(TranscriptAreaRules::showsProcessingPanel(recording(SessionLabel::interpret, true), false));

    EXPECT_TRUE(TranscriptAreaRules::showsViewSwitch(recording(SessionLabel::record, true), true));
    EXPECT_TRUE(TranscriptAreaRules::showsViewSwitch(recording(SessionLabel::interpret, true), true));
    EXPECT_FALSE(TranscriptAreaRules::showsViewSwitch(recording(SessionLabel::interpret, true), false));
    EXPECT_FALSE(TranscriptAreaRules::showsViewSwitch(recording(SessionLabel::interpret, false), true));
}

// A banner is the note's text plus a flag that is true for the two notes about refused access.
// Notes that begin with one of the two interruption texts are dropped when the entry has audio or
// is still finishing; the unrelated note is shown even when both hold. A missing note and an empty
// one both give no banner.
TEST(TranscriptAreaRulesTest, BannerShowsNotesByTheirKind)
{
    const QString interrupted = u"同传中途断过连接，后面 3 分钟没有字幕。"_s;
    const QString stopped = u"原文识别中途停了。"_s;
    const QString other = u"录音文件写入失败。"_s;
    const QString microphone = u"没有「麦克风」权限，这个房间里的声音进不来。"_s;
    // This note is in English, unlike the others, and still has to be recognised as a refusal from
    // its text, with the same flag as the Chinese microphone note.
    const QString pulse = u"Connection refused: Access denied"_s;
    // The row with the prefix later in the note has audio and finishing both set, which would hide
    // an interruption note. Because 注意： stands in front, the banner is expected after all: the
    // match is made at the start of the note, not anywhere inside it.
    const struct {
        const char* name;
        std::optional<QString> note;
        bool audio;
        bool finishing;
        std::optional<TranscriptAreaRules::Banner> expected;
    } cases[] = {
        {"no note", std::nullopt, false, false, std::nullopt},
        {"empty note", u""_s, false, false, std::nullopt},
        {"interrupted with audio", interrupted, true, false, std::nullopt},
        {"interrupted without audio", interrupted, false, false, TranscriptAreaRules::Banner{interrupted, false}},
        {"interrupted while finishing", interrupted, false, true, std::nullopt},
        {"recognition stopped with audio", stopped, true, false, std::nullopt},
        {"recognition stopped without audio", stopped, false, false, TranscriptAreaRules::Banner{stopped, false}},
        {"the prefix later in the note", u"注意："_s + interrupted, true, true,
         TranscriptAreaRules::Banner{u"注意："_s + interrupted, false}},
        {"another note with audio while finishing", other, true, true, TranscriptAreaRules::Banner{other, false}},
        {"the microphone refused", microphone, true, false, TranscriptAreaRules::Banner{microphone, true}},
        {"the sound server refused", pulse, false, false, TranscriptAreaRules::Banner{pulse, true}},
    };
    for (const auto& c : cases) {
        RecordingEntry entry = recording(SessionLabel::interpret, false, c.audio);
        entry.errorMessage = c.note;
        EXPECT_EQ(TranscriptAreaRules::banner(entry, c.finishing), c.expected) << c.name;
    }

    // Of the four statuses tried here, checking alone has its own title and a disabled button, so
    // a check that is under way can't be started again from it. Unavailable keeps the button
    // enabled, which lets the user check again after changing a permission.
    EXPECT_EQ(TranscriptAreaRules::checkButtonTitle(InputDiagnosticsReport::Status::checking), u"检查中"_s);
    EXPECT_FALSE(TranscriptAreaRules::checkButtonEnabled(InputDiagnosticsReport::Status::checking));
    for (auto status : {InputDiagnosticsReport::Status::unchecked, InputDiagnosticsReport::Status::available,
                        InputDiagnosticsReport::Status::unavailable}) {
        EXPECT_EQ(TranscriptAreaRules::checkButtonTitle(status), u"检查权限"_s);
        EXPECT_TRUE(TranscriptAreaRules::checkButtonEnabled(status));
    }
}

// The second argument is the id of the recording being processed, if there is one. When it equals
// the entry's id the texts come from the processing trace; with no id or another id they are the
// entry's own saved texts.
TEST(TranscriptAreaRulesTest, StoredTextsFollowTheProcessingOfThisRecordingOnly)
{
    RecordingEntry entry = recording(SessionLabel::record, true);
    entry.sourceText = u"原文全文"_s;
    entry.translatedText = u"译文全文"_s;
    const TranscriptAreaRules::StoredTexts stored{u"原文全文"_s, u"译文全文"_s};

    EXPECT_EQ(TranscriptAreaRules::storedTexts(entry, std::nullopt), stored);
    EXPECT_EQ(TranscriptAreaRules::storedTexts(entry, QUuid::createUuid()), stored);
    // Processed without a trace yet: empty columns, not the old texts.
    EXPECT_EQ(TranscriptAreaRules::storedTexts(entry, entry.id), TranscriptAreaRules::StoredTexts{});
    // The trace has just a source text, so the translated column must be empty and not fall back
    // to 译文全文, which would pair a half-recognised source with an old translation. The last
    // expectation leaves the trace on the entry but passes another id: a trace alone doesn't
    // replace the stored texts.
    RecordingProcessingTrace trace;
    trace.sourceText = u"识别到一半"_s;
    entry.processingTrace = trace;
    EXPECT_EQ(TranscriptAreaRules::storedTexts(entry, entry.id), (TranscriptAreaRules::StoredTexts{u"识别到一半"_s, {}}));
    EXPECT_EQ(TranscriptAreaRules::storedTexts(entry, QUuid::createUuid()), stored);
}

// Audio decides which half applies. With audio the title names the mode and the message is the
// entry's note, or a default text if there is none. Without audio the symbol, title and message
// come from the ModeFace passed in, and there is no action to offer.
TEST(TranscriptAreaRulesTest, PlaceholderByAudioModeAndNote)
{
    const ModeFace face = ModeFace::of(false, AppMode::interpret);
    const QString recordDefault = u"音频已保存，尚未整理。点击下方按钮识别整段音频，翻译并生成概要总结。"_s;
    const QString otherDefault = u"还没有字幕。点击下方按钮识别并翻译整段音频，音频会保留。"_s;
    // The last row has an empty note rather than no note and expects an empty message: the default
    // is used when the optional holds nothing, not when its text is empty. The banner rule differs
    // here, as it treats an empty note like a missing one.
    const struct {
        SessionLabel mode;
        std::optional<QString> note;
        QString title;
        QString message;
    } withAudio[] = {
        {SessionLabel::interpret, std::nullopt, u"这场同传已保存"_s, otherDefault},
        {SessionLabel::record, std::nullopt, u"这段录音已保存"_s, recordDefault},
        {SessionLabel::assist, std::nullopt, u"这场助答已保存"_s, otherDefault},
        {SessionLabel::coach, std::nullopt, u"这场陪练已保存"_s, otherDefault},
        {SessionLabel::interpret, u"识别失败。"_s, u"这场同传已保存"_s, u"识别失败。"_s},
        {SessionLabel::record, u""_s, u"这段录音已保存"_s, u""_s},
    };
    for (const auto& c : withAudio) {
        RecordingEntry entry = recording(c.mode, false, true);
        entry.errorMessage = c.note;
        const auto content = TranscriptAreaRules::placeholder(entry, face);
        EXPECT_EQ(content.symbol, u"waveform"_s);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.message, c.message) << c.title.toStdString();
        EXPECT_FALSE(content.tint.has_value());
        EXPECT_TRUE(TranscriptAreaRules::placeholderHasAction(entry));
    }

    // This entry carries a note on purpose. The expected message is still the face's blurb, so a
    // note is shown in the placeholder only together with audio. The expected title is put
    // together from face.title, which keeps this part independent of the wording of the face.
    RecordingEntry silent = recording(SessionLabel::interpret, false, false);
    silent.errorMessage = u"没有收到任何声音，已停止。"_s;
    const auto content = TranscriptAreaRules::placeholder(silent, face);
    EXPECT_EQ(content.symbol, face.symbol);
    EXPECT_EQ(content.title, face.title + u"还没开始"_s);
    EXPECT_EQ(content.message, face.blurb);
    EXPECT_FALSE(TranscriptAreaRules::placeholderHasAction(silent));

    // The stage matters only while transcribing is true: the second row passes translating with
    // transcribing false and still expects the idle title. The idle title depends on the mode, the
    // running one on the stage. If transcribing runs with no stage known yet, the general 整理中… is
    // used.
    const struct {
        SessionLabel mode;
        bool transcribing;
        std::optional<RecordingProcessingStage> stage;
        QString title;
    } titles[] = {
        {SessionLabel::record, false, std::nullopt, u"转写并整理"_s},
        {SessionLabel::interpret, false, RecordingProcessingStage::translating, u"转写这段音频"_s},
        {SessionLabel::record, true, RecordingProcessingStage::transcribing, u"正在识别音频"_s},
        {SessionLabel::assist, true, RecordingProcessingStage::translating, u"正在翻译原文"_s},
        {SessionLabel::record, true, RecordingProcessingStage::summarizing, u"正在生成概要总结"_s},
        {SessionLabel::record, true, std::nullopt, u"整理中…"_s},
    };
    for (const auto& t : titles) {
        EXPECT_EQ(TranscriptAreaRules::placeholderActionTitle(t.mode, t.transcribing, t.stage), t.title);
    }
}

TEST(SessionStageRulesTest, StagesLabelsAndHearingLine)
{
    const auto recordingStage = SessionStageContent::recordingStage();
    EXPECT_EQ(recordingStage.label, u"录音中"_s);
    EXPECT_TRUE(recordingStage.pulsing);
    EXPECT_TRUE(recordingStage.reportsLevel);
    EXPECT_EQ(recordingStage.hearing, u"正在收到声音"_s);
    // The tint is checked by naming the palette member, so no colour value is written into the
    // test and a change of the palette's colours needs no change here.
    EXPECT_TRUE(recordingStage.tint.is(&Palette::negative, Palette{}));

    // Starting wins over paused for the label but not for the motion. The second row, starting and
    // paused together, reads 正在启动同传 and yet neither pulses nor reports a level, because both of
    // those follow paused alone.
    const struct {
        bool starting;
        bool paused;
        QString label;
    } labels[] = {
        {true, false, u"正在启动同传"_s},
        {true, true, u"正在启动同传"_s},
        {false, true, u"已暂停"_s},
        {false, false, u"同传中"_s},
    };
    for (const auto& l : labels) {
        const auto stage = SessionStageContent::liveWaitingStage(l.starting, l.paused, u"脚注"_s);
        EXPECT_EQ(stage.label, l.label);
        EXPECT_EQ(stage.pulsing, !l.paused);
        EXPECT_EQ(stage.reportsLevel, !l.paused);
        EXPECT_EQ(stage.hearing, u"正在收到声音，等第一句说完"_s);
        EXPECT_EQ(stage.footnote, u"脚注"_s);
        EXPECT_TRUE(stage.tint.is(&Palette::accent, Palette{}));
    }

    using Line = SessionStageContent::HearingLine;
    // The second argument is the sound level. 0.02 still counts as no sound and 0.03 as sound, so
    // the limit lies somewhere from 0.02 up to 0.03 and the lower value belongs to silence. Above
    // it the passed text comes back unchanged with the flag false; below it a fixed text replaces
    // it and the flag is true.
    const QString hearing = u"正在收到声音"_s;
    EXPECT_EQ(SessionStageContent::hearingLine(hearing, 0), (Line{u"还没有声音进来"_s, true}));
    EXPECT_EQ(SessionStageContent::hearingLine(hearing, 0.02), (Line{u"还没有声音进来"_s, true}));
    EXPECT_EQ(SessionStageContent::hearingLine(hearing, 0.03), (Line{hearing, false}));
}

// Only silent counts against a channel. Waiting and notCaptured don't by themselves, so heard with
// waiting gives the neutral text, while silent with waiting already blames the microphone. Two
// silent channels get a text of their own instead of one of the single-channel hints.
TEST(SessionStageRulesTest, WaitingFootnoteBySilentChannels)
{
    const QString neither = u"字幕在第一句被断开时出现。对方开口之后就会出现在这里。"_s;
    const QString computer = u"麦克风有声音，电脑那一路一直没有——对方的声音没进来。检查：会议是不是在放声音、声音设置里它是不是输出到了默认输出设备。"_s;
    const QString microphone = u"电脑那一路通了，麦克风一直没声音——检查声音设置里的输入设备和音量。"_s;
    const QString both = u"两路都没有声音。先在侧栏看「收音」开了哪几路，再检查声音设置里的输出设备和输入设备。"_s;
    const QString general = u"字幕在第一句被断开时出现。一直没有声音，就先看看收音来源和声音设置里的输入设备。"_s;
    // The two rows that expect the general text have both channels silent, the same health that
    // otherwise gives the text about both. This shows that assisting and active must both be true
    // before the health of the channels is looked at.
    const struct {
        bool assisting;
        bool active;
        Health microphone;
        Health system;
        QString expected;
    } cases[] = {
        {true, true, Health::heard, Health::waiting, neither},
        {true, true, Health::notCaptured, Health::heard, neither},
        {true, true, Health::heard, Health::silent, computer},
        {true, true, Health::notCaptured, Health::silent, computer},
        {true, true, Health::silent, Health::heard, microphone},
        {true, true, Health::silent, Health::waiting, microphone},
        {true, true, Health::silent, Health::silent, both},
        {false, true, Health::silent, Health::silent, general},
        {true, false, Health::silent, Health::silent, general},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionStageContent::waitingFootnote(c.assisting, c.active, c.microphone, c.system), c.expected)
            << int(c.microphone) << "/" << int(c.system);
    }
}

// The table fixes the order of the decisions. Processing of this entry with a known stage shows
// the stage alone and hides even an old note. Next, an entry without source text gives empty
// content, whatever its note, status or summary. Then a failed status offers the retry, even if a
// summary exists. Last, a summary with content is shown, and otherwise a button to make one.
TEST(ProcessingPanelRulesTest, RunningOrWhatTheProcessingLeft)
{
    using Choice = ProcessingPanelContent::Choice;
    SessionSummary summary;
    summary.overview = u"谈了交货期。"_s;
    const SessionSummary emptySummary;
    // The row with the empty summary proves something only if a default-built SessionSummary
    // counts as empty, so the test stops here if that changes.
    ASSERT_TRUE(emptySummary.isEmpty());
    const QUuid other = QUuid::createUuid();

    // The braces of the expected content are filled by position: stage, note, choice, button
    // title, button enabled. A member inserted or moved in ProcessingPanelContent would shift
    // them. Busy doesn't change the choice, it only disables the button: the failed entry without
    // a note still offers the retry, with false at the end.
    const struct {
        const char* name;
        QString source;
        std::optional<QString> note;
        RecordingStatus status;
        std::optional<SessionSummary> summary;
        bool thisOne;  // the processing works on this recording
        std::optional<RecordingProcessingStage> stage;
        bool busy;
        ProcessingPanelContent expected;
    } cases[] = {
        {"running here", u""_s, u"旧的错误"_s, RecordingStatus::transcribing, std::nullopt, true,
         RecordingProcessingStage::translating, true, {RecordingProcessingStage::translating, {}, {}, {}, false}},
        {"running elsewhere shows the finished content", u"原文"_s, std::nullopt, RecordingStatus::complete, summary,
         false, RecordingProcessingStage::transcribing, true, {{}, {}, Choice::summary, {}, false}},
        {"this one without a stage", u"原文"_s, std::nullopt, RecordingStatus::complete, std::nullopt, true,
         std::nullopt, false, {{}, {}, Choice::summaryButton, u"生成概要总结"_s, true}},
        {"no source text, even with a note", u""_s, u"识别失败"_s, RecordingStatus::failed, summary, false,
         std::nullopt, false, {}},
        {"failed with source text", u"原文"_s, u"翻译失败"_s, RecordingStatus::failed, summary, false, std::nullopt,
         false, {{}, u"翻译失败"_s, Choice::retryProcessing, u"重试转写并整理"_s, true}},
        {"failed without a note", u"原文"_s, std::nullopt, RecordingStatus::failed, std::nullopt, false,
         std::nullopt, true, {{}, {}, Choice::retryProcessing, u"重试转写并整理"_s, false}},
        {"a note and no summary", u"原文"_s, u"概要失败"_s, RecordingStatus::complete, std::nullopt, false,
         std::nullopt, false, {{}, u"概要失败"_s, Choice::summaryButton, u"重试概要总结"_s, true}},
        {"no note and no summary, busy", u"原文"_s, std::nullopt, RecordingStatus::complete, std::nullopt, false,
         std::nullopt, true, {{}, {}, Choice::summaryButton, u"生成概要总结"_s, false}},
        {"an empty summary counts as missing", u"原文"_s, std::nullopt, RecordingStatus::complete, emptySummary,
         false, std::nullopt, false, {{}, {}, Choice::summaryButton, u"生成概要总结"_s, true}},
        {"a note above the summary", u"原文"_s, u"有一段没翻译"_s, RecordingStatus::complete, summary, false,
         std::nullopt, false, {{}, u"有一段没翻译"_s, Choice::summary, {}, false}},
    };
    for (const auto& c : cases) {
        RecordingEntry entry = recording(SessionLabel::record, false, true);
        entry.sourceText = c.source;
        entry.errorMessage = c.note;
        entry.status = c.status;
        entry.summary = c.summary;
        // A case that isn't about this recording passes the id of another one, not an empty
        // optional. The row running elsewhere also passes a stage, which must be ignored because
        // the ids differ.
        const auto content = ProcessingPanelContent::of(entry, c.thisOne ? std::optional(entry.id) : other, c.stage,
                                                        c.busy);
        EXPECT_EQ(content, c.expected) << c.name;
    }
    // These are the texts placeholderActionTitle() is expected to give for the same stages while
    // transcribing, so the two functions have to name a stage alike.
    EXPECT_EQ(title(RecordingProcessingStage::transcribing), u"正在识别音频"_s);
    EXPECT_EQ(title(RecordingProcessingStage::summarizing), u"正在生成概要总结"_s);
}

// --- caption stream inputs ------------------------------------------------------------------

struct RulesCalls {
    // Holds the operations in the order they ran, which is what the tests compare. A question mark
    // marks the query of a disposition and an exclamation mark the setting of one.
    std::vector<QString> log;
    // Set by the start operation and reported by isPlaying, so the second request to play finds
    // playback running. Nothing sets it back to false.
    bool playing = false;

    // The lambdas capture this, so the RulesCalls object must stay in place and outlive the inputs
    // built from these operations. The disposition query gives a fixed answer and the setter just
    // logs, so a value that was set can't be read back.
    CaptionStreamOperations operations()
    {
        CaptionStreamOperations ops;
        ops.seekPlayback = [this](double fraction) { log.push_back(u"seek "_s + QString::number(fraction)); };
        ops.startOrResumePlayback = [this] {
            log.push_back(u"start"_s);
            playing = true;
        };
        ops.isPlaying = [this] { return playing; };
        ops.assistDisposition = [this](const std::vector<SentenceID>&) {
            log.push_back(u"disposition?"_s);
            return AssistCaptionDisposition::theirs;
        };
        ops.setAssistDisposition = [this](const std::vector<SentenceID>&, AssistCaptionDisposition) {
            log.push_back(u"disposition!"_s);
        };
        ops.assistFromCaption = [this](SentenceID, bool continuing) {
            log.push_back(continuing ? u"assist continuing"_s : u"assist"_s);
        };
        ops.releaseAnswerFocus = [this] { log.push_back(u"release"_s); };
        return ops;
    }
};

// Starts with what the callbacks depend on already in place: the recording is selected, has audio
// and there is an API key. A test then takes away or changes just the condition it is about.
CaptionStreamSources sourcesFor(SessionLabel mode)
{
    CaptionStreamSources sources;
    sources.recordingID = QUuid::createUuid();
    sources.selectedRecordingID = sources.recordingID;
    sources.mode = mode;
    sources.hasAudio = true;
    sources.hasAPIKey = true;
    return sources;
}

// A callback that doesn't apply is left empty, and bool() reads that without calling it. The
// disposition callbacks and the skip mark need an assist recording that is either not in a live
// session or is itself the live one. Answering from a caption needs the key on top of that:
// without a key the marks stay and only answering goes.
TEST(CaptionStreamInputsTest, AssistCallbacksBelongToAssistRecordingsNotWatchingAnotherLiveOne)
{
    const struct {
        const char* name;
        SessionLabel mode;
        bool liveInterpreting;
        bool selected;     // the recording is the selected one (so the live one while interpreting)
        bool key;
        bool disposition;  // the disposition callbacks and the skip mark
        bool answer;       // answering from a caption
    } cases[] = {
        {"assist, idle", SessionLabel::assist, false, true, true, true, true},
        {"assist, idle, not selected", SessionLabel::assist, false, false, true, true, true},
        {"assist, the live one", SessionLabel::assist, true, true, true, true, true},
        {"assist, another one is live", SessionLabel::assist, true, false, true, false, false},
        {"assist without a key", SessionLabel::assist, false, true, false, true, false},
        {"interpret", SessionLabel::interpret, false, true, true, false, false},
        {"record", SessionLabel::record, true, true, true, false, false},
        {"coach", SessionLabel::coach, false, true, true, false, false},
    };
    RulesCalls calls;
    for (const auto& c : cases) {
        CaptionStreamSources sources = sourcesFor(c.mode);
        sources.isLiveInterpreting = c.liveInterpreting;
        sources.selectedRecordingID = c.selected ? sources.recordingID : QUuid::createUuid();
        sources.hasAPIKey = c.key;
        const auto inputs = captionStreamInputs(sources, calls.operations());
        EXPECT_EQ(bool(inputs.assistDisposition), c.disposition) << c.name;
        EXPECT_EQ(bool(inputs.onSetAssistDisposition), c.disposition) << c.name;
        EXPECT_EQ(bool(inputs.wasAutoAssistSkipped), c.disposition) << c.name;
        EXPECT_EQ(bool(inputs.onAssistFromCaption), c.answer) << c.name;
        // Being live doesn't depend on the mode. The record row is live and selected, so it
        // expects isLive to be true although it gets none of the assist callbacks.
        EXPECT_EQ(inputs.isLive, c.liveInterpreting && c.selected) << c.name;
    }
}

TEST(CaptionStreamInputsTest, CallbacksReachTheirOperations)
{
    RulesCalls calls;
    CaptionStreamSources sources = sourcesFor(SessionLabel::assist);
    const SentenceID skipped = SentenceID::make();
    const SentenceID kept = SentenceID::make();
    sources.autoAssistSkippedSentenceIDs = {skipped};
    const auto inputs = captionStreamInputs(sources, calls.operations());

    // An empty list of sentences has no last one to look up, so it counts as not skipped.
    EXPECT_FALSE(inputs.wasAutoAssistSkipped({}));
    EXPECT_TRUE(inputs.wasAutoAssistSkipped({kept, skipped}));
    EXPECT_FALSE(inputs.wasAutoAssistSkipped({skipped, kept})); // only the last one counts

    EXPECT_EQ(inputs.assistDisposition({kept}), AssistCaptionDisposition::theirs);
    inputs.onSetAssistDisposition({kept}, AssistCaptionDisposition::mine);
    inputs.onAssistFromCaption(kept, true);
    // The log holds exactly four entries for six calls. The three skip queries leave no trace, as
    // they are answered from the ids in the sources, while onAssistFromCaption runs two
    // operations: the answer focus is released first, and then the follow-up is asked for.
    EXPECT_EQ(calls.log, (std::vector<QString>{u"disposition?"_s, u"disposition!"_s, u"release"_s,
                                               u"assist continuing"_s}));
}

// The callback turns a start time and a duration into a fraction, for example 3 of 12 into 0.25.
// It seeks first and then starts playback, but only if isPlaying says that nothing is playing yet.
TEST(CaptionStreamInputsTest, PlayingFromASentence)
{
    RulesCalls calls;
    const auto inputs = captionStreamInputs(sourcesFor(SessionLabel::interpret), calls.operations());
    ASSERT_TRUE(inputs.onPlayFromSentence);
    inputs.onPlayFromSentence(3, 12);
    EXPECT_EQ(calls.log, (std::vector<QString>{u"seek 0.25"_s, u"start"_s}));
    calls.log.clear();
    inputs.onPlayFromSentence(6, 12); // playing now: only seeks
    EXPECT_EQ(calls.log, (std::vector<QString>{u"seek 0.5"_s}));
    calls.log.clear();
    // A duration of zero or less gives no usable fraction, so nothing at all may run. Playing is
    // still true from the first call, so a missing start would prove little here; the missing seek
    // is what counts.
    inputs.onPlayFromSentence(0, 0);
    inputs.onPlayFromSentence(2, -1);
    EXPECT_TRUE(calls.log.empty());

    // From here on each case removes one condition: the recording is live, has no audio, or comes
    // with operations that hold no functions. Each alone is enough to leave the callback empty.
    CaptionStreamSources live = sourcesFor(SessionLabel::interpret);
    live.isLiveInterpreting = true;
    EXPECT_FALSE(captionStreamInputs(live, calls.operations()).onPlayFromSentence);
    CaptionStreamSources silent = sourcesFor(SessionLabel::interpret);
    silent.hasAudio = false;
    EXPECT_FALSE(captionStreamInputs(silent, calls.operations()).onPlayFromSentence);
    EXPECT_FALSE(captionStreamInputs(sourcesFor(SessionLabel::interpret), {}).onPlayFromSentence);
}

// No operations are passed in this test, so the fields it reads come from the sources alone and
// can be had without any callback.
TEST(CaptionStreamInputsTest, PlainFields)
{
    const struct {
        CaptionTextSize size;
        double scale;
    } scales[] = {{CaptionTextSize::small, 0.85}, {CaptionTextSize::medium, 1.0}, {CaptionTextSize::large, 1.25}};
    for (const auto& s : scales) {
        CaptionStreamSources sources = sourcesFor(SessionLabel::interpret);
        sources.captionTextSize = s.size;
        EXPECT_DOUBLE_EQ(captionStreamInputs(sources, {}).textScale, s.scale);
    }

    // -1 means that there is no position to show. It replaces a time of 0 only while nothing
    // plays; during playback 0 is the real start. A later time such as 4.5 is kept when paused, so
    // the place isn't lost.
    const struct {
        double time;
        bool playing;
        double expected;
    } positions[] = {{0, false, -1}, {0, true, 0}, {4.5, false, 4.5}, {4.5, true, 4.5}};
    for (const auto& p : positions) {
        CaptionStreamSources sources = sourcesFor(SessionLabel::interpret);
        sources.playbackTime = p.time;
        sources.isPlayingSelectedRecording = p.playing;
        sources.playbackDuration = 60;
        const auto inputs = captionStreamInputs(sources, {});
        EXPECT_EQ(inputs.playbackTime, p.expected);
        EXPECT_EQ(inputs.isPlaying, p.playing);
        EXPECT_EQ(inputs.playbackDuration, 60);
    }

    CaptionStreamSources sources = sourcesFor(SessionLabel::interpret);
    sources.showFurigana = true;
    const auto inputs = captionStreamInputs(sources, {});
    EXPECT_TRUE(inputs.reservesFurigana);
    EXPECT_FALSE(inputs.replaySnapshot);
    EXPECT_EQ(inputs.bottomAnchor, u"caption-bottom-anchor"_s);
}

} // namespace

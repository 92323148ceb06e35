/*
 * Drives a real window through its view model and checks what the transcript area shows for the
 * selected recording. The tests put a recording in the list, change session flags or the listed
 * copy, let queued events run, and then read the area's content kind and widgets. The content
 * follows from the recording's mode, rows and audio together with the live, processing and debug
 * state, so those inputs are set before the matching assertion. The later tests also follow clicks
 * outwards, to the stored view choice, the sound settings, the input check, the clipboard and the
 * answer band.
 */
#include "app/detail/detail_pane.h"
#include "app/detail/processing_panel.h"
#include "app/detail/session_stage.h"
#include "app/detail/transcript_area.h"
#include "session/library/recordings_library.h"
#include "support/wait.h"
#include "views/captions/caption_stream_view.h"
#include "views/controls/pulsing_dot.h"
#include "views/controls/recording_summary_view.h"
#include "views/controls/recording_transcript_view.h"
#include "views/lanes/lane_card_layout.h"
#include "views/lanes/lane_cards_view.h"
#include "base/uuid_text.h"
#include "session/passes/transcript_passes.h"
#include "transcript/preview_transcript.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "../window_scene.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Content = TranscriptAreaRules::Content;

class TranscriptAreaTest : public ::testing::Test {
protected:
    // The window is shown before a test body starts because some checks read laid-out sizes and
    // real visibility, such as the footnote's width and the lane cards' isVisible().
    TranscriptAreaTest() { scene.showAndSettle(); }

    // Adds the recording to the list and selects it.
    RecordingEntry show(RecordingEntry entry)
    {
        // Overwrites whatever creation time the caller set, with the view model's clock. The
        // returned copy carries that time, but later edits to the listed entry do not reach it.
        entry.createdAt = vm().clock().now();
        // Listed first, selected second, so the selection points at a recording the list already
        // holds.
        vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm().recordingsLibrary().selectRecording(entry);
        QCoreApplication::processEvents();
        return entry;
    }

    // Changes the listed copy, as a pass or the processing would.
    void edit(const QUuid& id, const std::function<void(RecordingEntry&)>& change)
    {
        // Finds the entry by id inside the list edit. An id that is not listed changes nothing and
        // raises no failure here, so a test would notice it in its next expectation.
        vm().editRecordings([&](std::vector<RecordingEntry>& list) {
            for (RecordingEntry& entry : list) {
                if (entry.id == id) {
                    change(entry);
                }
            }
        });
        // Lets updates queued by the edit run, so callers can assert straight after this returns.
        QCoreApplication::processEvents();
    }

    // Builds a finished recording that is not yet in the list. With segments it gets one
    // translated row; without them both the rows and the whole-recording texts stay empty.
    static RecordingEntry make(SessionLabel mode, bool segments, bool audio)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"会谈"_s;
        entry.mode = mode;
        entry.status = RecordingStatus::complete;
        if (segments) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.sourceText = u"よろしくお願いします"_s;
            segment.translatedText = u"请多关照"_s;
            entry.segments.push_back(segment);
            // The whole-recording texts repeat the row, so a view reading either source shows the
            // same words.
            entry.sourceText = segment.sourceText;
            entry.translatedText = segment.translatedText;
        }
        if (audio) {
            // Sets just the path; no audio file is created, so tests using it cover what is
            // displayed and not playback.
            entry.relativeAudioPath = u"Recordings/talk.m4a"_s;
        }
        return entry;
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return scene.vm(); }
    [[nodiscard]] TranscriptArea& area() const
    {
        // The cast gives null when the pane holds no area or another widget type. It throws
        // because ASSERT macros need a function returning void, and GoogleTest reports the
        // exception as a failure of the running test.
        auto* area = qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
        if (!area) {
            throw std::runtime_error("no transcript area in the work column");
        }
        return *area;
    }
    // Asks whether the widget would be visible if the area were, so hidden ancestors above the
    // area do not affect the answer.
    [[nodiscard]] bool shown(const QWidget& widget) const { return widget.isVisibleTo(&area()); }

    // GoogleTest builds a new fixture for each test, so the window, settings and recordings of one
    // test do not carry over through this member.
    WindowScene scene;
};

TEST_F(TranscriptAreaTest, ContentFollowsTheManualRecordingAndItsProcessing)
{
    RecordingEntry entry = show(make(SessionLabel::record, true, true));
    // The manual flag and the active id are set together before events run; the stage is expected
    // for this recording once both are in place.
    vm().setIsManualRecording(true);
    vm().setActiveRecordingID(entry.id);
    QCoreApplication::processEvents();
    // A running recording shows its stage even though the recording has rows.
    ASSERT_EQ(area().contentKind(), Content::recordingStage);
    ASSERT_TRUE(area().stage());
    EXPECT_EQ(area().stage()->label().text(), u"录音中"_s);
    EXPECT_TRUE(area().stage()->dot().isActive());
    EXPECT_FALSE(shown(*area().processingPanel()));
    vm().setActiveSessionDuration(75);
    // 75 seconds is 1 minute and 15 seconds. No events are processed in between, so the label has
    // to be current as soon as the duration is set.
    EXPECT_EQ(area().stage()->elapsed().text(), u"1:15"_s);

    vm().setIsManualRecording(false);
    vm().setActiveRecordingID(std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_EQ(area().contentKind(), Content::storedTranscript);
    EXPECT_TRUE(shown(*area().processingPanel()));
    ASSERT_TRUE(area().storedTranscript());
    EXPECT_EQ(area().storedTranscript()->sourceText().toPlainText(), u"よろしくお願いします"_s);
    EXPECT_EQ(area().storedTranscript()->translationText().toPlainText(), u"请多关照"_s);
    // Record mode shows its row in two text columns, and the caption stream must not exist beside
    // them.
    EXPECT_EQ(area().captionStream(), nullptr);

    // Being processed: the trace's texts, empty columns before there is a trace.
    vm().setFileProcessingRecordingID(entry.id);
    QCoreApplication::processEvents();
    ASSERT_TRUE(area().storedTranscript());
    // The entry still has its row and texts, yet processing takes precedence over them. The
    // expected value goes through shownText, so the check holds whatever the view displays for an
    // empty text.
    EXPECT_EQ(area().storedTranscript()->sourceText().toPlainText(),
              RecordingTranscriptView::shownText(QString()));
    RecordingProcessingTrace trace;
    trace.sourceText = u"新しい認識"_s;
    trace.translatedText = u"新的识别"_s;
    // The trace's words differ from the stored ones, which lets the next checks tell which source
    // the columns read.
    edit(entry.id, [&](RecordingEntry& e) { e.processingTrace = trace; });
    ASSERT_TRUE(area().storedTranscript());
    EXPECT_EQ(area().storedTranscript()->sourceText().toPlainText(), u"新しい認識"_s);
    EXPECT_EQ(area().storedTranscript()->translationText().toPlainText(), u"新的识别"_s);
}

TEST_F(TranscriptAreaTest, LiveWaitingStageUntilTheFirstSentence)
{
    // Neither rows nor audio, so nothing stored competes with the waiting stage.
    RecordingEntry entry = show(make(SessionLabel::interpret, false, false));
    vm().setActiveRecordingID(entry.id);
    vm().setIsStartingSession(true);
    QCoreApplication::processEvents();
    ASSERT_EQ(area().contentKind(), Content::liveWaitingStage);
    EXPECT_EQ(area().stage()->label().text(), u"正在启动同传"_s);

    vm().setIsStartingSession(false);
    vm().setIsLiveInterpreting(true);
    QCoreApplication::processEvents();
    // Fetched after the switch from starting to live, then kept through the level and pause
    // checks. It is not used again once a row replaces the stage.
    SessionStage* stage = area().stage();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->label().text(), u"同传中"_s);
    EXPECT_TRUE(stage->dot().isActive());
    EXPECT_TRUE(shown(stage->hearing()));
    // The footnote wraps within its width and keeps every line.
    const QLabel& footnote = stage->footnote();
    EXPECT_LE(footnote.width(), SessionStage::footnoteWidth);
    // The lower bound catches a label squeezed into a narrow column, which the upper bound alone
    // would accept. The height check below catches clipped lines at the actual width.
    EXPECT_GT(footnote.width(), SessionStage::footnoteWidth - 40);
    EXPECT_GE(footnote.height(), footnote.heightForWidth(footnote.width()));

    const Palette palette = designPalette(stage);
    const struct {
        double level;
        QString text;
        bool warning;
    } levels[] = {{0.02, u"还没有声音进来"_s, true}, {0.03, u"正在收到声音，等第一句说完"_s, false}, {0, u"还没有声音进来"_s, true}};
    // 0.02 warns and 0.03 does not, so the switch lies between them. The final 0 comes after a
    // good level to show that the warning returns.
    for (const auto& l : levels) {
        vm().setInputLevel(l.level);
        EXPECT_EQ(stage->hearing().text(), l.text) << l.level;
        // Compares two booleans: the colour must be the warning colour when a warning is expected,
        // and must differ from it otherwise.
        EXPECT_EQ(stage->hearing().palette().color(QPalette::WindowText) == palette.warning, l.warning) << l.level;
    }

    vm().setIsLivePaused(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(stage->label().text(), u"已暂停"_s);
    EXPECT_FALSE(stage->dot().isActive());
    // While paused the line about incoming sound is hidden, since silence then says nothing about
    // the input.
    EXPECT_FALSE(shown(stage->hearing()));
    vm().setIsLivePaused(false);

    // The first row turns the stage into the caption stream.
    edit(entry.id, [](RecordingEntry& e) { e.segments = make(SessionLabel::interpret, true, false).segments; });
    EXPECT_EQ(area().contentKind(), Content::captionStream);
    ASSERT_TRUE(area().captionInputs());
    // The session flag is still set, so the stream that replaces the stage must be marked live
    // although the entry's own status is complete.
    EXPECT_TRUE(area().captionInputs()->isLive);
}

TEST_F(TranscriptAreaTest, WaitingFootnoteNamesTheSilentChannelWhileAssisting)
{
    vm().setMode(AppMode::assist);
    // Mixed capture brings in both the computer's side and the microphone, which is what makes
    // naming one silent channel meaningful.
    vm().editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::mixed; });
    RecordingEntry entry = show(make(SessionLabel::assist, false, false));
    vm().setActiveRecordingID(entry.id);
    vm().setIsLiveInterpreting(true);
    vm().setActiveSessionDuration(10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(area().stage());
    EXPECT_EQ(area().stage()->footnote().text(), u"字幕在第一句被断开时出现。对方开口之后就会出现在这里。"_s);

    // Past 25 s the computer's side has been heard, the microphone never.
    vm().setChannelWokenAt(PerChannel<Date>{{CaptureChannel::system, vm().clock().now()}});
    // The map holds the system channel alone; the missing microphone entry stands for never heard.
    // 26 is the first whole second past the limit.
    vm().setActiveSessionDuration(26);
    EXPECT_EQ(area().stage()->footnote().text(),
              u"电脑那一路通了，麦克风一直没声音——检查声音设置里的输入设备和音量。"_s);

    // The recording keeps its assist label and the duration stays at 26, so the app's mode alone
    // changes the footnote to the general long-silence text.
    vm().setMode(AppMode::interpret);
    QCoreApplication::processEvents();
    EXPECT_EQ(area().stage()->footnote().text(),
              u"字幕在第一句被断开时出现。一直没有声音，就先看看收音来源和声音设置里的输入设备。"_s);
}

TEST_F(TranscriptAreaTest, PlaceholderOfARecordingWithoutTranscript)
{
    // Audio without rows: the placeholder says the session is saved and points to recognising the
    // audio.
    RecordingEntry saved = show(make(SessionLabel::interpret, false, true));
    ASSERT_EQ(area().contentKind(), Content::placeholder);
    EXPECT_EQ(area().placeholder()->content().title, u"这场同传已保存"_s);
    EXPECT_EQ(area().placeholder()->content().message, u"还没有字幕。点击下方按钮识别并翻译整段音频，音频会保留。"_s);
    // A stored error takes the place of the default message.
    edit(saved.id, [](RecordingEntry& e) { e.errorMessage = u"识别没有完成。"_s; });
    EXPECT_EQ(area().placeholder()->content().message, u"识别没有完成。"_s);

    // With no audio either there is nothing to recognise, so the text falls back to the mode's own
    // title and blurb.
    show(make(SessionLabel::interpret, false, false));
    ASSERT_EQ(area().contentKind(), Content::placeholder);
    const ModeFace face = ModeFace::of(false, AppMode::interpret);
    EXPECT_EQ(area().placeholder()->content().title, face.title + u"还没开始"_s);
    EXPECT_EQ(area().placeholder()->content().message, face.blurb);
    EXPECT_TRUE(area().placeholder()->findChildren<QAbstractButton*>().isEmpty());
}

TEST_F(TranscriptAreaTest, ViewSwitchInDebugModeWritesTheStoredView)
{
    RecordingEntry entry = show(make(SessionLabel::interpret, true, false));
    EXPECT_FALSE(shown(area().viewSwitch()));
    EXPECT_EQ(area().contentKind(), Content::captionStream);
    ASSERT_TRUE(area().captionStream());
    EXPECT_EQ(area().captionStream()->inputs().blocks.size(), vm().captionBlocks().size());
    // Equal sizes would also hold for two empty lists, so this makes the comparison above count.
    EXPECT_FALSE(area().captionStream()->inputs().blocks.empty());

    vm().setIsDebugModeEnabled(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown(area().viewSwitch()));
    EXPECT_TRUE(area().captionsButton().isChecked());
    EXPECT_FALSE(shown(area().lanesExplanation()));
    QTest::mouseClick(&area().lanesButton(), Qt::LeftButton);
    // One click must reach both the window's state and the stored default, and the area must
    // change its content to match.
    EXPECT_EQ(scene.state().transcriptView(), WindowState::TranscriptView::lanes);
    EXPECT_EQ(vm().defaults().string(u"transcript_view"_s), u"lanes"_s);
    EXPECT_TRUE(shown(area().lanesExplanation()));
    EXPECT_EQ(area().contentKind(), Content::laneCards);
    EXPECT_FALSE(area().captionsButton().isChecked());

    // Outside debug mode the stored choice does not bring the lane cards.
    vm().setIsDebugModeEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(area().viewSwitch()));
    EXPECT_EQ(area().contentKind(), Content::captionStream);

    // A record-mode recording gets the switch too, and keeps its two columns.
    vm().setIsDebugModeEnabled(true);
    show(make(SessionLabel::record, true, true));
    EXPECT_TRUE(shown(area().viewSwitch()));
    // The stored choice is still lanes at this point, so this shows that record mode takes
    // precedence over it.
    EXPECT_EQ(area().contentKind(), Content::storedTranscript);
    (void)entry;
}

TEST_F(TranscriptAreaTest, LaneCardsShowTheLaneSentencesOfTheDemoRecordingWithTheRunnersRuns)
{
    vm().setIsDebugModeEnabled(true);
    // Debug mode and the lanes choice are both set before the recording is shown, as lane cards
    // need the two together.
    scene.state().setTranscriptView(WindowState::TranscriptView::lanes);
    const RecordingEntry demo = show(PreviewTranscript::makeRecording(vm().clock().now()));
    ASSERT_EQ(area().contentKind(), Content::laneCards);
    LaneCardsView* cards = area().laneCards();
    ASSERT_TRUE(cards);
    ASSERT_TRUE(cards->isVisible());

    // One card per sentence, in their order, then the end row.
    const SnapshotList<Sentence> sentences = vm().laneSentences();
    // Needs at least three sentences, so that the order check and the last offset cover more than
    // a trivial list.
    ASSERT_GT(sentences.size(), 2);
    // Three sentences, for example, give four items, the last being the end row.
    ASSERT_EQ(cards->itemCount(), int(sentences.size()) + 1);
    for (int i = 0; i < int(sentences.size()); ++i) {
        EXPECT_EQ(cards->itemIdentifier(i), uuidText(sentences[i].id.raw)) << i;
    }
    EXPECT_EQ(cards->itemIdentifier(int(sentences.size())), u"lane-cards-bottom"_s);
    EXPECT_EQ(cards->inputs().labelsChannels, vm().passes().laneSentencesLabelChannels());

    // Offsets count from the first sentence.
    const auto offsetOf = [&](int i) { return cards->card(i).head(cards->card(i).context()).leading.front().text; };
    EXPECT_EQ(offsetOf(0), u"0:00"_s);
    const int last = int(sentences.size()) - 1;
    const auto seconds = qint64(sentences[last].startedAt.secondsSince(sentences[0].startedAt));
    // The fraction of a second is dropped and seconds are padded to two digits: 65 gives 1:05.
    // Minutes are not folded into hours, so 3700 gives 61:40.
    EXPECT_EQ(offsetOf(last), u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));

    // The lookup reads the view model's lane runner; the prices follow the settings.
    EXPECT_EQ(cards->card(0).head(cards->card(0).context()).total, std::nullopt);
    // Stands in for a model call: it books usage on the ticket and finishes without waiting for
    // anything. The lambda captures nothing and takes the ticket by value, so the coroutine owns
    // what it uses.
    LaneRunner::Job job = [](std::shared_ptr<LaneTicket> ticket, CancelToken) -> QCoro::Task<LaneRun::Outcome> {
        ticket->add(1000, 0);
        co_return LaneRun::Outcome::done();
    };
    // Submitted under the first sentence's id text, the same text that identifies card 0, which is
    // how the card finds this run.
    vm().lanes().submit(LaneID::sentenceTranslation, uuidText(sentences[0].id.raw), job);
    runQueuedCalls();
    EXPECT_TRUE(cards->card(0).head(cards->card(0).context()).total.value_or(QString()).startsWith(u"1 次调用"_s));
    vm().editSettings([](TranslatorSettings& settings) { settings.usageRates.inputPerMillionUSD = 2; });
    QCoreApplication::processEvents();
    // 1000 input units at 2 USD per million cost 1000 × 2 / 1,000,000 = 0.002, shown with four
    // decimals. The run happened before the rate changed, so the price is worked out from the
    // current settings.
    EXPECT_EQ(cards->card(0).head(cards->card(0).context()).total, u"1 次调用 · $0.0020"_s);

    // Back to the captions: the cards go.
    scene.state().setTranscriptView(WindowState::TranscriptView::captions);
    QCoreApplication::processEvents();
    EXPECT_EQ(area().laneCards(), nullptr);
    (void)demo;
}

TEST_F(TranscriptAreaTest, BannerShowsTheNoteAndThePermissionActions)
{
    RecordingEntry entry = show(make(SessionLabel::interpret, false, true));
    EXPECT_FALSE(shown(area().banner()));

    const QString interrupted = u"同传中途断过连接，之后的内容没有字幕。"_s;
    edit(entry.id, [&](RecordingEntry& e) { e.errorMessage = interrupted; });
    EXPECT_FALSE(shown(area().banner())); // the deck's gap notice tells it
    // Same note, but without audio the banner has to carry it.
    edit(entry.id, [&](RecordingEntry& e) { e.relativeAudioPath.reset(); });
    ASSERT_TRUE(shown(area().banner()));
    EXPECT_EQ(area().bannerNote().text(), interrupted);
    // A dropped connection is not a permission problem, so the note comes without the permission
    // buttons.
    EXPECT_FALSE(shown(area().permissionActions()));
    // A live session finishing on this recording holds it back.
    vm().setActiveRecordingID(entry.id);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(area().banner()));
    vm().setActiveRecordingID(std::nullopt);

    // One note is a readable sentence and the other a raw PulseAudio error; both must be
    // recognised as permission trouble and shown unchanged.
    for (const QString& note : {u"没有「麦克风」权限，这个房间里的声音进不来。"_s, u"pa_context_connect() failed: Access denied"_s}) {
        edit(entry.id, [&](RecordingEntry& e) { e.errorMessage = note; });
        ASSERT_TRUE(shown(area().banner()));
        EXPECT_EQ(area().bannerNote().text(), note);
        EXPECT_TRUE(shown(area().permissionActions())) << note.toStdString();
        EXPECT_EQ(area().soundSettingsButton().text(), u"打开声音设置"_s);
        EXPECT_EQ(area().checkButton().text(), u"检查权限"_s);
        EXPECT_TRUE(area().checkButton().isEnabled());
    }

    QTest::mouseClick(&area().soundSettingsButton(), Qt::LeftButton);
    // The opener is reached some time after the click, so the test waits for the fixture to record
    // the call.
    EXPECT_TRUE(waitUntil([&] { return !scene.fixture.soundSettings->opened.empty(); }));
    EXPECT_EQ(area().permissionCaption().text(), u"在声音设置里改好后立即生效，可以点「检查权限」确认。"_s);
    // A desktop without a settings program: the caption says which to install.
    vm().setSoundSettingsNotice(SoundSettingsOpener::missingProgramText());
    // The notice replaces the usual caption while it is set, and is cleared again before the check
    // begins.
    EXPECT_EQ(area().permissionCaption().text(), SoundSettingsOpener::missingProgramText());
    vm().setSoundSettingsNotice(std::nullopt);

    // The check runs on the sound server; the button waits for it.
    QTest::mouseClick(&area().checkButton(), Qt::LeftButton);
    // Read directly after the click: the checking state must be in place before any result can
    // arrive.
    EXPECT_EQ(vm().inputDiagnostics().status, InputDiagnosticsReport::Status::checking);
    EXPECT_EQ(area().checkButton().text(), u"检查中"_s);
    EXPECT_FALSE(area().checkButton().isEnabled());
    // Accepts any final status, since the button must come back whatever the check found.
    // Asserting here keeps the next lines from running while the check is still under way.
    ASSERT_TRUE(waitUntil([&] { return vm().inputDiagnostics().status != InputDiagnosticsReport::Status::checking; }));
    EXPECT_EQ(area().checkButton().text(), u"检查权限"_s);
    EXPECT_TRUE(area().checkButton().isEnabled());
}

TEST_F(TranscriptAreaTest, ProcessingPanelAndTheSummaryCopy)
{
    // Right after a record-mode recording is saved: nothing to show yet.
    RecordingEntry entry = show(make(SessionLabel::record, false, true));
    ASSERT_TRUE(shown(*area().processingPanel()));
    // The panel itself is visible even though it has no content, so the two are checked
    // separately.
    EXPECT_TRUE(area().processingPanel()->content().isEmpty());
    EXPECT_EQ(area().placeholder()->content().title, u"这段录音已保存"_s);

    vm().setFileProcessingRecordingID(entry.id);
    vm().setFileProcessingStage(RecordingProcessingStage::translating);
    QCoreApplication::processEvents();
    ASSERT_TRUE(area().processingPanel()->stageTitleLabel());
    EXPECT_EQ(area().processingPanel()->stageTitleLabel()->text(), u"正在翻译原文"_s);
    // Another recording in the processing: this one's own content.
    vm().setFileProcessingRecordingID(QUuid::createUuid());
    QCoreApplication::processEvents();
    // The new id belongs to no listed recording. The stage is still translating, so the running
    // row must depend on the id matching the selection.
    EXPECT_EQ(area().processingPanel()->runningRow(), nullptr);
    vm().setFileProcessingRecordingID(std::nullopt);
    vm().setFileProcessingStage(std::nullopt);

    // Known text is placed first, so an untouched clipboard can be told from one that was cleared.
    QApplication::clipboard()->setText(u"之前的内容"_s);
    copySummary(vm()); // no summary: the clipboard stays
    EXPECT_EQ(QApplication::clipboard()->text(), u"之前的内容"_s);

    SessionSummary summary;
    summary.overview = u"确认了交货日期。"_s;
    summary.actions = {u"下周发样品"_s};
    RecordingEntry summarised = make(SessionLabel::record, true, true);
    summarised.summary = summary;
    summarised.errorMessage = u"有一段没有翻译。"_s;
    show(summarised);
    ProcessingPanel* panel = area().processingPanel();
    ASSERT_TRUE(panel->summaryView());
    ASSERT_TRUE(panel->noteLabel());
    EXPECT_EQ(panel->noteLabel()->text(), u"有一段没有翻译。"_s);
    QTest::mouseClick(&panel->summaryView()->copyControl(), Qt::LeftButton);
    // Compared with the summary's own copyText, so the test pins which text the button copies and
    // leaves its layout to that method.
    EXPECT_EQ(QApplication::clipboard()->text(), summary.copyText());
}

TEST_F(TranscriptAreaTest, AnsweringFromACaptionReleasesTheAnswerBandFirst)
{
    vm().editSettings([](TranslatorSettings& settings) { settings.apiKey = u"sk-test"_s; });
    show(make(SessionLabel::assist, true, true));
    const QUuid pinned = QUuid::createUuid();
    scene.state().setFocusedAnswerRoundID(pinned);
    const QUuid scroll = scene.state().answerScrollRequest();

    // Both start with the values that would fail the final checks, so the test cannot pass if the
    // callback never runs.
    std::optional<QUuid> focusAtCall = pinned;
    QUuid scrollAtCall = scroll;
    CaptionStreamOperations operations = CaptionStreamOperations::of(vm(), scene.state());
    // Replaces one operation and keeps the rest. It records the state at the moment of the call,
    // since checking afterwards could not show that the release came first.
    operations.assistFromCaption = [&](SentenceID, bool) {
        focusAtCall = scene.state().focusedAnswerRoundID();
        scrollAtCall = scene.state().answerScrollRequest();
    };
    area().setCaptionStreamOperations(operations);
    ASSERT_TRUE(area().captionStream());
    const auto& inputs = area().captionStream()->inputs();
    ASSERT_TRUE(inputs.onAssistFromCaption);
    // Calls the handler the stream was given, without a click on a caption. The area must clear
    // the focused round and issue a new scroll request before passing the call on.
    inputs.onAssistFromCaption(SentenceID::make(), false);
    EXPECT_EQ(focusAtCall, std::nullopt);
    EXPECT_NE(scrollAtCall, scroll);
}

} // namespace

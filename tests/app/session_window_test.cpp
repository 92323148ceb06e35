/*
 * Drives whole sessions through the real window, from the start to the stored recording. The first
 * two tests record manually in a WindowScene: one just saves, the other goes on through a fake
 * REST service to a summary. The two live tests share a fixture that runs its own sound server,
 * points the environment at it and then builds a harness with fake realtime and REST services.
 * They move the harness's view model into a ContentView and from then on reach it through the
 * window. Much of the work is asynchronous, so steps wait for a state with waitUntil before they
 * read what the window shows.
 */
#include "app/detail/audio_player_bar.h"
#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "app/detail/processing_panel.h"
#include "app/detail/recording_menu.h"
#include "app/detail/session_stage.h"
#include "app/detail/transcript_area.h"
#include "app/sheets/sheet_host.h"
#include "app/sidebar/live_status_panel.h"
#include "app/sidebar/mode_picker.h"
#include "app/sidebar/recordings_list_model.h"
#include "app/sidebar/session_setup_rows.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "base/uuid_text.h"
#include "platform/qt_audio_player.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "support/clock_pump.h"
#include "support/fake_openai_service.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/captions/caption_stream_view.h"
#include "views/assist/assist_preflight.h"
#include "views/assist/option_cards.h"
#include "views/controls/primary_action.h"
#include "views/controls/recording_row_view.h"
#include "support/qstring_printer.h"
#include "views/controls/status_line.h"
#include "window_scene.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QDir>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <optional>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::waitUntil;
using aurelin::testing::WindowScene;

namespace {

// The transcript area of the window's work column, when one shows.
aurelin::TranscriptArea* transcriptArea(const aurelin::ContentView& window)
{
    // The cast gives null both when no area shows and when the widget is of another type, so
    // callers check before they use it.
    return qobject_cast<aurelin::TranscriptArea*>(window.detailPane().transcriptArea());
}

QString stageLabel(const aurelin::ContentView& window)
{
    // Without an area or a stage the label is empty, so a comparison with an expected text fails
    // instead of reading through a null pointer.
    const auto* area = transcriptArea(window);
    return area && area->stage() ? area->stage()->label().text() : QString();
}

} // namespace

// A manual recording from the window on the test sound server: it needs a second or so of real
// capture before it is stopped and saved.
TEST(SessionWindowTest, ARecordingStartedAndSavedFromTheSidebarIsListedFirstAwaitingTranscription)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setMode(AppMode::record);
        // Capture from the microphone alone, which on the test sound server needs no real device.
        vm.editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
    });
    scene.state().setShowOnboarding(false);
    scene.showAndSettle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
    SessionStartButton& button = scene.window->sidebar().sessionStartButton();
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isEnabled(); }));
    ASSERT_EQ(button.startButton().text(), QStringLiteral("开始录音"));

    QTest::mouseClick(&button.startButton(), Qt::LeftButton);
    // Both conditions count, since a recording can already be flagged while its start is still
    // under way.
    ASSERT_TRUE(waitUntil([&] { return scene.vm().isManualRecording() && !scene.vm().isStartingSession(); }));
    EXPECT_TRUE(button.finishButton().isVisible());
    EXPECT_EQ(button.finishButton().text(), QStringLiteral("结束并整理"));
    EXPECT_TRUE(button.saveOnlyButton().isVisible());
    EXPECT_FALSE(button.startButton().isVisible());
    EXPECT_FALSE(scene.window->sidebar().listArea().isVisible()) << "the status panel stands in for the list";
    EXPECT_EQ(stageLabel(*scene.window), QStringLiteral("录音中"));

    // The stop can finish within the click's own event processing on a fast run, so the button's
    // looks are taken while the save is under way rather than after the click.
    struct Look {
        QString text;
        bool enabled = true;
    };
    std::vector<Look> savingLooks;
    // The lambda runs on the view model's change signal and so sees the short saving state from
    // inside the save, however soon the click returns. The button is the context object, so the
    // connection also ends if the button goes away.
    const QMetaObject::Connection watch = QObject::connect(&scene.vm(), &TranslatorViewModel::changed, &button, [&] {
        // isVisibleTo asks whether the progress button is shown within its parent, whatever the
        // state of the window. The signal can fire several times during one save, so several looks
        // may be collected.
        if (scene.vm().isStoppingManualRecording() && button.progressButton().isVisibleTo(&button)) {
            savingLooks.push_back({button.progressButton().text(), button.progressButton().isEnabled()});
        }
    });
    QTest::mouseClick(&button.saveOnlyButton(), Qt::LeftButton);
    // The start button coming back marks the end of the save. The looks are complete by then.
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isVisible(); }));
    // Ends the collecting before the looks are read, and before savingLooks goes away: the scene
    // was declared earlier and outlives it.
    QObject::disconnect(watch);
    // Without this the loop below would pass with nothing to check if the saving form had never
    // shown.
    ASSERT_FALSE(savingLooks.empty());
    for (const Look& look : savingLooks) {
        EXPECT_EQ(look.text, QStringLiteral("正在保存录音…"));
        EXPECT_FALSE(look.enabled);
    }
    EXPECT_EQ(button.startButton().text(), QStringLiteral("开始录音"));
    EXPECT_FALSE(scene.vm().isTranscribingSelectedRecording()) << "saved only";
    TranscriptArea* area = transcriptArea(*scene.window);
    ASSERT_TRUE(area);
    ASSERT_TRUE(area->placeholder());
    EXPECT_EQ(area->placeholder()->content().title, QStringLiteral("这段录音已保存"));
    EXPECT_EQ(area->placeholder()->content().message,
              QStringLiteral("音频已保存，尚未整理。点击下方按钮识别整段音频，翻译并生成概要总结。"));
    // The panel is there but holds no content yet: it fills once the recording has been processed,
    // as the next test shows.
    ASSERT_TRUE(area->processingPanel() && area->processingPanel()->isVisibleTo(area));
    EXPECT_TRUE(area->processingPanel()->content().isEmpty());

    const RecordingsListModel& model = scene.window->sidebar().listModel();
    ASSERT_TRUE(scene.window->sidebar().listArea().isVisible());
    // At least two rows are needed: the section title at index 0 and the new recording at index 1,
    // which is also the first entry of recordings().
    ASSERT_GE(model.rowCount(), 2);
    EXPECT_EQ(model.sectionTitleAt(0), QStringLiteral("今天"));
    const auto row = model.rowViewAt(1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->recording.id, scene.vm().recordings().front().id);
    EXPECT_TRUE(row->metaText().contains(QStringLiteral("待转写"))) << row->metaText().toStdString();
}

// "结束并整理" saves the recording and hands it on: transcribed, translated and summarised by the
// fake service, it ends with its summary in the processing panel.
TEST(SessionWindowTest, FinishingARecordingFromTheSidebarProcessesItIntoASummary)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    aurelin::testing::FakeOpenAIService openAI;
    // The fake service has to listen before the scene is built, because the scene's callbacks take
    // its key and base address.
    ASSERT_TRUE(openAI.listen());
    openAI.replyTranscription(QStringLiteral("予算の話です"));
    // The two text replies are set up in the order in which the steps ask for them: first the
    // translation, then the summary as a JSON object with its overview, topics and actions.
    openAI.replyText({QStringLiteral("这是预算的话题")});
    openAI.replyText({QStringLiteral(R"({"overview":"讨论预算","topics":[{"title":"预算","points":["下调"]}],"actions":[]})")});
    WindowScene scene(
        [&](TranslatorViewModel& vm) {
            vm.setMode(AppMode::record);
            vm.editSettings([&](TranslatorSettings& settings) {
                settings.captureMode = AudioCaptureMode::microphone;
                settings.apiKey = openAI.apiKey();
                // With local recognition disabled, the audio has to go to the fake service, which
                // holds the transcription reply.
                settings.localASRPolicy = LocalASRPolicy::disabled;
                settings.recognitionLanguage = RecognitionLanguage::japanese;
            });
        },
        false,
        [&](aurelin::testing::ViewModelFixture& fixture) {
            // Points the view model's service endpoint at the fake server. Together with the key
            // set above, this is what makes the prepared replies reach the recording.
            fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        });
    scene.state().setShowOnboarding(false);
    scene.showAndSettle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
    SessionStartButton& button = scene.window->sidebar().sessionStartButton();
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isEnabled(); }));
    QTest::mouseClick(&button.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scene.vm().isManualRecording() && !scene.vm().isStartingSession(); }));
    // Kept to show after the processing that the same entry was completed and that no second one
    // was put in front of it.
    const QUuid id = scene.vm().recordings().front().id;
    // The service refuses less than a tenth of a second of sound: three buffers' levels mean at
    // least two whole buffers of 4096 frames were recorded.
    ASSERT_TRUE(waitUntil([&] { return scene.vm().levelSampleCount() >= 3; }, 30000));

    QTest::mouseClick(&button.finishButton(), Qt::LeftButton);
    // This text is set at the end of the whole chain of transcription, translation and summary, so
    // one wait covers the three steps.
    ASSERT_TRUE(waitUntil([&] { return scene.vm().statusText() == QStringLiteral("录音整理完成"); }));
    EXPECT_FALSE(scene.vm().isTranscribingSelectedRecording());
    EXPECT_EQ(scene.vm().recordings().front().id, id);
    EXPECT_EQ(scene.vm().recordings().front().status, RecordingStatus::complete);
    // Lets the window take in the last changes of the view model before its panel is read.
    QCoreApplication::processEvents();
    TranscriptArea* area = transcriptArea(*scene.window);
    ASSERT_TRUE(area && area->processingPanel());
    EXPECT_EQ(area->processingPanel()->content().choice, ProcessingPanelContent::Choice::summary);
    EXPECT_NE(area->processingPanel()->summaryView(), nullptr);
}

namespace {

using SessionWindowStep = aurelin::testing::FakeWebSocketServer::Step;
using aurelin::testing::LiveSessionHarness;

// The two paths share a beginning, but socketsOf compares the whole path, so a translation
// connection is not taken for a transcription one.
const QString translationPath = QStringLiteral("/v1/realtime/translations");
const QString transcriptionPath = QStringLiteral("/v1/realtime");

// The connections of one path on the fake realtime server, oldest first.
std::vector<int> socketsOf(aurelin::testing::FakeWebSocketServer& server, const QString& path, bool transcription)
{
    std::vector<int> found;
    for (int index = 0; index < server.connectionCount(); ++index) {
        const QUrl url = server.connection(index).request.url();
        // Both parts must match: the path, and whether the query has the transcription intent.
        // Passing false asks for connections without the intent and does not mean either kind.
        // Going through the indexes upwards puts the newest connection last, so back() is the one
        // in use after a resume.
        if (url.path() == path && url.query().contains(QStringLiteral("intent=transcription")) == transcription) {
            found.push_back(index);
        }
    }
    return found;
}

QString captionSources(const TranslatorViewModel& vm)
{
    // The sources are joined with nothing between them, so a sentence split over two blocks is
    // still found by contains. A block without a source adds nothing.
    QString text;
    for (qsizetype i = 0; i < vm.captionBlocks().size(); ++i) {
        text += vm.captionBlocks()[i].source.value_or(QString());
    }
    return text;
}

QString panelValue(const LiveStatusPanel& panel, const QString& title)
{
    // The first row with the title wins. A missing row and a row with an empty value both give an
    // empty string, so waiting for a text that is not empty covers both.
    for (const LiveStatusRow& row : panel.shownRows()) {
        if (row.title == title) {
            return row.value;
        }
    }
    return {};
}

// A live session from the window on a sound server of the test's own, with the live harness
// whose translation service answers "session.close" and ends the connection cleanly, and the
// settings both sessions share.
class SessionWindowLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the bodies can use rig
        // without checking that it was filled.
        if (!sound.isRunning()) {
            GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
        }
        // The address is in the environment before the harness is built, so that what the harness
        // opens connects to this server and not to the user's own.
        address.emplace("PULSE_SERVER", sound.address());
        rig.emplace();
        // The script runs on translation connections: it waits for the client's close message,
        // confirms it and then closes normally. Without the answer a stop would have no clean end
        // to wait for.
        rig->realtime.setScript({translationPath, {}, {}},
                                {SessionWindowStep::waitFor(QStringLiteral("session.close")),
                                 SessionWindowStep::send(QStringLiteral("{\"type\":\"session.closed\"}")),
                                 SessionWindowStep::closeWith(QWebSocketProtocol::CloseCodeNormal)});
        // Both channels kept apart, and none of the passes these sessions do not look at.
        rig->vm->editSettings([](TranslatorSettings& settings) {
            settings.repairSource = false;
            settings.learnGlossary = false;
            settings.runningSummary = false;
            settings.contextRepair = false;
            settings.showFurigana = false;
            // Both sources are on at first. The tests below narrow this to one, the first by a
            // checkbox and the second by the chosen venue, so the change can be seen.
            settings.captureMode = AudioCaptureMode::mixed;
            settings.separateChannels = true;
        });
    }

    // Members are destroyed in reverse order: first the harness, then the environment value, and
    // the sound server last, while nothing uses it any more.
    aurelin::testing::PrivateSoundServer sound{aurelin::testing::PrivateSoundServer::TestLayout{}};
    std::optional<aurelin::testing::ScopedEnvironment> address;
    std::optional<aurelin::testing::LiveSessionHarness> rig;
};

} // namespace

// A whole live interpretation driven from the window as a user drives it, on a sound server of
// its own with the fake realtime and REST services. Real capture, sockets and encoding take a
// few seconds of real time; the manual clock follows real time in small steps meanwhile.
TEST_F(SessionWindowLiveTest, ALiveSessionStartsPausesResumesAndStopsFromTheWindow)
{
    using namespace aurelin::testing;
    // The harness stays the owner of the fake services and the fixture, while its view model moves
    // on into the window further down.
    LiveSessionHarness& harness = *rig;
    // Requests to this endpoint get the same reply, a short title text. It turns up at the end of
    // the test as the recording's name, after the prefix 同传 · .
    harness.openai.setResponder(aurelin::testing::FakeOpenAIService::Endpoint::responses,
                                [](const aurelin::testing::FakeHttpServer::Request&) {
                                    return aurelin::testing::FakeHttpServer::Response::json(
                                        200, aurelin::testing::FakeOpenAIService::responsesBody(
                                                 {QStringLiteral("周末的会议安排")}, std::pair<qint64, qint64>{10, 5}));
                                });
    // Finished sentences keep the translation they have: the last, unfinished one keeps its
    // provisional one after the stop.
    harness.vm->editSettings([](TranslatorSettings& settings) { settings.refineFinishedSentences = false; });
    // Stored as well as set, since the last part of the test builds a second view model on the
    // same defaults.
    harness.vm->saveSettings();
    // Declared before the window that is given it, so it outlives the window.
    FixedAppearance appearance;
    // harness.vm is empty after this move and must not be used again. The vm reference below is
    // valid as long as the window lives.
    auto window = std::make_unique<ContentView>(std::move(harness.vm), appearance, aurelin::testing::pinnedCalendar());
    TranslatorViewModel& vm = window->viewModel();
    window->windowState().setShowOnboarding(false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    RecordingsSidebar& sidebar = window->sidebar();
    SessionStartButton& button = sidebar.sessionStartButton();
    ASSERT_TRUE(waitUntil([&] { return !vm.isLoadingStoredKey(); }));
    constexpr double toneFrequency = 1234; // alone on this sound server
    // The tone plays into the speaker sink, so the capture of the computer's sound picks it up and
    // the saved file can be searched for it later.
    aurelin::testing::TonePlayer tone(aurelin::testing::speakerSink, toneFrequency);
    // The fixture's clock is a manual one. Without the pump it would stand still, and the waits on
    // session time below would not end.
    aurelin::testing::ClockPump pump(harness.fixture.clock);

    // The computer's sound only.
    QCheckBox& microphone = sidebar.setupRows().microphoneBox();
    // The click goes near the left edge, on the box itself. The centre of a wide row could lie to
    // the right of the text, where a checkbox does not react.
    QTest::mouseClick(&microphone, Qt::LeftButton, {}, QPoint(4, microphone.height() / 2));
    // Unticking the microphone turns the fixture's mixed capture into the computer's sound alone.
    ASSERT_EQ(vm.settings().captureMode, AudioCaptureMode::systemAudio);

    ASSERT_EQ(button.startButton().text(), QStringLiteral("开始同传"));
    QTest::mouseClick(&button.startButton(), Qt::LeftButton);
    // Read straight after the click with no wait in between, so the form has to change within the
    // click's own handling.
    EXPECT_TRUE(button.progressButton().isVisible());
    EXPECT_EQ(button.progressButton().text(), QStringLiteral("正在启动…"));
    EXPECT_FALSE(button.progressButton().isEnabled());
    EXPECT_TRUE(sidebar.modePicker().isVisible()) << "only starting: no session yet";
    EXPECT_TRUE(sidebar.listArea().isVisible());
    // The new recording shows at once, waiting for its connections.
    EXPECT_EQ(stageLabel(*window), QStringLiteral("正在启动同传"));

    // Both flags matter: live alone would also hold during a resume, while the start is still
    // under way.
    ASSERT_TRUE(waitUntil([&] { return vm.isLiveInterpreting() && !vm.isStartingSession(); }));
    // On air with the tone coming in, before any sentence.
    EXPECT_EQ(stageLabel(*window), QStringLiteral("同传中"));
    EXPECT_TRUE(waitUntil([&] {
        const auto* area = transcriptArea(*window);
        return area && area->stage() && area->stage()->hearing().isVisibleTo(area)
               && area->stage()->hearing().text() == QStringLiteral("正在收到声音，等第一句说完");
    }));
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("暂停"));
    EXPECT_EQ(button.stopButton().text(), QStringLiteral("停止"));
    EXPECT_FALSE(sidebar.modePicker().isVisible());
    EXPECT_TRUE(sidebar.activeModeRow().isVisible());
    EXPECT_FALSE(sidebar.listArea().isVisible());
    const LiveStatusPanel& panel = sidebar.liveStatusPanel();
    EXPECT_EQ(panel.shownRows().at(0), (LiveStatusRow{QStringLiteral("收音"), QStringLiteral("电脑声音"), false}));
    // Before the first sentence the row still gives the same microphone for everybody. The wait
    // after the first sentence expects it to change to speakers told apart.
    EXPECT_EQ(panelValue(panel, QStringLiteral("说话人")), QStringLiteral("同一支麦克风"));
    // A live session has a recording, so the optional can be read here. The id identifies the
    // recording to the end of the test, even after the session has let go of it.
    const QUuid recording = *vm.activeRecordingID();

    // A sentence of the far side: its source on the source stream, its translation on the
    // translation connection.
    const auto sendSentence = [&](const QString& id, const QString& source, const QString& translation) {
        // The connections are looked up afresh for each sentence, because a resume may open new
        // ones. back() picks the newest, so the second sentence does not go to a connection from
        // before the pause.
        const std::vector<int> sources = socketsOf(harness.realtime, transcriptionPath, true);
        const std::vector<int> translations = socketsOf(harness.realtime, translationPath, false);
        // Inside a lambda an ASSERT leaves just the lambda. The test itself goes on and then fails
        // at its wait for the sentence.
        ASSERT_FALSE(sources.empty());
        ASSERT_FALSE(translations.empty());
        // The delta and the completed frame carry the same id, which ties them to one item. The
        // completed frame comes second, as it closes the item with its full text.
        harness.realtime.sendText(sources.back(), transcriptionDeltaFrame(id, source));
        harness.realtime.sendText(sources.back(), completedFrame(id, source));
        harness.realtime.sendText(translations.back(), deltaFrame(outputTranscriptDeltaType, translation));
    };
    const QString first = QStringLiteral("今日は週末の会議の予定を決めましょう。");
    sendSentence(QStringLiteral("item_1"), first, QStringLiteral("今天来定一下周末会议的安排。"));
    ASSERT_TRUE(waitUntil([&] { return captionSources(vm).contains(first); })) << captionSources(vm).toStdString();
    EXPECT_EQ(vm.selectedRecordingID(), recording);
    {
        // The view model may have the caption before the stream view has a row for it, so the
        // widget's model gets a wait of its own.
        ASSERT_TRUE(waitUntil([&] {
            const auto* area = transcriptArea(*window);
            return area && area->captionStream() && area->captionStream()->model().count() > 0;
        }));
        const TranscriptArea& area = *transcriptArea(*window);
        ASSERT_TRUE(area.captionInputs());
        EXPECT_TRUE(area.captionInputs()->isLive);
        EXPECT_EQ(area.captionInputs()->blocks.size(), vm.captionBlocks().size());
        const CaptionStreamModel& shownModel = area.captionStream()->model();
        // Rows are joined in the same way as in captionSources, so the check holds however the
        // sentence is divided into rows.
        QString shown;
        for (int row = 0; row < shownModel.count(); ++row) {
            shown += shownModel.block(row).source.value_or(QString());
        }
        EXPECT_TRUE(shown.contains(first)) << shown.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return panelValue(panel, QStringLiteral("说话人")) == QStringLiteral("分得清（对方走电脑）"); }));
    // A stretch of real capture before the pause, and another after the resume, so that the
    // saved audio and its duration hold more than a moment.
    const auto captureFor = [&](double seconds) {
        // Measures time on the manual clock and not on the wall clock, so the wait depends on the
        // pump moving it. It returns false if the clock does not get there before waitUntil gives
        // up.
        const Date from = harness.fixture.clock.now();
        return waitUntil([&] { return harness.fixture.clock.now().secondsSince(from) >= seconds; });
    };
    ASSERT_TRUE(captureFor(1.2));
    ASSERT_TRUE(waitUntil([&] { return vm.activeSessionDuration() >= 1; }));
    // Both sides come from the same moment, as no events are processed between the end of the wait
    // and this line.
    EXPECT_EQ(sidebar.activeModeRow().timeLabel().text(), ViewModelHelpers::formattedDuration(vm.activeSessionDuration()));
    EXPECT_TRUE(waitUntil([&] { return !panelValue(panel, QStringLiteral("已用")).isEmpty(); }));

    // The work column's deck heads the running recording with its status row.
    const auto deck = [&]() -> const ControlDeck* {
        // The deck is asked for anew on each call, since the pane may replace it. A deck that
        // shows another recording counts as none, so the waits below cannot pass on the wrong one.
        const ControlDeck* shown = window->detailPane().controlDeck();
        return shown && shown->recording().id == recording ? shown : nullptr;
    };
    const auto statusText = [&]() -> QString {
        const ControlDeck* shown = deck();
        return shown && shown->statusLine() ? shown->statusLine()->label().text() : QString();
    };
    // Worked out again at each poll: the duration grows while the session runs, and a text taken
    // once would soon be out of date.
    const auto runningTime = [&] {
        return ViewModelHelpers::formattedDuration(vm.displayDuration(recordingWithID(vm, recording)));
    };
    EXPECT_TRUE(waitUntil([&] { return statusText() == QStringLiteral("同传中（实时） · ") + runningTime(); }))
        << statusText().toStdString() << " / " << runningTime().toStdString();
    EXPECT_EQ(deck()->firstRow(), ControlDeck::FirstRow::status);
    EXPECT_EQ(deck()->menuButton(), nullptr) << "no menu while the session runs";
    EXPECT_EQ(deck()->layout()->contentsMargins().top(), ControlDeck::activeTopInset);

    // Pause by key, resume by click.
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    // The state is read straight after the key, so the pause has to take effect at once. What
    // remains of it is waited for through pauseTail.
    EXPECT_TRUE(vm.isLivePaused());
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("继续"));
    ASSERT_TRUE(waitUntil([&] { return !vm.pauseTail(); }));
    // Read once the tail has ended, so the value stays the same while the session is paused. That
    // is why a fixed text can be compared here, unlike the running time above.
    const QString storedDuration = ViewModelHelpers::formattedDuration(recordingWithID(vm, recording).duration);
    EXPECT_TRUE(waitUntil([&] { return statusText() == QStringLiteral("已暂停 · ") + storedDuration; }))
        << statusText().toStdString() << " / " << storedDuration.toStdString();
    QTest::mouseClick(&button.pauseButton(), Qt::LeftButton);
    // As with the start, the form has to change within the click. Both buttons are held back so
    // that neither a second resume nor a stop can cut in.
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("正在继续…"));
    EXPECT_FALSE(button.pauseButton().isEnabled());
    EXPECT_FALSE(button.stopButton().isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !vm.isStartingSession(); }));
    EXPECT_EQ(button.pauseButton().text(), QStringLiteral("暂停"));
    const QString second = QStringLiteral("場所は駅の近くの会議室にします。");
    sendSentence(QStringLiteral("item_2"), second, QStringLiteral("地点定在车站附近的会议室。"));
    ASSERT_TRUE(waitUntil([&] { return captionSources(vm).contains(second); })) << captionSources(vm).toStdString();
    // This second stretch of sound gives the stored file audio from after the resume too.
    ASSERT_TRUE(captureFor(1.2));

    // The last words before the stop end no sentence: while the session runs, their translation
    // shows as provisional.
    const QString unfinished = QStringLiteral("最後にもう一つだけ確認したいこと");
    {
        // The frames are the same as for a full sentence, but the text lacks the closing 。 that
        // the two before it have, and no translation is sent with it.
        const std::vector<int> sources = socketsOf(harness.realtime, transcriptionPath, true);
        ASSERT_FALSE(sources.empty());
        harness.realtime.sendText(sources.back(), transcriptionDeltaFrame(QStringLiteral("item_3"), unfinished));
        harness.realtime.sendText(sources.back(), completedFrame(QStringLiteral("item_3"), unfinished));
    }
    // Looks at the rows the window shows and not at the view model's blocks. It is also false when
    // there is no caption stream at all, so the wait for it to turn false later is followed by a
    // check that captions are shown.
    const auto shownProvisional = [&] {
        const auto* area = transcriptArea(*window);
        if (!area || !area->captionStream()) {
            return false;
        }
        const CaptionStreamModel& shown = area->captionStream()->model();
        for (int row = 0; row < shown.count(); ++row) {
            if (shown.block(row).isProvisional) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(shownProvisional));

    // Stop by key: the finishing step, then the start again with the list back.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // The live flag drops at once, while the saving and closing that follow are waited for below.
    EXPECT_FALSE(vm.isLiveInterpreting());
    // A fast finish can be over before the progress form is seen, so a start button that is
    // already back counts as well.
    EXPECT_TRUE(waitUntil([&] { return button.progressButton().isVisible(); }) || button.startButton().isVisible());
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isVisible(); }));
    EXPECT_EQ(button.startButton().text(), QStringLiteral("开始同传"));
    EXPECT_TRUE(sidebar.modePicker().isVisible());
    EXPECT_TRUE(sidebar.listArea().isVisible());
    // The player row with the recording's menu is back.
    ASSERT_TRUE(waitUntil([&] { return deck() && deck()->firstRow() == ControlDeck::FirstRow::player; }));
    // The finished recording's captions are read from its stored log, without the live session's
    // provisional marks, and without selecting it again.
    ASSERT_TRUE(waitUntil([&] { return !vm.activeRecordingID(); }));
    EXPECT_TRUE(waitUntil([&] { return !shownProvisional(); })) << "the rows were not built again";
    EXPECT_TRUE(captionSources(vm).contains(unfinished)) << captionSources(vm).toStdString();
    ASSERT_TRUE(transcriptArea(*window) && transcriptArea(*window)->captionInputs());
    // The captions are now shown as those of a stored recording, where the check during the
    // session expected a live one.
    EXPECT_FALSE(transcriptArea(*window)->captionInputs()->isLive);
    ASSERT_NE(deck()->menuButton(), nullptr);
    EXPECT_TRUE(deck()->menuButton()->isVisible());
    EXPECT_EQ(deck()->statusLine(), nullptr);
    // With the player row first the deck has its normal top margin again, in place of the one it
    // had with the status row.
    EXPECT_EQ(deck()->layout()->contentsMargins().top(), ControlDeck::bottomInset);

    const RecordingsListModel& model = sidebar.listModel();
    ASSERT_GE(model.rowCount(), 2);
    EXPECT_EQ(model.sectionTitleAt(0), QStringLiteral("今天"));
    const auto row = model.rowViewAt(1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->recording.id, recording);
    EXPECT_TRUE(row->isSelected);
    // Two stretches of at least 1.2 seconds were captured, so a duration of 0:00 would mean the
    // time was not stored.
    EXPECT_NE(row->durationText, QStringLiteral("0:00"));
    const RecordingEntry& entry = aurelin::testing::recordingWithID(vm, recording);
    ASSERT_TRUE(entry.relativeAudioPath.has_value());
    // The path is relative to the support folder and built from the recording's id, so renaming
    // the recording does not move its file.
    EXPECT_EQ(*entry.relativeAudioPath, QStringLiteral("Recordings/") + uuidText(recording) + QStringLiteral(".m4a"));
    EXPECT_EQ(entry.status, RecordingStatus::complete);
    const auto decoded = decodeAudioFile(harness.fixture.supportPath(*entry.relativeAudioPath));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_GT(decoded->seconds(), 0.5);
    std::vector<float> mono(decoded->frames());
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        for (int channel = 0; channel < decoded->channels; ++channel) {
            // Samples are interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7. The
            // channels are added up here and divided by their number below, which gives one
            // averaged signal.
            mono[frame] += decoded->samples[frame * std::size_t(decoded->channels) + std::size_t(channel)];
        }
        mono[frame] /= float(decoded->channels);
    }
    const double played = bestToneAmplitude(mono, decoded->sampleRate, toneFrequency);
    // The comparison frequency is 2 * 1234 + 317 = 2785, which is not a multiple of the tone, so
    // overtones of the tone do not raise it.
    const double absent = bestToneAmplitude(mono, decoded->sampleRate, 2 * toneFrequency + 317);
    EXPECT_GT(played, 0.03);
    // The fixed floor rules out near silence, and the ratio rules out broad noise: at the floor of
    // 0.03, the other frequency has to stay below 0.006.
    EXPECT_GT(played, 5 * absent);

    // The saved recording plays from the deck's button on the sound server, and pauses.
    harness.fixture.audioPlayers.through = &QtAudioPlayer::open;
    // The deck may have been rebuilt since the session, so the bar is fetched here. The real
    // player is put in place before the click, because the click is what opens the file.
    AudioPlayerBar* bar = deck()->playerBar();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(&bar->playButton(), Qt::LeftButton);
    // The file opens on a worker thread; playback starts once it has.
    EXPECT_TRUE(waitUntil([&] { return vm.statusText() == QStringLiteral("正在回放") || vm.lastError(); }));
    // The wait above also ends on an error, which then shows here with its content instead of as a
    // timeout.
    EXPECT_EQ(vm.lastError(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return vm.playbackTime() > 0; })) << "the position moves";
    ASSERT_TRUE(vm.isPlayingSelectedRecording()) << vm.statusText().toStdString();
    QTest::mouseClick(&bar->playButton(), Qt::LeftButton);
    EXPECT_EQ(vm.statusText(), QStringLiteral("回放已暂停"));
    // Exactly one path is expected: the click that pauses must not open the file again, and the
    // path must be the full one under the support folder.
    EXPECT_EQ(harness.fixture.audioPlayers.paths,
              QStringList{harness.fixture.supportPath(QStringLiteral("Recordings/") + uuidText(recording)
                                                      + QStringLiteral(".m4a"))});

    // Named from its captions, as a later look at the list shows it.
    ASSERT_TRUE(waitUntil([&] { return !debugEntriesTitled(vm, QStringLiteral("已根据内容命名")).empty(); }));
    // The name is the mode's prefix joined to the text that the fake service returned.
    EXPECT_EQ(recordingWithID(vm, recording).title, QStringLiteral("同传 · 周末的会议安排"));
    ASSERT_TRUE(waitUntil([&] { return sidebar.listModel().rowViewAt(1)->recording.title == QStringLiteral("同传 · 周末的会议安排"); }));

    // The next launch on the same folder and defaults lists it.
    pump.stop();
    // With the pump stopped, the clock is moved on by hand so that delayed work falls due, and the
    // queued calls then run before another view model reads the folder.
    harness.fixture.clock.advance(5);
    runQueuedCalls();
    // Built on the same fixture while the first view model still lives in the window, so it has to
    // find the recording in what was stored and not in memory.
    auto next = harness.fixture.makeViewModel();
    ASSERT_TRUE(waitUntil([&] {
        for (const RecordingEntry& listed : next->recordings()) {
            if (listed.id == recording) {
                return true;
            }
        }
        return false;
    }));
}

// An assist session started through the window's pre-start sheet: one note in use, the user
// picks "面对面" and presses Return; the session runs on the microphone alone, then stops.
TEST_F(SessionWindowLiveTest, AnAssistSessionStartsFromThePreStartSheetWithItsChosenVenue)
{
    using namespace aurelin::testing;
    LiveSessionHarness& harness = *rig;
    // The mode is set and the note added while the harness still owns the view model, so that the
    // window finds both when it is built.
    harness.vm->setMode(AppMode::assist);
    (void)harness.vm->addNote(QStringLiteral("我的简历"), QStringLiteral("十年后端开发，做过支付系统。"),
                              MaterialSource::manual());
    harness.vm->saveSettings();
    FixedAppearance appearance;
    auto window = std::make_unique<ContentView>(std::move(harness.vm), appearance, aurelin::testing::pinnedCalendar());
    TranslatorViewModel& vm = window->viewModel();
    window->windowState().setShowOnboarding(false);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(waitUntil([&] { return !vm.isLoadingStoredKey(); }));
    aurelin::testing::ClockPump pump(harness.fixture.clock);

    // Called directly instead of through the button, whose click has its own tests. In assist mode
    // it opens the sheet and leaves the session unstarted.
    window->startSession();
    ASSERT_EQ(window->sheets().openSheet(), Sheet::assistPreflight);
    QDialog* dialog = window->sheets().dialog();
    // findChild returns null if the dialog holds no such sheet, so the pointer is checked before
    // its cards are used.
    auto* sheet = dialog->findChild<AssistPreflight*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(vm.isSessionActive()) << "the sheet comes first";
    // Cards are addressed by the number of their venue, so the order of the cards has to match the
    // order of the enum.
    QTest::mouseClick(&sheet->venueCards().card(int(AssistPreflight::Venue::inPerson)), Qt::LeftButton);
    // Return goes to the dialog and not to the card, so it triggers the dialog's confirming
    // action. The dialog pointer is not used after this, as the sheet closes.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_EQ(window->sheets().openSheet(), std::nullopt);
    EXPECT_EQ(vm.settings().captureMode, AudioCaptureMode::microphone);
    // The fixture turned on mixed capture and separate channels, so both values here come from the
    // chosen venue and not from the defaults.
    EXPECT_FALSE(vm.settings().separateChannels);

    ASSERT_TRUE(waitUntil([&] { return vm.isLiveInterpreting() && !vm.isStartingSession(); }));
    ASSERT_TRUE(vm.activeRecordingID().has_value());
    EXPECT_EQ(recordingWithID(vm, *vm.activeRecordingID()).mode, SessionLabel::assist);
    // Checked again now that the session runs, to show that the start itself did not put the
    // former capture mode back.
    EXPECT_EQ(vm.settings().captureMode, AudioCaptureMode::microphone);
    const LiveStatusPanel& panel = window->sidebar().liveStatusPanel();
    ASSERT_FALSE(panel.shownRows().empty());
    EXPECT_EQ(panel.shownRows().at(0).title, QStringLiteral("收音"));
    EXPECT_EQ(panel.shownRows().at(0).value, title(AudioCaptureMode::microphone));

    vm.stopLiveInterpretation();
    EXPECT_FALSE(vm.isLiveInterpreting());
    // The stop goes on in the background after the live flag has dropped. Waiting until the
    // recording is let go keeps the window and the services alive until that work is done.
    ASSERT_TRUE(waitUntil([&] { return !vm.activeRecordingID() && !vm.isStartingSession(); }));
}

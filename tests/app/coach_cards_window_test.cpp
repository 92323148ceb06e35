/*
 * Runs coach practices in a whole window and checks what the card stream shows at each stage, then
 * renders the stream alone for pictures. Both window tests build a WindowScene, wait for the
 * stored key to load, start a practice with the sidebar's session button and talk through the
 * button in the stream. State moves through the view model: the tests wait for its flags, let
 * pending events run and then ask the detail pane for its stream again. The longer test adds a
 * fake OpenAI service, a hand-driven clock and a hand-driven speech queue, and follows one card
 * from the spoken turn to the saved recording and its replay. The picture test has no view model
 * and fills the view's fields directly.
 */
#include "views/coach/coach_cards_view.h"

#include "app/content_view.h"
#include "app/detail/detail_pane.h"
#include "app/sheets/sheet_host.h"
#include "app/sidebar/recordings_list_model.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_setup_rows.h"
#include "app/sidebar/session_start_button.h"
#include "app/toolbar/window_toolbar.h"
#include "app/window_state.h"
#include "audio/capture/audio_chunk_recorder.h"
#include "replay/recording_replay_canvas.h"
#include "replay/recording_replay_view.h"
#include "session/core/translator_view_model.h"
#include "support/clock_pump.h"
#include "support/fake_openai_service.h"
#include "support/mp3_tone.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/coach/coach_card.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_replay_cards_view.h"
#include "views/controls/filled_action_button.h"
#include "views/controls/primary_action.h"
#include "views/design/window_painter.h"
#include "window_scene.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <span>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Gives the card a fresh id on each call, so two cards with the same words still differ and the
// tests can recognise a card by its id.
CoachReview review(const QString& heard, const QString& answer)
{
    return CoachReview{QUuid::createUuid(), heard, answer, 0};
}

// About two seconds: a practice starts and records on the test sound server.
TEST(CoachCardsWindowTest, TheCoachLayoutShowsTheStreamAndItsTalkButtonDrivesThePractice)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setMode(AppMode::coach);
        vm.editSettings([](TranslatorSettings& settings) {
            settings.apiKey = QStringLiteral("sk-test");
            // Manual mode is what brings the talk bar once the practice runs. With speaksAloud
            // off, this test needs no voice for the cards.
            settings.coach.mode = CoachSetup::Mode::manual;
            settings.coach.speaksAloud = false;
        });
    });
    scene.state().setShowOnboarding(false);
    scene.window->resize(1200, 760);
    scene.showAndSettle();
    // The stored key is loaded asynchronously, so the test waits for the load to end before it
    // starts a session.
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    DetailPane& pane = scene.window->detailPane();
    ASSERT_EQ(pane.layout(), DetailPane::Layout::coach);
    // The pane builds its stream anew when the selection changes: always ask for the current one.
    const auto stream = [&pane] { return qobject_cast<CoachCardsView*>(pane.coachCards()); };
    // The cast gives null both when the pane has no stream and when it holds another kind of
    // widget, so the assert below covers the two cases.
    CoachCardsView* cards = stream();
    ASSERT_NE(cards, nullptr);
    EXPECT_TRUE(cards->isVisible());
    EXPECT_EQ(cards->placeholderTitle().text(), QStringLiteral("陪练"));
    EXPECT_EQ(cards->bar(), coach_cards::Bar::none);

    // The session button starts a push-to-talk practice: the talk bar comes.
    QTest::mouseClick(&scene.window->sidebar().sessionStartButton().startButton(), Qt::LeftButton);
    // The click only asks for the session; the practice counts as started when the view model says
    // so. The event turn after the wait lets the pane rebuild before the stream is fetched again.
    ASSERT_TRUE(waitUntil([&] { return scene.vm().isCoachSession(); }));
    QCoreApplication::processEvents();
    cards = stream();
    ASSERT_NE(cards, nullptr);
    EXPECT_TRUE(cards->isVisible());
    EXPECT_EQ(cards->placeholderTitle().text(), QStringLiteral("按下面的按钮开始说"));
    EXPECT_EQ(cards->bar(), coach_cards::Bar::talk);
    ASSERT_NE(cards->talkButton(), nullptr);
    EXPECT_TRUE(cards->talkButton()->isVisible());
    EXPECT_EQ(cards->talkButton()->text(), QStringLiteral("开始说"));

    // Its button records the microphone of the test sound server.
    QTest::mouseClick(cards->talkButton(), Qt::LeftButton);
    // The turn state changes some time after the click, and the button's new text follows that
    // state, so the text is read only after this wait and an event turn.
    ASSERT_TRUE(waitUntil([&] { return scene.vm().coachTurn() == CoachTurn::listening; }));
    QCoreApplication::processEvents();
    cards = stream();
    EXPECT_TRUE(scene.vm().microphoneRecorder().isRunning());
    ASSERT_NE(cards->talkButton(), nullptr);
    EXPECT_EQ(cards->talkButton()->text(), QStringLiteral("说完了"));

    // A card the view model files shows in the stream.
    const CoachReview card = review(QStringLiteral("お誕生日"), QStringLiteral("誕生日(たんじょうび)おめでとう"));
    // The card is put straight into the view model. No speech has to be recognised and no service
    // has to answer for the stream to show it.
    scene.vm().setCoachCards({card});
    QCoreApplication::processEvents();
    cards = stream();
    EXPECT_TRUE(cards->showsStream());
    ASSERT_EQ(cards->cards().size(), 1u);
    EXPECT_EQ(cards->cards().front()->card().id, card.id);

    // The test stops the practice: the recorder stops, and the stream stays without its bar.
    scene.vm().toggleSession();
    // Session and recorder are waited for together, because the end of the session alone would not
    // show that the microphone has been let go.
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isSessionActive() && !scene.vm().microphoneRecorder().isRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.layout(), DetailPane::Layout::coach);
    // Fetched under a new name because the stop can replace the stream, and the pointer taken
    // before it must not be used any more.
    CoachCardsView* after = stream();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isVisible());
    EXPECT_EQ(after->bar(), coach_cards::Bar::none);
    EXPECT_FALSE(after->talkBar().isVisible());
}

// About four seconds: a practice records on the test sound server, and its audio is laid out.
// Push-to-talk is chosen in the sidebar; the practice runs, stops and stays a coach practice:
// its cards in the window after the stop and after choosing it again, and in its replay, which
// plays the teacher's voice where it spoke.
TEST(CoachCardsWindowTest, APushToTalkPracticeChosenInTheSidebarStaysACoachPracticeAndReplays)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QTemporaryDir runtime;
    // Declared after the temporary directory and therefore destroyed before it, so the variable's
    // override ends while the directory still exists.
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    FakeOpenAIService openAI;
    ASSERT_TRUE(openAI.listen());
    const QString answer = QStringLiteral("很自然，这样打招呼就行。");
    // The answer is pasted into the JSON text without escaping, so it must contain no double
    // quote, backslash or line break. With the words above, the model's reply reads
    // {"answer":"很自然，这样打招呼就行。"}.
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, [&](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(
            200, FakeOpenAIService::responsesBody({QStringLiteral(R"({"answer":")") + answer + QStringLiteral(R"("})")},
                                                  std::pair{20, 8}));
    });
    // The teacher's tone differs from the 1250 used for the learner's tone further down. That lets
    // the check at the end tell the teacher's voice from the microphone in the mixed audio.
    constexpr double voiceFrequency = 2200;
    constexpr double voiceSeconds = 0.6;
    const QByteArray voice = mp3Tone(voiceSeconds, voiceFrequency);
    openAI.setResponder(FakeOpenAIService::Endpoint::speech, [&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
        response.body = voice;
        return response;
    });
    openAI.replyTranscription(QStringLiteral("こんにちは"));
    // The scene is declared after the service, the answer and the voice, so it is destroyed first.
    // The responders hold the answer and the voice by reference and need both for as long as the
    // scene can send requests.
    WindowScene scene(
        [&](TranslatorViewModel& vm) {
            vm.setMode(AppMode::coach);
            vm.editSettings([&](TranslatorSettings& settings) {
                settings.apiKey = openAI.apiKey();
                settings.showFurigana = false;
                // Starts from automatic so that choosing push-to-talk in the sidebar is a real
                // change, both in the settings and in the stored defaults.
                settings.coach.mode = CoachSetup::Mode::automatic;
                settings.coach.speaksAloud = true;
                settings.coach.wantsReadings = false;
            });
        },
        false,
        [&](ViewModelFixture& fixture) { fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl()); });
    scene.state().setShowOnboarding(false);
    scene.window->resize(1200, 760);
    scene.showAndSettle();
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    TranslatorViewModel& vm = scene.vm();
    RecordingsSidebar& sidebar = scene.window->sidebar();
    DetailPane& pane = scene.window->detailPane();
    const auto stream = [&pane] { return qobject_cast<CoachCardsView*>(pane.coachCards()); };
    // Returns a pointer into the view model's own list, or null for an unknown id. A change of the
    // list can invalidate it, so it is used at once or copied, and looked up again on the next
    // need.
    const auto entryOf = [&vm](const QUuid& id) -> const RecordingEntry* {
        const auto& list = vm.recordings();
        const auto found = std::find_if(list.begin(), list.end(), [&](const RecordingEntry& e) { return e.id == id; });
        return found == list.end() ? nullptr : &*found;
    };

    // The sidebar's coach row chooses push-to-talk, and the setting is stored.
    QComboBox& practiceMode = sidebar.setupRows().coachModeMenu();
    ASSERT_TRUE(practiceMode.isVisible());
    EXPECT_TRUE(practiceMode.isEnabled());
    EXPECT_EQ(practiceMode.currentText(), QStringLiteral("自动"));
    // QComboBox does not emit activated when the index is set from code, only when a user picks an
    // item. The test therefore sets the index and sends the signal itself.
    practiceMode.setCurrentIndex(1);
    emit practiceMode.activated(1);
    EXPECT_EQ(vm.settings().coach.mode, CoachSetup::Mode::manual);
    // Reads the defaults through a reopened store rather than the view model, which shows that the
    // choice was written and not just held in memory.
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(QStringLiteral("coach_mode")), QStringLiteral("manual"));

    // The session button starts the practice and then says that it stops it; the mode stays.
    SessionStartButton& session = sidebar.sessionStartButton();
    ASSERT_EQ(session.startButton().text(), QStringLiteral("开始陪练"));
    QTest::mouseClick(&session.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return vm.isCoachSession(); }));
    QCoreApplication::processEvents();
    // Without an active recording this is a null id. No entry would be found for it, and the waits
    // on the saved recording below would fail.
    const QUuid id = vm.activeRecordingID().value_or(QUuid());
    EXPECT_EQ(session.state().form, SessionStartState::Form::coachPractice);
    EXPECT_TRUE(session.startButton().isVisible());
    EXPECT_EQ(session.startButton().text(), QStringLiteral("停止"));
    // The tint is a pointer to a member of Palette, so this compares which colour role is meant
    // and holds whatever the skin's actual colour is.
    EXPECT_TRUE(session.state().main.tint == &Palette::negative);
    EXPECT_TRUE(session.startButton().isEnabled());
    EXPECT_FALSE(practiceMode.isEnabled());
    // Emitting the signal by hand gets past the disabled box, so this checks that the handler
    // behind it also refuses to change the mode during a practice.
    emit practiceMode.activated(0);
    EXPECT_EQ(vm.settings().coach.mode, CoachSetup::Mode::manual) << "a running practice keeps its mode";
    EXPECT_EQ(practiceMode.currentIndex(), 1);

    // Pressed to talk, held while the learner speaks, released: the teacher's card comes.
    ASSERT_NE(stream(), nullptr);
    ASSERT_NE(stream()->talkButton(), nullptr);
    QTest::mouseClick(stream()->talkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return vm.coachTurn() == CoachTurn::listening; }));
    {
        // The pump and the tone live only inside this block. From its closing brace on, the clock
        // is moved by the explicit advance calls below, which the speech steps depend on.
        const ClockPump pump(scene.fixture.clock);
        const TonePlayer speaking(microphoneSink, 1250, 0.1, 1.0);
        ASSERT_TRUE(waitUntil([&] { return !speaking.isPlaying(); }));
    }
    QCoreApplication::processEvents();
    ASSERT_NE(stream()->talkButton(), nullptr);
    QTest::mouseClick(stream()->talkButton(), Qt::LeftButton);
    // Waiting for the card as well as for the ready turn guarantees that front() below has an
    // element to read.
    ASSERT_TRUE(waitUntil([&] { return vm.coachTurn() == CoachTurn::ready && vm.coachCards().size() == 1; }));
    const CoachReview card = vm.coachCards().front();
    EXPECT_EQ(card.heard, QStringLiteral("こんにちは"));
    EXPECT_EQ(card.answer, answer);

    // The teacher speaks the card; the clip is kept for the replay.
    RecordingQueuePlayer& teacher = *scene.fixture.coachQueue;
    // Each poll moves the clock by 0.01 until the clip has reached the queue, so the test does not
    // depend on a fixed number of steps for the request, the reply and the queueing.
    ASSERT_TRUE(waitUntil([&] {
        scene.fixture.clock.advance(0.01);
        return !teacher.queue.empty();
    }));
    scene.fixture.clock.advance(0.05);
    // The test plays the part of the audio device: it reports 0.6 seconds as played and then the
    // end of the clip, with a little clock time between the two.
    teacher.playCurrentTo(voiceSeconds);
    scene.fixture.clock.advance(0.05);
    teacher.finishCurrent();
    scene.fixture.clock.advance(0.05);
    // Holds once the practice has one speech on record and that speech has a played duration.
    // Stopping before this point could leave the replay without a finished clip.
    const auto spoken = [&] {
        const auto record = vm.replayPerformances().find(id);
        return record != vm.replayPerformances().end() && record->second.speech.size() == 1
               && record->second.speech.front().playedDuration.has_value();
    };
    ASSERT_TRUE(waitUntil(spoken));
    scene.fixture.clock.advance(2);

    // The same button stops it; the stream keeps its card and loses its bar.
    QTest::mouseClick(&session.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The entry is looked up again on every poll. Its audio path is awaited too, because
            // the replay needs the audio file and not just the end of the session.
            const RecordingEntry* entry = entryOf(id);
            return !vm.isSessionActive() && entry && entry->relativeAudioPath.has_value();
        }));
    QCoreApplication::processEvents();
    // The wait above has established that the entry is there. It is copied because choosing and
    // replaying the recording later must not depend on a pointer into a list that may change.
    const RecordingEntry saved = *entryOf(id);
    EXPECT_EQ(saved.mode, SessionLabel::coach);
    EXPECT_EQ(saved.status, RecordingStatus::complete);
    ASSERT_EQ(saved.coachCards.size(), 1u);
    EXPECT_EQ(session.startButton().text(), QStringLiteral("开始陪练"));
    EXPECT_TRUE(practiceMode.isEnabled());
    // A lambda because the same checks run after the stop and again after the recording is chosen.
    // A failed ASSERT inside leaves only the lambda, and the test goes on after the call.
    const auto showsTheCard = [&] {
        EXPECT_EQ(pane.layout(), DetailPane::Layout::coach);
        CoachCardsView* cards = stream();
        ASSERT_NE(cards, nullptr);
        EXPECT_TRUE(cards->isVisible());
        EXPECT_TRUE(cards->showsStream());
        ASSERT_EQ(cards->cards().size(), 1u);
        EXPECT_EQ(cards->cards().front()->card().id, card.id);
        EXPECT_EQ(cards->bar(), coach_cards::Bar::none);
    };
    showsTheCard();

    // The sidebar lists it among the coach practices; chosen again, it shows its card again.
    RecordingsListModel& list = sidebar.listModel();
    std::optional<int> row;
    for (int at = 0; at < list.rowCount(); ++at) {
        // Rows for which the model returns no recording are passed over. If nothing matches, the
        // row stays empty and the assert after the loop stops the test before it is dereferenced.
        if (const RecordingEntry* entry = list.recordingAt(at); entry && entry->id == id) {
            row = at;
        }
    }
    ASSERT_TRUE(row.has_value());
    // Dropping the selection first empties the stream. The card seen after the click below must
    // then come from choosing the recording and cannot be left over from the practice.
    vm.deselectRecording();
    QCoreApplication::processEvents();
    ASSERT_NE(stream(), nullptr);
    EXPECT_FALSE(stream()->showsStream());
    QListView& view = sidebar.listView();
    // visualRect is given in the viewport's coordinates, so the click goes to the viewport and not
    // to the list view itself.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(list.index(*row)).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(vm.selectedRecordingID(), id);
    showsTheCard();

    // Its replay draws the coach column and plays the teacher's voice where it spoke.
    QAction* replay = scene.window->toolbar().action(ToolbarItem::Id::replay);
    ASSERT_NE(replay, nullptr);
    ASSERT_TRUE(replay->isEnabled());
    replay->trigger();
    QDialog* dialog = scene.window->sheets().dialog();
    ASSERT_NE(dialog, nullptr);
    RecordingReplayView* replayView = dialog->findChild<RecordingReplayView*>();
    ASSERT_NE(replayView, nullptr);
    // The player arrives later than the dialog, and the source and the preview are read only when
    // it is there.
    ASSERT_TRUE(waitUntil([&] { return replayView->hasPlayer(); }));
    const RecordingReplaySource& source = replayView->source();
    ASSERT_TRUE(source.performance.has_value());
    // One recorded state must carry the recognised words while the teacher was still thinking, so
    // the replay can show the time before the card came.
    EXPECT_TRUE(std::any_of(source.performance->states.begin(), source.performance->states.end(),
                            [](const auto& state) { return state.heard == QStringLiteral("こんにちは") && state.thinking; }));
    ASSERT_EQ(source.speechAudio.size(), 1u);
    ASSERT_TRUE(replayView->previewAudioPath().has_value());
    const QString preview = *replayView->previewAudioPath();
    EXPECT_TRUE(scene.fixture.audioPlayers.paths.contains(preview)) << "the preview is what plays";
    const auto mixed = decodeAudioFile(preview);
    ASSERT_TRUE(mixed);
    // The speech has an absolute start time; subtracting the recording's creation time gives its
    // offset within the audio. At 16000 samples per second, for example, a start at 1.5 seconds
    // gives from = 24000, and 0.6 seconds of voice gives length = 9600.
    const double spokeAt = source.speechAudio.front().speech.startedAt.secondsSince(saved.createdAt);
    const std::vector<float> left = mixed->channel(0);
    const auto from = std::size_t(std::lround(spokeAt * mixed->sampleRate));
    const auto length = std::size_t(std::lround(voiceSeconds * mixed->sampleRate));
    // Must come before the span is built, because a span does not check its length and would read
    // past the end of the samples if the mix were too short.
    ASSERT_LE(from + length, left.size());
    // Looks for the teacher's frequency only in the stretch where the speech should lie. A voice
    // that is missing from the mix or put in at another time would leave the amplitude low.
    EXPECT_GT(bestToneAmplitude(std::span<const float>(left.data() + from, length), mixed->sampleRate, voiceFrequency),
              0.1);

    // At the end of the replay the card has been given, so both the frame's data and the column
    // drawn from it must hold it.
    replayView->seek(replayView->duration());
    QCoreApplication::processEvents();
    ASSERT_EQ(replayView->frame().coachCards.size(), 1u);
    const CoachReplayCardsView* column = replayView->canvasDisplay().canvas().coachView();
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(column->cards().size(), 1u);
    EXPECT_EQ(column->cards().front()->card().id, card.id);
    dialog->reject();
}

// Screenshots of the stream's states in two skins, beside the other window artefacts.
TEST(CoachCardsWindowPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // The second card has no heard text, so the pictures also show a card without the learner's
    // words.
    const std::vector<CoachReview> withReadings = {
        review(QStringLiteral("生日快乐日语怎么说"), QStringLiteral("说「誕生日(たんじょうび)おめでとう」就可以。")),
        review({}, QStringLiteral("「駅(えき)」はどこですか、で通じます。")),
        review(QStringLiteral("ありがとう"), QStringLiteral("很自然。更礼貌一点可以说「ありがとうございます」。")),
    };
    // One picture: a name for the file and a function that changes freshly made fields. A state
    // therefore lists just what differs from the empty view, and the placeholder changes nothing.
    struct Shot {
        const char* name;
        std::function<void(CoachCardsView::Fields&)> arrange;
    };
    const Shot shots[] = {
        {"placeholder", [](CoachCardsView::Fields&) {}},
        {"collecting",
         [&](CoachCardsView::Fields& f) {
             f.isRunning = true;
             f.cards = {withReadings[0]};
             f.inProgress = QStringLiteral("駅はどこですか");
             // The callback is set but does nothing, since nobody clicks in a picture. The talk
             // and replay callbacks below are empty for the same reason.
             f.onSend = [] {};
         }},
        {"thinking",
         [&](CoachCardsView::Fields& f) {
             f.isRunning = true;
             f.cards = {withReadings[0]};
             f.asking = QStringLiteral("駅はどこですか");
         }},
        {"talk-listening",
         [&](CoachCardsView::Fields& f) {
             f.isRunning = true;
             f.onTalk = [] {};
             f.turn = CoachTurn::listening;
             f.cards = {withReadings[0]};
         }},
        {"cards",
         [&](CoachCardsView::Fields& f) {
             f.cards = withReadings;
             // Marks the last of the three cards as being spoken. The id has to be taken from the
             // list shown, because the helper makes new ids on each call.
             f.speakingCardID = withReadings[2].id;
             f.onReplay = [](const QUuid&) {};
         }},
    };
    const std::pair<Skin, const char*> skins[] = {{Skin::indigo, "indigo"}, {Skin::night, "night"}};
    // Two skins with five states each give ten pictures.
    for (const auto& [skin, skinName] : skins) {
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            QWidget window;
            WindowPainter::apply(&window, skin, Appearance::light);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            // Created without a parent; adding it to the layout makes it a child of the window,
            // which deletes it when the window goes out of scope at the end of the pass.
            auto* view = new CoachCardsView;
            layout->addWidget(view);
            window.resize(560, 620);
            CoachCardsView::Fields fields;
            shot.arrange(fields);
            view->setFields(fields);
            window.show();
            QCoreApplication::processEvents();
            // The file name joins state and skin, for example coach-cards-thinking-night.png, so
            // no picture overwrites another of the same run. A failed save returns false and fails
            // the test.
            EXPECT_TRUE(window.grab().save(
                QDir(folder).filePath(QStringLiteral("coach-cards-%1-%2.png").arg(QLatin1String(shot.name),
                                                                                  QLatin1String(skinName)))));
        }
    }
}

} // namespace

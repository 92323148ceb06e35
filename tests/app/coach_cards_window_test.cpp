#include "views/coach/coach_cards_view.h"

#include "app/content_view.h"
#include "app/detail/detail_pane.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "app/window_state.h"
#include "audio/capture/audio_chunk_recorder.h"
#include "session/core/translator_view_model.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/coach/coach_card.h"
#include "views/coach/coach_pending_turn.h"
#include "views/controls/filled_action_button.h"
#include "views/controls/primary_action.h"
#include "views/design/window_painter.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

CoachReview review(const QString& heard, const QString& answer)
{
    return CoachReview{QUuid::createUuid(), heard, answer, 0};
}

// About two seconds: a practice starts and records on the test sound server.
TEST(CoachCardsWindowTest, TheCoachLayoutShowsTheStreamAndItsTalkButtonDrivesThePractice)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setMode(AppMode::coach);
        vm.editSettings([](TranslatorSettings& settings) {
            settings.apiKey = QStringLiteral("sk-test");
            settings.coach.mode = CoachSetup::Mode::manual;
            settings.coach.speaksAloud = false;
        });
    });
    scene.state().setShowOnboarding(false);
    scene.window->resize(1200, 760);
    scene.showAndSettle();
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    DetailPane& pane = scene.window->detailPane();
    ASSERT_EQ(pane.layout(), DetailPane::Layout::coach);
    // The pane builds its stream anew when the selection changes: always ask for the current one.
    const auto stream = [&pane] { return qobject_cast<CoachCardsView*>(pane.coachCards()); };
    CoachCardsView* cards = stream();
    ASSERT_NE(cards, nullptr);
    EXPECT_TRUE(cards->isVisible());
    EXPECT_EQ(cards->placeholderTitle().text(), QStringLiteral("陪练"));
    EXPECT_EQ(cards->bar(), coach_cards::Bar::none);

    // The session button starts a push-to-talk practice: the talk bar comes.
    QTest::mouseClick(&scene.window->sidebar().sessionStartButton().startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scene.vm().isCoachSession(); }, 15000));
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
    ASSERT_TRUE(waitUntil([&] { return scene.vm().coachTurn() == CoachTurn::listening; }, 15000));
    QCoreApplication::processEvents();
    cards = stream();
    EXPECT_TRUE(scene.vm().microphoneRecorder().isRunning());
    ASSERT_NE(cards->talkButton(), nullptr);
    EXPECT_EQ(cards->talkButton()->text(), QStringLiteral("说完了"));

    // A card the view model files shows in the stream.
    const CoachReview card = review(QStringLiteral("お誕生日"), QStringLiteral("誕生日(たんじょうび)おめでとう"));
    scene.vm().setCoachCards({card});
    QCoreApplication::processEvents();
    cards = stream();
    EXPECT_TRUE(cards->showsStream());
    ASSERT_EQ(cards->cards().size(), 1u);
    EXPECT_EQ(cards->cards().front()->card().id, card.id);

    // The test stops the practice: the recorder stops, and a stream still shown has no bar.
    scene.vm().toggleSession();
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isSessionActive() && !scene.vm().microphoneRecorder().isRunning(); },
                          15000));
    QCoreApplication::processEvents();
    if (CoachCardsView* after = stream()) {
        EXPECT_EQ(after->bar(), coach_cards::Bar::none);
        EXPECT_FALSE(after->talkBar().isVisible());
    }
}

// Screenshots of the stream's states in two skins, beside the other window artefacts.
TEST(CoachCardsWindowPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::vector<CoachReview> withReadings = {
        review(QStringLiteral("生日快乐日语怎么说"), QStringLiteral("说「誕生日(たんじょうび)おめでとう」就可以。")),
        review({}, QStringLiteral("「駅(えき)」はどこですか、で通じます。")),
        review(QStringLiteral("ありがとう"), QStringLiteral("很自然。更礼貌一点可以说「ありがとうございます」。")),
    };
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
             f.speakingCardID = withReadings[2].id;
             f.onReplay = [](const QUuid&) {};
         }},
    };
    const std::pair<Skin, const char*> skins[] = {{Skin::indigo, "indigo"}, {Skin::night, "night"}};
    for (const auto& [skin, skinName] : skins) {
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            QWidget window;
            WindowPainter::apply(&window, skin, Appearance::light);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* view = new CoachCardsView;
            layout->addWidget(view);
            window.resize(560, 620);
            CoachCardsView::Fields fields;
            shot.arrange(fields);
            view->setFields(fields);
            window.show();
            QCoreApplication::processEvents();
            EXPECT_TRUE(window.grab().save(
                QDir(folder).filePath(QStringLiteral("coach-cards-%1-%2.png").arg(QLatin1String(shot.name),
                                                                                  QLatin1String(skinName)))));
        }
    }
}

} // namespace

/*
 * Drives the answer band inside a real window with synthetic mouse events and button clicks, then
 * checks the widgets, the view model and the stored defaults against each other. One fixture puts
 * a hand-made recording in the window and sets the suggestion state directly. The other lets
 * requests run against a fake service whose replies can be held back, so a test can look at the
 * window between two arrivals. Both depend on settling: work is queued on the event loop, so a
 * test triggers a change, waits until the pane has stopped animating and reads geometry or child
 * widgets after that. Tests that guard against rebuilding keep QPointers to live widgets across a
 * change.
 */
#include "app/detail/detail_pane.h"
#include "../answer_band_fixture.h"
#include "../window_scene.h"
#include "app/window_state.h"
#include "session/assist/answer_fixture.h"
#include "session/core/translator_view_model.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/answers/answer_band.h"
#include "views/answers/answer_band_chrome_widgets.h"
#include "views/answers/expansion_row.h"
#include "views/design/fitted_line.h"
#include "views/design/furigana_text.h"

#include <QApplication>
#include <QAbstractAnimation>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Plays a left-button drag on widget without a real pointer. The values in moves are vertical
// distances from the press point, not increments, so {10, 30, 44} ends 44 below the start and not
// 84. The list must not be empty, because the release reuses its last value. betweenSteps runs
// after each move while the button is still down.
void drag(QWidget* widget, const std::vector<double>& moves, const std::function<void()>& betweenSteps = {})
{
    const QPointF start(400, 400);
    // The local position stays at (4, 4) for the whole drag and just the global position changes,
    // so a widget under test has to measure the drag in global coordinates to see any movement.
    const auto send = [widget](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(4, 4), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (const double dy : moves) {
        send(QEvent::MouseMove, start + QPointF(0, dy), Qt::LeftButton);
        if (betweenSteps) {
            betweenSteps();
        }
    }
    // On a release the left button is the one that caused the event but is no longer held, hence
    // NoButton for the buttons state.
    send(QEvent::MouseButtonRelease, start + QPointF(0, moves.back()), Qt::NoButton);
}

// The window over a stored assist recording with one row.
class AnswerBandWindowTest : public ::testing::Test {
protected:
    // Builds the recording completely, stores a copy in the view model's list, selects it and
    // shows the window last, so the first layout already has the recording and assist mode to work
    // with.
    AnswerBandWindowTest()
    {
        scene.vm().setMode(AppMode::assist);
        entry.id = QUuid::createUuid();
        entry.title = u"商谈"_s;
        entry.mode = SessionLabel::assist;
        entry.status = RecordingStatus::complete;
        // The creation time comes from the view model's own clock, which keeps the entry
        // consistent with the time the rest of the scene sees.
        entry.createdAt = scene.vm().clock().now();
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.channel = CaptureChannel::system;
        segment.sourceText = u"納期はいつですか。"_s;
        segment.translatedText = u"交期是什么时候？"_s;
        entry.segments.push_back(segment);
        scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        scene.vm().selectRecording(entry);
        scene.showAndSettle();
    }

    // Gives null when the pane has no answer band or holds another type of widget. settled() waits
    // for it to be non-null, so tests call that before they dereference the result.
    [[nodiscard]] AnswerBand* band() const
    {
        return qobject_cast<AnswerBand*>(scene.window->detailPane().answerBand());
    }
    [[nodiscard]] bool bandAboveTranscript() const
    {
        // QRect::bottom() is top + height - 1, so a band that touches the transcript still counts
        // as above it: a band at y 0 with height 100 has bottom 99, and a transcript starting at
        // 100 passes. The comparison needs both widgets to share one coordinate system.
        return band()->geometry().bottom() <= scene.window->detailPane().transcriptArea()->geometry().top();
    }
    [[nodiscard]] bool settled() const
    {
        // Events are processed inside the condition, so queued work that creates the band or
        // starts an animation gets its turn before the state is read.
        const bool done = waitUntil([this] {
            QCoreApplication::processEvents();
            return band() != nullptr && !scene.window->detailPane().isAnimating();
        });
        // The band's queued refresh and the layout its new height asks for take a pass each.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        // The result is the one from the wait. The extra passes run after a timeout too, but do
        // not change the answer.
        return done;
    }

    WindowScene scene;
    RecordingEntry entry;
};

} // namespace

// Covers the whole path of a placement change: the grip's mouse events change the window state,
// the state reaches the defaults file, and the layout follows. State and file are read straight
// after the drag, before any settling, so the write may not depend on a later event loop pass.
TEST_F(AnswerBandWindowTest, AGripDragFromOnTopWritesThePlacementAndTheBandMovesBelowTheTranscript)
{
    scene.state().setAnswerOnTop(true);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->isVisibleTo(scene.window.get())) << "assist mode shows the empty band";
    EXPECT_TRUE(bandAboveTranscript());

    drag(&band()->grip(), {10, 30, 44});

    EXPECT_FALSE(scene.state().answerOnTop());
    // The defaults are opened again from storage, so this reads what was written and not a value
    // cached by the window.
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().boolValue(u"answer_on_top"_s), false);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bandAboveTranscript());
    // Once the band has its new place, nothing of the drag's displacement may remain, or it would
    // be drawn away from its layout position.
    EXPECT_EQ(band()->moveOffset(), 0);
}

// The drag has 50 steps and the clock advances 0.02 s after each, one second in total, so at most
// five writes are allowed. The offsets run from -2 to -100, which gives the share many chances to
// change between two writes.
TEST_F(AnswerBandWindowTest, LipStepsReachTheDefaultsFileAtMostFiveTimesASecondAndTheLastShareAtClose)
{
    ResponseSuggestion answer;
    answer.id = QUuid::createUuid();
    answer.round = 1;
    answer.replies.push_back(SuggestedReply{QUuid::createUuid(), u"はい。"_s, u"是。"_s});
    // The lip is looked for once an answer is there and the band has a drawn height. The
    // assertions below stop the test early if there is nothing to resize.
    scene.vm().setSuggestionHistory({answer});
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->drawnHeight());
    ResizeLip* lip = &band()->resizeLip();
    ASSERT_TRUE(lip->isVisibleTo(band()));

    int writes = 0;
    std::optional<double> onDisk;
    std::vector<double> moves;
    for (int step = 1; step <= 50; ++step) {
        moves.push_back(-2.0 * step); // below the captions: up makes it taller
    }
    // After each step the file is read afresh and compared with the value seen last. Only a
    // changed value counts as a write, so writing the same share twice would count once. onDisk
    // starts empty, which makes the first stored share count too.
    drag(lip, moves, [&] {
        scene.fixture.clock.advance(0.02);
        const auto now = scene.fixture.temp.reopenDefaults().doubleValue(u"band_share"_s);
        if (now != onDisk) {
            ++writes;
            onDisk = now;
        }
    });
    // The lower bound matters as much as the upper one: with no write at all during the drag, the
    // limit of five would hold trivially.
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 5);
    // Taken from the window state after the release, this is the share the user ended with. The
    // last throttled write may be older, which is why the file is compared with it after the
    // window has closed.
    const double last = scene.state().bandShare();
    EXPECT_NE(last, 0.5);
    scene.state().setAnswerOnTop(true);

    // Destroying the window is the moment by which a share still waiting to be written must reach
    // the file. The defaults are reopened after this line for that reason.
    scene.window.reset();
    const UserDefaults stored = scene.fixture.temp.reopenDefaults();
    EXPECT_EQ(stored.doubleValue(u"band_share"_s), last);
    EXPECT_EQ(stored.boolValue(u"answer_on_top"_s), true);
    // A new view model and a new window state share no object with the closed window, so equal
    // values here must have come through storage.
    auto vm = scene.fixture.makeViewModel();
    const WindowState fresh(*vm);
    EXPECT_EQ(fresh.bandShare(), last) << "a new window reads both back";
    EXPECT_TRUE(fresh.answerOnTop());
}

// First brings the band through a busy phase and a drag, since both can start timers or
// animations, and then checks that nothing keeps ticking once it is idle.
TEST_F(AnswerBandWindowTest, ShownAnswersWithNothingRunningLeaveNoTimerOrAnimationOfTheBand)
{
    ResponseSuggestion answer;
    answer.id = QUuid::createUuid();
    answer.round = 1;
    answer.replies.push_back(SuggestedReply{QUuid::createUuid(), u"はい。"_s, u"是。"_s});
    // Only the flag is set and no request is started, so the test itself decides when the busy
    // phase ends.
    scene.vm().setIsSuggesting(true);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->findChild<QWidget*>(u"headerBusy"_s)) << "busy while a request runs";
    scene.vm().setSuggestionHistory({answer});
    scene.vm().setIsSuggesting(false);
    ASSERT_TRUE(settled());
    // The busy widget must leave the child tree. Hiding it would not be enough, as findChild also
    // finds hidden widgets.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return band()->findChild<QWidget*>(u"headerBusy"_s) == nullptr;
    }));
    drag(&band()->grip(), {10, 20}); // a drag that stays: its easing back ends
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        const auto animations = band()->findChildren<QAbstractAnimation*>();
        return std::none_of(animations.begin(), animations.end(), [](const QAbstractAnimation* animation) {
            return animation->state() == QAbstractAnimation::Running;
        });
    }));

    for (const QTimer* timer : band()->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    // This search starts at the window, so it also catches an animation that concerns the band but
    // is parented elsewhere.
    for (const QAbstractAnimation* animation : scene.window->findChildren<QAbstractAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    }
    // Delayed work that waits on the fixture's clock is not a QTimer and would slip past the
    // checks above, so the clock's sleepers are counted as well.
    EXPECT_EQ(scene.fixture.clock.pendingSleepers(), 0u);
}

namespace {

// The real window over the answer fixture's selected assist recording, its key and its fake
// OpenAI service; wide enough for rounds with a side column.
class AnswerBandEndToEndTest : public AnswerFixture {
protected:
    // The view model moves from the base fixture into the window here. From then on the inherited
    // vm no longer holds it, and tests go through model().
    AnswerBandEndToEndTest()
    {
        window = std::make_unique<ContentView>(std::move(vm), appearance, pinnedCalendar());
        window->windowState().setSkippedSetupThisLaunch(true);
        window->resize(1700, 1000);
        window->show();
        settle();
    }
    ~AnswerBandEndToEndTest() override
    {
        // The window goes first and the loop settles afterwards, while the base fixture and its
        // fake service still exist. Without this, the window would be destroyed after the body,
        // with no chance to process what its end leaves queued.
        window.reset();
        settle();
    }

    [[nodiscard]] TranslatorViewModel& model() const { return window->viewModel(); }
    [[nodiscard]] AnswerBand* band() const
    {
        return qobject_cast<AnswerBand*>(window->detailPane().answerBand());
    }
    // Returns false when the band does not appear or the pane keeps animating until the wait runs
    // out. Layout and visibility are worth reading only after it returned true.
    [[nodiscard]] bool settled() const
    {
        return waitUntil([this] {
            settle();
            return band() != nullptr && !window->detailPane().isAnimating();
        });
    }
    // Waits for the draft and considered jobs of the latest request.
    void finishAnswers()
    {
        // Both jobs are copied when the loop begins, so call this after the request has started; a
        // job begun later is not waited for. An absent job is skipped. A failed ASSERT leaves this
        // helper only, and the calling test goes on.
        for (const std::optional<TaskRef>& job : {model().draftTask(), model().suggestionTask()}) {
            if (job) {
                ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
            }
        }
        settle();
    }
    [[nodiscard]] bool shows(const QString& name) const
    {
        auto* widget = band()->findChild<QWidget*>(name);
        // Visibility is asked relative to the window, so a widget inside a hidden parent counts as
        // not shown, and so does a name that is not found.
        return widget && widget->isVisibleTo(window.get());
    }
    [[nodiscard]] QAbstractButton* button(const QString& name) const
    {
        // Null if the band has no such button. Tests that click the result directly rely on the
        // button being there at that point.
        return band()->findChild<QAbstractButton*>(name);
    }
    [[nodiscard]] QString status() const { return band()->findChild<QLabel*>(u"status"_s)->text(); }
    // The margin labels inside widget, top to bottom.
    [[nodiscard]] static QStringList eyebrows(QWidget* widget)
    {
        // Hidden labels are collected too, so a text in this list proves that the label exists,
        // not that the user can see it.
        QStringList texts;
        for (const FittedLine* label : widget->findChildren<FittedLine*>(u"eyebrow"_s)) {
            texts << label->text();
        }
        return texts;
    }
    [[nodiscard]] bool bandAboveTranscript() const
    {
        return band()->geometry().bottom() <= window->detailPane().transcriptArea()->geometry().top();
    }
    // What the user holds in the round on show stays: the round, a reply's open menu and the
    // selection in a reply's text.
    void expectUndisturbed(const QPointer<QWidget>& round, const QPointer<QMenu>& menu,
                           const QPointer<FuriganaText>& text, const QString& selected) const
    {
        // A QPointer turns null when its widget is destroyed, so a round rebuilt with identical
        // content still fails here. Comparing with topRound() catches the other case, where the
        // old widget lives on but a different one is on show. The ASSERTs leave this function
        // only, so a caller that goes on to use these pointers has to check them itself.
        ASSERT_TRUE(round) << "the round was built anew";
        EXPECT_EQ(band()->topRound(), round.data());
        ASSERT_TRUE(menu) << "the menu was closed with its line";
        EXPECT_TRUE(menu->isVisible());
        ASSERT_TRUE(text) << "the selection went with its line";
        EXPECT_EQ(text->selectedText(), selected);
    }

    // Declared before the window, so it is destroyed after it and is still there throughout the
    // window's lifetime.
    FixedAppearance appearance;
    std::unique_ptr<ContentView> window;
};

QStringList textsOf(const QWidget* widget, const QString& name)
{
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>(name)) {
        texts << label->text();
    }
    return texts;
}

} // namespace

// One long session in which each step builds on the previous one: ask, hold the draft, complete,
// open a second round, pin and unpin, fail and retry, change language. The order matters, because
// later steps count the rounds and prompts that earlier ones left behind.
TEST_F(AnswerBandEndToEndTest, TheHeaderAsksAgainCopiesPinsRetriesAndSwitchesLanguageInTheWindow)
{
    ASSERT_TRUE(settled());
    ASSERT_TRUE(band()->isVisibleTo(window.get()));
    EXPECT_EQ(status(), u"助答"_s);
    ASSERT_TRUE(shows(u"tryButton"_s));
    EXPECT_EQ(button(u"tryButton"_s)->text(), u"用这条记录试一次"_s);

    // The considered answer is held back until the draft has been seen.
    consideredReplies.push_back(textReply(consideredJSON(false), {12, 7}, true));
    button(u"tryButton"_s)->click();
    settle();
    EXPECT_EQ(status(), u"正在想…"_s);
    EXPECT_TRUE(band()->findChild<QProgressBar*>(u"headerBusy"_s));
    EXPECT_FALSE(shows(u"tryButton"_s));
    // The draft arrives alone, since the considered reply is held. This is the window of time in
    // which the round shows a draft and another request is not yet allowed.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !model().suggestionHistory().empty();
    }));
    ASSERT_TRUE(settled());
    ASSERT_NE(band()->topRound(), nullptr);
    EXPECT_EQ(band()->topRound()->objectName(), u"currentRound"_s);
    EXPECT_TRUE(eyebrows(band()->topRound()).contains(u"先接住"_s)) << eyebrows(band()->topRound()).join(u'|').toStdString();
    ASSERT_TRUE(shows(u"anotherButton"_s));
    EXPECT_FALSE(button(u"anotherButton"_s)->isEnabled()) << "the considered answer is still coming";

    // Waits until the considered request has reached the fake service, because before that there
    // is no held reply to let go.
    ASSERT_TRUE(waitUntil([&] { return consideredPrompts.size() == 1; }));
    openAI.http().release();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model().suggestionHistory().size(), 2u);
    QWidget* round = band()->topRound();
    ASSERT_NE(round, nullptr);
    EXPECT_TRUE(eyebrows(round).contains(u"想好的"_s)) << "the try button passes no label";
    auto* held = round->findChild<QWidget*>(u"heldRow"_s);
    ASSERT_NE(held, nullptr) << "the draft is held above the considered answer";
    EXPECT_TRUE(held->isVisibleTo(window.get()));
    auto* side = round->findChild<QWidget*>(u"sideColumn"_s);
    ASSERT_NE(side, nullptr) << "a wide work column puts the side column beside the answers";
    EXPECT_TRUE(side->isVisibleTo(window.get()));
    auto* points = side->findChild<QWidget*>(u"keyPoints"_s);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(textsOf(points, u"keyPoint"_s), (QStringList{u"确认交期"_s, u"说明价格"_s}));
    auto* followUps = side->findChild<ExpansionRow*>();
    ASSERT_NE(followUps, nullptr);
    EXPECT_EQ(followUps->columns(), 2) << "a grid of follow-ups";
    EXPECT_FALSE(followUps->buttons().empty());
    EXPECT_EQ(status(), u"现在可以这么说"_s);
    EXPECT_FALSE(band()->findChild<QProgressBar*>(u"headerBusy"_s));
    // Emptied first, so the text found afterwards can only come from the click.
    QApplication::clipboard()->clear();
    button(u"copyButton"_s)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), u"来週の火曜日にお届けします。"_s);

    // "再想一个" opens a second round; the first goes to the earlier questions.
    ASSERT_TRUE(button(u"anotherButton"_s)->isEnabled());
    button(u"anotherButton"_s)->click();
    finishAnswers();
    ASSERT_TRUE(settled());
    const std::vector<ResponseSuggestion>& history = model().suggestionHistory();
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history.back().kind.label(), u"再想一个"_s);
    EXPECT_NE(history.back().round, history.front().round);
    EXPECT_TRUE(eyebrows(band()->topRound()).contains(u"再想一个"_s));
    // Rounds are not history entries: the history has at least three answers by now, but they
    // belong to two rounds. One is on show, which leaves a single row among the earlier questions.
    ASSERT_EQ(band()->rounds().size(), 2u);
    EXPECT_EQ(band()->findChild<QLabel*>(u"roundCount"_s)->text(), u"2 轮"_s);
    ASSERT_NE(band()->historyHeadingWidget(), nullptr);
    EXPECT_EQ(eyebrows(band()->historyHeadingWidget()), QStringList{u"之前的问题"_s});
    ASSERT_EQ(band()->historyRows().size(), 1u);

    // Pinning the first round from its row, then back to the newest.
    auto* pin = band()->historyRows().front()->findChild<QAbstractButton*>(u"pin"_s);
    ASSERT_NE(pin, nullptr);
    pin->click();
    ASSERT_TRUE(settled());
    // Pinning is kept in the window state as the round's id, not in the model. Going back to the
    // newest clears that id instead of setting it to the newest round, as the check after the
    // click on latestButton shows.
    EXPECT_EQ(window->windowState().focusedAnswerRoundID(), band()->rounds().front().id());
    EXPECT_EQ(status(), u"正在读旧答"_s);
    ASSERT_TRUE(shows(u"latestButton"_s));
    button(u"latestButton"_s)->click();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(window->windowState().focusedAnswerRoundID());
    EXPECT_EQ(status(), u"现在可以这么说"_s);
    EXPECT_EQ(eyebrows(band()->historyHeadingWidget()), QStringList{u"之前的问题"_s});

    // A failed considered answer shows the error line; "重试" asks about the same question.
    consideredReplies.push_back(errorReply(400, u"bad request"_s));
    button(u"anotherButton"_s)->click();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(model().suggestionError());
    ASSERT_TRUE(band()->errorLine().isVisibleTo(window.get()));
    // Count and prompt are noted after the failure, so the retry must add exactly one prompt, and
    // with the same text as the failed one.
    const std::size_t asked = consideredPrompts.size();
    const QString failedPrompt = consideredPrompts.back();
    band()->findChild<QAbstractButton*>(u"retryButton"_s)->click();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_EQ(consideredPrompts.size(), asked + 1);
    EXPECT_EQ(consideredPrompts.back(), failedPrompt) << "the same question again";
    EXPECT_FALSE(band()->errorLine().isVisibleTo(window.get()));
    EXPECT_EQ(model().suggestionHistory().back().kind.label(), u"重试"_s);

    // Choosing Chinese saves the setting and asks the current round again.
    band()->openLanguageMenu();
    ASSERT_NE(band()->languageMenu(), nullptr);
    // The entry is picked by position: index 2 is the third action and has to be Chinese.
    // Reordering the menu breaks this step, and the check of replyLanguage below will show it.
    band()->languageMenu()->actions().at(2)->trigger();
    finishAnswers();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model().settings().replyLanguage, ReplyLanguage::chinese);
    EXPECT_EQ(model().suggestionHistory().back().kind.label(), u"改用中文"_s);
    EXPECT_EQ(model().suggestionHistory().back().language, ReplyLanguage::Resolved::chinese);
    EXPECT_TRUE(eyebrows(band()->topRound()).contains(u"改用中文"_s));
    EXPECT_EQ(band()->languageSwitch().text(), u"中"_s);
}

// What the user holds in the round on show: a reply's open menu and a selection being dragged
// across another reply. Requests that start and end under it leave both where they are.
TEST_F(AnswerBandEndToEndTest, AnOpenReplyMenuAndASelectionOutliveRequestsThatStartAndEnd)
{
    // Two rounds are prepared, because the last case pins the earlier one and needs a row to do it
    // from.
    ASSERT_TRUE(settled());
    button(u"tryButton"_s)->click();
    finishAnswers();
    ASSERT_TRUE(settled());
    button(u"anotherButton"_s)->click();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_EQ(band()->rounds().size(), 2u);

    const auto automatic = [this] { model().assist().suggestResponse({.replacingInFlight = true}); };
    // For each case the loop calls arrange before it records any widget, start while the menu and
    // the selection are held, and finish to let the request end. An empty arrange is skipped, and
    // an empty progress means that the round must show no progress text.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> start;
        std::optional<QString> progress; // what the round shows while the request runs
        std::function<void()> finish;
        bool files = false; // the request files a round
    };
    const Case cases[] = {
        {"a follow-up of the newest round that fails", {},
         [this] {
             // The last argument holds the error back, so the round can be observed while the
             // request runs. The next case leaves it out and its requests fail at once.
             consideredReplies.push_back(errorReply(400, u"bad request"_s, true));
             ASSERT_FALSE(model().suggestionExpansions().empty());
             model().expandSuggestion(model().suggestionExpansions().front(), std::nullopt);
         },
         u"正在想…"_s,
         [this] {
             ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() > 0; }));
             openAI.http().release();
             finishAnswers();
         }},
        {"an automatic request for the next round that fails at once", {},
         [&] {
             // Both the draft and the considered request get an error, so no answer is filed and
             // the history must keep its size.
             draftReplies.push_back(errorReply(500, u"overloaded"_s));
             consideredReplies.push_back(errorReply(500, u"overloaded"_s));
             automatic();
         },
         std::nullopt, [this] { finishAnswers(); }},
        {"the next round asked and answered while an earlier round is pinned",
         [this] {
             // With the first round pinned, the new round is filed without taking over the place
             // on show. The pin is not removed afterwards, so a case added behind this one would
             // start from the pinned round.
             band()->historyRows().front()->findChild<QAbstractButton*>(u"pin"_s)->click();
             ASSERT_TRUE(settled());
             ASSERT_EQ(band()->body().focused, std::optional<std::size_t>(0));
         },
         automatic, std::nullopt, [this] { finishAnswers(); }, true},
    };
    // A quick draft's gloss rewrites its card when it arrives: a change of the round's answers.
    const auto glossed = [this] {
        return waitUntil([&] {
            settle();
            const std::vector<ResponseSuggestion>& history = model().suggestionHistory();
            return std::all_of(history.begin(), history.end(), [](const ResponseSuggestion& card) {
                return card.kind != AnswerKind::quick() || !card.replies.front().translation.isEmpty();
            });
        });
    };
    // The cases share one window and run in order, each starting from the history the previous one
    // left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) {
            c.arrange();
        }
        ASSERT_TRUE(glossed());
        ASSERT_TRUE(settled());
        const std::size_t filedBefore = model().suggestionHistory().size();
        QPointer<QWidget> round = band()->topRound();
        ASSERT_TRUE(round);
        // Takes the newest answer of the round on show. It needs two replies, so that the menu can
        // hang on one line and the selection can be made on the other.
        const ResponseSuggestion shown = band()->rounds()[band()->exchanges().current.value()].answers.back();
        ASSERT_EQ(shown.replies.size(), 2u);
        QPointer<ReplyLine> withMenu = band()->replyLine(shown.replies[0].id);
        QPointer<ReplyLine> withSelection = band()->replyLine(shown.replies[1].id);
        ASSERT_TRUE(withMenu && withSelection);
        QPointer<FuriganaText> text = qobject_cast<FuriganaText*>(withSelection->textWidget());
        ASSERT_TRUE(text);
        const auto mouse = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
            const QPointF at(x, text->height() / 2.0);
            QMouseEvent event(type, at, text->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(text, &event);
        };
        // Half made: the button is still down.
        mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton);
        mouse(QEvent::MouseMove, 40, Qt::LeftButton);
        const QString begun = text->selectedText();
        ASSERT_FALSE(begun.isEmpty());
        // The menu opens while the drag is half done, so both kinds of held state exist at the
        // same time. The call returns with the menu still open, which the next lines rely on.
        withMenu->popUpMenu(withMenu->mapToGlobal(QPoint(2, 2)));
        QPointer<QMenu> menu = withMenu->openMenu();
        ASSERT_TRUE(menu && menu->isVisible());
        const auto held = [&](const char* when) {
            SCOPED_TRACE(when);
            expectUndisturbed(round, menu, text, begun);
        };

        c.start();
        settle();
        held("while the request runs");
        auto* progress = round->findChild<QLabel*>(u"progressText"_s);
        // A missing label and a hidden one both count as no progress, so a case without progress
        // accepts either.
        EXPECT_EQ(progress && progress->isVisibleTo(window.get()) ? std::optional(progress->text()) : std::nullopt,
                  c.progress);
        c.finish();
        ASSERT_TRUE(settled());
        held("once it has ended");
        if (progress) {
            EXPECT_FALSE(progress->isVisibleTo(window.get()));
        }
        EXPECT_FALSE(model().isSuggesting());
        EXPECT_EQ(model().suggestionHistory().size() > filedBefore, c.files);

        // The drag goes on to the end of the same reply.
        ASSERT_TRUE(text && menu);
        // The drag began at x = 1 and now ends at the last pixel, so the whole reply must be
        // selected. That holds only if the text widget kept its anchor from before the request.
        mouse(QEvent::MouseMove, text->width() - 1, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, text->width() - 1, Qt::NoButton);
        EXPECT_EQ(text->selectedText(), shown.replies[1].text);
        EXPECT_TRUE(shown.replies[1].text.startsWith(begun));
        // Menu and selection are cleared so that the next case starts with neither.
        menu->close();
        text->clearSelection();
        settle();
    }
}

// Answers filed into the round on show change it in place: the quick draft's gloss, the
// considered answer that holds the draft above it, then a follow-up answer. A menu open on the
// draft's line and the part of it the user selected stay through all three.
TEST_F(AnswerBandEndToEndTest, AnswersFiledIntoTheRoundOnShowLeaveAnOpenMenuAndASelectionInPlace)
{
    // The gloss and every considered answer wait until they are let through.
    const auto prompt = [](const FakeHttpServer::Request& request) {
        return request.json().value(u"input").toString();
    };
    const auto isGloss = [prompt](const FakeHttpServer::Request& request) {
        return prompt(request).startsWith(u"请把下面的日语会议发言翻译成"_s);
    };
    // Replies are chosen by how the prompt begins. The draft is answered at once, the gloss is
    // held, and whatever else arrives gets the considered JSON, also held; the follow-up answer
    // later in the test takes this last branch too.
    openAI.setResponder(Endpoint::responses, [prompt, isGloss](const FakeHttpServer::Request& request) {
        if (prompt(request).startsWith(u"下面是一段对话的最近内容。"_s)) {
            return textReply(u"来週の火曜日です。"_s);
        }
        if (isGloss(request)) {
            return textReply(u"下周二。"_s, {12, 7}, true);
        }
        return textReply(consideredJSON(false), {12, 7}, true);
    });
    ASSERT_TRUE(settled());
    button(u"tryButton"_s)->click();
    // Two held replies mean that the gloss and the considered answer are both waiting. Starting
    // earlier could let one of them arrive before the menu and the selection exist.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return model().suggestionHistory().size() == 1 && openAI.http().heldCount() == 2;
    })) << "the draft is filed, its gloss and the considered answer are asked";
    ASSERT_TRUE(settled());
    const ResponseSuggestion draft = model().suggestionHistory().front();
    ASSERT_EQ(draft.kind, AnswerKind::quick());

    QPointer<QWidget> round = band()->topRound();
    QPointer<ReplyLine> line = band()->replyLine(draft.replies[0].id);
    ASSERT_TRUE(round && line);
    QPointer<FuriganaText> text = qobject_cast<FuriganaText*>(line->textWidget());
    ASSERT_TRUE(text);
    dragToSelect(*text, 60);
    const QString selected = text->selectedText();
    ASSERT_FALSE(selected.isEmpty());
    line->popUpMenu(line->mapToGlobal(QPoint(2, 2)));
    QPointer<QMenu> menu = line->openMenu();
    ASSERT_TRUE(menu && menu->isVisible());
    // Beyond the shared check, this requires the draft's reply id to lead to the same line object
    // as before, so a line replaced under the same id is noticed.
    const auto held = [&](const char* when) {
        SCOPED_TRACE(when);
        expectUndisturbed(round, menu, text, selected);
        ASSERT_TRUE(line) << "the draft's line was built anew";
        EXPECT_EQ(band()->replyLine(draft.replies[0].id), line.data());
    };
    const auto shows = [&](const SuggestedReply& reply) {
        ReplyLine* shown = band()->replyLine(reply.id);
        return shown && shown->isVisibleTo(window.get()) && shown->textWidget()->isVisibleTo(window.get());
    };

    // Lets only the gloss through. The considered answer stays held, so the first change can be
    // checked by itself.
    openAI.http().releaseWhere(isGloss);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !model().suggestionHistory().front().replies[0].translation.isEmpty();
    }));
    ASSERT_TRUE(settled());
    held("the draft's gloss");
    // An ASSERT inside held returns from the lambda but not from the test. Stopping here keeps the
    // next lines from dereferencing a line that has gone.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(line->glossLabel(), nullptr);
    EXPECT_EQ(line->glossLabel()->text(), u"下周二。"_s);
    EXPECT_TRUE(line->glossLabel()->isVisibleTo(window.get()));

    openAI.http().release();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model().suggestionHistory().size(), 2u);
    const ResponseSuggestion considered = model().suggestionHistory().back();
    held("the considered answer");
    ASSERT_FALSE(HasFatalFailure());
    // The draft's line must be the very same object inside the held row, moved and not recreated.
    // In its new role it is dimmed and has no gloss label, although the gloss was shown a moment
    // ago.
    EXPECT_EQ(round->findChild<QWidget*>(u"heldRow"_s)->findChild<ReplyLine*>(), line.data());
    EXPECT_TRUE(line->look().dimmed);
    EXPECT_EQ(line->glossLabel(), nullptr);
    EXPECT_TRUE(shows(considered.replies[0]));
    EXPECT_TRUE(eyebrows(round).contains(u"想好的"_s));

    ASSERT_FALSE(model().suggestionExpansions().empty());
    model().expandSuggestion(model().suggestionExpansions().front(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return openAI.http().heldCount() == 1;
    }));
    openAI.http().release();
    finishAnswers();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model().suggestionHistory().size(), 3u);
    const ResponseSuggestion followUp = model().suggestionHistory().back();
    // The follow-up joins the draft's round instead of opening one, which is why the same round
    // widget must still be on show.
    ASSERT_EQ(followUp.round, draft.round);
    held("the follow-up answer");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shows(followUp.replies[0]));
    EXPECT_TRUE(eyebrows(round).contains(followUp.kind.label()));
    // The considered answer is dimmed in its turn now that a newer answer stands in the round.
    EXPECT_TRUE(band()->replyLine(considered.replies[0].id)->look().dimmed);
    menu->close();
}

// Saves four images, one for each pairing of two skins and two placements, with names such as
// answer-band-window-above-indigo.png. The pictures are not compared with anything; the test
// checks the placement and that each file could be written.
TEST_F(AnswerBandWindowTest, ScreenshotsOfTheBandAboveAndBelowTheCaptions)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    scene.window->resize(1500, 950);
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.apiKey = u"sk-screenshot"_s; });
    ResponseSuggestion older;
    older.id = QUuid::createUuid();
    older.round = 1;
    older.question = u"納期はいつですか。"_s;
    older.questionTranslation = u"交期是什么时候？"_s;
    older.keyPoints = QStringList{u"确认交期"_s};
    older.replies.push_back(SuggestedReply{QUuid::createUuid(), u"来週の火曜日にお届けします。"_s, u"下周二送到。"_s});
    // Copying the older answer carries over its id and round, so both are replaced right away.
    // Otherwise the two answers would fall into one round and there would be no earlier question
    // to draw.
    ResponseSuggestion newer = older;
    newer.id = QUuid::createUuid();
    newer.round = 2;
    newer.question = u"価格はどうですか。"_s;
    newer.questionTranslation = u"价格怎么样？"_s;
    newer.keyPoints = QStringList{u"说明价格"_s, u"确认数量"_s};
    newer.replies = {SuggestedReply{QUuid::createUuid(), u"価格は据え置きです。"_s, u"价格不变。"_s},
                     SuggestedReply{QUuid::createUuid(), u"はい、大丈夫です。"_s, u"好的，没问题。"_s}};
    scene.vm().setSuggestionHistory({older, newer});

    for (const auto& [skin, skinName] : {std::pair{Skin::indigo, "indigo"}, std::pair{Skin::night, "night"}}) {
        // The structured binding is copied through an init capture, because C++17 does not let a
        // lambda capture such a name directly.
        scene.vm().editSettings([skin = skin](TranslatorSettings& settings) { settings.skin = skin; });
        for (const bool top : {true, false}) {
            scene.state().setAnswerOnTop(top);
            ASSERT_TRUE(settled());
            // Checked before the grab, so that above or below in the file name agrees with what
            // the image shows.
            ASSERT_EQ(bandAboveTranscript(), top);
            const QImage shot = scene.window->grab().toImage();
            ASSERT_FALSE(shot.isNull());
            const QString name = u"answer-band-window-%1-%2.png"_s.arg(top ? u"above"_s : u"below"_s,
                                                                       QString::fromLatin1(skinName));
            EXPECT_TRUE(shot.save(QDir(folder).filePath(name)));
        }
    }
}

/*
 * Drives an answer band in a real window and checks what surrounds its answers: the grip, the
 * resize lip, the padding, the header, the error line, the language menu and the easing between
 * questions. A test builds the band with open(), fills it with file(), then changes the view model
 * or sends mouse events and reads the widgets back. The band's side and height share live in
 * fixture members behind callbacks, so a test sees both the value and how often it was written.
 * After a view model change, settle() has to run before the widgets are read. The last test saves
 * pictures.
 */
#include "views/answers/answer_band.h"

#include "answer_band_fixture.h"
#include "session/assist/answer_fixture.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/answers/answer_band_chrome_widgets.h"
#include "views/design/clamped_text.h"
#include "views/design/window_painter.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds on card() and sets the language itself, so the answers in these tests are considered ones
// in Japanese whatever card() chooses.
ResponseSuggestion answerOf(qint64 round, const QStringList& replies)
{
    ResponseSuggestion a = card(round, replies, AnswerKind::considered());
    a.language = ReplyLanguage::Resolved::japanese;
    return a;
}

// Sends a press, moves and a release to widget at fixed screen positions.
class Drag {
public:
    // The press goes out on construction and there is no destructor to undo it, so a test has to
    // call release() to end the drag.
    Drag(QWidget* widget, QPointF start) : widget_(widget), start_(start)
    {
        send(QEvent::MouseButtonPress, start_, Qt::LeftButton);
    }
    // dy is the whole distance from the press, not the step since the last move: to(3) followed by
    // to(21) leaves the pointer 21 pixels down, not 24.
    void to(double dy) { send(QEvent::MouseMove, start_ + QPointF(0, dy), Qt::LeftButton); }
    // Qt reports the buttons still held after the event, hence NoButton on a release.
    void release(double dy) { send(QEvent::MouseButtonRelease, start_ + QPointF(0, dy), Qt::NoButton); }

private:
    void send(QEvent::Type type, QPointF global, Qt::MouseButtons buttons)
    {
        // The local position stays at (4, 4) while the global one changes. The band moves under
        // the pointer during a drag, so the distance has to be measured on the screen.
        QMouseEvent event(type, QPointF(4, 4), global, Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers before it returns, so the effect of a move can be checked on the next
        // line.
        QApplication::sendEvent(widget_, &event);
    }

    QWidget* widget_;
    QPointF start_;
};

// Stands in for the stored placement settings and counts the writes to them. The band keeps
// callbacks into this object, which TearDown() respects by destroying the window while the members
// still exist.
class AnswerBandChromeTest : public AnswerBandFixture {
protected:
    // Calling it again replaces the window, and the old band dies with it, so references taken
    // from an earlier band must not be used afterwards.
    AnswerBand& open(double paneHeight = 1000)
    {
        QVBoxLayout& layout = newWindow(QSize(1000, 1100));
        // The stretch takes the height the band leaves over, which keeps the band at the bottom of
        // the 1100-pixel window at the height it asks for.
        layout.addStretch(1);
        newBand(1.0, paneHeight, 1000);
        // Two getter and setter pairs, first the side, then the share. They are set before the
        // band is shown, so its first layout already uses the values the test chose.
        band->setPlacement({[this] { return onTop; },
                            [this](bool value) {
                                onTop = value;
                                ++onTopWrites;
                            },
                            [this] { return share; },
                            [this](double value) {
                                share = value;
                                shares.push_back(value);
                            }});
        layout.addWidget(band);
        return show();
    }
    [[nodiscard]] QWidget* child(const QString& name) const { return band->findChild<QWidget*>(name); }
    // isVisibleTo() asks whether the widget would show if the band did. A widget that does not
    // exist counts as not shown, so tests need not know whether the band hides a part or removes
    // it.
    [[nodiscard]] bool shows(const QString& name) const
    {
        QWidget* widget = child(name);
        return widget && widget->isVisibleTo(band);
    }
    // A missing or hidden label reads as an empty string, the same as a label without text.
    [[nodiscard]] QString labelText(const QString& name) const
    {
        auto* label = band->findChild<QLabel*>(name);
        return label && label->isVisibleTo(band) ? label->text() : QString();
    }
    // Null when the band has no such button; the callers use the result directly, so they first
    // bring the band into a state that has it.
    [[nodiscard]] QAbstractButton* button(const QString& name) const
    {
        return band->findChild<QAbstractButton*>(name);
    }
    [[nodiscard]] bool errorLineShown() const { return band->errorLine().isVisibleTo(band); }

    bool onTop = false;
    int onTopWrites = 0;
    // A fraction of the pane height: 0.5 of the default 1000 gives the 500-pixel frame that the
    // padding test expects.
    double share = 0.5;
    // Each share the band wrote, in order, repeats included. Empty means nothing was stored.
    std::vector<double> shares;
};

} // namespace

// The side changes after the release, and only when the drag went at least 44 pixels towards the
// other side. From the top, 43 down keeps the side and 44 down changes it; from below, 44 up
// changes it, while even 300 down does nothing.
TEST_F(AnswerBandChromeTest, AGripDragMovesTheBandWhileItRunsAndChangesSidesFromFortyFourPixels)
{
    struct Case {
        const char* what;
        bool onTop;
        double dy;
        bool expected;
    };
    const Case cases[] = {
        {"on top, 43 down stays", true, 43, true},
        {"on top, 44 down goes below", true, 44, false},
        {"below, 44 up goes above", false, -44, true},
        {"below, far down stays", false, 300, false},
        {"below, 44 down stays", false, 44, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onTop = c.onTop;
        onTopWrites = 0;
        open();
        file({answerOf(1, {u"はい。"_s})});
        // Taken after file() has settled the layout, as the later positions are compared with it.
        const int restingY = band->frame().y();
        Drag drag(&band->grip(), QPointF(300, 500));
        drag.to(3);
        EXPECT_EQ(band->moveOffset(), 0) << "under 6 pixels a press is no drag";
        // Cut to a whole pixel: 43 gives 21 and -44 gives -22. The smallest half is 21, well past
        // the 6 pixels at which a press becomes a drag.
        const double half = std::trunc(c.dy / 2);
        drag.to(half);
        EXPECT_EQ(band->moveOffset(), half);
        drag.to(c.dy);
        EXPECT_EQ(band->moveOffset(), c.dy) << "the band follows the pointer";
        EXPECT_EQ(band->frame().y(), restingY + int(c.dy));
        drag.release(c.dy);
        EXPECT_EQ(band->moveOffset(), 0);
        EXPECT_EQ(onTop, c.expected);
        EXPECT_EQ(onTopWrites, c.expected == c.onTop ? 0 : 1) << "only a change is written";
    }
    EXPECT_EQ(band->grip().cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(band->grip().toolTip(), u"按住左半边上下拖，把回答放到字幕上方或下方"_s);
}

// The new share is the height at the press plus or minus the drag, divided by the pane: (400 +
// 100) / 1000 = 0.5. Dragging 300 up would leave 100 pixels, a share of 0.1, but 0.25 is stored,
// so there is a lower bound. With a pane of 0 there is nothing to divide by and nothing is
// written.
TEST_F(AnswerBandChromeTest, TheLipStoresTheShareFromTheHeightTheDragStartedAt)
{
    struct Case {
        const char* what;
        bool onTop;
        double pane;
        std::vector<double> moves;
        // nullopt means that no share may be written at all.
        std::optional<double> stored;
    };
    const Case cases[] = {
        {"on top, 100 down", true, 1000, {1, 40, 100}, 0.5},
        {"on top, 300 up", true, 1000, {-1, -150, -300}, 0.25},
        {"below, 100 up", false, 1000, {-1, -60, -100}, 0.5},
        {"pane 0", true, 0, {1, 100}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onTop = c.onTop;
        share = 0.4;
        shares.clear();
        open(c.pane);
        file({answerOf(1, {u"はい。"_s})});
        if (c.pane > 0) {
            ASSERT_EQ(band->drawnHeight(), 400.0);
            ASSERT_EQ(band->frame().height(), 400);
        }
        ResizeLip& lip = band->resizeLip();
        ASSERT_TRUE(lip.isVisibleTo(band));
        EXPECT_EQ(lip.cursor().shape(), Qt::SplitVCursor);
        // On top the captions lie below the band, so the lip sits at the lower edge: y is 391 in a
        // 400-pixel frame. Below, it sits at 0.
        EXPECT_EQ(lip.y(), c.onTop ? band->frame().height() - 9 : 0) << "on the edge facing the captions";
        Drag drag(&lip, QPointF(300, 500));
        for (const double dy : c.moves) {
            drag.to(dy);
            // Lets the band take its new height before the next move. Distances count from the
            // press, so moves of 1, 40 and 100 must end at 500; adding them to the height drawn by
            // then would end at 541.
            settle();
        }
        if (c.stored) {
            EXPECT_EQ(band->dragBaseHeight(), 400.0) << "the height at the start, not the one drawn since";
            ASSERT_FALSE(shares.empty());
            EXPECT_DOUBLE_EQ(shares.back(), *c.stored);
        } else {
            EXPECT_TRUE(shares.empty());
            EXPECT_EQ(share, 0.4);
        }
        drag.release(c.moves.back());
        // The base is dropped on release, so the next drag starts from the height of that moment.
        EXPECT_FALSE(band->dragBaseHeight());
    }
}

TEST_F(AnswerBandChromeTest, TheBandIsPaddedForItsPlacement)
{
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "on top" : "below");
        onTop = top;
        open();
        file({answerOf(1, {u"はい。"_s})});
        const QRect frame = band->frame().geometry();
        EXPECT_EQ(frame.x(), 12);
        // QRect::right() is x + width - 1, hence the extra 1: in a band 1000 wide, a frame at 12
        // with width 976 has its right at 987, and 1000 - 987 - 1 = 12.
        EXPECT_EQ(band->width() - frame.right() - 1, 12);
        EXPECT_EQ(frame.y(), top ? 12 : 0);
        EXPECT_EQ(band->height() - frame.bottom() - 1, top ? 8 : 12);
        EXPECT_EQ(frame.height(), 500) << "half of the pane by default";
    }
}

// Walks one band from empty, through live listening, to one and then two rounds. The header
// shrinks from 46 to 32 pixels with the first answer, when the hint and the try button give way to
// the rounds.
TEST_F(AnswerBandChromeTest, TheEmptyBandShowsATallHeaderWithItsHintAndNoRule)
{
    open();
    EXPECT_EQ(band->headerRow().height(), 46);
    EXPECT_FALSE(shows(u"hairline"_s));
    EXPECT_FALSE(band->roundsArea().isVisibleTo(band));
    EXPECT_FALSE(band->resizeLip().isVisibleTo(band));
    EXPECT_FALSE(band->drawnHeight());
    EXPECT_EQ(labelText(u"status"_s), u"助答"_s);
    auto* hint = band->findChild<ClampedText*>(u"hint"_s);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisibleTo(band));
    EXPECT_EQ(hint->text(), u"开始助答后，对方说完一段就会自动出回答"_s);
    EXPECT_EQ(hint->maxLines(), 1);
    EXPECT_TRUE(shows(u"tryButton"_s));
    EXPECT_EQ(button(u"tryButton"_s)->text(), u"用这条记录试一次"_s);
    EXPECT_FALSE(shows(u"anotherButton"_s));
    EXPECT_FALSE(shows(u"copyButton"_s));
    EXPECT_FALSE(shows(u"roundCount"_s));

    vm->setIsLiveInterpreting(true);
    settle();
    EXPECT_EQ(labelText(u"status"_s), u"正在听"_s);
    EXPECT_TRUE(shows(u"liveDot"_s));
    EXPECT_EQ(button(u"tryButton"_s)->text(), u"答刚才那句"_s);
    EXPECT_EQ(hint->text(), u"对方说完一段，这里出你可以直接念的回答"_s);

    file({answerOf(1, {u"はい。"_s})});
    EXPECT_EQ(band->headerRow().height(), 32);
    EXPECT_TRUE(shows(u"hairline"_s));
    EXPECT_FALSE(shows(u"hint"_s));
    EXPECT_FALSE(shows(u"tryButton"_s));
    EXPECT_FALSE(shows(u"roundCount"_s)) << "one round";
    // file() replaces the whole history, so round 1 is passed again. The count appears from the
    // second round on.
    file({answerOf(1, {u"はい。"_s}), answerOf(2, {u"いいえ。"_s})});
    EXPECT_EQ(labelText(u"roundCount"_s), u"2 轮"_s);
}

// The error stays set in the view model throughout; the band merely hides the line while something
// else matters more. That is why it returns without being set again once each of the three reasons
// ends.
TEST_F(AnswerBandChromeTest, TheErrorLineHidesWhileARequestRunsAnAnswerIsAwaitedOrARoundIsPinned)
{
    open();
    const std::vector<ResponseSuggestion> history{answerOf(1, {u"はい。"_s}), answerOf(2, {u"いいえ。"_s})};
    file(history);
    vm->setSuggestionError(u"网络连接失败。"_s);
    settle();
    ASSERT_TRUE(errorLineShown());
    EXPECT_EQ(band->findChild<ClampedText*>(u"errorText"_s)->text(), u"网络连接失败。"_s);
    EXPECT_EQ(band->findChild<ClampedText*>(u"errorText"_s)->maxLines(), 2);

    vm->setIsSuggesting(true);
    settle();
    EXPECT_FALSE(errorLineShown()) << "a request runs";
    EXPECT_TRUE(band->findChild<QProgressBar*>(u"headerBusy"_s)) << "thinking";
    vm->setIsSuggesting(false);
    // The request flag is already off here, so it is the awaited round alone that hides the line.
    vm->setSuggestionRound(3);
    vm->setAwaitingRound(3);
    vm->setDraftingRound(3);
    settle();
    ASSERT_TRUE(vm->awaitsAnswer());
    EXPECT_FALSE(errorLineShown()) << "an answer is awaited";
    vm->setDraftingRound(std::nullopt);
    vm->setAwaitingRound(std::nullopt);
    settle();
    EXPECT_TRUE(errorLineShown());
    EXPECT_FALSE(band->findChild<QProgressBar*>(u"headerBusy"_s)) << "the busy indicator goes with the thinking";

    // The band reads the pin through a getter and cannot notice a direct write to the variable, so
    // focusedRoundIDChanged() must follow.
    pinned = history.front().id;
    band->focusedRoundIDChanged();
    settle();
    EXPECT_FALSE(errorLineShown()) << "a pinned round";
    EXPECT_EQ(labelText(u"status"_s), u"正在读旧答"_s);
    EXPECT_TRUE(shows(u"latestButton"_s));
    EXPECT_FALSE(shows(u"anotherButton"_s));
    button(u"latestButton"_s)->click();
    settle();
    // The button cleared the pin through the band's own setter, so no notice from the test is
    // needed.
    EXPECT_FALSE(pinned);
    EXPECT_TRUE(errorLineShown());
}

TEST_F(AnswerBandChromeTest, WithoutAKeyTheTwoAskingButtonsAreDisabledAndTheRestStillWorks)
{
    vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); });
    open();
    EXPECT_FALSE(button(u"tryButton"_s)->isEnabled());
    file({answerOf(1, {u"来週の火曜日です。"_s, u"はい。"_s})});
    EXPECT_TRUE(shows(u"anotherButton"_s));
    EXPECT_FALSE(button(u"anotherButton"_s)->isEnabled());

    // Emptied first, so text left by an earlier test cannot make the check pass.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(shows(u"copyButton"_s));
    button(u"copyButton"_s)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), u"来週の火曜日です。"_s) << "the first reply alone";

    band->openLanguageMenu();
    QMenu* menu = band->languageMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? u"---"_s : action->text());
    }
    EXPECT_EQ(titles, (QStringList{u"自动"_s, u"日语"_s, u"中文"_s, u"---"_s,
                                   u"跟着对方刚说的那句话的语言走——中途换语言也跟着换"_s}));
    // An item's data holds the name of its symbol. Index 3 is the divider, so index 4 is the
    // explanatory line, disabled because it is not a choice.
    EXPECT_EQ(menu->actions().at(0)->data().toString(), u"checkmark"_s);
    EXPECT_EQ(menu->actions().at(2)->data().toString(), u"globe"_s);
    EXPECT_FALSE(menu->actions().at(4)->isEnabled());
    menu->actions().at(2)->trigger();
    settle();
    EXPECT_EQ(vm->settings().replyLanguage, ReplyLanguage::chinese);
    EXPECT_EQ(band->languageSwitch().text(), u"中"_s);
    EXPECT_EQ(band->languageSwitch().toolTip(), u"助答用哪种语言回答。自动＝跟着对方问话的语言走。"_s);
}

// The easing belongs to a change of the pending question: once when it appears, once when its
// answer replaces it. Updates in between must not restart it, and at the end no timer, animation
// or clock wait may be left running.
TEST_F(AnswerBandChromeTest, EachChangeOfTheQuestionBeingAnsweredEasesTheBandInOnceAndThenNothingRuns)
{
    open();
    int starts = 0;
    // Counts each entry into the running state, so a restart after a stop is noticed even if both
    // happen within one settle().
    QObject::connect(&band->pendingChange(), &QAbstractAnimation::stateChanged, band,
                     [&](QAbstractAnimation::State state, QAbstractAnimation::State) {
                         if (state == QAbstractAnimation::Running) {
                             ++starts;
                         }
                     });
    vm->setSuggestionRound(1);
    vm->setAwaitingRound(1);
    vm->setLatestSuggestionQuestion(SuggestionQuestion{u"納期はいつですか。"_s, u"交期是什么时候？"_s});
    vm->setIsSuggesting(true);
    settle();
    EXPECT_EQ(starts, 0) << "a question not yet shown changes nothing";
    // The question has to last 0.4 s on the fixture's clock before it shows, so the test moves
    // that clock instead of waiting.
    fixture.clock.advance(0.4);
    settle();
    ASSERT_TRUE(band->body().pending);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(band->topRound()->objectName(), u"pendingRound"_s) << "in place at once";
    EXPECT_EQ(band->frame().height(), 500) << "the band has its end height at once";

    // Updates that leave the question alone do not start it again.
    vm->setSuggestionError(u"网络连接失败。"_s);
    band->setTextScale(1.2);
    // A new object with the same text: equal content must count as the same question.
    vm->setLatestSuggestionQuestion(SuggestionQuestion{u"納期はいつですか。"_s, u"交期是什么时候？"_s});
    settle();
    EXPECT_EQ(starts, 1);

    // The answer arrives: the question goes, a change again.
    file({answerOf(1, {u"はい。"_s})});
    vm->setIsSuggesting(false);
    vm->setAwaitingRound(std::nullopt);
    settle();
    EXPECT_FALSE(band->body().pending);
    EXPECT_EQ(band->topRound()->objectName(), u"currentRound"_s);
    EXPECT_EQ(starts, 2);

    // Qt runs its animations on its own timer, so advancing the fixture's clock would not finish
    // this one.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return band->pendingChange().state() == QAbstractAnimation::Stopped;
    }));
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(band->findChild<BandVeil*>()->isVisibleTo(band)) << "nothing drawn over the answers at rest";
    for (const QTimer* timer : band->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    }
    for (const QAbstractAnimation* animation : band->findChildren<QAbstractAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running) << animation->objectName().toStdString();
    }
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
}

// There is no first reply to copy, but another answer can still be asked for.
TEST_F(AnswerBandChromeTest, AnAnswerWithoutRepliesOffersNoCopy)
{
    open();
    file({answerOf(1, {})});
    EXPECT_TRUE(shows(u"anotherButton"_s));
    EXPECT_FALSE(shows(u"copyButton"_s));
}

// Triggering the checked item must neither rewrite the stored settings nor ask for a new answer,
// so both the file's bytes and the number of prompts are compared.
TEST_F(AnswerBandChromeTest, ChoosingTheReplyLanguageAlreadySetLeavesTheDefaultsFileAlone)
{
    vm->setReplyLanguage(ReplyLanguage::japanese);
    open();
    EXPECT_EQ(band->languageSwitch().text(), u"日"_s);
    // This local hides the fixture's file() method for the rest of the test.
    QFile file(fixture.temp.defaultsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const qsizetype asked = consideredPrompts.size() + draftPrompts.size();

    band->openLanguageMenu();
    QMenu* menu = band->languageMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().at(1)->data().toString(), u"checkmark"_s);
    EXPECT_EQ(menu->actions().at(4)->text(), u"始终给日语，不管对方说什么"_s);
    menu->actions().at(1)->trigger();
    settle();
    // Opened anew so that reading starts at the beginning and sees what is on disk now.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(qsizetype(consideredPrompts.size() + draftPrompts.size()), asked);
}

using AnswerBandChromePictures = AnswerBandChromeTest;

// The alias gives the pictures a suite name of their own, so a test filter can pick or skip them.
// The test checks that each picture is saved, not what it shows.
TEST_F(AnswerBandChromePictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ResponseSuggestion older = answerOf(1, {u"来週の火曜日にお届けします。"_s});
    older.question = u"納期はいつですか。"_s;
    older.questionTranslation = u"交期是什么时候？"_s;
    ResponseSuggestion newer = answerOf(2, {u"価格は据え置きです。"_s, u"はい、大丈夫です。"_s});
    newer.question = u"価格はどうですか。"_s;
    newer.questionTranslation = u"价格怎么样？"_s;
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        const QString name = QString::fromLatin1(toRaw(skin).toLatin1());
        auto save = [&](const QString& what) {
            settle();
            EXPECT_TRUE(
                window->grab().save(QDir(folder).filePath(u"answer-band-chrome-%1-%2.png"_s.arg(what, name))));
        };
        for (const bool top : {false, true}) {
            onTop = top;
            // The view model outlives the window, so the pin, history and error of the previous
            // pass are cleared before the next band is built.
            pinned.reset();
            vm->setSuggestionHistory({});
            vm->setSuggestionError(std::nullopt);
            open(1000);
            // open() paints the window in the default indigo, so the skin of this pass is applied
            // over it.
            WindowPainter::apply(window.get(), skin, Appearance::light);
            if (!top) {
                save(u"empty"_s);
                vm->setIsSuggesting(true);
                save(u"thinking"_s);
                vm->setIsSuggesting(false);
            }
            file({older, newer});
            save(top ? u"answers-above"_s : u"answers-below"_s);
            if (!top) {
                pinned = older.id;
                band->focusedRoundIDChanged();
                save(u"pinned"_s);
                pinned.reset();
                band->focusedRoundIDChanged();
                vm->setSuggestionError(u"回答生成失败：网络连接中断。"_s);
                save(u"error"_s);
            }
            window.reset();
            settle();
        }
    }
}

/*
 * Checks the coach's two widgets, the card for a finished turn and the view of a turn still
 * pending, by setting their state and reading back the controls, texts and visibility that result.
 * Tests that depend on layout, focus or real visibility place the widget in a Host, which shows it
 * in a window beside a text field; the others use the card by itself. Callbacks count or record
 * their calls, so a test can tell which one ran and how often.
 */
#include "views/coach/coach_card.h"

#include "support/qstring_printer.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_stream_widgets.h"
#include "views/controls/filled_action_button.h"
#include "views/design/fonts.h"
#include "views/design/furigana_text.h"
#include "views/design/window_painter.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using CoachCardKind = coach_cards::CardControl::Kind;
using coach_cards::PendingControl;
using coach_cards::Tint;

CoachReview review(const QString& heard, const QString& answer)
{
    return CoachReview{QUuid::createUuid(), heard, answer, 0};
}

// A shown window holding one widget, with a text field beside it.
struct Host {
    QWidget window;
    QLineEdit* field = nullptr;

    // The layout gives the content to the window as its parent, so the window deletes it. Callers
    // therefore create it with new and do not delete it themselves.
    explicit Host(QWidget* content)
    {
        WindowPainter::apply(&window, Skin::indigo, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(content);
        window.resize(420, 300);
        window.show();
        window.activateWindow();
    }
};

TEST(CoachCardTest, TheTrailingControlFollowsSpeakingAndReplay)
{
    struct Case {
        const char* name;
        bool isSpeaking;
        bool hasReplay;
        CoachCardKind kind;
        QString symbol;
        Tint tint;
    };
    // A replay action decides the kind of control, and speaking then only changes its symbol and
    // tint. The indicator appears just when the card is speaking and has nothing to replay.
    const Case cases[] = {
        {"teacher voice off", false, false, CoachCardKind::none, {}, Tint::secondary},
        {"speaking without replay", true, false, CoachCardKind::speakingIndicator, QStringLiteral("speaker.wave.2.fill"),
         Tint::accent},
        {"replay while silent", false, true, CoachCardKind::replayButton, QStringLiteral("play.circle"), Tint::secondary},
        {"replay while speaking", true, true, CoachCardKind::replayButton, QStringLiteral("speaker.wave.2.fill"), Tint::accent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int replays = 0;
        // Left empty, this stands for having no replay action, which is how the card is told to
        // show no button.
        std::function<void()> onReplay;
        if (c.hasReplay) {
            onReplay = [&replays] { ++replays; };
        }
        CoachCard card(review(QStringLiteral("駅はどこ"), QStringLiteral("駅はあちらです。")), c.isSpeaking, onReplay);
        EXPECT_EQ(card.control().kind, c.kind);
        // Compared as two truth values, so a button that is missing and one that should not be
        // there both fail.
        EXPECT_EQ(card.replayButton() != nullptr, c.kind == CoachCardKind::replayButton);
        EXPECT_EQ(card.speakingIndicator() != nullptr, c.kind == CoachCardKind::speakingIndicator);
        if (SymbolButton* button = card.replayButton()) {
            EXPECT_EQ(button->symbol(), c.symbol);
            EXPECT_EQ(button->tint(), c.tint);
            EXPECT_EQ(button->toolTip(), QStringLiteral("再念一遍"));
            // Still enabled while speaking: a press asks for the answer again.
            EXPECT_TRUE(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(replays, 2);
        }
        if (SymbolView* indicator = card.speakingIndicator()) {
            EXPECT_EQ(indicator->symbol(), c.symbol);
            EXPECT_EQ(indicator->tint(), c.tint);
            EXPECT_EQ(indicator->accessibleName(), QStringLiteral("老师正在朗读"));
            // The indicator only reports, so it must not hold anything that can be pressed.
            EXPECT_EQ(indicator->findChildren<QAbstractButton*>().size(), 0);
        }
    }
}

TEST(CoachCardTest, ReplayPassesTheCurrentActionAndTheControlChangesInPlace)
{
    QStringList calls;
    CoachCard card(review(QStringLiteral("a"), QStringLiteral("b")), false, [&calls] { calls << QStringLiteral("old"); });
    SymbolButton* button = card.replayButton();
    ASSERT_NE(button, nullptr);
    // The action is replaced together with the state. A button still bound to the first action
    // would record "old" below.
    card.setSpeaking(true, [&calls] { calls << QStringLiteral("new"); });
    // The same button, now with the speaker.
    EXPECT_EQ(card.replayButton(), button);
    EXPECT_EQ(button->symbol(), QStringLiteral("speaker.wave.2.fill"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{QStringLiteral("new")});

    // The teacher voice switched off while speaking: the indicator instead of the button.
    card.setSpeaking(true, {});
    ASSERT_NE(card.speakingIndicator(), nullptr);
    EXPECT_EQ(card.replayButton(), nullptr);
    card.setSpeaking(false, {});
    EXPECT_EQ(card.speakingIndicator(), nullptr);
    EXPECT_EQ(card.replayButton(), nullptr);
}

TEST(CoachCardTest, AnEmptyHeardTextKeepsItsLineUnderTheCaption)
{
    auto* card = new CoachCard(review({}, QStringLiteral("もう一度どうぞ。")), false, {});
    Host host(card);
    EXPECT_EQ(card->heardCaption().text(), QStringLiteral("听到的"));
    EXPECT_TRUE(card->heard().isVisible());
    EXPECT_TRUE(card->heard().text().isEmpty());
    // An empty label could shrink to nothing and let the answer move up. At least one line of
    // height keeps the card's arrangement the same whether or not anything was heard.
    EXPECT_GE(card->heard().height(), card->heard().fontMetrics().lineSpacing());
    EXPECT_GT(card->heard().geometry().top(), card->heardCaption().geometry().bottom());
    EXPECT_LT(card->heard().geometry().bottom(), card->answer().geometry().top());
    // What was heard can be selected, and is plain text.
    EXPECT_TRUE(card->heard().textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(card->heard().textFormat(), Qt::PlainText);
    EXPECT_EQ(card->teacherCaption().text(), QStringLiteral("老师"));
}

TEST(CoachCardTest, TheAnswerDrawsItsReadingsOverTheKanjiWithoutParentheses)
{
    struct Case {
        const char* name;
        QString answer;
        QStringList readings; // the cells that carry one, as "base:reading"
    };
    const Case cases[] = {
        {"with a reading", QStringLiteral("说「誕生日(たんじょうび)おめでとう」"),
         {QStringLiteral("誕生日:たんじょうび")}},
        {"without readings", QStringLiteral("说「おめでとう」"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoachCard card(review(QStringLiteral("生日快乐怎么说"), c.answer), false, {});
        // Handed over whole.
        EXPECT_EQ(card.answer().annotated(), c.answer);
        QStringList readings;
        QString bases;
        // Bases are collected from all cells and readings only from those that have one. This way
        // the reading is shown to have left the base text, parentheses included, and to sit on the
        // cell of 誕生日 as a whole.
        for (const FuriganaLayout::Cell& cell : card.answer().layout().cells()) {
            bases += cell.base;
            EXPECT_FALSE(cell.base.contains(u'(') || cell.base.contains(u'（')) << cell.base.toStdString();
            // A cell whose reading is nothing but spaces counts as having none.
            if (!cell.reading.trimmed().isEmpty()) {
                readings << cell.base + u':' + cell.reading;
            }
        }
        EXPECT_EQ(readings, c.readings);
        EXPECT_FALSE(bases.contains(QStringLiteral("たんじょうび")));
        EXPECT_EQ(card.answer().layout().baseFont().pointSizeF(), fonts::sized(13).pointSizeF());
        EXPECT_EQ(card.answer().layout().baseFont().weight(), QFont::Normal);
        EXPECT_EQ(card.answer().layout().baseFont().family(), fonts::systemFamily);
    }
}

// A point inside the left or right half of the character at `offset` in cell `cell`'s base, on
// the base line, in the text's own coordinates.
QPoint insideCharacter(const FuriganaText& text, int cell, int offset, bool rightHalf)
{
    const FuriganaLayout& layout = text.layout();
    // Places the cells again with the rows for the text's present width, so the widget must have
    // been laid out before this is called.
    const auto frames = FuriganaLayout::flow.place(layout.cellSizes(), layout.rowsForWidth(text.width()), {});
    const FuriganaLayout::Cell& base = layout.cells()[std::size_t(cell)];
    const QRectF& frame = frames[std::size_t(cell)];
    const QFontMetricsF metrics(layout.baseFont());
    // The base is centred in its cell, which is wider when the reading is: with a frame of 60 and
    // a base of 40, the base starts 10 in.
    const double left = frame.left() + (frame.width() - base.baseWidth) / 2;
    // Widths of the text up to and including the character give its two edges, which a sum of
    // single widths need not match.
    const double start = left + metrics.horizontalAdvance(base.base.left(offset));
    const double end = left + metrics.horizontalAdvance(base.base.left(offset + 1));
    // A quarter in from either edge makes the nearer boundary plain. For a character from 40 to 54
    // the points are 43.5 and 50.5, so a press on the left starts before it and a release on the
    // right ends after it.
    const double x = start + (end - start) * (rightHalf ? 0.75 : 0.25);
    // The base lies at the bottom of the frame with any reading above it, so half a line up from
    // the bottom is inside the base.
    return QPoint(int(x), int(frame.bottom() - metrics.height() / 2));
}

TEST(CoachCardTest, TheAnswerCanBeSelectedAndCopiedWithoutItsReadings)
{
    auto* card = new CoachCard(review(QStringLiteral("生日快乐怎么说"), QStringLiteral("说「誕生日(たんじょうび)おめでとう」")),
                               false, {});
    Host host(card);
    // The copy shortcut further down is sent as a key press, so the window has to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    FuriganaText& answer = card->answer();
    EXPECT_TRUE(answer.isSelectable());
    // Cells: 说 「 誕生日 お め で と う 」
    ASSERT_EQ(answer.layout().cells().size(), 9u);
    // On a single row the drag from one cell to another runs straight along the line and takes in
    // exactly the cells between them.
    ASSERT_EQ(answer.layout().rowsForWidth(answer.width()).size(), 1u);

    const QPoint from = insideCharacter(answer, 2, 0, false);
    // Cell 7 is う, the last one before the closing bracket. Its right half puts the end of the
    // selection after it, so う is included and the bracket is not.
    const QPoint to = insideCharacter(answer, 7, 0, true);
    QTest::mousePress(&answer, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), answer.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&answer, &move);
    QTest::mouseRelease(&answer, Qt::LeftButton, {}, to);
    // The drag crosses the reading over 誕生日, yet the selected text is made of the bases alone.
    EXPECT_EQ(answer.selectedText(), QStringLiteral("誕生日おめでとう"));
    QTest::keyClick(&answer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("誕生日おめでとう"));

    // A click clears it.
    QTest::mouseClick(&answer, Qt::LeftButton, {}, insideCharacter(answer, 4, 0, false));
    EXPECT_EQ(answer.selectedText(), QString());
}

TEST(CoachPendingTurnTest, EachFormShowsItsParts)
{
    struct Case {
        const char* name;
        bool thinking;
        bool isClosing;
        bool hasSend;
        PendingControl control;
    };
    const Case cases[] = {
        {"collecting without send", false, false, false, PendingControl::none},
        {"collecting with send", false, false, true, PendingControl::sendButton},
        {"closing with send", false, true, true, PendingControl::closing},
        {"thinking ignores closing and send", true, true, true, PendingControl::none},
        {"thinking", true, false, false, PendingControl::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* turn = new CoachPendingTurn;
        // isVisible() is false for everything inside a window that is not shown, so the checks
        // below need the host.
        Host host(turn);
        // Set after the widget is shown, so the parts have to change in a visible window and not
        // just at creation.
        turn->setTurn(QStringLiteral("駅はどこですか"), c.thinking, c.isClosing,
                      c.hasSend ? std::function<void()>([] {}) : std::function<void()>());
        EXPECT_EQ(turn->control(), c.control);
        EXPECT_EQ(turn->text().text(), QStringLiteral("駅はどこですか"));
        EXPECT_EQ(turn->thinkingCaption().isVisible(), c.thinking);
        EXPECT_EQ(turn->thinkingRow().isVisible(), c.thinking);
        EXPECT_EQ(turn->collectingHeader().isVisible(), !c.thinking);
        EXPECT_EQ(turn->closingRow().isVisible(), c.control == PendingControl::closing);
        EXPECT_EQ(turn->sendButton().isVisible(), c.control == PendingControl::sendButton);
        // Shown, the send button is always active.
        EXPECT_TRUE(turn->sendButton().isEnabled());
        // The shortcut must come and go with the button, or Return could send while nothing on the
        // screen offers it.
        EXPECT_EQ(turn->returnShortcut() != nullptr, c.control == PendingControl::sendButton);
        if (c.control == PendingControl::sendButton) {
            EXPECT_EQ(turn->sendButton().text(), QStringLiteral("说完了"));
            EXPECT_EQ(turn->sendButton().icon(), QStringLiteral("paperplane.fill"));
            EXPECT_EQ(turn->sendButton().toolTip(), QStringLiteral("不等它自己判断，现在就问老师（回车）"));
        }
    }
}

TEST(CoachPendingTurnTest, ReturnSendsOnlyWhileTheButtonIsShownAndNoTextFieldHasTheFocus)
{
    int sends = 0;
    const std::function<void()> onSend = [&sends] { ++sends; };
    auto* turn = new CoachPendingTurn;
    Host host(turn);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    // Takes the focus away from the text field, which would otherwise be free to receive it and
    // keep Return for itself.
    host.window.setFocus();

    struct Step {
        const char* name;
        bool isClosing;
        std::function<void()> onSend;
        bool thinking;
        int sendsAfter;
    };
    // The counts run on from step to step, so the three that must not send come first and leave 0,
    // and the last one brings it to 1.
    const Step steps[] = {
        {"no send action", false, {}, false, 0},
        {"closing", true, onSend, false, 0},
        {"thinking", false, onSend, true, 0},
        {"the button is shown", false, onSend, false, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        turn->setTurn(QStringLiteral("a"), step.thinking, step.isClosing, step.onSend);
        QTest::keyClick(&host.window, Qt::Key_Return);
        EXPECT_EQ(sends, step.sendsAfter);
    }
    // A modifier is not Return alone.
    QTest::keyClick(&host.window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends, 1);

    // The text field keeps its own Return.
    int fieldReturns = 0;
    QObject::connect(host.field, &QLineEdit::returnPressed, [&fieldReturns] { ++fieldReturns; });
    host.field->setFocus();
    ASSERT_TRUE(host.field->hasFocus());
    QTest::keyClick(host.field, Qt::Key_Return);
    // Still 1 after Return in the field: the key reached the field's own signal and did not also
    // set off the shortcut.
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(fieldReturns, 1);

    // Back in the window, Return asks again.
    host.window.setFocus();
    QTest::keyClick(&host.window, Qt::Key_Return);
    // One more than before, so giving the focus to the field stopped the shortcut only for as long
    // as the field had it.
    EXPECT_EQ(sends, 2);
}

} // namespace

/*
 * Checks which rounds, replies, labels, menus and notes an answer band shows for a given history,
 * and that updates keep the widgets a user may be reading or selecting in. A test opens a band
 * over the fixture's view model, files answers or starts a request, and then finds widgets by
 * object name or by reply id. Waiting for an answer is simulated in two steps: ask() sets the
 * request state, and the fixture's clock is advanced until the question has lasted long enough.
 * The pinned round is a fixture variable, so the band must be told after each direct write. The
 * last test saves pictures.
 */
#include "views/answers/answer_band.h"

#include "answer_band_fixture.h"
#include "session/assist/answer_fixture.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/answers/expansion_button.h"
#include "views/answers/expansion_row.h"
#include "views/design/clamped_text.h"
#include "views/design/fitted_line.h"
#include "views/design/fonts.h"
#include "views/design/furigana_text.h"
#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Answers start without key points, so a test that wants them adds them. The gloss is Chinese
// under Japanese replies and Japanese under Chinese ones.
ResponseSuggestion answerBandAnswerOf(qint64 round, AnswerKind kind, const QStringList& replies,
                            ReplyLanguage::Resolved language = ReplyLanguage::Resolved::japanese)
{
    ResponseSuggestion a = card(round, replies, std::move(kind));
    a.language = language;
    a.keyPoints.clear();
    for (SuggestedReply& reply : a.replies) {
        reply.translation = language == ReplyLanguage::Resolved::japanese ? u"中文意思"_s : u"日本語の意味"_s;
    }
    return a;
}

// The texts of the menu's items, dividers as "---".
QStringList texts(const QMenu* menu)
{
    QStringList out;
    // A missing menu gives an empty list, so the caller's comparison fails with a readable message
    // instead of crashing.
    if (!menu) {
        return out;
    }
    for (QAction* action : menu->actions()) {
        out << (action->isSeparator() ? u"---"_s : action->text());
    }
    return out;
}

// The first item with exactly this text, or null. The menu itself must exist.
QAction* item(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The label drawn in a row's margin (the first eyebrow inside it).
FittedLine* marginLabel(QWidget* row)
{
    // Searches the whole subtree, so the first match counts when a row holds several labels.
    const auto labels = row->findChildren<FittedLine*>(u"eyebrow"_s);
    return labels.isEmpty() ? nullptr : labels.front();
}

// The labelled slot that holds a reply line: its margin label.
QString labelOf(ReplyLine* line)
{
    for (QWidget* up = line->parentWidget(); up; up = up->parentWidget()) {
        if (FittedLine* label = up->findChild<FittedLine*>(u"eyebrow"_s, Qt::FindDirectChildrenOnly)) {
            return label->text();
        }
        if (QWidget* margin = up->findChild<QWidget*>(u"margin"_s, Qt::FindDirectChildrenOnly)) {
            return marginLabel(margin)->text();
        }
    }
    return u"<none>"_s;
}

// The same climb as labelOf(), but it returns the widget, for tests that check its colour; null
// when there is none.
FittedLine* labelWidgetOf(ReplyLine* line)
{
    for (QWidget* up = line->parentWidget(); up; up = up->parentWidget()) {
        if (FittedLine* label = up->findChild<FittedLine*>(u"eyebrow"_s, Qt::FindDirectChildrenOnly)) {
            return label;
        }
        if (QWidget* margin = up->findChild<QWidget*>(u"margin"_s, Qt::FindDirectChildrenOnly)) {
            return marginLabel(margin);
        }
    }
    return nullptr;
}

// Japanese lines are drawn by FuriganaText, whose annotated form puts readings in brackets, as in
// 誕生日(たんじょうび). Other lines are plain labels.
QString replyText(ReplyLine* line)
{
    if (auto* furigana = qobject_cast<FuriganaText*>(line->textWidget())) {
        return furigana->annotated();
    }
    return qobject_cast<QLabel*>(line->textWidget())->text();
}

// A line without an opacity effect is drawn in full, so it counts as 1.0.
double opacityOf(ReplyLine* line)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(line->textWidget()->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

class AnswerBandTest : public AnswerBandFixture {
protected:
    // The window's width is cut to a whole number while the band gets the exact value: 877.9 makes
    // a window of 877 pixels but a band that lays out for 877.9.
    AnswerBand& open(double workAreaWidth = 1000, Skin skin = Skin::indigo, double textScale = 1.0)
    {
        QVBoxLayout& layout = newWindow(QSize(int(workAreaWidth), 900), skin);
        newBand(textScale, 800, workAreaWidth);
        layout.addWidget(band);
        return show();
    }
    // A request for round r is running and its answer is awaited (nothing of r filed yet).
    void ask(int r, const QString& question = u"納期はいつですか。"_s)
    {
        // Nothing is shown yet when this returns: a question that follows no shown one appears
        // after 0.4 s on the fixture's clock, which the caller has to advance.
        vm->setSuggestionRound(r);
        vm->setAwaitingRound(r);
        vm->setLatestSuggestionQuestion(SuggestionQuestion{question, u"交期是什么时候？"_s});
        vm->setIsSuggesting(true);
        settle();
    }
    // Ends the request without filing anything. A test that wants the answer itself calls file().
    void answered()
    {
        vm->setIsSuggesting(false);
        vm->setAwaitingRound(std::nullopt);
        settle();
    }
    [[nodiscard]] std::vector<ReplyLine*> lines(QWidget* in) const
    {
        auto found = in->findChildren<ReplyLine*>();
        std::vector<ReplyLine*> visible;
        for (ReplyLine* line : found) {
            visible.push_back(line);
        }
        // In layout order: top to bottom.
        std::sort(visible.begin(), visible.end(), [in](ReplyLine* a, ReplyLine* b) {
            // The lines sit in different rows with coordinates of their own, so their positions
            // are compared in the common ancestor. This needs a finished layout, so callers settle
            // first.
            return a->mapTo(in, QPoint()).y() < b->mapTo(in, QPoint()).y();
        });
        return visible;
    }
    // Whether the rounds area eases to its top: the easing is run to its end at once.
    bool scrolledToTop()
    {
        auto* easing = band->findChild<QPropertyAnimation*>();
        // No running easing means that no scroll was started. Callers rely on this to show that an
        // update left the reader's position alone.
        if (easing->state() != QAbstractAnimation::Running) {
            return false;
        }
        // Setting the time to the end moves the scroll bar to its final value and stops the
        // animation, so there is no wait. A second call returns false until a new scroll starts.
        easing->setCurrentTime(easing->duration());
        return band->roundsArea().verticalScrollBar()->value() == 0;
    }
    QMenu* menuOf(ReplyLine* line)
    {
        // Popping up returns at once, so the open menu can be inspected on the next line.
        line->popUpMenu(line->mapToGlobal(QPoint(2, 2)));
        return line->openMenu();
    }
    QString textOf(const QString& objectName) const
    {
        auto* label = band->findChild<QLabel*>(objectName);
        return label && label->isVisibleTo(band) ? label->text() : QString();
    }

};

// With no considered answer the draft takes the full size of 24 instead of being dimmed. The note
// below it needs a running request and no awaited answer, so it goes with ask(2), returns when the
// awaited round is cleared and goes for good with the request.
TEST_F(AnswerBandTest, AQuickDraftAloneShowsFullSizeUnderItsLabelWithTheComingNote)
{
    open();
    const ResponseSuggestion quick = answerBandAnswerOf(1, AnswerKind::quick(), {u"はい、そうです。"_s});
    vm->setIsSuggesting(true);
    file({quick});
    ASSERT_NE(band->topRound(), nullptr);
    const auto shown = lines(band->topRound());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->look().size, 24);
    EXPECT_FALSE(shown[0]->look().dimmed);
    FittedLine* label = labelWidgetOf(shown[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), u"先接住"_s);
    EXPECT_EQ(label->textColour(), designPalette(label).warning);
    EXPECT_EQ(textOf(u"progressText"_s), u"想好的那句马上到…"_s);

    ask(2);
    EXPECT_EQ(textOf(u"progressText"_s), QString()) << "an awaited answer hides the note";
    vm->setAwaitingRound(std::nullopt);
    settle();
    EXPECT_EQ(textOf(u"progressText"_s), u"想好的那句马上到…"_s);
    vm->setIsSuggesting(false);
    settle();
    EXPECT_EQ(textOf(u"progressText"_s), QString());
}

// A considered answer in the same round supersedes the draft. The draft shrinks to its first
// reply, dimmed at size 15 and without a gloss, and its menu offers copying alone.
TEST_F(AnswerBandTest, ASupersededDraftIsHeldAboveTheConsideredAnswer)
{
    open();
    const ResponseSuggestion quick = answerBandAnswerOf(1, AnswerKind::quick(), {u"はい。"_s, u"ええ。"_s});
    const ResponseSuggestion considered = answerBandAnswerOf(1, AnswerKind::considered(), {u"来週の火曜日です。"_s});
    file({quick, considered});
    auto* held = band->topRound()->findChild<MenuRow*>(u"heldRow"_s);
    ASSERT_NE(held, nullptr);
    const auto heldLines = held->findChildren<ReplyLine*>();
    ASSERT_EQ(heldLines.size(), 1u) << "the first reply only";
    EXPECT_EQ(replyText(heldLines[0]), u"はい。"_s);
    EXPECT_TRUE(heldLines[0]->look().dimmed);
    EXPECT_EQ(heldLines[0]->look().size, 15);
    EXPECT_EQ(heldLines[0]->glossLabel(), nullptr);
    FittedLine* heldLabel = marginLabel(held);
    EXPECT_EQ(heldLabel->text(), u"先接住"_s);
    EXPECT_EQ(heldLabel->textColour(), withOpacity(designPalette(heldLabel).warning, 0.8));
    EXPECT_EQ(texts(menuOf(heldLines[0])), QStringList{u"复制这句"_s});
    // The row has a menu of its own besides the line's, so a click beside the text must offer the
    // same entry.
    held->popUpMenu(held->mapToGlobal(QPoint(1, 1)));
    EXPECT_EQ(texts(held->openMenu()), QStringList{u"复制这句"_s});
    held->openMenu()->close();

    const auto all = lines(band->topRound());
    // One held line and one considered line: the draft's second reply is gone.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], heldLines[0]) << "the held draft stands above";
    EXPECT_EQ(labelOf(all[1]), u"想好的"_s);
    EXPECT_FALSE(all[1]->look().dimmed);
}

// The draft's gloss arrives, then the considered answer holds the draft above it: the draft
// keeps its line, restyled, and the part of it the user selected, whichever language it is in.
// Each change lays the round out at once.
TEST_F(AnswerBandTest, AGlossedThenHeldDraftKeepsItsLineAndTheSelectionInIt)
{
    // Wide with a side column, narrow with the key points in a line.
    for (const auto& [width, language] : {std::pair{1000.0, ReplyLanguage::Resolved::japanese},
                                          std::pair{877.9, ReplyLanguage::Resolved::chinese}}) {
        SCOPED_TRACE(width);
        // The side column needs a work area of 878, so 877.9 tests the narrow layout right at its
        // edge.
        const bool wide = width >= 878;
        open(width);
        ResponseSuggestion quick = answerBandAnswerOf(1, AnswerKind::quick(), {u"来週の火曜日です。"_s}, language);
        // Starts without a gloss, so that its later arrival is a change to an existing line.
        quick.replies[0].translation.clear();
        file({quick});
        // A QPointer turns null when its widget is deleted, which is how the checks below notice a
        // line that was rebuilt.
        QPointer<ReplyLine> line = band->replyLine(quick.replies[0].id);
        ASSERT_TRUE(line);
        ASSERT_EQ(line->look().size, wide ? 24 : 22);
        // The two languages use different text widgets, so each is selected in its own way: by a
        // mouse drag or by character positions.
        if (auto* furigana = qobject_cast<FuriganaText*>(line->textWidget())) {
            dragToSelect(*furigana, 60);
        } else {
            qobject_cast<QLabel*>(line->textWidget())->setSelection(0, 3);
        }
        // Asks the line for its text widget on each call instead of keeping a pointer that an
        // update could leave behind.
        const auto selected = [&] {
            auto* furigana = qobject_cast<FuriganaText*>(line->textWidget());
            return furigana ? furigana->selectedText() : qobject_cast<QLabel*>(line->textWidget())->selectedText();
        };
        const QString begun = selected();
        ASSERT_FALSE(begun.isEmpty());
        // The band's update alone, then everything after it: nothing moves any more.
        const auto fileInOnePass = [&](std::vector<ResponseSuggestion> history) {
            // Sets the history without file(), as its settle() would hide a layout that needs
            // several passes. Posted events are delivered once, the rectangles noted, and after
            // settling they must be the same.
            vm->setSuggestionHistory(std::move(history));
            QCoreApplication::sendPostedEvents();
            const auto places = [&] {
                std::vector<QRect> shown{band->topRound()->rect()};
                for (ReplyLine* each : lines(band->topRound())) {
                    shown.emplace_back(each->mapTo(band->topRound(), QPoint()), each->size());
                }
                return shown;
            };
            const std::vector<QRect> laidOut = places();
            settle();
            EXPECT_EQ(places(), laidOut) << "the round was laid out in the pass that changed it";
        };

        // A copy keeps the reply's id, and by that id the band can match the line it already has.
        ResponseSuggestion glossed = quick;
        glossed.replies[0].translation = u"下周二。"_s;
        fileInOnePass({glossed});
        ASSERT_TRUE(line) << "the draft's line was built anew";
        EXPECT_EQ(line->glossLabel() != nullptr, language == ReplyLanguage::Resolved::japanese);
        EXPECT_EQ(selected(), begun);

        // Same round as the draft, so this answer supersedes it and moves the draft's line into
        // the held row.
        ResponseSuggestion considered =
            answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s, u"ええ。"_s}, language);
        considered.keyPoints = {u"确认交期"_s};
        fileInOnePass({glossed, considered});
        ASSERT_TRUE(line) << "the draft's line was built anew";
        EXPECT_EQ(band->replyLine(quick.replies[0].id), line.data());
        EXPECT_EQ(band->topRound()->findChild<MenuRow*>(u"heldRow"_s)->findChild<ReplyLine*>(), line.data());
        EXPECT_EQ(line->look().size, 15);
        EXPECT_DOUBLE_EQ(opacityOf(line), 0.6);
        EXPECT_EQ(line->glossLabel(), nullptr);
        EXPECT_EQ(selected(), begun);
        // The key points are separate labels in the side column when wide and one joined line when
        // narrow.
        const auto* points = band->topRound()->findChild<QLabel*>(wide ? u"keyPoint"_s : u"keyPointsLine"_s);
        ASSERT_NE(points, nullptr);
        EXPECT_EQ(points->text(), u"确认交期"_s);
        window.reset();
    }
}

// The last answer of a round gets full size and earlier ones are reduced. Filed alone, the
// considered answer shows its first reply at 24 and the other two at 15 as alternatives. Once a
// follow-up is filed, it keeps just its first reply, dimmed.
TEST_F(AnswerBandTest, RowsOfTheRoundsAnswersByKindCountAndPosition)
{
    open();
    // A single considered answer: no label; a further request shows "正在想…".
    const ResponseSuggestion considered = answerBandAnswerOf(1, AnswerKind::considered(), {u"一"_s, u"二"_s, u"三"_s});
    vm->setIsSuggesting(true);
    file({considered});
    auto shown = lines(band->topRound());
    ASSERT_EQ(shown.size(), 3u);
    // The label is there but empty: a single considered answer needs no name to tell it from
    // others.
    EXPECT_EQ(labelOf(shown[0]), QString());
    EXPECT_EQ(shown[0]->look().size, 24);
    for (int i : {1, 2}) {
        EXPECT_EQ(labelOf(shown[i]), u"或者"_s);
        EXPECT_EQ(shown[i]->look().size, 15);
        EXPECT_TRUE(shown[i]->look().dimmed);
        EXPECT_DOUBLE_EQ(opacityOf(shown[i]), 0.6);
        EXPECT_EQ(texts(menuOf(shown[i])).first(), u"复制这句"_s);
        shown[i]->openMenu()->close();
    }
    EXPECT_EQ(textOf(u"progressText"_s), u"正在想…"_s);
    // No settle() here: the file() call below settles both changes together.
    vm->setIsSuggesting(false);

    // A follow-up: the considered answer dims to its first reply, the follow-up is full size.
    const ResponseSuggestion politer = answerBandAnswerOf(1, AnswerKind::expansion(u"更客气"_s), {u"恐れ入ります。"_s});
    file({considered, politer});
    shown = lines(band->topRound());
    // Three lines become two: the first reply of the considered answer and the follow-up's one
    // reply.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(replyText(shown[0]), u"一"_s);
    EXPECT_EQ(labelOf(shown[0]), u"想好的"_s);
    EXPECT_TRUE(shown[0]->look().dimmed);
    EXPECT_EQ(labelOf(shown[1]), u"更客气"_s);
    EXPECT_EQ(shown[1]->look().size, 24);
    EXPECT_FALSE(shown[1]->look().dimmed);

    // At a larger text scale.
    band->setTextScale(1.25);
    settle();
    shown = lines(band->topRound());
    // Sizes scale without rounding: 24 * 1.25 = 30 and 15 * 1.25 = 18.75.
    EXPECT_EQ(shown[1]->look().size, 30);
    EXPECT_EQ(shown[0]->look().size, 18.75);
}

// Both reasons for a warning are set, yet one line appears, the one for an unclear recording. It
// introduces the replies below it, so an answer without replies shows neither warning nor lines.
TEST_F(AnswerBandTest, OnlyTheFirstWarningShowsAndAnAnswerWithoutRepliesShowsNothing)
{
    open();
    ResponseSuggestion unclear = answerBandAnswerOf(1, AnswerKind::considered(), {u"もう一度お願いします。"_s});
    unclear.isUnclear = true;
    unclear.questionJudgedUnclear = true;
    file({unclear});
    const auto warnings = band->topRound()->findChildren<QLabel*>(u"warningText"_s);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0]->text(), u"没听清——下面是请对方再说一遍的话，不是回答"_s);
    EXPECT_EQ(band->topRound()->findChild<BandSymbol*>()->name(), u"ear.trianglebadge.exclamationmark"_s);

    ResponseSuggestion empty = answerBandAnswerOf(2, AnswerKind::considered(), {});
    empty.isUnclear = true;
    file({empty});
    EXPECT_TRUE(band->topRound()->findChildren<QLabel*>(u"warningText"_s).isEmpty());
    EXPECT_TRUE(band->topRound()->findChildren<ReplyLine*>().isEmpty());
}

// With Chinese as the target language, a Japanese reply gets its translation below it. A Chinese
// reply gets none although a translation exists, and neither does a Japanese reply whose
// translation is empty.
TEST_F(AnswerBandTest, GlossesShowUnderRepliesInTheOtherLanguageOnly)
{
    open();
    vm->editSettings([](TranslatorSettings& s) { s.targetLanguage = TargetLanguage::simplifiedChinese; });
    struct Case {
        ReplyLanguage::Resolved language;
        QString translation;
        bool gloss;
    };
    const Case cases[] = {
        {ReplyLanguage::Resolved::japanese, u"下周二。"_s, true},
        {ReplyLanguage::Resolved::chinese, u"来週の火曜日。"_s, false},
        {ReplyLanguage::Resolved::japanese, QString(), false},
    };
    int round = 1;
    for (const Case& c : cases) {
        // Each case gets a round number of its own, so it does not count as a further answer to
        // the previous case's round.
        ResponseSuggestion a = answerBandAnswerOf(round++, AnswerKind::considered(), {u"来週の火曜日です。"_s}, c.language);
        a.replies[0].translation = c.translation;
        file({a});
        const auto shown = lines(band->topRound());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->glossLabel() != nullptr, c.gloss) << c.translation.toStdString();
        if (c.gloss) {
            EXPECT_EQ(shown[0]->glossLabel()->text(), c.translation);
            EXPECT_EQ(shown[0]->glossLabel()->font(), fonts::sized(13));
        }
    }
}

// Readings arrive after the answer and are matched by reply id. The line concerned changes its
// text in place; the round and the other line must remain the same widgets.
TEST_F(AnswerBandTest, ReadingsReplaceThePlainTextOfTheirLineOnly)
{
    open();
    const ResponseSuggestion first = answerBandAnswerOf(1, AnswerKind::considered(), {u"今日は晴れ。"_s});
    const ResponseSuggestion second = answerBandAnswerOf(1, AnswerKind::expansion(u"短一点"_s), {u"誕生日おめでとう"_s, u"はい"_s});
    file({first, second});
    ReplyLine* birthday = band->replyLine(second.replies[0].id);
    ASSERT_NE(birthday, nullptr);
    EXPECT_EQ(replyText(birthday), u"誕生日おめでとう"_s);
    // These pointers turn null if their widgets are deleted, so comparing them later proves that
    // nothing was rebuilt.
    QPointer<QWidget> round = band->topRound();
    QPointer<ReplyLine> other = band->replyLine(first.replies[0].id);
    QPointer<ReplyLine> sameLine = birthday;

    ByRecording<QString> readings{{second.replies[0].id, u"誕生日(たんじょうび)おめでとう"_s}};
    vm->setSuggestionFurigana(readings);
    settle();
    ASSERT_TRUE(sameLine);
    EXPECT_EQ(replyText(sameLine), u"誕生日(たんじょうび)おめでとう"_s);
    EXPECT_EQ(band->topRound(), round.data()) << "the round is not rebuilt";
    EXPECT_EQ(band->replyLine(first.replies[0].id), other.data());
    EXPECT_EQ(replyText(other), u"今日は晴れ。"_s);
}

// The two languages use different widgets, so selecting with the mouse has to be enabled in each.
// The Chinese label must also wrap by itself.
TEST_F(AnswerBandTest, ReplyLinesAreSelectableInBothLanguages)
{
    open();
    const ResponseSuggestion japanese = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    const ResponseSuggestion chinese =
        answerBandAnswerOf(1, AnswerKind::expansion(u"短一点"_s), {u"好的。"_s}, ReplyLanguage::Resolved::chinese);
    file({japanese, chinese});
    auto* furigana = qobject_cast<FuriganaText*>(band->replyLine(japanese.replies[0].id)->textWidget());
    ASSERT_NE(furigana, nullptr);
    EXPECT_TRUE(furigana->isSelectable());
    auto* label = qobject_cast<QLabel*>(band->replyLine(chinese.replies[0].id)->textWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(label->wordWrap());
}

// The side column has three states: a placeholder while the answer is awaited, follow-ups above
// key points once there is something to show, and another placeholder for a pinned round that
// offers neither.
TEST_F(AnswerBandTest, TheSideColumnShowsFollowUpsAndKeyPointsOrAPlaceholder)
{
    open();
    auto placeholder = [&] {
        // An absent placeholder reads as an empty string.
        auto* text = band->topRound()->findChild<QLabel*>(u"placeholderText"_s);
        return text ? text->text() : QString();
    };
    // Pending round: no answer.
    ask(1);
    fixture.clock.advance(0.4);
    settle();
    ASSERT_EQ(band->topRound()->objectName(), u"pendingRound"_s);
    EXPECT_EQ(placeholder(), u"想好的那句到了，这里出追问按钮和要点"_s);
    // Without this the round would still be awaited when the next answer is filed.
    answered();

    // Follow-ups offered and key points: the grid above the points, no placeholder.
    ResponseSuggestion withPoints = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    withPoints.keyPoints = {u"确认交期"_s, u"说明价格"_s};
    file({withPoints});
    auto* side = band->topRound()->findChild<SideColumnBox*>(u"sideColumn"_s);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->width(), 293); // 292.8 rounded
    EXPECT_EQ(placeholder(), QString());
    auto* followUps = side->findChild<QWidget*>(u"followUps"_s);
    auto* points = side->findChild<QWidget*>(u"keyPoints"_s);
    ASSERT_NE(followUps, nullptr);
    ASSERT_NE(points, nullptr);
    EXPECT_LT(followUps->y(), points->y());
    EXPECT_EQ(points->findChildren<QLabel*>(u"keyPoint"_s).size(), 2);

    // Pinned without key points: nothing more to show.
    const ResponseSuggestion bare = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    // A newer round has to exist, as a pinned round counts as old, and loses its follow-ups, when
    // it is not the latest.
    const ResponseSuggestion newer = answerBandAnswerOf(2, AnswerKind::considered(), {u"いいえ。"_s});
    file({bare, newer});
    pinned = bare.id;
    band->focusedRoundIDChanged();
    settle();
    EXPECT_EQ(placeholder(), u"这条回答没有更多要点"_s);
    EXPECT_EQ(band->topRound()->findChild<QWidget*>(u"followUps"_s), nullptr);
}

// At 877.9 there is no side column, so the key points go into one line and the main reply is 22
// instead of 24. The round offers follow-ups while it is the newest and loses them when pinned.
TEST_F(AnswerBandTest, NarrowPinnedRoundShowsNeitherFollowUpsNorProgressButItsPointsInOneLine)
{
    open(877.9);
    ResponseSuggestion older = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    older.keyPoints = {u"确认交期"_s, u"说明价格"_s};
    const ResponseSuggestion newer = answerBandAnswerOf(2, AnswerKind::considered(), {u"いいえ。"_s});
    file({older, newer});
    EXPECT_EQ(band->topRound()->findChild<SideColumnBox*>(), nullptr);
    EXPECT_NE(band->topRound()->findChild<QWidget*>(u"followUps"_s), nullptr) << "the newest round offers them";
    EXPECT_EQ(lines(band->topRound())[0]->look().size, 22);

    pinned = older.id;
    band->focusedRoundIDChanged();
    // A request is running, so a missing progress note is due to the pin and not to a lack of
    // work.
    vm->setIsSuggesting(true);
    settle();
    EXPECT_EQ(band->findChildren<QWidget*>(u"followUps"_s).size(), 0);
    EXPECT_EQ(band->topRound()->findChild<QWidget*>(u"progress"_s), nullptr);
    auto* line = band->topRound()->findChild<QLabel*>(u"keyPointsLine"_s);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), u"确认交期  ·  说明价格"_s);
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// What a line's menu offers depends on its answer: copying with key points needs key points, and
// follow-ups need the latest answer with no request running.
TEST_F(AnswerBandTest, CopyEntriesPutExactlyTheirTextOnTheClipboard)
{
    open();
    ResponseSuggestion older = answerBandAnswerOf(1, AnswerKind::considered(), {u"古い答え。"_s});
    older.keyPoints = {u"要点一"_s};
    ResponseSuggestion latestAnswer = answerBandAnswerOf(1, AnswerKind::expansion(u"更客气"_s), {u"一番目。"_s, u"二番目。"_s});
    latestAnswer.keyPoints = {u"先道谢"_s, u"再说明"_s};
    file({older, latestAnswer});

    // The second reply is used on purpose: copying must take the line the menu belongs to, not the
    // first reply as the header's copy button does.
    ReplyLine* second = band->replyLine(latestAnswer.replies[1].id);
    QMenu* menu = menuOf(second);
    EXPECT_EQ(texts(menu), (QStringList{u"复制这句"_s, u"连要点一起复制"_s, u"---"_s, u"接着说下去"_s, u"举个例子"_s,
                                        u"短一点"_s, u"更客气"_s}));
    item(menu, u"复制这句"_s)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u"二番目。"_s);
    // The menu is opened anew for each entry, since triggering one ends its use.
    menu = menuOf(second);
    item(menu, u"连要点一起复制"_s)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), latestAnswer.copyText());

    // An older answer: copies only.
    menu = menuOf(band->replyLine(older.replies[0].id));
    EXPECT_EQ(texts(menu), (QStringList{u"复制这句"_s, u"连要点一起复制"_s}));
    menu->close();

    // Without key points the second copy entry is missing; while a request runs, so are follow-ups.
    latestAnswer.keyPoints.clear();
    vm->setIsSuggesting(true);
    file({older, latestAnswer});
    menu = menuOf(band->replyLine(latestAnswer.replies[0].id));
    EXPECT_EQ(texts(menu), QStringList{u"复制这句"_s});
    menu->close();
}

// A follow-up prompt quotes one reply. From a line's menu it is that line, here the second; from
// the buttons it is the first reply of the latest answer. The prompts recorded by the fixture show
// which one was quoted.
TEST_F(AnswerBandTest, AFollowUpFromALinesMenuQuotesThatLineAndTheButtonsQuoteTheFirst)
{
    open();
    const ResponseSuggestion shown = card(1, {u"来週の火曜日です。"_s, u"価格は据え置きです。"_s});
    // Goes through the assist session with a recording id, instead of setting the history
    // directly, because the session itself has to work on this answer when a follow-up is asked
    // for.
    ASSERT_TRUE(vm->assist().rememberSuggestion(shown, recording.id));
    vm->setSuggestionRound(1);
    settle();
    ASSERT_FALSE(vm->suggestionHistory().empty());

    QMenu* menu = menuOf(band->replyLine(shown.replies[1].id));
    ASSERT_NE(menu, nullptr);
    item(menu, u"更客气"_s)->trigger();
    finishAnswers();
    settle();
    ASSERT_EQ(consideredPrompts.size(), 1u);
    EXPECT_TRUE(consideredPrompts.back().contains(instruction(SuggestionExpansion::politer, shown.replies[1].text)));

    // The row's buttons work on the first reply of the latest answer.
    const ResponseSuggestion latestAnswer = vm->suggestionHistory().back();
    ASSERT_FALSE(latestAnswer.replies.empty());
    // This reply is held back until release() below, which leaves time to look at the buttons
    // while the request runs.
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    ExpansionButton* shorter = nullptr;
    for (ExpansionButton* button : band->topRound()->findChildren<ExpansionButton*>()) {
        if (button->option() == SuggestionExpansion::shorter) {
            shorter = button;
        }
    }
    ASSERT_NE(shorter, nullptr);
    shorter->click();
    // Once the request is held, its prompt has been recorded and the running state is stable.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    settle();
    ASSERT_EQ(consideredPrompts.size(), 2u);
    EXPECT_TRUE(
        consideredPrompts.back().contains(instruction(SuggestionExpansion::shorter, latestAnswer.replies[0].text)));
    // While it runs the buttons are off and ignore clicks.
    const auto running = band->topRound()->findChildren<ExpansionButton*>();
    ASSERT_FALSE(running.isEmpty());
    for (ExpansionButton* button : running) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.4);
    }
    // Sent as a real mouse click, so it passes through the widget's own handling of a disabled
    // state.
    QTest::mouseClick(running.front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(consideredPrompts.size(), 2u) << "a click while it runs asks nothing";
    openAI.http().release();
    finishAnswers();
    settle();
    EXPECT_EQ(consideredPrompts.size(), 2u);
    const auto back = band->topRound()->findChildren<ExpansionButton*>();
    ASSERT_FALSE(back.isEmpty());
    for (ExpansionButton* button : back) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    }
}

// A question has to last 0.4 s before it takes the top, so short requests do not make the band
// flicker. Once one is shown, the next replaces it without a wait. A pin hides it but keeps it
// accepted.
TEST_F(AnswerBandTest, APendingQuestionShowsOnlyOnceItHasLastedAndFollowsOnAtOnce)
{
    open();
    const ResponseSuggestion first = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    file({first});

    // Ends after 0.3 s: never shown.
    ask(2, u"質問二"_s);
    fixture.clock.advance(0.3);
    settle();
    EXPECT_FALSE(band->body().pending);
    answered();
    // 0.3 + 0.2 = 0.5 s since the question was asked, past the limit: the wait must have ended
    // with the request, or the question would show now.
    fixture.clock.advance(0.2);
    settle();
    EXPECT_FALSE(band->shownPending());
    EXPECT_NE(band->topRound()->objectName(), u"pendingRound"_s);

    // Lasts 0.4 s: shown then, with every round in the history.
    ask(3, u"質問三"_s);
    // 0.39 s is still too short, and the next 0.01 s completes the 0.4.
    fixture.clock.advance(0.39);
    settle();
    EXPECT_FALSE(band->body().pending);
    fixture.clock.advance(0.01);
    settle();
    ASSERT_TRUE(band->body().pending);
    EXPECT_EQ(band->topRound()->objectName(), u"pendingRound"_s);
    EXPECT_EQ(band->topRound()->findChild<QLabel*>(u"thinking"_s)->text(), u"正在想怎么回答…"_s);
    EXPECT_EQ(band->topRound()->findChild<ClampedText*>(u"question"_s)->text(), u"質問三"_s);
    // The pending round takes the top, so the round that stood there moves to the history and is
    // counted.
    EXPECT_EQ(band->historyRows().size(), 1u);
    EXPECT_EQ(band->historyHeadingWidget()->findChild<QLabel*>(u"historyCount"_s)->text(), u"1"_s);

    // The next round's question replaces it at once.
    ask(4, u"質問四"_s);
    EXPECT_EQ(band->shownPending(), 4);
    EXPECT_EQ(band->topRound()->findChild<ClampedText*>(u"question"_s)->text(), u"質問四"_s);

    // Pinned: hidden; clearing the pin shows the accepted one at once.
    pinned = first.id;
    band->focusedRoundIDChanged();
    settle();
    EXPECT_FALSE(band->body().pending);
    EXPECT_EQ(band->topRound()->objectName(), u"currentRound"_s);
    // Again no clock step: unpinning must not start the 0.4 s anew.
    pinned.reset();
    band->focusedRoundIDChanged();
    settle();
    EXPECT_EQ(band->topRound()->objectName(), u"pendingRound"_s);

    answered();
    EXPECT_FALSE(band->shownPending());
    EXPECT_EQ(band->topRound()->objectName(), u"currentRound"_s);
}

// In the interpreting mode an empty band stays hidden, and a pending question alone does not bring
// it up. The first filed answer does, and from then on pending questions show as usual. In assist
// mode the band shows even when empty.
TEST_F(AnswerBandTest, OutsideAssistModeTheBandWaitsForItsFirstAnswer)
{
    vm->setMode(AppMode::interpret);
    open();
    EXPECT_FALSE(band->isVisible());
    EXPECT_FALSE(band->isVisibleTo(window.get()));
    ask(1);
    // Far beyond the usual 0.4 s, so it is the mode that keeps the question away and not the wait.
    fixture.clock.advance(5);
    settle();
    EXPECT_FALSE(band->shownPending());
    EXPECT_FALSE(band->isVisibleTo(window.get()));
    answered();

    file({answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s})});
    EXPECT_TRUE(band->isVisibleTo(window.get()));
    ask(2);
    fixture.clock.advance(0.4);
    settle();
    EXPECT_EQ(band->shownPending(), 2);

    // Assist mode with nothing: shown, without the rounds area.
    vm->setSuggestionHistory({});
    answered();
    vm->setMode(AppMode::assist);
    settle();
    EXPECT_TRUE(band->isVisibleTo(window.get()));
    EXPECT_FALSE(band->body().fills);
    EXPECT_FALSE(band->roundsArea().isVisibleTo(band));
}

// Scrolling to the top is reserved for a pin and for a new scroll request. A new round must leave
// the reader's position alone, and a pin whose answer has left the history falls back to the
// newest round.
TEST_F(AnswerBandTest, PinningARoundMakesItCurrentAndScrollsToTheTop)
{
    std::vector<ResponseSuggestion> history;
    for (int r = 1; r <= 6; ++r) {
        history.push_back(answerBandAnswerOf(r, AnswerKind::considered(), {u"答え%1の一番目。長めの文にしておきます。"_s.arg(r),
                                                                 u"答え%1の二番目。"_s.arg(r)}));
    }
    open();
    // Made low enough that the rounds do not fit. Without room to scroll, the position checks
    // would pass without meaning anything.
    window->resize(1000, 300);
    file(history);
    QScrollBar* bar = band->roundsArea().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());

    // A new round does not scroll.
    history.push_back(answerBandAnswerOf(7, AnswerKind::considered(), {u"七"_s}));
    file(history);
    EXPECT_FALSE(scrolledToTop());
    EXPECT_GT(bar->value(), 0);
    // Seven rounds are filed: the newest is on top and the other six are in the history.
    EXPECT_EQ(band->historyRows().size(), 6u);

    // Pin round 3 from its row.
    const QUuid third = history[2].id;
    QAbstractButton* pin = nullptr;
    for (QWidget* row : band->historyRows()) {
        // A row is recognised by its first reply line, which the band can look up by reply id.
        if (row->findChildren<ReplyLine*>().front() == band->replyLine(history[2].replies[0].id)) {
            pin = row->findChild<QAbstractButton*>(u"pin"_s);
        }
    }
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->toolTip(), u"把这轮问题和回答放到回答栏顶部，继续阅读时不自动跳走"_s);
    pin->click();
    EXPECT_EQ(pinned, third);
    settle();
    EXPECT_TRUE(scrolledToTop());
    // The index counts answers in the filed history. Each round here has one answer, so round 3 is
    // at 2.
    EXPECT_EQ(band->exchanges().current, std::optional<std::size_t>(2));
    EXPECT_FALSE(band->exchanges().allowsActions);
    EXPECT_EQ(band->historyHeadingWidget()->findChildren<FittedLine*>().front()->text(), u"其他问题"_s);
    ASSERT_EQ(band->historyRows().size(), 6u);
    EXPECT_EQ(band->historyRows().front()->findChild<ReplyLine*>(), band->replyLine(history[6].replies[0].id))
        << "the newest round heads the history";
    // The pinned round must not appear a second time further down.
    for (QWidget* row : band->historyRows()) {
        EXPECT_NE(row->findChild<ReplyLine*>(), band->replyLine(history[2].replies[0].id));
    }
    EXPECT_EQ(band->replyLine(history[2].replies[0].id)->look().size, 24);

    // A new scroll request scrolls again.
    bar->setValue(bar->maximum());
    // The value itself means nothing to the test; a fresh id merely differs from the one before,
    // and that starts the scroll.
    band->setScrollRequest(QUuid::createUuid());
    EXPECT_TRUE(scrolledToTop());

    // The pinned round's first answer leaves the history: back to the newest, the pin stays.
    history.erase(history.begin(), history.begin() + 3);
    file(history);
    EXPECT_EQ(pinned, third);
    EXPECT_EQ(band->exchanges().current, std::optional<std::size_t>(history.size() - 1));
    EXPECT_TRUE(band->exchanges().allowsActions);
}

// A history row shows the first reply of each answer that still counts: a draft alone, a
// considered answer in place of its draft, or a considered answer with its follow-up. Rows place
// the question beside the answers from a width of 624.
TEST_F(AnswerBandTest, HistoryRowsShowTheirAnswersAndTheirLayoutFollowsTheWidth)
{
    const ResponseSuggestion quickOnly = answerBandAnswerOf(1, AnswerKind::quick(), {u"草稿。"_s});
    const ResponseSuggestion quick2 = answerBandAnswerOf(2, AnswerKind::quick(), {u"草稿二。"_s});
    const ResponseSuggestion considered2 = answerBandAnswerOf(2, AnswerKind::considered(), {u"想好的二。"_s, u"別案。"_s});
    const ResponseSuggestion considered3 = answerBandAnswerOf(3, AnswerKind::considered(), {u"三。"_s});
    const ResponseSuggestion more3 = answerBandAnswerOf(3, AnswerKind::expansion(u"更客气"_s), {u"三、丁寧に。"_s});
    ResponseSuggestion newest = answerBandAnswerOf(4, AnswerKind::considered(), {u"四。"_s});
    newest.question = u"一番新しい質問"_s;
    struct Width {
        double width;
        bool wide;
        int column;
    };
    // 624 and 623 lie on either side of the limit. The question column is 200 at the limit, 318 at
    // 1000 and 360 at 1300.
    for (const Width& w : {Width{624, true, 200}, Width{623, false, 0}, Width{1000, true, 318}, Width{1300, true, 360}}) {
        open(w.width);
        file({quickOnly, quick2, considered2, considered3, more3, newest});
        const auto rows = band->historyRows();
        // Six answers make four rounds. The newest is on top, which leaves three rows.
        ASSERT_EQ(rows.size(), 3u);
        for (QWidget* row : rows) {
            EXPECT_EQ(row->property("wide").toBool(), w.wide) << w.width;
            if (w.wide) {
                // The pin button fills the question column, so its width is the column's.
                EXPECT_EQ(row->findChild<QAbstractButton*>(u"pin"_s)->width(), w.column) << w.width;
            }
        }
        window.reset();
        settle();
    }
    open(1000);
    file({quickOnly, quick2, considered2, considered3, more3, newest});
    const auto rows = band->historyRows(); // newest first: 3, 2, 1
    auto shownTexts = [](QWidget* row) {
        QStringList out;
        for (ReplyLine* line : row->findChildren<ReplyLine*>()) {
            // Text and label are joined in one string, so a mismatch shows both at once.
            out << replyText(line) + u"|"_s + labelOf(line);
        }
        return out;
    };
    EXPECT_EQ(shownTexts(rows[0]), (QStringList{u"三。|想好的"_s, u"三、丁寧に。|更客气"_s}));
    EXPECT_EQ(shownTexts(rows[1]), (QStringList{u"想好的二。|<none>"_s}));
    EXPECT_EQ(shownTexts(rows[2]), (QStringList{u"草稿。|先接住"_s}));
    for (QWidget* row : rows) {
        for (ReplyLine* line : row->findChildren<ReplyLine*>()) {
            EXPECT_TRUE(line->look().dimmed);
            EXPECT_EQ(line->look().size, 15);
        }
    }
    EXPECT_EQ(band->historyHeadingWidget()->findChildren<FittedLine*>().front()->text(), u"之前的问题"_s);
    EXPECT_EQ(band->historyHeadingWidget()->findChild<QLabel*>(u"historyCount"_s)->text(), u"3"_s);
    // Rules stand between rows, so three rows have two.
    EXPECT_EQ(band->findChildren<QWidget*>(u"roundRule"_s).size(), 2);
}

// The margin names who spoke, the other side or the user. The translation appears when the
// question is in another language than the target: the Japanese question has one for Chinese and
// loses it once Japanese is the target.
TEST_F(AnswerBandTest, QuestionRowsNameWhoAskedAndGlossTheOtherLanguage)
{
    open();
    vm->editSettings([](TranslatorSettings& s) { s.targetLanguage = TargetLanguage::simplifiedChinese; });
    ResponseSuggestion a = answerBandAnswerOf(1, AnswerKind::considered(), {u"はい。"_s});
    a.question = u"お誕生日はいつですか"_s;
    a.questionTranslation = u"你的生日是什么时候"_s;
    file({a});
    QWidget* row = band->topRound()->findChild<QWidget*>(u"questionRow"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(marginLabel(row)->text(), u"对方问"_s);
    EXPECT_EQ(row->findChild<ClampedText*>(u"question"_s)->maxLines(), 3);
    ASSERT_NE(row->findChild<ClampedText*>(u"questionTranslation"_s), nullptr);
    EXPECT_EQ(row->findChild<ClampedText*>(u"questionTranslation"_s)->maxLines(), 2);

    vm->editSettings([](TranslatorSettings& s) { s.targetLanguage = TargetLanguage::japanese; });
    a.questionIsMine = true;
    file({a});
    // Looked up again because filing the changed answer may have replaced the row.
    row = band->topRound()->findChild<QWidget*>(u"questionRow"_s);
    EXPECT_EQ(marginLabel(row)->text(), u"我说"_s);
    EXPECT_EQ(row->findChild<ClampedText*>(u"questionTranslation"_s), nullptr);

    // Without a question the whole row goes, including its margin label.
    a.question = QString();
    file({a});
    EXPECT_EQ(band->topRound()->findChild<QWidget*>(u"questionRow"_s), nullptr);
}

using AnswerBandPictures = AnswerBandTest;

// The alias lists the pictures under a suite name of their own. For each skin the same history is
// saved wide, with readings, pinned, with a pending question and narrow; the test fails if a
// picture cannot be written.
TEST_F(AnswerBandPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ResponseSuggestion older = answerBandAnswerOf(1, AnswerKind::considered(), {u"来週の火曜日にお届けします。"_s});
    older.question = u"納期はいつですか。"_s;
    older.questionTranslation = u"交期是什么时候？"_s;
    ResponseSuggestion quick = answerBandAnswerOf(2, AnswerKind::quick(), {u"はい、大丈夫です。"_s});
    ResponseSuggestion considered =
        answerBandAnswerOf(2, AnswerKind::considered(), {u"誕生日おめでとうございます。"_s, u"価格は据え置きです。"_s});
    considered.question = u"価格はどうですか。"_s;
    considered.questionTranslation = u"价格怎么样？"_s;
    considered.keyPoints = {u"确认交期"_s, u"说明价格不变"_s};
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        const QString name = QString::fromLatin1(toRaw(skin).toLatin1());
        auto save = [&](const QString& what) {
            EXPECT_TRUE(window->grab().save(QDir(folder).filePath(u"answer-band-%1-%2.png"_s.arg(what, name))));
        };
        // Readings and pin survive the window, so what the previous skin left is cleared before
        // the first picture.
        vm->setSuggestionFurigana({});
        pinned.reset();
        open(1000, skin);
        vm->setSuggestionRound(2);
        file({older, quick, considered});
        save(u"wide"_s);
        vm->setSuggestionFurigana({{considered.replies[0].id, u"誕生日(たんじょうび)おめでとうございます。"_s}});
        settle();
        save(u"readings"_s);
        pinned = older.id;
        band->focusedRoundIDChanged();
        settle();
        save(u"pinned"_s);
        pinned.reset();
        band->focusedRoundIDChanged();
        ask(3, u"支払い条件はどうなりますか。"_s);
        // Reaches the 0.4 s after which the new question takes the top, so the picture shows it.
        fixture.clock.advance(0.4);
        settle();
        save(u"pending"_s);
        // Ends the request, so the narrow picture is not taken with the question still awaited.
        answered();
        window.reset();
        settle();
        // 700 is under the 878 of the side column but over the 624 of the wide history rows, so
        // this picture shows the two rules apart.
        open(700, skin);
        file({older, quick, considered});
        save(u"narrow"_s);
        window.reset();
        settle();
    }
}

} // namespace

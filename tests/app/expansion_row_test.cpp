/*
 * Tests the row of follow-up buttons below an answer, as real widgets in a shown window that
 * follow a view model. The tests file an answer through the fixture, put the row into an
 * ExpansionRowScene and then change the view model, the window's width or the text scale. After a
 * change to the view model or the window, scene.settle() has to run before buttons or positions
 * are read again. The last test also clicks a button and follows the request until its answer is
 * filed.
 */
#include "views/answers/expansion_row.h"

#include "session/assist/answer_fixture.h"
#include "views/answers/expansion_button.h"
#include "views/design/symbols.h"
#include "views/design/window_painter.h"

#include <QFontMetricsF>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The order counts: the row has to offer its buttons in this sequence. The second list belongs to
// answers marked isUnclear.
const QStringList clearTitles = {u"接着说下去"_s, u"举个例子"_s, u"短一点"_s, u"更客气"_s};
const QStringList unclearTitles = {u"复述确认"_s, u"请他换个说法"_s, u"问具体哪方面"_s};

QStringList titles(const ExpansionRow& row)
{
    QStringList shown;
    for (const ExpansionButton* button : row.buttons()) {
        shown << button->text();
    }
    return shown;
}

// A window in a skin holding a row between two fixed bands, 8 apart, as the answer band
// stacks it.
struct ExpansionRowScene {
    // With a number of columns the row lays out equal tiles; with nullopt it lays out pills, each
    // as wide as its title needs while there is room.
    ExpansionRowScene(TranslatorViewModel& vm, std::optional<int> columns, int width, double textScale = 1.0)
    {
        WindowPainter::apply(&window, Skin::indigo, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        above = new QLabel(u"上"_s, &window);
        above->setFixedHeight(20);
        row = new ExpansionRow(vm, textScale, columns, &window);
        below = new QLabel(u"下"_s, &window);
        below->setFixedHeight(20);
        layout->addWidget(above);
        layout->addWidget(row);
        layout->addWidget(below);
        // The stretch takes up the spare height, so the lower band sits right under the row and
        // its y tells how much room the row takes.
        layout->addStretch();
        window.resize(width, 400);
        window.show();
        settle();
    }
    void settle() const
    {
        // The queued calls go first because the row's reaction to the view model may be among
        // them. activate() then lays the window out at once, so positions can be read without
        // waiting for the event loop.
        runQueuedCalls();
        window.layout()->activate();
    }
    // Whether the row shows and stands between the bands.
    [[nodiscard]] bool takesSpace() const { return below->y() > above->geometry().bottom() + 1 + 8; }

    // The labels and the row are children of this window and are deleted with it, so the pointers
    // below own nothing.
    QWidget window;
    QLabel* above = nullptr;
    ExpansionRow* row = nullptr;
    QLabel* below = nullptr;
};

class ExpansionRowTest : public AnswerFixture {
protected:
    // A considered answer of round 1 with two replies, filed for the selected recording.
    ResponseSuggestion fileConsidered(bool unclear = false)
    {
        ResponseSuggestion shown = card(1, {u"来週の火曜日です。"_s, u"価格は据え置きです。"_s});
        shown.isUnclear = unclear;
        // ASSERT macros need a function that returns void, so a failure is only recorded here and
        // the test goes on.
        EXPECT_TRUE(vm->assist().rememberSuggestion(shown, recording.id));
        vm->setSuggestionRound(1);
        return shown;
    }
};

TEST_F(ExpansionRowTest, EmptyAndWithoutSpaceWheneverNothingCanBeFollowedUp)
{
    fileConsidered();
    ExpansionRowScene scene(*vm, 2, 320);
    // The row must be filled and take up space at first, or the empty results below would prove
    // nothing.
    ASSERT_EQ(titles(*scene.row), clearTitles);
    ASSERT_TRUE(scene.takesSpace());

    struct Case {
        const char* what;
        std::function<void()> apply;
    };
    const Case cases[] = {
        {"no key", [&] { vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); }); }},
        {"no selected recording", [&] { vm->setSelectedRecordingID(std::nullopt); }},
        {"no answer",
         [&] {
             // The history and the latest suggestion are set separately, so both are cleared to
             // leave no answer.
             vm->setSuggestionHistory({});
             vm->setLatestSuggestion(std::nullopt);
         }},
        {"a quick draft", [&] { vm->setSuggestionHistory({card(2, {u"はい。"_s}, AnswerKind::quick())}); }},
        {"an answer without replies", [&] { vm->setSuggestionHistory({card(2, {})}); }},
    };
    // Saved once and put back after each case, so that every case starts from the same full row
    // and inherits nothing from the one before.
    const std::vector<ResponseSuggestion> filed = vm->suggestionHistory();
    const std::optional<ResponseSuggestion> latest = vm->latestSuggestion();
    for (const Case& c : cases) {
        c.apply();
        scene.settle();
        EXPECT_TRUE(scene.row->options().empty()) << c.what;
        EXPECT_TRUE(scene.row->buttons().empty()) << c.what;
        EXPECT_TRUE(scene.row->isHidden()) << c.what;
        // A hidden row must not leave a second gap. The upper band is 20 high, so its bottom() is
        // 19; adding 1 for the edge and 8 for the spacing puts the lower band at 28, as if the row
        // weren't there.
        EXPECT_EQ(scene.below->y(), scene.above->geometry().bottom() + 1 + 8) << c.what;

        // Back to a followed-up answer: the row comes back by itself.
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = openAI.apiKey(); });
        vm->setSelectedRecordingID(recording.id);
        vm->setSuggestionHistory(filed);
        vm->setLatestSuggestion(latest);
        scene.settle();
        EXPECT_EQ(titles(*scene.row), clearTitles) << c.what;
        EXPECT_TRUE(scene.takesSpace()) << c.what;
    }
}

TEST_F(ExpansionRowTest, OffersTheViewModelsOptionsInOrderWithTheirSymbolsAndHelp)
{
    fileConsidered(true);
    ExpansionRowScene scene(*vm, std::nullopt, 600);
    EXPECT_EQ(titles(*scene.row), unclearTitles);

    // A clear answer filed after it switches the set.
    vm->setSuggestionHistory({vm->suggestionHistory().front(), card(1, {u"はい。"_s}, AnswerKind::considered())});
    // Both answers are in the history now, the unclear one first, so the clear set shows that the
    // last one decides.
    scene.settle();
    EXPECT_EQ(titles(*scene.row), clearTitles);
    ASSERT_EQ(scene.row->buttons().size(), 4u);
    EXPECT_EQ(scene.row->buttons()[0]->objectName(), u"continueOn"_s);

    struct Case {
        SuggestionExpansion option;
        QString symbol;
        QString help;
    };
    // Apart from continueOn, which goes on from the reply, the options below say the same thing in
    // another way and share this help text.
    const QString rewrite = u"重写上面那句，同一个意思"_s;
    const Case cases[] = {
        {SuggestionExpansion::continueOn, u"arrow.turn.down.right"_s, u"当成上面那句已经说出口了，接着往下给一两句"_s},
        {SuggestionExpansion::example, u"text.badge.checkmark"_s, rewrite},
        {SuggestionExpansion::shorter, u"arrow.down.right.and.arrow.up.left"_s, rewrite},
        {SuggestionExpansion::politer, u"hands.sparkles"_s, rewrite},
        {SuggestionExpansion::confirmHeard, u"quote.opening"_s, rewrite},
        {SuggestionExpansion::rephrase, u"arrow.2.squarepath"_s, rewrite},
        {SuggestionExpansion::narrow, u"scope"_s, rewrite},
    };
    for (const Case& c : cases) {
        // Built one by one, because the row shows just one of the two sets at a time and this loop
        // covers the options of both. Each of these buttons is deleted again at the end of its
        // round.
        ExpansionButton* button = scene.row->button(c.option, false);
        EXPECT_EQ(button->toolTip(), c.help) << toRaw(c.option).toStdString();
        EXPECT_EQ(button->text(), title(c.option));
        EXPECT_EQ(ExpansionButton::symbolName(c.option), c.symbol);
        // Every symbol draws.
        EXPECT_FALSE(Symbols::pixmap(c.symbol, Qt::black, 12, 1).isNull()) << c.symbol.toStdString();
        delete button;
    }
    for (const ExpansionButton* button : scene.row->buttons()) {
        EXPECT_EQ(button->toolTip(), ExpansionButton::help(button->option()));
    }
}

TEST_F(ExpansionRowTest, TwoColumnsMakeEqualTilesRowByRow)
{
    fileConsidered();
    ExpansionRowScene scene(*vm, 2, 300);
    const std::vector<ExpansionButton*> four = scene.row->buttons();
    ASSERT_EQ(four.size(), 4u);
    const int tile = four[0]->width();
    for (const ExpansionButton* button : four) {
        EXPECT_NEAR(button->width(), tile, 1);
        EXPECT_EQ(button->height(), four[0]->height());
    }
    // Two tiles and a gap of 6 fill the row: at a width of 300 each tile is 147 wide and the
    // second starts at 153. The tolerance of 1 allows for a width that doesn't divide evenly.
    EXPECT_NEAR(2 * tile + 6, scene.row->width(), 1);
    EXPECT_EQ(four[0]->x(), 0);
    EXPECT_EQ(four[2]->x(), 0);
    EXPECT_NEAR(four[1]->x(), tile + 6, 1);
    EXPECT_EQ(four[1]->y(), four[0]->y());
    EXPECT_EQ(four[2]->y(), four[0]->geometry().bottom() + 1 + 6);
    EXPECT_EQ(four[3]->y(), four[2]->y());
    EXPECT_EQ(scene.row->height(), 2 * four[0]->height() + 6);

    // Three: a full row, then one tile at the left.
    vm->setSuggestionHistory({card(1, {u"え？"_s})});
    // This is a copy, so the changed flag reaches the view model only through
    // setSuggestionHistory().
    auto unclear = vm->suggestionHistory();
    unclear.back().isUnclear = true;
    vm->setSuggestionHistory(unclear);
    scene.settle();
    const std::vector<ExpansionButton*> three = scene.row->buttons();
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0]->y(), three[1]->y());
    EXPECT_GT(three[2]->y(), three[0]->y());
    EXPECT_EQ(three[2]->x(), 0);
    // The single tile in the last row keeps the width of its column and doesn't stretch into the
    // free space beside it.
    EXPECT_NEAR(three[2]->width(), three[0]->width(), 1);
    EXPECT_NEAR(three[0]->width(), tile, 1);
}

TEST_F(ExpansionRowTest, TileTitlesShrinkOnOneLineWhilePillTitlesWrap)
{
    fileConsidered(true);
    const double scale = 1.25;
    ExpansionRowScene tiles(*vm, 2, 600, scale);
    ExpansionButton* longest = tiles.row->buttons()[1];
    ASSERT_EQ(longest->text(), u"请他换个说法"_s);
    // At this scale the tile title has 12 * 1.25 * 0.75 = 11.25 points. The pills further down use
    // 10.5 instead of 12, which gives about 9.84.
    EXPECT_DOUBLE_EQ(longest->titleFont().pointSizeF(), 12 * scale * 0.75);
    const int roomy = longest->height();
    EXPECT_DOUBLE_EQ(longest->fittedTitle().scale, 1.0);

    // Tiles a little narrower than the title: smaller, whole, on one line, the same height.
    const int natural = longest->sizeHint().width();
    const double title = QFontMetricsF(longest->titleFont()).horizontalAdvance(longest->text());
    // Taking a tenth of the title's width away leaves room for about 90 % of it, which is within
    // the range the title may shrink to. Two such tiles and the gap of 6 make up the window's
    // width.
    tiles.window.resize(2 * int(natural - title * 0.1) + 6, 400);
    tiles.settle();
    LineFit fit = longest->fittedTitle();
    EXPECT_EQ(fit.text, longest->text());
    EXPECT_LT(fit.scale, 1.0);
    EXPECT_GE(fit.scale, 0.8);
    EXPECT_EQ(longest->height(), roomy);

    // Much narrower: 80 % and cut.
    tiles.window.resize(2 * int(natural - title * 0.5) + 6, 400);
    tiles.settle();
    fit = longest->fittedTitle();
    // Only about half of the title's width is left now. Shrinking stops at 0.8, so the rest has to
    // be cut off and marked with an ellipsis.
    EXPECT_DOUBLE_EQ(fit.scale, 0.8);
    EXPECT_TRUE(fit.text.endsWith(u"…"_s)) << fit.text.toStdString();
    EXPECT_EQ(longest->height(), roomy);

    // Pills keep their natural width at the leading edge while there is room...
    ExpansionRowScene pills(*vm, std::nullopt, 900, scale);
    const std::vector<ExpansionButton*> row = pills.row->buttons();
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0]->x(), 0);
    EXPECT_EQ(row[0]->width(), row[0]->sizeHint().width());
    EXPECT_EQ(row[1]->x(), row[0]->geometry().right() + 1 + 5);
    EXPECT_DOUBLE_EQ(row[1]->titleFont().pointSizeF(), 10.5 * scale * 0.75);
    const int oneLine = row[1]->height();
    EXPECT_EQ(row[1]->titleLines(row[1]->width()), QStringList{row[1]->text()});

    // ...and wrap their titles, at full size, when squeezed.
    pills.window.resize(row[0]->minimumSizeHint().width() * 3 + 10 + 6, 400);
    // The window now has room for three times the first pill's minimum width, the two gaps of 5
    // and 6 pixels to spare, which is too little for the longest title on one line.
    pills.settle();
    const QStringList lines = row[1]->titleLines(row[1]->width());
    EXPECT_GT(lines.size(), 1);
    // Joined without a separator the lines give the whole title again, so wrapping loses no
    // character.
    EXPECT_EQ(lines.join(QString()), row[1]->text());
    EXPECT_GT(row[1]->height(), oneLine);
    EXPECT_DOUBLE_EQ(row[1]->titleFont().pointSizeF(), 10.5 * scale * 0.75);

    // A new text scale resizes the buttons that are there.
    pills.row->setTextScale(0.85);
    // The pointer was taken before the change of scale, so setTextScale() has to update the
    // existing buttons; if it replaced them, this pointer would be left dangling.
    EXPECT_DOUBLE_EQ(row[1]->titleFont().pointSizeF(), 10.5 * 0.85 * 0.75);
}

TEST_F(ExpansionRowTest, AButtonAsksOneFollowUpOfTheLatestFirstReplyAndTheRowWaitsForIt)
{
    const ResponseSuggestion shown = fileConsidered();
    ExpansionRowScene scene(*vm, 2, 320);
    // The reply is queued before the click and held back until release(), which keeps the view
    // model busy for the checks in between.
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    const std::vector<ExpansionButton*> buttons = scene.row->buttons();
    ASSERT_EQ(buttons.size(), 4u);
    for (const ExpansionButton* button : buttons) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    }

    // The third button is 短一点, so the one prompt sent must carry the instruction for shorter
    // together with the first reply, and no quick draft may be asked for.
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    ASSERT_EQ(consideredPrompts.size(), 1u);
    EXPECT_TRUE(consideredPrompts.back().contains(instruction(SuggestionExpansion::shorter, shown.replies[0].text)));
    EXPECT_TRUE(draftPrompts.empty());

    // While it runs every button is dimmed and deaf.
    scene.settle();
    ASSERT_TRUE(vm->isSuggesting());
    // This compares pointers: the same buttons stay in place while the request runs, which is why
    // the earlier list can still be used below.
    EXPECT_EQ(scene.row->buttons(), buttons);
    for (ExpansionButton* button : buttons) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.4);
    }
    // Counted before the clicks. The queued calls run afterwards, so a request that a click had
    // merely scheduled would still show up in the count.
    const int requests = openAI.http().requestCount();
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QTest::mouseClick(buttons[3], Qt::LeftButton);
    runQueuedCalls();
    EXPECT_EQ(openAI.http().requestCount(), requests);
    EXPECT_EQ(consideredPrompts.size(), 1u);

    // Filed: the follow-up is the latest answer and the buttons are back.
    openAI.http().release();
    finishAnswers();
    scene.settle();
    ASSERT_FALSE(vm->isSuggesting());
    ASSERT_FALSE(vm->awaitsAnswer());
    EXPECT_EQ(vm->suggestionHistory().back().kind, AnswerKind::expansion(u"短一点"_s));
    ASSERT_EQ(titles(*scene.row), clearTitles);
    // The buttons are read from the row again, since it may have made new ones for the newly filed
    // answer.
    for (const ExpansionButton* button : scene.row->buttons()) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    }
}

} // namespace

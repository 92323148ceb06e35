/*
 * Checks a scrolling list of sentence cards, both through what the view reports and through the
 * pixels it paints. A test builds sentences, packs them into one set of inputs together with a
 * lookup into a lane runner, shows the view and then asks it for items, heads, costs or scroll
 * position. The runner sits on a manual clock, so the timings on the cards are the seconds a test
 * lets pass. Later inputs go straight to the view already shown, because several checks are about
 * the change from one set of inputs to the next.
 */
#include "views/lanes/lane_cards_view.h"

#include "records/translator_settings.h"
#include "views/design/fonts.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"
#include "views/lanes/lane_card_layout.h"

#include "support/qstring_printer.h"
#include "support/trigger.h"
#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using aurelin::testing::Trigger;
using aurelin::testing::runQueuedCalls;
using Tone = LaneCardLayout::HeadText::Tone;

namespace {

// Fixed origin for the times used here, so a head such as 75:03 depends on the offsets alone and
// not on the day the test runs.
const Date sessionStart{700000000};

// The offset is in seconds from sessionStart, and the sentence ends 2 seconds later. Each call
// makes a fresh ID, so a test that wants the view to meet the same sentence again must keep the
// object and edit it rather than build another.
Sentence sentence(double offset, QString text, CaptureChannel channel = CaptureChannel::system, bool closed = true)
{
    Sentence result;
    result.id = SentenceID::make();
    result.channel = channel;
    result.startedAt = sessionStart + offset;
    result.endedAt = sessionStart + offset + 2;
    result.text = std::move(text);
    result.isClosed = closed;
    return result;
}

// Keeps the leading texts in order and drops their tones and the head's total, for checks that
// care about wording alone.
std::vector<QString> headTexts(const LaneCardLayout::Head& head)
{
    std::vector<QString> texts;
    for (const auto& item : head.leading) {
        texts.push_back(item.text);
    }
    return texts;
}

// A real lane runner on a manual clock; each job takes the time the test lets pass and reports
// its tokens.
struct Lanes {
    // Must stay above the runner: members are initialised in declaration order, and the runner's
    // initialiser uses the clock.
    ManualClock clock;
    std::shared_ptr<LaneRunner> runner = LaneRunner::create(clock);

    // Takes one job from submission to its end. The job waits on the trigger, the clock moves
    // while it waits, and only then does the trigger fire, so the run lasts the given number of
    // seconds.
    void run(LaneID lane, const QString& key, double seconds, qint64 inputTokens, qint64 outputTokens)
    {
        Trigger done;
        auto job = [done, inputTokens, outputTokens](std::shared_ptr<LaneTicket> ticket,
                                                     CancelToken) -> QCoro::Task<LaneRun::Outcome> {
            co_await done;
            ticket->add(inputTokens, outputTokens);
            co_return LaneRun::Outcome::done();
        };
        // A coroutine lambda reads its captures from the closure object, not from the coroutine's
        // own frame. The closure must therefore outlive the wait at co_await, which a local that
        // dies with this call would not guarantee for a job still suspended.
        jobs.push_back(job);
        runner->submit(lane, key, jobs.back());
        // Lets the job start and reach its wait before time passes. If the clock moved first, the
        // seconds could fall before the run began and be lost from its duration.
        runQueuedCalls();
        clock.advance(seconds);
        done.fire();
        // Lets the resumed job add its tokens and finish, so the run can be looked up by key as
        // soon as this method returns.
        runQueuedCalls();
    }

    std::vector<LaneRunner::Job> jobs; // kept alive for the whole job
};

class LaneCardsViewTest : public ::testing::Test {
protected:
    LaneCardsView view;
    Lanes lanes;

    // Gives the view a function to look runs up by key, not a list of runs. Each lookup asks the
    // runner again, so a run filed after setInputs can still reach a card.
    LaneCardsView::Inputs inputs(std::vector<Sentence> list, TranslatorSettings settings = {})
    {
        LaneCardsView::Inputs result;
        result.sentences = SnapshotList<Sentence>(QList<Sentence>(list.begin(), list.end()));
        std::shared_ptr<LaneRunner> runner = lanes.runner;
        result.runs = [runner](const QString& key) { return runner->runs(key); };
        result.settings = std::move(settings);
        return result;
    }

    // The size is set before the inputs, so the cards are laid out for the width the test looks
    // at. Queued calls run last, to let work posted by the showing finish before the first check.
    void show(const LaneCardsView::Inputs& given, QSize size = {900, 500})
    {
        view.resize(size);
        view.setInputs(given);
        view.show();
        runQueuedCalls();
    }

    // The view as drawn now.
    QImage drawn() { return view.viewport()->grab().toImage(); }
};

TEST_F(LaneCardsViewTest, WithoutSentencesOnlyTheHintAndTheEndRowAreThere)
{
    show(inputs({}));
    ASSERT_EQ(view.itemCount(), 2);
    EXPECT_TRUE(view.showsHint());
    EXPECT_EQ(view.itemIdentifier(0), QString());
    EXPECT_EQ(view.itemIdentifier(1), u"lane-cards-bottom"_s);
    EXPECT_EQ(view.item(1).height(), 1);
    EXPECT_EQ(view.itemTop(0), LaneCardsView::paddingV);
    // The hint's text begins 8 below the list's top, at the column's leading edge.
    const QImage image = drawn();
    const QFontMetricsF metrics(fonts::style(fonts::TextStyle::callout));
    const QRect hint(int(view.columnX()), int(LaneCardsView::paddingV + LaneCardsView::hintTop),
                     int(metrics.horizontalAdvance(LaneCardsView::hintText())), int(metrics.height()));
    // A pixel near the corner, outside the hint, stands for the background. Comparing with it
    // spares the test from naming a colour of the current skin.
    const QColor ground = image.pixelColor(2, 2);
    int inked = 0;
    for (int y = hint.top(); y <= hint.bottom(); ++y) {
        for (int x = hint.left(); x <= hint.right(); ++x) {
            inked += image.pixelColor(x, y) != ground ? 1 : 0;
        }
    }
    // A lower bound instead of an exact count, because glyph shapes and smoothing differ between
    // fonts and platforms.
    EXPECT_GT(inked, 50);
    // Nothing above the hint's line.
    for (int x = 0; x < image.width() - 20; ++x) {
        ASSERT_EQ(image.pixelColor(x, hint.top() - 2), ground) << x;
    }

    // A first sentence replaces the hint by its card; the end row stays last.
    view.setInputs(inputs({sentence(0, u"はい"_s)}));
    // The list has two items before and after this change, so the count alone would not show that
    // the card took the hint's place.
    EXPECT_FALSE(view.showsHint());
    ASSERT_EQ(view.itemCount(), 2);
    EXPECT_EQ(view.itemIdentifier(1), u"lane-cards-bottom"_s);
}

TEST_F(LaneCardsViewTest, TheHeadNamesTheSpeakerOnlyWhenAskedAndMarksAnOpenSentence)
{
    Sentence open = sentence(0, u"今日は"_s, CaptureChannel::microphone, false);
    // Minutes are not folded into hours: 75 * 60 + 3 seconds must read 75:03, not 1:15:03.
    const Sentence other = sentence(75 * 60 + 3, u"了解です"_s, CaptureChannel::system);
    LaneCardsView::Inputs given = inputs({open, other});
    show(given);
    EXPECT_EQ(headTexts(view.card(0).head(view.card(0).context())), (std::vector<QString>{u"0:00"_s, u"说话中"_s}));
    EXPECT_EQ(headTexts(view.card(1).head(view.card(1).context())), (std::vector<QString>{u"75:03"_s}));

    // With labels on, the speaker's name goes between the time and the mark of an open sentence.
    // The microphone reads 我 and the system's sound reads 对方.
    given.labelsChannels = true;
    view.setInputs(given);
    const auto head = view.card(0).head(view.card(0).context());
    EXPECT_EQ(head.leading, (std::vector<LaneCardLayout::HeadText>{
                                {u"0:00"_s, Tone::tertiary}, {u"我"_s, Tone::secondary}, {u"说话中"_s, Tone::accent}}));
    EXPECT_EQ(headTexts(view.card(1).head(view.card(1).context())), (std::vector<QString>{u"75:03"_s, u"对方"_s}));

    // The same sentence, ID included, comes back closed: the mark goes while the time and the
    // speaker stay.
    open.isClosed = true;
    given.sentences = SnapshotList<Sentence>{open, other};
    view.setInputs(given);
    EXPECT_EQ(headTexts(view.card(0).head(view.card(0).context())), (std::vector<QString>{u"0:00"_s, u"我"_s}));
}

TEST_F(LaneCardsViewTest, TheFailureRowIsDrawnInTheNegativeColour)
{
    setSkinScope(&view, Skin::indigo, Appearance::light);
    Sentence failed = sentence(0, u"今日は"_s);
    failed.translationFailure = u"翻译失败：网络中断"_s;
    show(inputs({failed}));
    const LaneCardLayout& card = view.card(0);
    ASSERT_EQ(card.rows().size(), 2u);
    const QColor negative = designPalette(&view).negative;
    EXPECT_EQ(card.textColour(1, card.context()), negative);
    EXPECT_NE(card.textColour(0, card.context()), negative);

    // Counts the pixels in one text row that equal the negative colour exactly. The row's
    // rectangle is relative to its card, so it is moved by the item's origin first. Smoothed glyph
    // edges blend with the background and do not count, which is why the check below asks only for
    // more than 10.
    const auto countOf = [&](int row) {
        const QImage image = drawn();
        const QRectF rect = card.textRect(row).translated(view.itemOrigin(0));
        int count = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y) {
            for (int x = int(rect.left()); x < int(rect.right()); ++x) {
                count += image.pixelColor(x, y) == negative ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(countOf(1), 10);
    EXPECT_EQ(countOf(0), 0);
}

TEST_F(LaneCardsViewTest, ANewSentenceScrollsToTheEndAndAnEditInPlaceDoesNot)
{
    std::vector<Sentence> list;
    for (int i = 0; i < 30; ++i) {
        list.push_back(sentence(i * 4, u"第%1句：今日は会議の資料を確認します。"_s.arg(i)));
    }
    show(inputs(list), {900, 400});
    // The first showing stays at the top.
    EXPECT_EQ(view.scrollPosition(), 0);

    list.push_back(sentence(200, u"新しい文"_s));
    view.setInputs(inputs(list));
    EXPECT_TRUE(view.showsEnd());
    EXPECT_GT(view.scrollPosition(), 0);
    // The end row is 1 pixel high, so its top plus 1 is the end of the content. At rest there,
    // that point meets the viewport's lower edge, give or take the rounding to whole pixels.
    const double end = view.itemTop(view.endItem()) + 1;
    EXPECT_NEAR(view.scrollPosition() + view.viewport()->height(), end, 1);

    // The reader scrolls up; a sentence growing in place leaves the view where it is.
    view.verticalScrollBar()->setValue(300);
    // Read back instead of assuming 300, since a scroll bar limits a value to its own range.
    const int before = view.scrollPosition();
    // The last card grows while the count stays at 31, so a view that followed the height of its
    // content instead of the number of sentences would move here.
    list.back().translations.push_back({u"新的句子，而且这句译文很长很长，会折成好几行，让卡片变高。"_s.repeated(3),
                                        TranslationOrigin::refined, sessionStart + 203});
    list[31 - 1].isClosed = false;
    view.setInputs(inputs(list));
    EXPECT_EQ(view.scrollPosition(), before);
    EXPECT_FALSE(view.isAnimatingScroll());

    // One sentence fewer is a change of the count too.
    list.pop_back();
    // Starts from the top, so that only a scroll can bring the end into view.
    view.verticalScrollBar()->setValue(0);
    view.setInputs(inputs(list));
    EXPECT_TRUE(view.showsEnd());
}

TEST_F(LaneCardsViewTest, ACardsTextCanBeSelectedAndCopiedAsPlainText)
{
    Sentence s = sentence(0, u"今日は会議の資料を確認します。"_s);
    s.translations.push_back({u"今天确认一下会议资料。"_s, TranslationOrigin::refined, sessionStart + 2});
    show(inputs({s}));
    const LaneCardLayout& card = view.card(0);
    const auto texts = card.texts();
    ASSERT_EQ(texts.size(), 2u);
    const QTextLine line = texts[1].layout->lineAt(0);
    const QPointF origin = view.itemOrigin(0) + texts[1].origin;
    const double y = origin.y() + line.height() / 2;
    // The line reads 今天确认一下会议资料。 and cursor positions 2 and 6 enclose 确认一下. Each point lies one
    // pixel inside that span, so the nearest cursor position is still the wanted one after
    // rounding.
    const QPoint from(int(origin.x() + line.cursorToX(2)) + 1, int(y));
    const QPoint to(int(origin.x() + line.cursorToX(6)) - 1, int(y));
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    // A move event names no button as its cause but lists the buttons held down. Listing the left
    // one is what makes this a drag and not a hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedText(), u"确认一下"_s);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"确认一下"_s);
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());

    // A press outside any text clears the selection.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(view.selectedText(), QString());
}

TEST_F(LaneCardsViewTest, CardsShowTheRunnersTimingsAndPricesAtTheirNextPaint)
{
    TranslatorSettings settings;
    settings.models.set(u"gpt-4.1"_s, ModelJob::strongText); // 2 and 8 dollars per million tokens
    // A model without a price: its run still shows a time and counts as a call, but adds no money.
    settings.models.set(u"house-model-without-price"_s, ModelJob::fastText);

    Sentence priced = sentence(0, u"今日は"_s);
    priced.translations = {{u"今天"_s, TranslationOrigin::provisional, sessionStart + 1},
                           {u"今天是"_s, TranslationOrigin::refined, sessionStart + 2}};
    Sentence quiet = sentence(5, u"はい"_s);
    quiet.translations = {{u"是"_s, TranslationOrigin::refined, sessionStart + 6}};

    lanes.run(LaneID::provisionalTranslation, LaneCardRules::key(priced), 0.4, 900, 100);
    // 1000 input tokens at 2 dollars per million cost 0.0020 and 500 output tokens at 8 cost
    // 0.0040, which gives $0.0060. The time of 2.34 seconds is shown as 2.3 s.
    lanes.run(LaneID::sentenceTranslation, LaneCardRules::key(priced), 2.34, 1000, 500);
    show(inputs({priced, quiet}, settings));

    const LaneCardLayout& first = view.card(0);
    // One entry per text row: the sentence itself has no cost, then come the provisional and the
    // refined translation.
    EXPECT_EQ(first.costs(first.context()), (std::vector<QString>{QString(), u"0.4 s"_s, u"2.3 s · $0.0060"_s}));
    EXPECT_EQ(first.head(first.context()).total, u"2 次调用 · $0.0060"_s);

    const LaneCardLayout& second = view.card(1);
    EXPECT_EQ(second.costs(second.context()), (std::vector<QString>{QString(), QString()}));
    // No run is filed under this key yet, so the total is absent rather than a zero.
    EXPECT_EQ(second.head(second.context()).total, std::nullopt);

    // A run filed after the last paint shows at the next one, though nothing announced it.
    const QRectF cost = second.costRect(1).translated(view.itemOrigin(1));
    // This grab has to come before the run is filed. No new inputs are set between the two images,
    // so a difference inside the cost's rectangle comes from the second paint asking the runner
    // again.
    const QImage before = drawn();
    lanes.run(LaneID::sentenceTranslation, LaneCardRules::key(quiet), 1.3, 10, 10);
    const QImage after = drawn();
    EXPECT_NE(before.copy(cost.toAlignedRect()), after.copy(cost.toAlignedRect()));
    // 10 tokens at 2 and 10 at 8 dollars per million make 0.0001.
    EXPECT_EQ(second.costs(second.context())[1], u"1.3 s · $0.0001"_s);
}

} // namespace

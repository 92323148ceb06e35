/*
 * Drives a RecordingSummaryView inside a real window: the overview text, the collapsible group of
 * topics and actions, its limited height and the copy control. CardScene builds and shows the
 * window, and the tests then read the card's parts or click them with QTest. The group starts
 * collapsed, so tests that measure it click the disclosure first and let events run before reading
 * heights.
 */
#include "views/controls/recording_summary_view.h"

#include "views/design/window_painter.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

SessionSummary summaryOf(const QString& overview, std::vector<SessionSummary::Topic> topics, QStringList actions)
{
    SessionSummary summary;
    summary.overview = overview;
    summary.topics = std::move(topics);
    summary.actions = std::move(actions);
    return summary;
}

// A shown card in a window of the pine skin.
struct CardScene {
    // The skin is applied before the card is created. The card is a child of the window, which
    // deletes it, so the raw pointer is valid as long as the scene lives.
    explicit CardScene(const SessionSummary& summary, std::function<void()> onCopy = {})
    {
        WindowPainter::apply(&window, Skin::pine, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        card = new RecordingSummaryView(summary, std::move(onCopy), &window);
        layout->addWidget(card);
        // Takes the spare height so that the card keeps its natural size in the 600-pixel window.
        layout->addStretch(1);
        window.resize(420, 600);
        window.show();
        QCoreApplication::processEvents();
    }

    // The texts of the visible labels inside the group, in order.
    [[nodiscard]] QStringList detailLines() const
    {
        QStringList lines;
        // findChildren returns hidden labels too, which is needed because the group is still
        // collapsed when these lines are read.
        for (const QLabel* label : card->detailsArea().widget()->findChildren<QLabel*>()) {
            lines << label->text();
        }
        return lines;
    }

    QWidget window;
    RecordingSummaryView* card = nullptr;
};

} // namespace

TEST(RecordingSummaryViewTest, OverviewShowsWhenNotEmptyWhiteSpaceIncluded)
{
    // An empty overview creates no label at all, while one made of blanks is kept untrimmed.
    const CardScene empty(summaryOf(QString(), {}, {}));
    EXPECT_EQ(empty.card->overviewLabel(), nullptr);

    const CardScene blank(summaryOf(QStringLiteral("  "), {}, {}));
    ASSERT_NE(blank.card->overviewLabel(), nullptr);
    EXPECT_EQ(blank.card->overviewLabel()->text(), QStringLiteral("  "));

    const CardScene full(summaryOf(QStringLiteral("双方确认了下周的排期。"), {}, {}));
    QLabel* overview = full.card->overviewLabel();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->isVisible());
    // As plain text, any markup in the summary appears as typed and is not interpreted.
    EXPECT_EQ(overview->textFormat(), Qt::PlainText);
    EXPECT_TRUE(overview->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(RecordingSummaryViewTest, TopicsPointsAndActionsInOrder)
{
    struct Case {
        const char* name;
        SessionSummary summary;
        QStringList lines;
    };
    const QString a = QStringLiteral("交付日期");
    // The cases cover the edges: equal points are both kept, the heading 待办 appears only when
    // there are actions, a topic without points still shows its title, and an empty summary gives
    // no lines.
    const Case cases[] = {
        {"topics without actions",
         summaryOf({}, {{a, {QStringLiteral("周五前交付"), QStringLiteral("周五前交付")}}}, {}),
         {a, QStringLiteral("· 周五前交付"), QStringLiteral("· 周五前交付")}},
        {"actions without topics", summaryOf({}, {}, {QStringLiteral("发送报价")}),
         {QStringLiteral("待办"), QStringLiteral("· 发送报价")}},
        {"a topic without points", summaryOf({}, {{a, {}}}, {QStringLiteral("确认")}),
         {a, QStringLiteral("待办"), QStringLiteral("· 确认")}},
        {"an empty summary", summaryOf({}, {}, {}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardScene scene(c.summary);
        EXPECT_EQ(scene.detailLines(), c.lines);
        // The header is always there; the group starts collapsed.
        EXPECT_FALSE(scene.card->isExpanded());
        EXPECT_EQ(scene.card->disclosure().text(), QStringLiteral("要点与待办"));
        EXPECT_FALSE(scene.card->detailsArea().isVisible());
    }

    // Titles and headings are not selectable; points and actions are.
    const CardScene scene(summaryOf({}, {{a, {QStringLiteral("要点")}}}, {QStringLiteral("行动")}));
    for (const QLabel* label : scene.card->detailsArea().widget()->findChildren<QLabel*>()) {
        // The "· " prefix tells points and actions from titles and headings, and selectability and
        // weight must follow that split in opposite ways.
        const bool bullet = label->text().startsWith(QStringLiteral("· "));
        EXPECT_EQ(bool(label->textInteractionFlags() & Qt::TextSelectableByMouse), bullet) << label->text().toStdString();
        EXPECT_EQ(label->font().weight() == QFont::DemiBold, !bullet) << label->text().toStdString();
    }
}

TEST(RecordingSummaryViewTest, ManyPointsScrollWithinTwoHundredPixels)
{
    QStringList points;
    // Thirty lines would fit into 200 pixels only if each were under 7 pixels high, so the list
    // overflows with any usual font.
    for (int i = 0; i < 30; ++i) {
        points << QStringLiteral("第%1条要点").arg(i + 1);
    }
    CardScene scene(summaryOf({}, {{QStringLiteral("议题"), points}}, {}));
    QTest::mouseClick(&scene.card->disclosure(), Qt::LeftButton);
    // Lets the layout settle after the click; the heights read next depend on it.
    QCoreApplication::processEvents();
    QScrollArea& area = scene.card->detailsArea();
    ASSERT_TRUE(area.isVisible());
    EXPECT_EQ(area.height(), RecordingSummaryView::detailsMaximumHeight);
    // A maximum above 0 means the content is taller than the visible part.
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0) << "the rest scrolls";

    // A short list takes only its own height.
    CardScene short_(summaryOf({}, {{QStringLiteral("议题"), {QStringLiteral("一条")}}}, {}));
    QTest::mouseClick(&short_.card->disclosure(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Bounded on both sides: a group fixed at its maximum height fails here, and one collapsed to
    // nothing fails below.
    EXPECT_LT(short_.card->detailsArea().height(), 100);
    EXPECT_GT(short_.card->detailsArea().height(), 0);

    // Closing it again hides the group's content.
    QTest::mouseClick(&scene.card->disclosure(), Qt::LeftButton);
    EXPECT_FALSE(area.isVisible());
}

TEST(RecordingSummaryViewTest, CopyIsAButtonOnlyWithAnAction)
{
    // Declared before the card because the callback captures it by reference and must not outlive
    // it.
    int copies = 0;
    CardScene withCopy(summaryOf(QStringLiteral("概要"), {}, {}), [&] { ++copies; });
    // copyControl() returns a plain QWidget, so the cast reveals whether it is a button.
    auto* button = qobject_cast<QToolButton*>(&withCopy.card->copyControl());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("复制概要"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(copies, 1);

    CardScene without(summaryOf(QStringLiteral("概要"), {}, {}));
    QWidget& label = without.card->copyControl();
    EXPECT_EQ(qobject_cast<QAbstractButton*>(&label), nullptr);
    QStringList texts;
    for (const QLabel* part : label.findChildren<QLabel*>()) {
        texts << part->text();
        // Labels without text are skipped, since the text colour says nothing about them.
        if (!part->text().isEmpty()) {
            EXPECT_EQ(part->palette().color(QPalette::WindowText), QColor(0x1F6E5B)) << "pine's accent";
        }
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("复制概要")));
    QTest::mouseClick(&label, Qt::LeftButton); // nothing to run, nothing breaks
    // The only button of the card is the group's disclosure.
    EXPECT_EQ(without.card->findChildren<QAbstractButton*>().size(), 1);
}

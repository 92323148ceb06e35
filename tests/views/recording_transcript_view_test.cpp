/*
 * Checks how a transcript and its translation are arranged, first as plain arithmetic and then in
 * the real widget. Layout::arrangement turns an inner width into a column width and a choice
 * between side by side and stacked; origins and height use that result with the column heights.
 * The widget tests expect the same numbers with the padding added on both sides. The remaining
 * tests check that texts appear uncut, with a placeholder for an empty one, and with extra line
 * spacing.
 */
#include "views/controls/recording_transcript_layout.h"
#include "views/controls/recording_transcript_view.h"

#include "views/design/window_painter.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {
using Layout = RecordingTranscriptLayout;
} // namespace

TEST(RecordingTranscriptViewTest, ArrangementByInnerWidth)
{
    struct Case {
        std::optional<double> width;
        double taken;
        bool sideBySide;
        double column;
    };
    // 560 is the first width with two columns, (560 - 16) / 2 = 272 each; at 559 they are stacked
    // at full width. A missing width counts as 680, giving 332, and zero or negative widths are
    // raised to 1.
    const Case cases[] = {
        {560, 560, true, 272}, {559, 559, false, 559}, {std::nullopt, 680, true, 332},
        {0, 1, false, 1},      {-20, 1, false, 1},     {900, 900, true, 442},
    };
    for (const Case& c : cases) {
        const Layout::Arrangement used = Layout::arrangement(c.width, 16);
        EXPECT_EQ(used.width, c.taken);
        EXPECT_EQ(used.sideBySide, c.sideBySide);
        EXPECT_EQ(used.columnWidth, c.column);
    }
    const Layout::Arrangement wide = Layout::arrangement(560, 16);
    // The second column starts after the first and the gap: 272 + 16 = 288.
    const auto sideBySide = Layout::origins(wide, {120, 300}, 16);
    EXPECT_EQ(sideBySide, (std::vector<QPointF>{{0, 0}, {288, 0}}));
    EXPECT_EQ(Layout::height(wide, {120, 300}, 16), 300) << "the taller column";

    const Layout::Arrangement narrow = Layout::arrangement(559, 16);
    // Stacked, the second column starts at 120 + 16 = 136 and the total is 120 + 16 + 300 = 436.
    EXPECT_EQ(Layout::origins(narrow, {120, 300}, 16), (std::vector<QPointF>{{0, 0}, {0, 136}}));
    EXPECT_EQ(Layout::height(narrow, {120, 300}, 16), 436) << "both plus 16";
    // Without columns there is no gap to count either, so the height is 0.
    EXPECT_EQ(Layout::height(narrow, {}, 16), 0);
}

TEST(RecordingTranscriptViewTest, ColumnsAreMeasuredAndPlacedAtTheirRealWidth)
{
    // Twelve repeats against three make the source clearly taller, so the later checks can tell
    // which column sets the height.
    const QString source = QStringLiteral("今日はよろしくお願いします。").repeated(12);
    RecordingTranscriptView view(source, QStringLiteral("今天请多关照。").repeated(3));
    const int padding = RecordingTranscriptView::padding;

    // Sizes the view as a layout would, taking the height from heightForWidth. Twice the padding
    // is added so that exactly 560 remains inside.
    view.setGeometry(0, 0, 560 + 2 * padding, view.heightForWidth(560 + 2 * padding));
    view.show();
    EXPECT_EQ(view.sourceColumn().geometry(), QRect(padding, padding, 272, view.sourceColumn().height()));
    EXPECT_EQ(view.translationColumn().x(), padding + 288);
    EXPECT_EQ(view.translationColumn().width(), 272);
    EXPECT_EQ(view.height() - 2 * padding,
              std::max(view.sourceColumn().height(), view.translationColumn().height()));
    EXPECT_GT(view.sourceColumn().height(), view.translationColumn().height()) << "the long text wraps";

    // One pixel less switches to stacked columns. No events are processed in between, so the
    // columns must follow the resize at once.
    view.setGeometry(0, 0, 559 + 2 * padding, view.heightForWidth(559 + 2 * padding));
    EXPECT_EQ(view.sourceColumn().geometry().topLeft(), QPoint(padding, padding));
    EXPECT_EQ(view.sourceColumn().width(), 559);
    EXPECT_EQ(view.translationColumn().y(), padding + view.sourceColumn().height() + 16);
    EXPECT_EQ(view.height() - 2 * padding, view.sourceColumn().height() + 16 + view.translationColumn().height());

    // Without a width it assumes 680 inside: columns of 332.
    EXPECT_EQ(view.sizeHint().width(), 680 + 2 * padding);
}

TEST(RecordingTranscriptViewTest, TextsAreShownWhole)
{
    // Only an empty text gets the placeholder; blanks count as content and are shown as they are.
    EXPECT_EQ(RecordingTranscriptView::shownText(QString()), QStringLiteral("尚无结果"));
    EXPECT_EQ(RecordingTranscriptView::shownText(QStringLiteral("   ")), QStringLiteral("   "));

    const QString longText = QStringLiteral("这是很长的一段译文，需要在列宽里换行显示，而且一个字也不能被截掉。").repeated(20);
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::dark);
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea(&window);
    // Lets the scroll area fit the view to its viewport's width, which makes the long text wrap.
    scroll->setWidgetResizable(true);
    auto* view = new RecordingTranscriptView(QString(), longText);
    scroll->setWidget(view);
    layout->addWidget(scroll);
    window.resize(500, 400);
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(view->sourceText().toPlainText(), QStringLiteral("尚无结果"));
    EXPECT_EQ(view->translationText().toPlainText(), longText);
    EXPECT_TRUE(view->translationText().isReadOnly());
    EXPECT_TRUE(view->translationText().textInteractionFlags() & Qt::TextSelectableByMouse);
    // The text view is as tall as its wrapped document: nothing cut, nothing scrolled inside it.
    QTextEdit& text = view->translationText();
    // The document height may be fractional; the cast drops the fraction before comparing.
    EXPECT_GE(text.height(), int(text.document()->size().height()));
    // More than ten lines of height shows that the text did wrap and was not laid out on one long
    // line.
    EXPECT_GT(text.height(), 10 * QFontMetrics(text.document()->defaultFont()).height());
    EXPECT_GT(view->height(), scroll->viewport()->height()) << "the whole view scrolls";
}

TEST(RecordingTranscriptViewTest, LinesGetFivePixelsOfExtraSpacing)
{
    // Each newline starts a new text block, so this document has four.
    const QString lines = QStringLiteral("一\n二\n三\n四");
    RecordingTranscriptView view(lines, lines);
    const QTextDocument* document = view.sourceText().document();
    const QTextBlockFormat format = document->begin().blockFormat();
    // This type adds the distance to the line's natural height, where a fixed height could cut
    // tall glyphs. The format returns it as an int, hence the cast.
    EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    EXPECT_EQ(format.lineHeight(), 5);
    // Block formats are stored per block, so the last one is checked to show that the spacing does
    // not stop at the first.
    EXPECT_EQ(document->lastBlock().blockFormat().lineHeight(), 5);
}

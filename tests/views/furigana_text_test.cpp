/*
 * Checks how text with readings in parentheses is split into cells, flowed into rows, drawn and
 * selected. The early tests ask FuriganaLayout directly or use a FuriganaText that is never shown;
 * the later ones put the widget in a painted window and send it mouse and key events. Two helpers
 * serve the selection tests: one finds the point of a base character by repeating the widget's own
 * placement, the other turns two points into a press, a move and a release. The points depend on
 * the widget's current width, so the geometry has to be set before they are computed.
 */
#include "views/design/furigana_text.h"

#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(FuriganaTextTest, AnnotatedGroupIsOneCellAndPlainCharactersGetABlankReading)
{
    const FuriganaLayout layout(QStringLiteral("漢字(かんじ)を読む"), 20, QFont::Normal);
    const auto& cells = layout.cells();
    // Stops the test on a wrong count, because the lines below index the cells directly.
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].reading, QStringLiteral("かんじ"));
    EXPECT_EQ(cells[0].base, QStringLiteral("漢字"));
    const QString rest[] = {QStringLiteral("を"), QStringLiteral("読"), QStringLiteral("む")};
    for (int i = 1; i < 4; ++i) {
        // The blank reading is one space, not an empty string, and the equal heights show that
        // such a cell still takes up the reading line.
        EXPECT_EQ(cells[std::size_t(i)].reading, QStringLiteral(" "));
        EXPECT_EQ(cells[std::size_t(i)].base, rest[i - 1]);
        EXPECT_DOUBLE_EQ(cells[std::size_t(i)].size.height(), cells[0].size.height());
    }
    // With a base at 20 points the reading is at 9.
    EXPECT_NEAR(layout.readingFont().pointSizeF() / layout.baseFont().pointSizeF(), 0.45, 1e-9);

    // Any width, however narrow, breaks between cells and never inside 漢字.
    for (const double width : {1.0, cells[0].size.width(), cells[0].size.width() + cells[1].size.width()}) {
        const auto& rows = layout.rowsForWidth(width);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].indices.front(), 0);
        // A row may be wider than the width asked for: at 1.0 the first row still holds the whole
        // of 漢字. The width is printed so that a failure names its pass through the loop.
        EXPECT_GE(rows[0].width, cells[0].size.width()) << width;
    }
    // No two cells fit into a width of 1, so the four cells take four rows.
    EXPECT_EQ(layout.rowsForWidth(1.0).size(), 4u);
}

TEST(FuriganaTextTest, LineHeightIsTheSameWithOrWithoutReadings)
{
    const FuriganaLayout plain(QStringLiteral("今日は雨"), 18, QFont::Bold);
    const FuriganaLayout annotated(QStringLiteral("今日(きょう)は雨(あめ)"), 18, QFont::Bold);
    // No width means no wrapping, so this compares the height of one row with that of another.
    EXPECT_DOUBLE_EQ(plain.sizeForWidth(std::nullopt).height(), annotated.sizeForWidth(std::nullopt).height());
    for (const auto& cell : plain.cells()) {
        EXPECT_EQ(cell.reading, QStringLiteral(" "));
    }
}

TEST(FuriganaTextTest, AFaceIgnoresTheWeightAndGivesItsOwnToBothLines)
{
    const QString family = QStringLiteral("Noto Serif CJK JP");
    const FontFace face{family, QFont::Normal};
    const FuriganaLayout regular(QStringLiteral("東京(とうきょう)へ"), 22, QFont::Normal, face);
    const FuriganaLayout heavy(QStringLiteral("東京(とうきょう)へ"), 22, QFont::Black, face);
    // The two layouts differ only in the weight argument, Normal against Black, so equal cell
    // sizes mean that it has no effect on the metrics once a face is given.
    EXPECT_EQ(regular.cellSizes(), heavy.cellSizes());
    EXPECT_EQ(heavy.baseFont().weight(), QFont::Normal);
    // QFont::family gives back the requested name, installed or not. QFontInfo, used below,
    // reports the font that was really matched, so those checks need Noto Sans CJK JP on the
    // machine.
    EXPECT_EQ(heavy.baseFont().family(), family);
    EXPECT_EQ(heavy.readingFont().family(), family);

    // A bold face is bold on both lines, as the font system resolves it: the family name alone
    // would draw its regular face.
    const FontFace sansBold{QStringLiteral("Noto Sans CJK JP"), QFont::Bold};
    const FuriganaLayout bold(QStringLiteral("東京(とうきょう)へ"), 22, QFont::Normal, sansBold);
    EXPECT_TRUE(QFontInfo(bold.baseFont()).bold());
    EXPECT_TRUE(QFontInfo(bold.readingFont()).bold());
    EXPECT_EQ(QFontInfo(bold.baseFont()).family(), sansBold.family);

    // Without a family the weight reaches the base and not the reading.
    const FuriganaLayout system(QStringLiteral("東京(とうきょう)へ"), 22, QFont::Black);
    EXPECT_EQ(system.baseFont().weight(), QFont::Black);
    EXPECT_EQ(system.readingFont().weight(), QFont::Normal);
}

TEST(FuriganaTextTest, EmptyTextHasNoCellsAndNoSize)
{
    FuriganaText text(QString(), 20, QFont::Normal);
    EXPECT_TRUE(text.layout().cells().empty());
    // QSize(0, 0) is a valid size. A default QSize is (-1, -1), which Qt layouts read as no hint
    // at all.
    EXPECT_EQ(text.sizeHint(), QSize(0, 0));
    // Zero is a real height here, unlike the -1 with which QWidget says that its height does not
    // depend on its width.
    EXPECT_EQ(text.heightForWidth(300), 0);
    EXPECT_EQ(text.layout().sizeForWidth(300), QSizeF(0, 0));
}

TEST(FuriganaTextTest, WidgetSizesFollowTheFlow)
{
    FuriganaText text(QStringLiteral("漢字(かんじ)を読む練習(れんしゅう)"), 20, QFont::Normal);
    const QSizeF oneRow = text.layout().sizeForWidth(std::nullopt);
    // Both sides are rounded up, since a width cut down would be too narrow for its own row: 120.3
    // becomes 121, while at 120 the last cell would wrap.
    EXPECT_EQ(text.sizeHint(), QSize(int(std::ceil(oneRow.width())), int(std::ceil(oneRow.height()))));
    EXPECT_TRUE(text.hasHeightForWidth());
    const int rowHeight = text.heightForWidth(text.sizeHint().width());
    EXPECT_EQ(rowHeight, text.sizeHint().height());
    // Half the width needs more rows, 2 apart.
    const double cellHeight = text.layout().cells()[0].size.height();
    const int half = text.sizeHint().width() / 2;
    const auto rows = double(text.layout().rowsForWidth(half).size());
    EXPECT_GE(rows, 2);
    // The gap lies between rows and not after the last one. Three rows of 30.5 give 91.5 + 2 * 2 =
    // 95.5, rounded up to 96.
    EXPECT_EQ(text.heightForWidth(half), int(std::ceil(rows * cellHeight + (rows - 1) * 2)));
    // The minimum holds the widest cell, 練習 with its reading.
    EXPECT_GE(text.minimumSizeHint().width(), int(text.layout().cells()[4].size.width()));

    text.setAnnotated(QStringLiteral("を"));
    EXPECT_EQ(text.layout().cells().size(), 1u);
    // Shows that the hint is worked out again for the new text and not kept from the longer one.
    EXPECT_LT(text.sizeHint().width(), int(oneRow.width()));
}

TEST(FuriganaTextTest, PainterAndWidgetDrawTheSamePixels)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::vermilion, Appearance::light);
    auto* text = new FuriganaText(QStringLiteral("漢字(かんじ)を読む"), 24, QFont::DemiBold, std::nullopt, &window);
    const int width = text->sizeHint().width() * 2 / 3; // two rows
    // No layout manages the widget, so the test itself has to ask for the height that fits the
    // narrowed width.
    text->setGeometry(0, 0, width, text->heightForWidth(width));
    window.resize(text->size());
    window.show();

    // Both pictures are brought to one format, because QImage compares images of different formats
    // as unequal.
    const QImage fromWidget = text->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The canvas is sized in device pixels and then given the widget's ratio, so the painter can
    // use the same logical coordinates: 100 by 60 at a ratio of 2 is a pixmap of 200 by 120.
    QPixmap canvas(text->size() * fromWidget.devicePixelRatio());
    canvas.setDevicePixelRatio(fromWidget.devicePixelRatio());
    canvas.fill(window.palette().color(QPalette::Window));
    {
        // The inner block ends the painter before the canvas is read back.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const LabelColors labels = LabelColors::of(Appearance::light);
        text->layout().paint(painter, QRectF(QPointF(0, 0), QSizeF(text->size())), labels.primary, labels.secondary);
    }
    const QImage fromPainter = canvas.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(fromWidget.size(), fromPainter.size());
    EXPECT_TRUE(fromWidget == fromPainter);

    // Something was drawn, on both rows.
    const QRgb ground = window.palette().color(QPalette::Window).rgb();
    int inked[2] = {0, 0};
    for (int y = 0; y < fromWidget.height(); ++y) {
        for (int x = 0; x < fromWidget.width(); ++x) {
            inked[y < fromWidget.height() / 2 ? 0 : 1] += fromWidget.pixel(x, y) != ground ? 1 : 0;
        }
    }
    EXPECT_GT(inked[0], 20);
    EXPECT_GT(inked[1], 20);
}

namespace {

// Where the character at position `offset` of cell `cell`'s base is drawn in a text laid out at
// its width: a point inside its left or right half, on the base line.
QPoint furiganaTextInsideCharacter(const FuriganaText& text, int cell, int offset, bool rightHalf)
{
    const FuriganaLayout& layout = text.layout();
    // Places the cells for the width the widget has now; a point taken before a resize may no
    // longer lie on its character.
    const auto frames = FuriganaLayout::flow.place(layout.cellSizes(), layout.rowsForWidth(text.width()), {});
    const auto& base = layout.cells()[std::size_t(cell)];
    const QRectF& frame = frames[std::size_t(cell)];
    const QFontMetricsF metrics(layout.baseFont());
    // The base is centred in its cell, which a long reading can make wider. A base of 40 in a
    // frame of 60 starts 10 from the left, and the characters before `offset` are added to that.
    const double start = frame.left() + (frame.width() - base.baseWidth) / 2 + metrics.horizontalAdvance(base.base.left(offset));
    // The bracket comes to the advance of the characters before `offset`, which leaves the one
    // character's own width: with characters 22 wide and offset 1, 44 - 22 = 22.
    const double advance = metrics.horizontalAdvance(base.base.left(offset + 1)) - (start - frame.left() - (frame.width() - base.baseWidth) / 2);
    // A quarter of the way in from either side keeps clear of the middle, where rounding to whole
    // pixels could put the point in the other half.
    const double x = start + advance * (rightHalf ? 0.75 : 0.25);
    // Measured up from the bottom of the cell, because the reading takes the upper part.
    return QPoint(int(x), int(frame.bottom() - metrics.height() / 2));
}

void drag(FuriganaText& text, QPoint from, QPoint to)
{
    QTest::mousePress(&text, Qt::LeftButton, {}, from);
    // Built by hand so that the move reports the left button as held, which is what makes it a
    // drag. The button argument is NoButton because a move changes none.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), text.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&text, &move);
    QTest::mouseRelease(&text, Qt::LeftButton, {}, to);
}

} // namespace

TEST(FuriganaTextSelectionTest, DraggingSelectsWholeBaseCharactersAndCopyLeavesThemWithoutReadings)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    // Cells: 说 「 誕生日 お め で と う 」
    auto* text = new FuriganaText(QStringLiteral("说「誕生日(たんじょうび)おめでとう」"), 22, QFont::Normal, std::nullopt, &window);
    text->setSelectable(true);
    text->setGeometry(0, 0, text->sizeHint().width(), text->sizeHint().height());
    window.resize(text->size());
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only in an active window, and the focus check further down
    // relies on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The cases address cells by index, 2 being the annotated 誕生日 and 7 the う, so another split
    // would aim at the wrong characters.
    ASSERT_EQ(text->layout().cells().size(), 9u);

    struct Case {
        QPoint from, to;
        QString selected;
    };
    // An end in the left half of a character falls before it, one in the right half after it. From
    // the left of 誕 to the left of 生 gives 誕 alone; from the right of 生 to the right of お leaves 生
    // out and gives 日お.
    const Case cases[] = {
        // From 誕 to う, in either direction.
        {furiganaTextInsideCharacter(*text, 2, 0, false), furiganaTextInsideCharacter(*text, 7, 0, true), QStringLiteral("誕生日おめでとう")},
        {furiganaTextInsideCharacter(*text, 7, 0, true), furiganaTextInsideCharacter(*text, 2, 0, false), QStringLiteral("誕生日おめでとう")},
        // Inside the annotated group a character is taken whole or not at all.
        {furiganaTextInsideCharacter(*text, 2, 0, false), furiganaTextInsideCharacter(*text, 2, 1, false), QStringLiteral("誕")},
        {furiganaTextInsideCharacter(*text, 2, 1, true), furiganaTextInsideCharacter(*text, 3, 0, true), QStringLiteral("日お")},
        // Past the ends of the text.
        {QPoint(0, text->height() / 2), QPoint(text->width() - 1, text->height() / 2),
         QStringLiteral("说「誕生日おめでとう」")},
    };
    for (const Case& c : cases) {
        drag(*text, c.from, c.to);
        EXPECT_EQ(text->selectedText(), c.selected) << c.from.x() << " → " << c.to.x();
    }

    // The last case left the whole text selected, so a shorter selection is made again before
    // copying.
    drag(*text, furiganaTextInsideCharacter(*text, 2, 0, false), furiganaTextInsideCharacter(*text, 7, 0, true));
    EXPECT_TRUE(text->hasFocus());
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("誕生日おめでとう"));

    // A click without a drag clears it, and copy then leaves the clipboard alone.
    QTest::mouseClick(text, Qt::LeftButton, {}, furiganaTextInsideCharacter(*text, 4, 0, false));
    EXPECT_EQ(text->selectedText(), QString());
    // A known text goes onto the clipboard first, so that a copy of the empty selection would show
    // as its loss.
    QApplication::clipboard()->setText(QStringLiteral("旧的"));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("旧的"));
}

TEST(FuriganaTextSelectionTest, ASelectionAcrossRowsFollowsTheReadingOrderAndIsDrawn)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    auto* text = new FuriganaText(QStringLiteral("漢字(かんじ)を読む練習(れんしゅう)"), 24, QFont::Normal, std::nullopt, &window);
    text->setSelectable(true);
    const int width = text->sizeHint().width() * 2 / 3;
    text->setGeometry(0, 0, width, text->heightForWidth(width));
    window.resize(text->size());
    window.show();
    const auto& rows = text->layout().rowsForWidth(width);
    // The drag below is meant to cross from one row to the next, so the test stops unless the text
    // wraps exactly once with 練習 at the end.
    ASSERT_EQ(rows.size(), 2u);
    const int lastCell = int(text->layout().cells().size()) - 1;
    ASSERT_EQ(rows[1].indices.back(), lastCell);

    const QImage plain = text->grab().toImage();
    // From the second character of 漢字 on the first row to the first of 練習 on the second.
    drag(*text, furiganaTextInsideCharacter(*text, 0, 1, false), furiganaTextInsideCharacter(*text, lastCell, 0, true));
    EXPECT_EQ(text->selectedText(), QStringLiteral("字を読む練"));
    EXPECT_NE(text->grab().toImage(), plain);

    // Readings arriving for the same text leave the selection; another text clears it.
    text->setAnnotated(QStringLiteral("漢字(かんじ)を読(よ)む練習(れんしゅう)"));
    EXPECT_EQ(text->selectedText(), QStringLiteral("字を読む練"));
    text->setAnnotated(QStringLiteral("別の文"));
    EXPECT_EQ(text->selectedText(), QString());
}

TEST(FuriganaTextSelectionTest, ATextNotMadeSelectableIgnoresDragsAndCopy)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    auto* text = new FuriganaText(QStringLiteral("誕生日(たんじょうび)おめでとう"), 22, QFont::Normal, std::nullopt, &window);
    text->setGeometry(0, 0, text->sizeHint().width(), text->sizeHint().height());
    window.resize(text->size());
    window.show();
    const QImage before = text->grab().toImage();
    // The fifth plain cell, う, has index 5, since the annotated 誕生日 is a single cell at index 0.
    drag(*text, furiganaTextInsideCharacter(*text, 0, 0, false), furiganaTextInsideCharacter(*text, 5, 0, true));
    EXPECT_EQ(text->selectedText(), QString());
    EXPECT_EQ(text->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(text->grab().toImage(), before);

    // Turned on and off again, a selection made meanwhile is gone.
    text->setSelectable(true);
    // The same drag as before now selects, which shows that the earlier one was ignored because of
    // the setting and not because it missed the text.
    drag(*text, furiganaTextInsideCharacter(*text, 0, 0, false), furiganaTextInsideCharacter(*text, 5, 0, true));
    EXPECT_EQ(text->selectedText(), QStringLiteral("誕生日おめでとう"));
    text->setSelectable(false);
    EXPECT_EQ(text->selectedText(), QString());
}

#include "views/design/furigana_text.h"

#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QPainter>
#include <QPixmap>

#include <QFontInfo>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(FuriganaTextTest, AnnotatedGroupIsOneCellAndPlainCharactersGetABlankReading)
{
    const FuriganaLayout layout(QStringLiteral("漢字(かんじ)を読む"), 20, QFont::Normal);
    const auto& cells = layout.cells();
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].reading, QStringLiteral("かんじ"));
    EXPECT_EQ(cells[0].base, QStringLiteral("漢字"));
    const QString rest[] = {QStringLiteral("を"), QStringLiteral("読"), QStringLiteral("む")};
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(cells[std::size_t(i)].reading, QStringLiteral(" "));
        EXPECT_EQ(cells[std::size_t(i)].base, rest[i - 1]);
        EXPECT_DOUBLE_EQ(cells[std::size_t(i)].size.height(), cells[0].size.height());
    }
    EXPECT_NEAR(layout.readingFont().pointSizeF() / layout.baseFont().pointSizeF(), 0.45, 1e-9);

    // Any width, however narrow, breaks between cells and never inside 漢字.
    for (const double width : {1.0, cells[0].size.width(), cells[0].size.width() + cells[1].size.width()}) {
        const auto& rows = layout.rowsForWidth(width);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].indices.front(), 0);
        EXPECT_GE(rows[0].width, cells[0].size.width()) << width;
    }
    EXPECT_EQ(layout.rowsForWidth(1.0).size(), 4u);
}

TEST(FuriganaTextTest, LineHeightIsTheSameWithOrWithoutReadings)
{
    const FuriganaLayout plain(QStringLiteral("今日は雨"), 18, QFont::Bold);
    const FuriganaLayout annotated(QStringLiteral("今日(きょう)は雨(あめ)"), 18, QFont::Bold);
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
    EXPECT_EQ(regular.cellSizes(), heavy.cellSizes());
    EXPECT_EQ(heavy.baseFont().weight(), QFont::Normal);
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
    EXPECT_EQ(text.sizeHint(), QSize(0, 0));
    EXPECT_EQ(text.heightForWidth(300), 0);
    EXPECT_EQ(text.layout().sizeForWidth(300), QSizeF(0, 0));
}

TEST(FuriganaTextTest, WidgetSizesFollowTheFlow)
{
    FuriganaText text(QStringLiteral("漢字(かんじ)を読む練習(れんしゅう)"), 20, QFont::Normal);
    const QSizeF oneRow = text.layout().sizeForWidth(std::nullopt);
    EXPECT_EQ(text.sizeHint(), QSize(int(std::ceil(oneRow.width())), int(std::ceil(oneRow.height()))));
    EXPECT_TRUE(text.hasHeightForWidth());
    const int rowHeight = text.heightForWidth(text.sizeHint().width());
    EXPECT_EQ(rowHeight, text.sizeHint().height());
    // Half the width needs more rows, 2 apart.
    const double cellHeight = text.layout().cells()[0].size.height();
    const int half = text.sizeHint().width() / 2;
    const auto rows = double(text.layout().rowsForWidth(half).size());
    EXPECT_GE(rows, 2);
    EXPECT_EQ(text.heightForWidth(half), int(std::ceil(rows * cellHeight + (rows - 1) * 2)));
    // The minimum holds the widest cell, 練習 with its reading.
    EXPECT_GE(text.minimumSizeHint().width(), int(text.layout().cells()[4].size.width()));

    text.setAnnotated(QStringLiteral("を"));
    EXPECT_EQ(text.layout().cells().size(), 1u);
    EXPECT_LT(text.sizeHint().width(), int(oneRow.width()));
}

TEST(FuriganaTextTest, PainterAndWidgetDrawTheSamePixels)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::vermilion, Appearance::light);
    auto* text = new FuriganaText(QStringLiteral("漢字(かんじ)を読む"), 24, QFont::DemiBold, std::nullopt, &window);
    const int width = text->sizeHint().width() * 2 / 3; // two rows
    text->setGeometry(0, 0, width, text->heightForWidth(width));
    window.resize(text->size());
    window.show();

    const QImage fromWidget = text->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QPixmap canvas(text->size() * fromWidget.devicePixelRatio());
    canvas.setDevicePixelRatio(fromWidget.devicePixelRatio());
    canvas.fill(window.palette().color(QPalette::Window));
    {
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

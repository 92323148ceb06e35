/*
 * Checks how ClampedText breaks a text into at most a given number of lines, marks a cut with an
 * ellipsis, and turns the line count into a height. The first test asks for lines and heights at a
 * fixed width without showing a widget; the second lets a layout set the width and follows the
 * height through resizes and a change of text.
 */
#include "views/design/clamped_text.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const QString longText = QStringLiteral("明天下午三点在会议室开会，请大家提前十分钟到场，带上上周的资料和笔记，会后还有一个简短的讨论。");

} // namespace

TEST(ClampedTextTest, CutsAfterItsLinesWithAnEllipsisOnlyWhenMoreFollows)
{
    const QFont font = fonts::sized(12);
    const QFontMetrics metrics(font);
    // About eight characters a line.
    const int width = metrics.horizontalAdvance(QStringLiteral("明天下午三点在会")) + 2;
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        QStringList lines; // empty: only the count and the ellipsis are checked
        int count;
        bool ellipsis;
    };
    const Case cases[] = {
        {"short", QStringLiteral("好的"), 3, {QStringLiteral("好的")}, 1, false},
        {"empty", QString(), 3, {}, 0, false},
        {"wraps within its lines", QStringLiteral("明天下午三点在会议室开会"), 3, {}, 2, false},
        {"wraps past its lines", longText, 3, {}, 3, true},
        {"one line", longText, 1, {}, 1, true},
        {"paragraphs that fit",
         QStringLiteral("一\n二\n三"),
         3,
         {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")},
         3,
         false},
        {"a paragraph past the last line",
         QStringLiteral("一\n二\n三\n四"),
         3,
         {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三…")},
         3,
         true},
        {"a line break cut from the last line", QStringLiteral("一\r\n二"), 1, {QStringLiteral("一…")}, 1, true},
    };
    // Where more follows, the mark belongs to the last line kept: 一, 二, 三, 四 with three lines
    // gives 三…, and the mark has to fit in the width too.
    for (const Case& c : cases) {
        const ClampedText text(c.text, c.maxLines, font, TextTint::Level::secondary);
        const QStringList lines = text.lines(width);
        ASSERT_EQ(lines.size(), c.count) << c.name;
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines) << c.name;
        }
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), width) << c.name << " " << line.toStdString();
        }
        if (!lines.isEmpty()) {
            EXPECT_EQ(lines.last().endsWith(QStringLiteral("…")), c.ellipsis) << c.name;
        }
        // The full lines above the last are the text's beginning, nothing dropped between them.
        QString joined = lines.mid(0, std::max<qsizetype>(lines.size() - 1, 0)).join(QString());
        EXPECT_TRUE(QString(c.text).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).startsWith(joined)) << c.name;
        EXPECT_EQ(text.heightForWidth(width), c.count * metrics.lineSpacing()) << c.name;
    }
}

TEST(ClampedTextTest, ItsHeightFollowsItsWidthInALayout)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::dark);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* text = new ClampedText(longText, 2, fonts::sized(14), TextTint::Level::secondary, &window);
    layout->addWidget(text);
    layout->addStretch();
    const int lineSpacing = QFontMetrics(text->font()).lineSpacing();

    window.resize(2000, 200);
    window.show();
    // At 2000 wide the whole text fits on one line, so the height is one line although two are
    // allowed.
    EXPECT_EQ(text->height(), lineSpacing);
    EXPECT_EQ(text->lines(text->width()), QStringList{longText});

    window.resize(200, 200);
    EXPECT_EQ(text->height(), 2 * lineSpacing);
    EXPECT_TRUE(text->lines(text->width()).last().endsWith(QStringLiteral("…")));

    text->setText(QStringLiteral("好"));
    layout->activate();
    // A width differing by one pixel makes this a real resize, which lays the window out again
    // with the shorter text.
    window.resize(201, 200);
    EXPECT_EQ(text->height(), lineSpacing);
    EXPECT_EQ(text->textColour(), labelColors(text).secondary);
}

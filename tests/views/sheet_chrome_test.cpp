/*
 * Checks the frame around a sheet, with its header, content and optional footer, on a dialog that
 * is really shown. Layout and colours are read from a rendered image of the dialog, and the done
 * action is tested with simulated keys and clicks that raise a counter. The scene paints the
 * dialog's ground, puts the frame inside a margin and runs pending events, so positions are final
 * when a test measures them. Points on the frame have to be mapped to the dialog before they are
 * looked up in the image.
 */
#include "views/design/sheet_chrome.h"

#include "views/design/window_painter.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Drops the alpha byte, which an RGB32 image reports as 0xFF, so pixels can be compared with
// six-digit colours.
constexpr QRgb rgb(QRgb colour) { return colour & 0xFFFFFF; }

// A dialog on indigo's ground (light) holding one sheet frame 10 pixels in from every edge.
struct SheetScene {
    SheetScene(const std::optional<QString>& subtitle, bool doneEnabled, QWidget* footer,
               const QString& title = QStringLiteral("设置"), const QString& doneTitle = QStringLiteral("完成"))
    {
        WindowPainter::apply(&dialog, Skin::indigo, Appearance::light);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        field = new QLineEdit(content);
        contentLayout->addWidget(field);
        // The callback captures this scene, so a scene must not be copied or moved while its
        // dialog can still be clicked.
        chrome = new SheetChrome(title, subtitle, doneTitle, doneEnabled, [this] { ++doneCount; }, content, footer,
                                 &dialog);
        layout->addWidget(chrome);
        // Less the margins this leaves 400 by 300 for the frame, unless its contents ask for more.
        dialog.resize(420, 320);
        dialog.show();
        QCoreApplication::processEvents();
    }

    // Tests index this image with widget coordinates, which match its pixels at a device pixel
    // ratio of 1.
    [[nodiscard]] QImage shot() { return dialog.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // A point of the chrome in the dialog's image.
    [[nodiscard]] QPoint at(int x, int y) const { return chrome->mapTo(&dialog, QPoint(x, y)); }

    QDialog dialog;
    SheetChrome* chrome = nullptr;
    QLineEdit* field = nullptr;
    int doneCount = 0;
};

// The lowest row of dark ink inside area (the baseline of capitals).
int lowestInk(const QImage& image, const QRect& area)
{
    // Stays -1 when the area holds no dark pixel, which callers must check before using the row.
    int lowest = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).lightness() < 110) {
                lowest = y;
                // One dark pixel settles the row. The scan then goes on to the next row, so the
                // last one with ink wins.
                break;
            }
        }
    }
    return lowest;
}

// The title's and the button label's baselines in the rendered sheet, within one pixel.
void expectSameBaseline(SheetScene& scene, const QImage& image)
{
    const QLabel& title = scene.chrome->titleLabel();
    const QFontMetrics titleMetrics(title.font());
    // Limited to about one line of text, so that nothing below the title is mistaken for it.
    const QRect titleArea(title.mapTo(&scene.dialog, QPoint(0, 0)),
                          QSize(title.width(), titleMetrics.height() + 2));
    const QPushButton& button = scene.chrome->doneButton();
    // The middle of the button, clear of its frame.
    const QRect buttonArea(button.mapTo(&scene.dialog, QPoint(button.width() / 4, 3)),
                           QSize(button.width() / 2, button.height() - 6));
    const int titleBaseline = lowestInk(image, titleArea);
    const int buttonBaseline = lowestInk(image, buttonArea);
    // Without these two checks, a pair of empty areas would give -1 twice and pass as equal.
    ASSERT_GT(titleBaseline, 0);
    ASSERT_GT(buttonBaseline, 0);
    EXPECT_LE(std::abs(titleBaseline - buttonBaseline), 1) << titleBaseline << " " << buttonBaseline;
}

} // namespace

TEST(SheetChromeTest, WithoutSubtitleTheHeaderHoldsTitleAndButtonOnABaseline)
{
    // Capitals without descenders make the lowest ink the baseline, and the same word on both
    // sides makes the two rows comparable.
    SheetScene scene(std::nullopt, true, nullptr, QStringLiteral("HEH"), QStringLiteral("HEH"));
    EXPECT_EQ(scene.chrome->subtitleLabel(), nullptr);
    QStringList shown;
    // The search goes through all levels below the header, so a hidden subtitle or spacer widget
    // is filtered out by visibility and a visible extra one fails the comparison.
    for (const QWidget* child : scene.chrome->headerBand().findChildren<QWidget*>()) {
        if (child->isVisible()) {
            shown << child->metaObject()->className();
        }
    }
    // Sorted because only the kinds of widgets matter here, not the order in which they were
    // created.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("QLabel"), QStringLiteral("QPushButton")}));

    const QImage image = scene.shot();
    expectSameBaseline(scene, image);
    const QLabel& title = scene.chrome->titleLabel();
    const QPushButton& button = scene.chrome->doneButton();

    // The header's padding, its surface and the hairline over its bottom edge.
    EXPECT_GE(title.mapTo(scene.chrome, QPoint(0, 0)).x(), SheetChrome::horizontalPadding);
    // The mapped point lies one past the button's last column, so the difference is exactly the
    // free space to its right.
    EXPECT_EQ(scene.chrome->width() - button.mapTo(scene.chrome, QPoint(button.width(), 0)).x(),
              SheetChrome::horizontalPadding);
    // The hairline takes the header's last row, so the row above must be plain surface and the row
    // below already the content's ground.
    const int headerBottom = scene.chrome->headerBand().height() - 1;
    EXPECT_EQ(rgb(image.pixel(scene.at(60, headerBottom))), 0xD5DCE7u) << "hairline";
    EXPECT_EQ(rgb(image.pixel(scene.at(60, headerBottom - 1))), 0xF8FAFCu) << "surface";
    EXPECT_EQ(rgb(image.pixel(scene.at(60, headerBottom + 1))), 0xFFFFFFu) << "raised under the header";
}

TEST(SheetChromeTest, ASubtitleWrapsUnderTheTitleInTheSecondaryLevel)
{
    // Repeated to be sure of needing several lines at this width.
    const QString longSubtitle = QStringLiteral("这是一段比较长的说明文字，用来确认副标题会在可用宽度内换行，而且不会被截断或者压缩高度。").repeated(2);
    SheetScene scene(longSubtitle, true, nullptr, QStringLiteral("HEH"), QStringLiteral("HEH"));
    expectSameBaseline(scene, scene.shot());
    QLabel* subtitle = scene.chrome->subtitleLabel();
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), longSubtitle);
    EXPECT_TRUE(subtitle->wordWrap());
    // Asks the label how tall its text is at the width it really got; a smaller height would cut
    // lines off.
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << "never cut";
    EXPECT_GT(subtitle->height(), 2 * QFontMetrics(subtitle->font()).height()) << "wrapped";
    // QRect::bottom() is the last row inside the label, hence the extra 1. A title ending in row
    // 29 with the subtitle starting at 32 leaves rows 30 and 31, a gap of 2.
    EXPECT_EQ(subtitle->y() - scene.chrome->titleLabel().geometry().bottom() - 1, 2);
    // The secondary level is a half transparent text colour, compared with a small tolerance
    // because alpha is stored in rounded steps.
    EXPECT_NEAR(subtitle->palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
}

TEST(SheetChromeTest, ReturnRunsOnDoneOnceOnlyWhileEnabled)
{
    SheetScene scene(std::nullopt, false, nullptr);
    EXPECT_FALSE(scene.chrome->doneButton().isEnabled());
    // Tries the three ways to trigger done: Return in a field, Return on the dialog and a click.
    // None may get through while the button is disabled.
    QTest::keyClick(scene.field, Qt::Key_Return);
    QTest::keyClick(&scene.dialog, Qt::Key_Return);
    QTest::mouseClick(&scene.chrome->doneButton(), Qt::LeftButton);
    EXPECT_EQ(scene.doneCount, 0);

    scene.chrome->setDoneEnabled(true);
    QTest::keyClick(scene.field, Qt::Key_Return);
    // Exactly 1 matters: a key handled both by the frame and by the dialog's default button would
    // count twice.
    EXPECT_EQ(scene.doneCount, 1) << "from a field inside the content";
    // Key_Enter is the keypad's key and must work like Return.
    QTest::keyClick(&scene.dialog, Qt::Key_Enter);
    EXPECT_EQ(scene.doneCount, 2) << "the dialog's default button";
    QTest::mouseClick(&scene.chrome->doneButton(), Qt::LeftButton);
    EXPECT_EQ(scene.doneCount, 3);
    // The callback here only counts, so the dialog would be gone only if the frame closed it by
    // itself.
    EXPECT_TRUE(scene.dialog.isVisible()) << "the sheet's caller decides what done does";
}

TEST(SheetChromeTest, ADoneThatIsNotTheDefaultNeverTakesReturn)
{
    SheetScene scene(std::nullopt, true, nullptr);
    scene.chrome->setDoneIsDefault(false);
    int dialogDefault = 0;
    // Placed inside the content, so it belongs to the same dialog and can become its default
    // button.
    auto* other = new QPushButton(QStringLiteral("开始"), scene.field->parentWidget());
    other->setDefault(true);
    // A child added to a parent that is already visible stays hidden until it is shown.
    other->show();
    QObject::connect(other, &QPushButton::clicked, [&] { ++dialogDefault; });
    QCoreApplication::processEvents();

    QTest::keyClick(scene.field, Qt::Key_Return);
    // The harder case: a focused button in a dialog normally takes Return itself when it is an
    // auto-default one.
    scene.chrome->doneButton().setFocus();
    QTest::keyClick(&scene.chrome->doneButton(), Qt::Key_Return);
    EXPECT_EQ(scene.doneCount, 0) << "not even while focused";
    // One press came from the field and one from the focused done button, and both must end up
    // here.
    EXPECT_EQ(dialogDefault, 2) << "Return goes on to the dialog's own default button";
    QTest::mouseClick(&scene.chrome->doneButton(), Qt::LeftButton);
    EXPECT_EQ(scene.doneCount, 1) << "a click still runs it";
}

TEST(SheetChromeTest, TheFooterBandExistsExactlyWhenAFooterWidgetIsGiven)
{
    SheetScene bare(std::nullopt, true, nullptr);
    EXPECT_EQ(bare.chrome->footerBand(), nullptr);
    const QImage bareImage = bare.shot();
    // Up to the bottom edge only raised: no band, no hairline.
    for (int y = bare.chrome->height() - 24; y < bare.chrome->height(); ++y) {
        EXPECT_EQ(rgb(bareImage.pixel(bare.at(bare.chrome->width() / 2, y))), 0xFFFFFFu) << y;
    }

    // An empty widget is still a footer: the pointer decides whether there is a band, not what the
    // widget contains.
    SheetScene empty(std::nullopt, true, new QWidget);
    QWidget* band = empty.chrome->footerBand();
    ASSERT_NE(band, nullptr);
    // The empty widget adds no height, so only the padding above and below is left.
    EXPECT_EQ(band->height(), 2 * SheetChrome::footerVerticalPadding);
    EXPECT_EQ(band->geometry().bottom(), empty.chrome->height() - 1);
    const QImage image = empty.shot();
    // The mirror image of the header: the hairline is the band's first row, with the surface below
    // it and the content's ground above.
    const int top = band->y();
    EXPECT_EQ(rgb(image.pixel(empty.at(60, top))), 0xD5DCE7u) << "hairline over the band's top edge";
    EXPECT_EQ(rgb(image.pixel(empty.at(60, top + 1))), 0xF8FAFCu);
    EXPECT_EQ(rgb(image.pixel(empty.at(60, top - 1))), 0xFFFFFFu);
}

TEST(SheetChromeTest, NothingIsPaintedOutsideTheRoundedCorners)
{
    // With a footer the bottom corners also border on a painted band, so all four corners are put
    // to the test.
    SheetScene scene(std::nullopt, true, new QLabel(QStringLiteral("底部")));
    const QImage image = scene.shot();
    const int w = scene.chrome->width();
    const int h = scene.chrome->height();
    // Just outside each arc of radius 14 (the corner square's far corner and its neighbours),
    // and just inside it.
    const QPoint outside[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0, 3}};
    for (const QPoint& p : outside) {
        // Mirrors the point into the other corners. The last column is w - 1, so x = 3 becomes w -
        // 4 on the right.
        for (const QPoint& corner : {QPoint(p.x(), p.y()), QPoint(w - 1 - p.x(), p.y()), QPoint(p.x(), h - 1 - p.y()),
                                     QPoint(w - 1 - p.x(), h - 1 - p.y())}) {
            EXPECT_EQ(rgb(image.pixel(scene.at(corner.x(), corner.y()))), 0xEEF1F6u)
                << "ground at " << corner.x() << "," << corner.y();
        }
    }
    // Without these inner points, a frame that painted nothing at its corners would pass the loop
    // above.
    EXPECT_EQ(rgb(image.pixel(scene.at(7, 7))), 0xF8FAFCu) << "the header's surface inside the arc";
    EXPECT_EQ(rgb(image.pixel(scene.at(w - 8, h - 8))), 0xF8FAFCu) << "the footer's surface inside the arc";
    EXPECT_EQ(rgb(image.pixel(scene.at(3, scene.chrome->headerBand().height() + 3))), 0xFFFFFFu)
        << "raised under the content";
}

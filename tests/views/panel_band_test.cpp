/*
 * Puts a label into a panelBand, lays it out in a shown container and checks the resulting
 * geometry. The band spans the container's width and keeps 16 pixels left and right of the text
 * and 13 above and below. Positions are read only after show() and processEvents(), when the
 * layout has run.
 */
#include "views/design/panel_band.h"

#include "views/design/fonts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(PanelBand, ShortContentSpansTheContainerWithItsTextSixteenIn)
{
    QWidget container;
    container.resize(300, 200);
    auto* layout = new QVBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("要点"));
    QWidget* band = panelBand(label);
    layout->addWidget(band);
    // The stretch takes the spare height; without it the band would be pulled to the container's
    // full 200 pixels.
    layout->addStretch(1);
    container.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(band->geometry(), QRect(0, 0, 300, band->height()));
    EXPECT_EQ(label->geometry().left(), 16);
    EXPECT_EQ(label->geometry().top(), 13);
    // 26 is the 13 above plus the 13 below.
    EXPECT_EQ(band->height(), label->height() + 26);
}

TEST(PanelBand, WrappingTextKeepsThirteenAboveItsFirstAndBelowItsLastLine)
{
    const QString text = QStringLiteral("说满二十来句之后，这里会长出一棵话题树：讲了什么、每个话题下有哪些要点，并随对话继续生长。");
    // After the side margins the label has 168 and 108 pixels, so the text breaks into lines
    // differently each time.
    for (const int width : {200, 140}) {
        QWidget container;
        container.resize(width, 400);
        auto* layout = new QVBoxLayout(&container);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        label->setFont(fonts::sized(11.5));
        QWidget* band = panelBand(label);
        layout->addWidget(band);
        layout->addStretch(1);
        container.show();
        QCoreApplication::processEvents();

        const int wrapped = label->heightForWidth(width - 32);
        // Makes sure the text really wraps to more than two lines; otherwise the height checks
        // below would prove nothing about wrapping.
        EXPECT_GT(wrapped, label->fontMetrics().height() * 2) << "the text wraps at " << width;
        EXPECT_EQ(label->geometry(), QRect(16, 13, width - 32, wrapped)) << width;
        EXPECT_EQ(band->height(), wrapped + 26) << width;
    }
}

} // namespace

/*
 * Checks an empty state by the pixels it paints and by the labels it shows. Each scene puts one
 * state into a shown window in the light pine skin. The icon is found by its size, and its area is
 * cut from a grab of the whole window, so the ground behind it is part of the picture. The colour
 * tests compare those pixels with known values, while the others look at which texts are visible,
 * where the action sits and how a long message wraps.
 */
#include "views/design/empty_state.h"

#include "views/design/window_painter.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// A window in a skin holding one empty state, painted to an image.
struct EmptyStateScene {
    explicit EmptyStateScene(EmptyState::Content content, QWidget* action = nullptr)
    {
        WindowPainter::apply(&window, Skin::pine, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        state = new EmptyState(std::move(content), action, &window);
        layout->addWidget(state);
        window.resize(480, 420);
        window.show(); // offscreen: lays out and paints like a real window
    }

    // Returns the first descendant that measures exactly 64 by 64, or null if there is none. It
    // depends on the layout having run, and a change of the icon's size has to be repeated here
    // and in iconImage().
    [[nodiscard]] QWidget* icon() const
    {
        for (QWidget* child : state->findChildren<QWidget*>()) {
            if (child->size() == QSize(64, 64)) {
                return child;
            }
        }
        return nullptr;
    }

    // Pixels of the icon's area in the rendered window.
    [[nodiscard]] QImage iconImage()
    {
        const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area(icon()->mapTo(&window, QPoint(0, 0)), QSize(64, 64));
        // Widget geometry is in logical pixels but the grab is in device pixels, so both corner
        // and size are scaled. At a ratio of 2 the result is 128 pixels wide.
        return whole.copy(QRect(area.topLeft() * whole.devicePixelRatio(), area.size() * whole.devicePixelRatio()));
    }

    QWidget window;
    EmptyState* state = nullptr;
};

// Counts exact matches of red, green and blue, ignoring alpha. Smoothed edges are mixed with the
// background and do not match, so the count reflects solid areas of the colour.
int countExact(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(EmptyStateTest, SecondaryTintDrawsTheSkinsAccentAndItsCircleAtTwelvePercent)
{
    EmptyStateScene scene({QStringLiteral("waveform"), QStringLiteral("还没有录音"), QStringLiteral("说明"),
                 EmptyState::secondaryTint});
    ASSERT_NE(scene.icon(), nullptr);
    EXPECT_EQ(scene.state->resolvedTint().rgb() & 0xFFFFFF, 0x1F6E5Bu);

    const QImage image = scene.iconImage();
    EXPECT_GT(countExact(image, 0x1F6E5B), 10) << "the symbol's solid strokes";

    // Inside the circle, left of the symbol: pine's accent at 0.12 over pine's ground.
    const QColor circle = image.pixelColor(image.width() * 6 / 64, image.height() / 2);
    const QColor accent(0x1F6E5B), ground(0xEBF0EC);
    // For red this gives 0.12 * 31 + 0.88 * 235 = 210.52. The tolerance of 2 below leaves room for
    // rounding while painting.
    const auto blend = [](int over, int under) { return 0.12 * over + 0.88 * under; };
    EXPECT_NEAR(circle.red(), blend(accent.red(), ground.red()), 2.0);
    EXPECT_NEAR(circle.green(), blend(accent.green(), ground.green()), 2.0);
    EXPECT_NEAR(circle.blue(), blend(accent.blue(), ground.blue()), 2.0);
    // Outside the circle (a corner of its square): the ground itself.
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, 0xEBF0ECu);
}

TEST(EmptyStateTest, AnyOtherTintIsUsedUnchangedWhateverTheSkin)
{
    // Differs from pine's accent, so falling back to the skin's colour would fail both checks.
    const QColor own(0xC0, 0x10, 0x80);
    EmptyStateScene scene({QStringLiteral("magnifyingglass"), QStringLiteral("没有匹配记录"), std::nullopt, own});
    EXPECT_EQ(scene.state->resolvedTint(), own);
    EXPECT_GT(countExact(scene.iconImage(), own.rgb()), 5);
}

TEST(EmptyStateTest, WithoutAMessageTheStackHoldsIconTitleAndTheActionOnly)
{
    const auto visibleLabels = [](const EmptyState& state) {
        QStringList texts;
        for (const QLabel* label : state.findChildren<QLabel*>()) {
            // Asks whether the label would show along with the state, so labels hidden on purpose
            // are left out.
            if (label->isVisibleTo(&state)) {
                texts << label->text();
            }
        }
        return texts;
    };

    EmptyStateScene bare({QStringLiteral("waveform"), QStringLiteral("标题"), std::nullopt, EmptyState::secondaryTint});
    // The list must match exactly: a message label left visible with empty text would add an empty
    // entry and fail.
    EXPECT_EQ(visibleLabels(*bare.state), QStringList{QStringLiteral("标题")});

    auto* action = new QPushButton(QStringLiteral("设置"));
    EmptyStateScene withAction({QStringLiteral("waveform"), QStringLiteral("标题"), std::nullopt, EmptyState::secondaryTint},
                     action);
    // A push button is not a QLabel, so the action does not appear in this list and is checked
    // separately.
    EXPECT_EQ(visibleLabels(*withAction.state), QStringList{QStringLiteral("标题")});
    EXPECT_TRUE(action->isVisibleTo(withAction.state));
    // The action sits under the title.
    EXPECT_GT(action->geometry().top(), withAction.icon()->geometry().bottom());

    EmptyStateScene explained({QStringLiteral("waveform"), QStringLiteral("标题"), QStringLiteral("一段说明"),
                     EmptyState::secondaryTint});
    EXPECT_EQ(visibleLabels(*explained.state), (QStringList{QStringLiteral("标题"), QStringLiteral("一段说明")}));
}

namespace {

TEST(EmptyStateTest, ALongMessageWrapsToItsFullHeightWithinItsWidth)
{
    const QString message = QStringLiteral("音频已保存，尚未整理。点击下方按钮识别整段音频，翻译并生成概要总结。"
                                           "这一段要长到一行放不下，才能看出第二行有没有被截掉。");
    EmptyStateScene scene({QStringLiteral("waveform"), QStringLiteral("这段录音已保存"), message});
    QLabel* shown = nullptr;
    for (QLabel* label : scene.state->findChildren<QLabel*>()) {
        if (label->text() == message) {
            shown = label;
        }
    }
    ASSERT_TRUE(shown);
    // The window is 480 wide, so a limit of 420 has to come from the view itself.
    EXPECT_LE(shown->width(), 420);
    EXPECT_GT(shown->width(), 300) << "the message takes the width it may have";
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "every wrapped line fits";
    // Proves the message really takes two lines or more, without which the height check above
    // would say little. With a font height of 16 the bound is 31, so one line of 16 fails and two
    // lines pass.
    EXPECT_GT(shown->heightForWidth(shown->width()), shown->fontMetrics().height() * 2 - 1);
}

} // namespace

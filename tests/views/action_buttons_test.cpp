#include "views/controls/filled_action_button.h"
#include "views/controls/primary_action.h"
#include "views/design/window_painter.h"

#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(ActionButtonsTest, FilledButtonColours)
{
    for (const Skin skin : {Skin::indigo, Skin::vermilion, Skin::pine, Skin::night}) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const Palette palette = Palette::of(skin, appearance);
            EXPECT_EQ(FilledActionButton::labelColor(&Palette::accent, palette), palette.onAccent);
            EXPECT_EQ(FilledActionButton::labelColor(palette.accent, palette), palette.onAccent);
            // Pine's dark positive has the accent's value; it is still not the accent.
            EXPECT_EQ(FilledActionButton::labelColor(&Palette::positive, palette), QColor(Qt::white));
            EXPECT_EQ(FilledActionButton::labelColor(QColor(0x123456), palette), QColor(Qt::white));
        }
    }
    const LabelColors labels = LabelColors::of(Appearance::light);
    const QColor green(0x2C7A5B);
    EXPECT_EQ(FilledActionButton::fillColor(green, true, labels), green);
    EXPECT_EQ(FilledActionButton::fillColor(green, false, labels), withOpacity(labels.secondary, 0.45));
}

TEST(ActionButtonsTest, PrimaryActionColours)
{
    const Palette palette = Palette::of(Skin::pine, Appearance::dark);
    const LabelColors labels = LabelColors::of(Appearance::dark);
    EXPECT_EQ(PrimaryAction::fillColor(palette.negative, true, palette), palette.negative);
    EXPECT_EQ(PrimaryAction::fillColor(palette.negative, false, palette), palette.fill);
    EXPECT_EQ(PrimaryAction::textColor(true, palette, labels), palette.onAccent);
    EXPECT_EQ(PrimaryAction::textColor(false, palette, labels), labels.secondary);
}

TEST(ActionButtonsTest, ADisabledButtonTakesNoClick)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    auto* layout = new QVBoxLayout(&window);
    int filled = 0;
    auto* button = new FilledActionButton(QStringLiteral("设置密钥"), QStringLiteral("waveform"), &Palette::accent, false,
                                          true, [&] { ++filled; }, &window);
    layout->addWidget(button);
    window.resize(300, 120);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(filled, 0);
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(button->width(), 300 - 2 * layout->contentsMargins().left()) << "full width";

    // The label in onAccent on the accent: indigo's white on #2F5D9E.
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            white += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
        }
    }
    EXPECT_GT(white, 10);
    EXPECT_EQ(image.pixel(image.width() / 2, 2) & 0xFFFFFF, 0x2F5D9Eu);
}

TEST(ActionButtonsTest, PrimaryActionIgnoresClickAndShortcutWhileDisabled)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    auto* layout = new QVBoxLayout(&window);
    int runs = 0;
    auto* action = new PrimaryAction(QStringLiteral("开始同传"), &Palette::accent, false, [&] { ++runs; },
                                     QKeySequence(Qt::CTRL | Qt::Key_R), &window);
    layout->addWidget(action);
    window.resize(300, 80);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(action->shortcut(), nullptr);

    QTest::mouseClick(action, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 0);
    // Disabled: `fill` under the title.
    const QImage disabled = action->grab().toImage();
    EXPECT_EQ(disabled.pixel(3, disabled.height() / 2) & 0xFFFFFF, 0xE3E8F0u);

    action->setEnabled(true);
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
    const QImage enabled = action->grab().toImage();
    EXPECT_EQ(enabled.pixel(3, enabled.height() / 2) & 0xFFFFFF, 0x2F5D9Eu);

    action->hide();
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 2) << "a hidden button's shortcut does nothing";
}

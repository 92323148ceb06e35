/*
 * Drives the sidebar's mode picker inside a full window scene, with the view model behind it as
 * the thing to change and to read. Clicks are checked against the current mode and the selected
 * recording, the hover and selection looks against pixels of a window grab, and the live flag
 * against which of the picker and the active mode row is visible. Expected colours come from the
 * picker's palette, blended by a one-pixel painter where layers lie over each other.
 */
#include "app/sidebar/mode_picker.h"
#include "app/sidebar/recordings_sidebar.h"
#include "list_fixture.h"
#include "session/core/translator_view_model.h"
#include "support/wait.h"
#include "views/design/skin_scope.h"
#include "window_scene.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

// The colour of layers painted over each other, bottom first, each at its opacity.
QColor composite(std::initializer_list<std::pair<QColor, double>> layers)
{
    // One pixel is enough because each layer is a flat colour. QPainter's default source-over mode
    // does the blending, so the layers must be given in paint order.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const auto& [colour, opacity] : layers) {
        painter.setOpacity(opacity);
        painter.fillRect(0, 0, 1, 1, colour);
    }
    painter.end();
    return image.pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b)
{
    // Blending rounds each channel, so a difference of two steps still counts as equal: 100
    // matches 98 to 102. Alpha is not compared.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

std::string describe(const QColor& colour)
{
    return colour.name().toStdString();
}

// A point inside the segment, clear of its label and its corners.
QPoint besideLabel(const ModeSegment& segment, const QWidget& window)
{
    // The result is in window coordinates because the colour is read from a grab of the whole
    // window. They match the image's pixels at a device pixel ratio of 1.
    return segment.mapTo(&window, QPoint(4, segment.height() / 2));
}

} // namespace

TEST(ModePickerTest, EverySegmentSetsItsModeAndLetsTheSelectionGo)
{
    WindowScene scene;
    scene.showAndSettle();
    ModePicker& picker = scene.window->sidebar().modePicker();
    for (const AppMode mode : allCases<AppMode>()) {
        SCOPED_TRACE(toRaw(mode));
        EXPECT_EQ(picker.segment(mode).text(), label(mode));
        EXPECT_EQ(picker.segment(mode).toolTip(), ModePicker::detail(mode));
        // A recording of this mode selected while another mode is current.
        const RecordingEntry entry = aurelin::testing::recordingAt(QStringLiteral("一条"), scene.vm().clock().now(),
                                                                  sessionLabel(mode));
        scene.vm().setRecordings({entry});
        // Starts from another mode, so the click has to change it: interpret starts from record,
        // the others from interpret.
        scene.vm().setMode(mode == AppMode::interpret ? AppMode::record : AppMode::interpret);
        // Selected after the mode change, so that whatever the change does to the selection cannot
        // stand in for the click's effect.
        scene.vm().setSelectedRecordingID(entry.id);
        QTest::mouseClick(&picker.segment(mode), Qt::LeftButton);
        EXPECT_EQ(scene.vm().mode(), mode);
        EXPECT_FALSE(scene.vm().selectedRecordingID().has_value());
        EXPECT_TRUE(picker.segment(mode).isSelected());

        // The current mode's segment still lets the selection go.
        scene.vm().setSelectedRecordingID(entry.id);
        // Without this check the last expectation would also pass if the selection had not been
        // taken.
        ASSERT_TRUE(scene.vm().selectedRecordingID().has_value());
        QTest::mouseClick(&picker.segment(mode), Qt::LeftButton);
        EXPECT_EQ(scene.vm().mode(), mode);
        EXPECT_FALSE(scene.vm().selectedRecordingID().has_value());
    }
}

TEST(ModePickerTest, TheSelectedSegmentSitsOnRaisedAndAHoveredOneOnAWashOfIt)
{
    WindowScene scene;
    scene.showAndSettle();
    ModePicker& picker = scene.window->sidebar().modePicker();
    QTest::mouseClick(&picker.segment(AppMode::assist), Qt::LeftButton);
    EXPECT_TRUE(picker.isSliding()) << "the highlight slides to the new segment";
    // The grab has to wait for the slide to end; during it the highlight is not yet in its final
    // place.
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !picker.isSliding(); }));

    ModeSegment& hovered = picker.segment(AppMode::record);
    // The event is sent straight to the segment, so the test does not depend on the real pointer.
    // The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&hovered, &enter);
    ASSERT_TRUE(hovered.hovering());

    const Palette palette = designPalette(&picker);
    const QImage shot = scene.window->grab().toImage();
    const QColor selected = shot.pixelColor(besideLabel(picker.segment(AppMode::assist), *scene.window));
    EXPECT_TRUE(near(selected, palette.raised)) << describe(selected) << " vs " << describe(palette.raised);
    const QColor washed = shot.pixelColor(besideLabel(hovered, *scene.window));
    // A hovered segment shows the picker's background through 45 % of the raised colour: a channel
    // of 200 under a raised 240 becomes 200 × 0.55 + 240 × 0.45 = 218.
    const QColor expected = composite({{palette.surface, 1}, {palette.fill, 1}, {palette.raised, 0.45}});
    EXPECT_TRUE(near(washed, expected)) << describe(washed) << " vs " << describe(expected);
    const QColor plain = shot.pixelColor(besideLabel(picker.segment(AppMode::coach), *scene.window));
    EXPECT_TRUE(near(plain, composite({{palette.surface, 1}, {palette.fill, 1}}))) << describe(plain);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&hovered, &leave);
    EXPECT_FALSE(hovered.hovering());
}

TEST(ModePickerTest, DuringASessionTheActiveModeRowShowsTheModeAndItsTime)
{
    WindowScene scene([](TranslatorViewModel& vm) { vm.setMode(AppMode::assist); });
    scene.showAndSettle();
    RecordingsSidebar& sidebar = scene.window->sidebar();
    EXPECT_TRUE(sidebar.modePicker().isVisible());
    EXPECT_FALSE(sidebar.activeModeRow().isVisible());

    scene.vm().setIsLiveInterpreting(true);
    EXPECT_FALSE(sidebar.modePicker().isVisible());
    EXPECT_TRUE(sidebar.activeModeRow().isVisible());
    EXPECT_EQ(sidebar.activeModeRow().modeLabel().text(), QStringLiteral("助答"));
    // Seconds are rounded before they are split, and minutes do not roll over into hours: 3725.4
    // becomes 3725 = 62 × 60 + 5, and 59.6 becomes 60, shown as 1:00.
    for (const auto& [seconds, text] : {std::pair{0.0, "0:00"}, std::pair{3725.4, "62:05"}, std::pair{59.6, "1:00"}}) {
        scene.vm().setActiveSessionDuration(seconds);
        EXPECT_EQ(sidebar.activeModeRow().timeLabel().text(), QString::fromUtf8(text)) << seconds;
    }
    scene.vm().setIsLiveInterpreting(false);
    EXPECT_TRUE(sidebar.modePicker().isVisible());
}

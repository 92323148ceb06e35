/*
 * Checks how a status line turns one state value into a text, an indicator and a colour, first
 * through the static functions and then through a live widget. The two table tests need no window:
 * they feed states to StatusLine::text, indicator and statusColor and compare the results. The
 * widget test then pushes a sequence of states through setState and reads back the label, dot and
 * meter, so its steps depend on their order. The states come from one helper with a fixed
 * duration, which is why "1:23" recurs in the expected texts.
 */
#include "views/controls/status_line.h"

#include "views/controls/input_level_meter.h"
#include "views/controls/pulsing_dot.h"
#include "views/design/window_painter.h"

#include <QLabel>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;

namespace {

using StatusLineState = StatusLine::State;
using Indicator = StatusLine::Indicator;

// The defaults describe an idle, ready session without a badge, so a row spells out the status or
// badge just where it matters.
StatusLineState state(bool live, bool paused, bool recording, double level, RecordingStatus status = RecordingStatus::ready,
            std::optional<QString> badge = std::nullopt)
{
    // The fields are filled by position. Live, paused and recording are adjacent bools, so
    // swapping two of them would still compile and silently change what the rows test.
    return StatusLineState{status, QStringLiteral("1:23"), live, paused, recording, level, std::move(badge)};
}

// Ordered comparisons with NaN are false, so a check such as "level <= 0.02" would miss it. The
// row using this value demands the waiting text, as for silence.
constexpr double statusLineNotANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(StatusLineTest, TextTableRowByRow)
{
    const QString live = QStringLiteral("实时");
    struct Case {
        StatusLineState input;
        QString text;
    };
    // The rows pin precedence as well as wording. A live paused session keeps its duration even at
    // level 0.0 and drops the badge, while paused without live is ignored: (false, true, true,
    // 0.02) still reads as recording and waiting for sound. The level boundary is inclusive, since
    // 0.02 already counts as waiting. With neither live nor recording, the status picks the text
    // and a level of 0.5 has no effect.
    const Case cases[] = {
        {state(true, false, false, 0.5, RecordingStatus::recording, live), QStringLiteral("同传中（实时） · 1:23")},
        {state(true, false, false, 0.5), QStringLiteral("同传中 · 1:23")},
        {state(true, false, true, 0.01, RecordingStatus::ready, live), QStringLiteral("同传中（实时） · 等待声音")},
        {state(true, false, false, 0.02), QStringLiteral("同传中 · 等待声音")},
        {state(true, true, false, 0.5, RecordingStatus::recording, live), QStringLiteral("已暂停 · 1:23")},
        {state(true, true, true, 0.0), QStringLiteral("已暂停 · 1:23")},
        {state(false, false, true, 0.3), QStringLiteral("录音中 · 1:23")},
        {state(false, true, true, 0.02), QStringLiteral("录音中 · 等待声音")},
        {state(false, false, true, statusLineNotANumber), QStringLiteral("录音中 · 等待声音")},
        {state(false, false, false, 0.5, RecordingStatus::ready), QStringLiteral("1:23")},
        {state(false, false, false, 0.5, RecordingStatus::recording), QStringLiteral("1:23")},
        {state(false, false, false, 0.5, RecordingStatus::transcribing), QStringLiteral("处理中")},
        {state(false, false, false, 0.5, RecordingStatus::translating), QStringLiteral("翻译最后一句 · 1:23")},
        {state(false, false, false, 0.5, RecordingStatus::complete), QStringLiteral("1:23")},
        {state(false, true, false, 0.0, RecordingStatus::failed, live), QStringLiteral("失败")},
    };
    for (const Case& c : cases) {
        // A mismatch does not stop the loop, so the remaining rows still run; the expected text is
        // printed with the failure.
        EXPECT_EQ(StatusLine::text(c.input), c.text) << c.text.toStdString();
    }
}

TEST(StatusLineTest, IndicatorAndColourTables)
{
    struct Case {
        bool live, paused, recording;
        Indicator indicator;
    };
    // All eight flag combinations are covered. Recording wins over a live pause, so true, true,
    // true gives the meter although the text table calls that state paused.
    const Case cases[] = {
        {true, true, false, Indicator::pausedDot},
        {true, true, true, Indicator::meter}, // paused live session while a manual recording runs
        {true, false, false, Indicator::meter},
        {true, false, true, Indicator::meter},
        {false, false, true, Indicator::meter},
        {false, true, true, Indicator::meter},
        {false, false, false, Indicator::statusDot},
        {false, true, false, Indicator::statusDot},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLine::indicator(state(c.live, c.paused, c.recording, 0.5)), c.indicator)
            << c.live << c.paused << c.recording;
    }

    const Palette palette = Palette::of(Skin::vermilion, Appearance::dark);
    const LabelColors labels = LabelColors::of(Appearance::dark);
    const std::pair<RecordingStatus, QColor> colours[] = {
        {RecordingStatus::ready, labels.secondary},     {RecordingStatus::recording, palette.accent},
        {RecordingStatus::transcribing, palette.accent}, {RecordingStatus::translating, palette.accent},
        {RecordingStatus::complete, palette.positive},  {RecordingStatus::failed, palette.negative},
    };
    // Transcribing and translating share the accent with recording; the raw status name tells such
    // rows apart in a failure message.
    for (const auto& [status, colour] : colours) {
        EXPECT_EQ(StatusLine::statusColor(status, palette, labels), colour) << toRaw(status).toStdString();
    }
}

TEST(StatusLineTest, TheWidgetShowsTheIndicatorAndTextItIsGiven)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    // The window owns the line as its parent and, being on the stack, deletes it when the test
    // ends.
    auto* line = new StatusLine(state(true, true, false, 0.5, RecordingStatus::recording, QStringLiteral("实时")), &window);
    // isVisible() is false for children of a hidden window, so the visibility checks below need
    // this call.
    window.show();
    EXPECT_EQ(line->label().text(), QStringLiteral("已暂停 · 1:23"));
    EXPECT_TRUE(line->dot().isVisible());
    EXPECT_FALSE(line->meter().isVisible());
    EXPECT_FALSE(line->dot().isActive());
    EXPECT_EQ(line->dot().pulse().state(), QAbstractAnimation::Stopped) << "a still orange dot";
    EXPECT_EQ(line->dot().color(), LabelColors::of(Appearance::light).orange);
    EXPECT_DOUBLE_EQ(line->dot().opacity(), 0.55);

    // The same widget moves from dot to meter, which checks that setState hides the old indicator
    // as well as showing the new one.
    line->setState(state(false, false, true, 0.02));
    EXPECT_EQ(line->label().text(), QStringLiteral("录音中 · 等待声音"));
    EXPECT_TRUE(line->meter().isVisible());
    EXPECT_FALSE(line->dot().isVisible());
    EXPECT_EQ(line->meter().level(), 0.02);
    // The text in the callout style and the secondary level; the meter keeps its own colours.
    EXPECT_NEAR(line->label().palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
    EXPECT_EQ(line->label().font().pointSizeF(), 9.0);
    // The level alone: past the threshold the text tells the duration, then only the meter moves.
    line->setState(state(false, false, true, 0.3));
    EXPECT_EQ(line->label().text(), QStringLiteral("录音中 · 1:23"));
    EXPECT_EQ(line->meter().level(), 0.3);
    line->setState(state(false, false, true, 0.6));
    EXPECT_EQ(line->label().text(), QStringLiteral("录音中 · 1:23"));
    EXPECT_EQ(line->meter().level(), 0.6);
    // Falling back to silence must restore the waiting text, so having heard sound earlier is not
    // remembered.
    line->setState(state(false, false, true, 0));
    EXPECT_EQ(line->label().text(), QStringLiteral("录音中 · 等待声音"));

    // Neither live nor recording: the status colour, following the appearance.
    line->setState(state(false, false, false, 0, RecordingStatus::failed));
    EXPECT_EQ(line->label().text(), QStringLiteral("失败"));
    EXPECT_EQ(line->dot().color(), Palette::of(Skin::indigo, Appearance::light).negative);
    // No setState call follows the switch to dark, so the dot must pick up the new negative colour
    // from the appearance change itself.
    WindowPainter::apply(&window, Skin::indigo, Appearance::dark);
    EXPECT_EQ(line->dot().color(), Palette::of(Skin::indigo, Appearance::dark).negative);
}

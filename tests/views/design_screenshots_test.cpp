/*
 * Renders one sheet of controls in four skins and two appearances and saves each combination as a
 * PNG. For each pass, gallery() builds a new set of widgets, which the test wraps in a sheet
 * chrome, shows in a window of fixed size and grabs. The automatic checks are few: the folder must
 * exist, one margin pixel must have the palette's ground colour, and the file must be written. How
 * the controls look is left to whoever opens the images.
 */
#include "views/controls/filled_action_button.h"
#include "support/test_paths.h"
#include "views/controls/input_level_meter.h"
#include "views/controls/primary_action.h"
#include "views/controls/pulsing_dot.h"
#include "views/controls/recording_summary_view.h"
#include "views/controls/recording_transcript_view.h"
#include "views/controls/status_line.h"
#include "views/controls/wide_level_meter.h"
#include "views/design/furigana_text.h"
#include "views/design/sheet_chrome.h"
#include "views/design/window_painter.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Every view of the design system and the session controls in one sheet.
QWidget* gallery()
{
    // Created without a parent, so the caller has to hand the result to something that owns it.
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(22, 16, 22, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    // Builds a status line from the values that vary; the clock text is fixed. The status comes
    // last here although State starts with it. The caption is passed only for a live line,
    // otherwise the optional is empty.
    const auto line = [](bool live, bool paused, bool recording, double level, RecordingStatus status) {
        return new StatusLine(StatusLine::State{status, QStringLiteral("1:23"), live, paused, recording, level,
                                                live ? std::optional<QString>(QStringLiteral("实时")) : std::nullopt});
    };
    // The six lines cover live and running, live but paused, recording with almost no input
    // (0.01), and then the transcribing, complete and failed states at level 0.
    left->addWidget(line(true, false, false, 0.6, RecordingStatus::recording));
    left->addWidget(line(true, true, false, 0.6, RecordingStatus::recording));
    left->addWidget(line(false, false, true, 0.01, RecordingStatus::recording));
    left->addWidget(line(false, false, false, 0, RecordingStatus::transcribing));
    left->addWidget(line(false, false, false, 0, RecordingStatus::complete));
    left->addWidget(line(false, false, false, 0, RecordingStatus::failed));
    auto* dots = new QHBoxLayout;
    // Colours are given as pointers to Palette members, not as values, so the same gallery code
    // serves every skin.
    dots->addWidget(new PulsingDot(&Palette::negative, true));
    dots->addWidget(new PulsingDot(&Palette::positive, false));
    dots->addWidget(new InputLevelMeter(0.8));
    dots->addStretch(1);
    left->addLayout(dots);
    auto* wide = new WideLevelMeter(0.7, &Palette::accent);
    wide->setFixedHeight(40);
    left->addWidget(wide);
    // The three buttons differ in their two flags: true and false, true and true, then false and
    // true.
    left->addWidget(new FilledActionButton(QStringLiteral("开始录音"), QStringLiteral("waveform"), &Palette::accent, true,
                                           false, {}));
    left->addWidget(new FilledActionButton(QStringLiteral("完成"), QStringLiteral("waveform"), &Palette::positive, true,
                                           true, {}));
    left->addWidget(new FilledActionButton(QStringLiteral("不可用"), QStringLiteral("waveform"), &Palette::accent,
                                           false, true, {}));
    left->addWidget(new PrimaryAction(QStringLiteral("开始同传"), &Palette::accent, true, {}));
    left->addWidget(new PrimaryAction(QStringLiteral("停止"), &Palette::negative, false, {}));
    left->addWidget(new FuriganaText(QStringLiteral("今日(きょう)は漢字(かんじ)を読(よ)む練習(れんしゅう)をします"), 20,
                                     QFont::Normal));
    left->addStretch(1);
    grid->addLayout(left, 0, 0);

    SessionSummary summary;
    summary.overview = QStringLiteral("双方确认了交付排期，并约定下周再对一次报价。");
    // The first topic repeats the same point, so duplicate input reaches the view as well.
    summary.topics = {{QStringLiteral("交付"), {QStringLiteral("周五前交付初版"), QStringLiteral("周五前交付初版")}},
                      {QStringLiteral("报价"), {QStringLiteral("下周二前更新")}}};
    summary.actions = {QStringLiteral("发送会议纪要")};
    auto* card = new RecordingSummaryView(summary, [] {});
    card->setExpanded(true);
    auto* right = new QVBoxLayout;
    right->addWidget(card);
    right->addWidget(new RecordingTranscriptView(QStringLiteral("今日はよろしくお願いします。納期について相談したいです。"),
                                                 QString()));
    right->addStretch(1);
    grid->addLayout(right, 0, 1);
    // Only the right column has a stretch factor, so it takes the spare width of the window and
    // gives the summary and transcript room to wrap.
    grid->setColumnStretch(1, 1);
    return content;
}

} // namespace

// Renders eight large windows and writes them as PNG files: about half a second on an idle machine.
TEST(DesignScreenshotsTest, EveryViewInEverySkinLightAndDark)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    // mkpath also succeeds when the folder is already there, so repeated runs work. The file names
    // are fixed, and a new run replaces the earlier images.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Skin skin : {Skin::indigo, Skin::vermilion, Skin::pine, Skin::night}) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            // A new window for each pass: it goes out of scope at the end of the loop body and
            // takes its child widgets with it, so no state carries over between skins.
            QWidget window;
            WindowPainter::apply(&window, skin, appearance);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(24, 24, 24, 24);
            layout->addWidget(new SheetChrome(QStringLiteral("界面一览"), QStringLiteral("各个控件在当前皮肤下的样子"),
                                              QStringLiteral("完成"), true, {}, gallery(), new QLabel(QStringLiteral("底部说明"))));
            window.resize(1100, 900);
            window.show();
            // Delivers the events queued by showing the window before the picture is taken.
            QCoreApplication::processEvents();
            const QImage shot = window.grab().toImage();
            // A skin may not draw the appearance it was asked for: night asked for light uses its
            // dark palette. The expected colour therefore comes from the effective appearance,
            // while the file name below keeps the requested one.
            const Palette palette = Palette::of(skin, effectiveAppearance(skin, appearance));
            // Pixel (2, 2) lies inside the 24-pixel margin, where no control is drawn. The mask
            // drops the alpha byte, so only red, green and blue are compared.
            EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFF, palette.ground.rgb() & 0xFFFFFF);
            const QString name = QStringLiteral("design-%1-%2.png")
                                     .arg(toRaw(skin), appearance == Appearance::light ? QStringLiteral("light")
                                                                                       : QStringLiteral("dark"));
            EXPECT_TRUE(shot.save(QDir(folder).filePath(name))) << name.toStdString();
        }
    }
}

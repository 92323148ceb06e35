/*
 * Exercises the comparison sheet over runs stored on disk, with a fake player and a controller
 * whose run state the tests can set directly. A test writes the archive, builds runs that carry
 * the digest of its input, stores them and then opens the sheet, which loads them while preparing.
 * After that it acts through the widgets or through the controller and checks that the other side
 * follows. The fixture keeps the two compared runs, so rows are addressed by the ids of their
 * lines. Layout and popups settle through the event loop, hence the waits before geometry is read.
 */
#include "revalidation/views/history_revalidation_view.h"

#include "revalidation/playback/revalidation_playback.h"
#include "revalidation/revalidation_controller_fixture.h"
#include "revalidation/views/revalidation_comparison_view.h"
#include "revalidation/views/revalidation_metric_table.h"
#include "revalidation/views/revalidation_reference_section.h"
#include "revalidation/views/revalidation_results_view.h"
#include "revalidation/views/run_lock_checks.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "views/design/disclosure_group.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/settings/form_label.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// One subtitle line of a made-up run: its place in the recording in seconds, with -1.0 for a line
// without a usable time, and UTF-8 texts, either of which may be empty.
struct Shown {
    double offset;
    const char* source;
    const char* translation;
};

// Holds the files, the compared runs and the pointer into the open sheet. The usual order is
// writeArchive(), run(), writeInputs(), open(): run() reads the input to hash it, and the sheet
// has to find the runs already stored.
class HistoryRevalidationViewTest : public RevalidationControllerFixture {
protected:
    // After writeArchive(): the recording's audio (60 s to the fake player), its live log and
    // the runs stored for its input.
    void writeInputs(const std::vector<RevalidationRun>& runs = {})
    {
        writeAudio();
        logTwoSentences();
        for (const RevalidationRun& run : runs) {
            store(run);
        }
    }
    // The hex SHA-256 of the input as it is on disk at the time of the call.
    [[nodiscard]] QString digest() const
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytesOf(inFolder(QStringLiteral("input.pcmframes"))), QCryptographicHash::Sha256)
                .toHex());
    }
    // The input must be written first: a stored run names the input it was made from.
    [[nodiscard]] RevalidationRun run(double seconds, const std::vector<Shown>& lines) const
    {
        RevalidationRun made = storedRun(seconds, digest());
        for (const Shown& line : lines) {
            // A fresh id for each line keeps rows distinct even where tests give both runs the
            // same times and texts.
            made.lines.push_back(RevalidationLine{QUuid::createUuid(), line.offset, CaptureChannel::system,
                                                  QString::fromUtf8(line.source), QString::fromUtf8(line.translation)});
        }
        return made;
    }

    // The sheet as the window shows it, once it has prepared.
    std::unique_ptr<HistoryRevalidationView> open(Skin skin = Skin::indigo, Appearance appearance = Appearance::light)
    {
        auto controller = makeController();
        // The view takes ownership in the next step, so this pointer must not be used after the
        // view is gone. Opening another sheet replaces it.
        model = controller.get();
        auto view = std::make_unique<HistoryRevalidationView>(std::move(controller), [this] { ++dismissed; });
        // Set before show(), so the sheet first appears in the requested skin and appearance.
        setSkinScope(view.get(), skin, appearance);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return !model->isPreparing(); }));
        EXPECT_EQ(model->error(), std::nullopt);
        return view;
    }
    // The sheet with two stored runs compared: before on the left, after on the right.
    std::unique_ptr<HistoryRevalidationView> openComparing(const std::vector<Shown>& before,
                                                           const std::vector<Shown>& after,
                                                           Skin skin = Skin::indigo,
                                                           Appearance appearance = Appearance::light)
    {
        writeArchive();
        // The runs are kept in the members because later steps need their ids: openPair() selects
        // by them and identity() builds row keys from them.
        left = run(10, before);
        right = run(20, after);
        writeInputs({left, right});
        // Long enough for every line to be played.
        players.duration = 3600;
        return openPair(skin, appearance);
    }
    std::unique_ptr<HistoryRevalidationView> openPair(Skin skin = Skin::indigo,
                                                      Appearance appearance = Appearance::light)
    {
        // Separate from openComparing() so that a test can store its own runs first, or open the
        // same stored pair several times.
        auto view = open(skin, appearance);
        model->setLeftID(left.id);
        model->setRightID(right.id);
        return view;
    }

    // Everything the picker offers, in list order, including the entry that stands for no choice.
    [[nodiscard]] static QStringList entries(const QComboBox& box)
    {
        QStringList texts;
        for (int i = 0; i < box.count(); ++i) {
            texts << box.itemText(i);
        }
        return texts;
    }
    // Whether the numbers have the room their content asks for at their width.
    [[nodiscard]] static bool numbersSettled(const HistoryRevalidationView& view)
    {
        // The wanted height depends on the current width when the widget wraps its content. A
        // group that opens or folds changes it before the layout has caught up, so this is polled
        // with waitUntil().
        const RevalidationResultsView& results = view.results();
        const int wanted = results.hasHeightForWidth() ? results.heightForWidth(results.width())
                                                       : results.sizeHint().height();
        return results.height() == wanted;
    }
    // A click where the user would make it: into the sheet's window, on the middle of target.
    // The user scrolls the comparison until target's top is near the top of the view.
    static void scrollTo(HistoryRevalidationView& view, const QWidget& target)
    {
        RevalidationComparisonView& comparison = view.comparison();
        QScrollBar& bar = *comparison.verticalScrollBar();
        // The mapped y is measured from the visible top, so adding the bar's value turns it into a
        // place in the content. With the bar at 100 and the target at y 300 the new value is 380,
        // which leaves the target 20 below the top. The bar clamps values outside its range.
        bar.setValue(bar.value() + target.mapTo(comparison.viewport(), QPoint(0, 0)).y() - 20);
    }
    // The event goes to the window and Qt finds the widget under the point, so a target that is
    // covered or scrolled away would not receive it. The middle of the target must be in view and
    // the window already shown.
    static void clickInWindow(HistoryRevalidationView& view, QWidget& target)
    {
        const QPoint point = target.mapTo(&view, target.rect().center());
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, point);
    }
    // Whether some pixel of the widget's picture is nearly colour (text is antialiased).
    [[nodiscard]] static bool drawsColour(QWidget& widget, const QColor& colour)
    {
        const QImage picture = widget.grab().toImage();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // The differences of the three channels are added up and must stay below 24: 8, 8
                // and 7 still match, 8 in each does not.
                if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                        std::abs(pixel.blue() - colour.blue()) <
                    24) {
                    return true;
                }
            }
        }
        return false;
    }
    // The key under which the comparison knows a row. The prefix names the column, so the same
    // line would have different keys on the left and on the right.
    [[nodiscard]] static QString identity(bool before, const RevalidationLine& line)
    {
        return (before ? QStringLiteral("before-") : QStringLiteral("after-")) + uuidText(line.id);
    }

    // Owned by the view that open() returned; in the tests that build a view themselves it is set
    // by hand.
    RunStandIn* model = nullptr;
    RevalidationRun left;
    RevalidationRun right;
    // A counter rather than a flag, so closing twice would be noticed.
    int dismissed = 0;
};

TEST_F(HistoryRevalidationViewTest, WithoutStoredRunsThePickersOfferTheBaselineAndTheTransportShowsTheSpeaker)
{
    writeArchive();
    writeInputs();
    auto controller = makeController();
    model = controller.get();
    // No dismiss callback is needed, as this test does not press Done.
    HistoryRevalidationView view(std::move(controller), {});
    // Not shown yet: nothing prepared, so nothing can start or be exported.
    EXPECT_TRUE(model->isPreparing());
    EXPECT_FALSE(view.runButton().isEnabled());
    EXPECT_FALSE(view.exportButton().isEnabled());
    EXPECT_FALSE(view.playOriginalBox().isEnabled());
    EXPECT_FALSE(view.transportRow().isEnabled());
    EXPECT_EQ(view.statusLabel().text(), QStringLiteral("读取历史录音…"));
    EXPECT_EQ(view.chrome().titleLabel().text(), QStringLiteral("复盘对比"));
    EXPECT_EQ(view.chrome().subtitleLabel()->text(), QStringLiteral("周会"));
    EXPECT_EQ(view.size(), QSize(840, 640));

    view.show();
    ASSERT_TRUE(waitUntil([&] { return !model->isPreparing(); }));
    ASSERT_TRUE(model->baseline().has_value());
    // Index 0 stands for no choice and index 1 for the baseline; the picker steps at the end of
    // the test rely on this order.
    const QStringList expected{QStringLiteral("选择结果"), model->baseline()->label()};
    EXPECT_EQ(entries(view.leftPicker()), expected);
    EXPECT_EQ(entries(view.rightPicker()), expected);
    EXPECT_EQ(view.runButton().text(), QStringLiteral("复盘"));
    EXPECT_TRUE(view.runButton().isEnabled());
    EXPECT_TRUE(view.exportButton().isEnabled());
    EXPECT_TRUE(view.playOriginalBox().isEnabled());
    EXPECT_EQ(view.transportSymbol(), QStringLiteral("speaker.wave.2"));
    EXPECT_FALSE(view.playButton().isVisibleTo(&view));
    // The box starts out checked, so one click switches the original sound off and the speaker
    // symbol changes to the crossed-out one.
    view.playOriginalBox().click();
    EXPECT_FALSE(model->playOriginal());
    EXPECT_EQ(view.transportSymbol(), QStringLiteral("speaker.slash"));
    EXPECT_EQ(view.noticeLabel().text(), QStringLiteral("重新复盘会将这条录音按 1× 原速送入OpenAI 识别和翻译，产生接口费用；回听原声仅在本机进行。"));
    EXPECT_TRUE(view.canClose());

    // Choosing in a picker chooses for the controller; choosing nothing clears it.
    view.rightPicker().setCurrentIndex(1);
    EXPECT_EQ(model->rightID(), model->baseline()->id);
    // Going back to index 0 must reach the controller as an empty id, not as the id of the entry
    // chosen before.
    view.leftPicker().setCurrentIndex(0);
    EXPECT_EQ(model->leftID(), std::nullopt);
}

TEST_F(HistoryRevalidationViewTest, TheNoticeNamesTheRecognitionServiceOfTheSourcesSettings)
{
    writeArchive();
    writeInputs();
    // The last case differs in its capital G: the match on the model name is case-sensitive, so
    // this name counts as OpenAI.
    const struct {
        const char* model;
        const char* services;
    } cases[] = {{"gpt-transcribe", "OpenAI 识别和翻译"},
                 {"gemini-2.5-flash", "Gemini 识别、OpenAI 翻译"},
                 {"Gemini-x", "OpenAI 识别和翻译"}};
    for (const auto& c : cases) {
        settings.models.set(QString::fromUtf8(c.model), ModelJob::realtimeTranscribe);
        // The setting is changed before the view is built, and the view is not shown: the notice
        // is already right after construction.
        HistoryRevalidationView view(makeController(), {});
        EXPECT_TRUE(view.noticeLabel().text().contains(QString::fromUtf8(c.services))) << c.model;
    }
}

TEST_F(HistoryRevalidationViewTest, AStoredRunLeftRunningReadsUnfinishedAndItsLabelFollowsTheBaseline)
{
    writeArchive();
    RevalidationRun unfinished = run(10, {{1, "あ", "啊"}});
    // Statuses are set before writeInputs() stores the runs. A stored run that still says running
    // has no process behind it when the sheet opens, so it is listed as unfinished rather than in
    // progress.
    unfinished.status = RevalidationRun::Status::running;
    RevalidationRun cancelled = run(20, {});
    cancelled.status = RevalidationRun::Status::cancelled;
    writeInputs({unfinished, cancelled});
    auto view = open();
    EXPECT_EQ(entries(view->leftPicker()),
              (QStringList{QStringLiteral("选择结果"), model->baseline()->label(),
                           unfinished.label() + QStringLiteral(" · 上次未完成"),
                           cancelled.label() + QStringLiteral(" · 已取消")}));
    // With stored runs the transport is the play button.
    EXPECT_TRUE(view->playButton().isVisibleTo(view.get()));
    EXPECT_EQ(view->transportSymbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(view->playButton().accessibleName(), QStringLiteral("回听已有结果"));
    // This click goes through the button's own action, while the checks read both the playback
    // state and the symbol and accessible name derived from it.
    view->playButton().click();
    EXPECT_TRUE(model->playback().isPlaying());
    EXPECT_EQ(view->transportSymbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(view->playButton().accessibleName(), QStringLiteral("暂停回听"));
}

// The controller's state while a run is in progress, written as a run writes it.
TEST_F(HistoryRevalidationViewTest, WhileARunIsInProgressOnlyCancellingIsPossible)
{
    auto view = openComparing({{1, "あ", "啊"}}, {{2, "い", "一"}});
    // This run exists in the controller's state alone and is not stored. Choosing its id on the
    // right makes the comparison show its lines as they stand.
    RevalidationRun running = RevalidationRun::started(QUuid::createUuid(), recording.id, clock.now());
    running.lines.push_back(RevalidationLine{QUuid::createUuid(), 1.5, CaptureChannel::system,
                                             QStringLiteral("う"), QStringLiteral("呜")});
    model->setCurrent(running);
    model->setRunning(true);
    model->setRightID(running.id);

    expectOnlyCancellingOffered(*view);
    EXPECT_EQ(view->transportSymbol(), QStringLiteral("speaker.wave.2"));
    EXPECT_FALSE(view->playButton().isVisibleTo(view.get()));
    EXPECT_EQ(view->rightPicker().itemText(view->rightPicker().currentIndex()),
              running.label() + QStringLiteral(" · 进行中"));
    EXPECT_TRUE(view->comparison().headerTexts().contains(
        QStringLiteral("原声与复盘共用时间轴，字幕随进度更新。复盘结束后可自由回听。")));

    // Window and line buttons do nothing.
    const auto player = players.last();
    const std::optional<QRectF> header = view->comparison().windowButtonRect(0);
    // Both rectangles still exist during a run, so the clicks really land on the buttons and are
    // refused there. They are in viewport coordinates, as the clicks are.
    ASSERT_TRUE(header);
    QTest::mouseClick(view->comparison().viewport(), Qt::LeftButton, {}, header->center().toPoint());
    const std::optional<QRectF> line =
        view->comparison().lineButtonRect(identity(false, running.lines[0]));
    ASSERT_TRUE(line);
    QTest::mouseClick(view->comparison().viewport(), Qt::LeftButton, {}, line->center().toPoint());
    EXPECT_FALSE(player->playing);
    // Checked besides the playing state, since a play that was stopped again at once would leave
    // that state false.
    EXPECT_FALSE(player->calls.contains(QStringLiteral("play")));
    // Done is refused as well.
    view->chrome().doneButton().click();
    EXPECT_EQ(dismissed, 0);

    // Leaving the running state alone must release the lock; nothing else is touched here.
    model->setRunning(false);
    EXPECT_EQ(view->runButton().text(), QStringLiteral("复盘"));
    EXPECT_TRUE(view->canClose());
    EXPECT_TRUE(view->chrome().doneButton().isEnabled());
}

TEST_F(HistoryRevalidationViewTest, DoneStopsThePlaybackAndClosesTheSheet)
{
    writeArchive();
    writeInputs({run(10, {{1, "あ", "啊"}})});
    auto view = open();
    // Started at 5 so that the position of 0 at the end tells a stop from a pause, which would
    // have kept 5.
    model->play(5);
    ASSERT_TRUE(players.last()->playing);
    view->chrome().doneButton().click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(players.last()->playing);
    EXPECT_FALSE(model->playback().isPlaying());
    EXPECT_EQ(model->playback().position(), 0.0);
}

TEST_F(HistoryRevalidationViewTest, DraggingTheScrubberMovesOnlyTheLabelUntilReleaseWhileAKeySeeksAtOnce)
{
    writeArchive();
    writeInputs({run(10, {{1, "あ", "啊"}})});
    auto view = open();
    QSlider& scrubber = view->scrubber();
    // The scrubber works in milliseconds, so the 60 s recording gives 60,000 steps.
    EXPECT_EQ(scrubber.maximum(), 60000);
    EXPECT_EQ(view->durationLabel().text(), QStringLiteral("1:00"));
    const auto player = players.last();
    model->playback().seek(5);
    EXPECT_EQ(view->positionLabel().text(), QStringLiteral("0:05"));

    // Stands for pressing the mouse on the handle. The scrub position starts at the playback's 5
    // s, not at zero.
    scrubber.setSliderDown(true);
    EXPECT_TRUE(view->isScrubbing());
    EXPECT_EQ(view->scrubPosition(), 5.0);
    // 42,500 is 42.5 s and the label drops the fraction. While the handle is held, neither the
    // playback nor the player may move.
    scrubber.setValue(42500);
    EXPECT_EQ(view->positionLabel().text(), QStringLiteral("0:42"));
    EXPECT_EQ(model->playback().position(), 5.0);
    EXPECT_EQ(player->time, 5.0);
    // Letting go commits the last value with a single seek.
    scrubber.setSliderDown(false);
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_EQ(model->playback().position(), 42.5);
    EXPECT_EQ(player->time, 42.5);

    scrubber.setFocus();
    // One key step is 1,000, which takes 42.5 s to 43.5 s. The handle is not held down, so there
    // is no release to wait for.
    QTest::keyClick(&scrubber, Qt::Key_Right);
    EXPECT_EQ(model->playback().position(), 43.5);
    EXPECT_EQ(player->time, 43.5);
    EXPECT_EQ(view->positionLabel().text(), QStringLiteral("0:43"));
}

TEST_F(HistoryRevalidationViewTest, WindowsListTheirLinesInOrderWithTheUnplacedWindowLast)
{
    // A window is 15 s long and starts at its lower bound: 14.999 falls in window 0, 15.0 in
    // window 1 and 75.4 in window 5. Lines are given out of order on the left to show that the
    // windows are sorted, with -1 placed last despite its value.
    auto view = openComparing({{40, "四十", "四十秒"}, {-1.0, "無", ""}, {3, "", "三秒"}, {16, "十六", "十六秒"}},
                              {{14.999, "前", "之前"}, {15.0, "後", "之后"}, {75.4, "七五", "七十五"}});
    RevalidationComparisonView& comparison = view->comparison();
    // Windows 3 and 4 have no line in either run and are left out, so the index passed to window()
    // is a place in this list, not the number of the window.
    EXPECT_EQ(comparison.buckets(), (std::vector<qint64>{0, 1, 2, 5, -1}));

    const RevalidationComparisonView::WindowContent first = comparison.window(0);
    EXPECT_EQ(first.header, QStringLiteral("0:00 – 0:15 · 回听"));
    ASSERT_EQ(first.before.lines.size(), 1u);
    EXPECT_EQ(first.before.lines[0].timeText, QStringLiteral("0:03"));
    EXPECT_EQ(first.before.lines[0].source, QString()); // an empty source is left out
    EXPECT_EQ(first.before.lines[0].translation, QStringLiteral("三秒"));
    ASSERT_EQ(first.after.lines.size(), 1u);
    EXPECT_EQ(first.after.lines[0].identity, identity(false, right.lines[0]));

    const RevalidationComparisonView::WindowContent second = comparison.window(1);
    EXPECT_EQ(second.before.lines[0].translation, QStringLiteral("十六秒"));
    EXPECT_EQ(second.after.lines[0].source, QStringLiteral("後"));

    // Only the left run has a line in window 2: the right column says so.
    EXPECT_EQ(comparison.window(2).after.emptyText, QStringLiteral("这一段没有字幕"));
    EXPECT_EQ(comparison.window(2).before.emptyText, std::nullopt);

    // Index 3 is window 5, which spans 5 × 15 = 75 s to 90 s.
    const RevalidationComparisonView::WindowContent fifth = comparison.window(3);
    EXPECT_EQ(fifth.header, QStringLiteral("1:15 – 1:30 · 回听"));
    EXPECT_EQ(fifth.after.lines[0].timeText, QStringLiteral("1:15"));

    const RevalidationComparisonView::WindowContent unplaced = comparison.window(4);
    EXPECT_EQ(unplaced.header, QStringLiteral("原记录没有可用的音频定位时间"));
    EXPECT_FALSE(unplaced.headerIsButton);
    ASSERT_EQ(unplaced.before.lines.size(), 1u);
    EXPECT_EQ(unplaced.before.lines[0].timeText, QStringLiteral("时间未记录"));
    EXPECT_FALSE(unplaced.before.lines[0].timeIsButton);
    // An empty translation gets a placeholder, unlike an empty source, which is dropped.
    EXPECT_EQ(unplaced.before.lines[0].translation, QStringLiteral("暂无译文"));
    EXPECT_EQ(comparison.windowButtonRect(4), std::nullopt);
    // The unplaced line has no time to play from, so neither its window nor the line itself offers
    // a button.
    EXPECT_EQ(comparison.lineButtonRect(identity(true, left.lines[1])), std::nullopt);

    // Without a right run the empty column invites a run instead.
    model->setRightID(std::nullopt);
    EXPECT_EQ(comparison.window(1).after.emptyText, QStringLiteral("复盘后，新版本字幕会出现在这里"));
    // Window 5 held a line of the right run alone, so it disappears along with that run.
    EXPECT_EQ(comparison.buckets(), (std::vector<qint64>{0, 1, 2, -1}));
}

TEST_F(HistoryRevalidationViewTest, WindowAndLineButtonsPlayFromTheirTimes)
{
    // 61 lies in window 4, from 60 to 75, and 75.4 in window 5, so the two buttons lead to clearly
    // different times.
    auto view = openComparing({{61, "六一", "六十一"}}, {{75.4, "七五", "七十五"}});
    RevalidationComparisonView& comparison = view->comparison();
    ASSERT_EQ(comparison.buckets(), (std::vector<qint64>{4, 5}));
    EXPECT_EQ(comparison.window(0).header, QStringLiteral("1:00 – 1:15 · 回听"));
    const auto player = players.last();

    const std::optional<QRectF> header = comparison.windowButtonRect(0);
    ASSERT_TRUE(header);
    QTest::mouseClick(comparison.viewport(), Qt::LeftButton, {}, header->center().toPoint());
    EXPECT_TRUE(player->playing);
    // The header plays from the start of its window, not from its first line at 61.
    EXPECT_EQ(player->time, 60.0);

    const std::optional<QRectF> line = comparison.lineButtonRect(identity(false, right.lines[0]));
    ASSERT_TRUE(line);
    QTest::mouseClick(comparison.viewport(), Qt::LeftButton, {}, line->center().toPoint());
    // A line button uses the exact offset, and pressing it during playback moves the same player
    // on without stopping it.
    EXPECT_EQ(player->time, 75.4);
    EXPECT_TRUE(player->playing);
}

TEST_F(HistoryRevalidationViewTest, CurrentLinesOfBothColumnsLightUpOnlyOnceSomethingPlayedOrMoved)
{
    auto view = openComparing({{0, "最初", "最初"}, {28, "左", "左边"}, {40, "後", "之后"}},
                              {{0, "最初", "最初"}, {29, "右", "右边"}});
    RevalidationComparisonView& comparison = view->comparison();
    // At 0 and stopped the first lines would be current, yet nothing is lit.
    EXPECT_FALSE(comparison.isHighlighted(identity(true, left.lines[0])));
    EXPECT_FALSE(comparison.isHighlighted(identity(false, right.lines[0])));

    // The current line of a column is the latest that has begun: 28 on the left and 29 on the
    // right. Both belong to the window before 30, so a line stays lit past the end of its own
    // window.
    model->playback().seek(30);
    EXPECT_TRUE(comparison.isHighlighted(identity(true, left.lines[1])));
    EXPECT_TRUE(comparison.isHighlighted(identity(false, right.lines[1])));
    EXPECT_FALSE(comparison.isHighlighted(identity(true, left.lines[0])));
    EXPECT_FALSE(comparison.isHighlighted(identity(true, left.lines[2])));

    // The lit row is painted in the skin's soft accent; an unlit one is not.
    QCoreApplication::processEvents();
    const QImage picture = comparison.viewport()->grab().toImage();
    const Palette palette = Palette::of(Skin::indigo, Appearance::light);
    // Reads one background pixel of a row. The row's rectangle is in logical units and the picture
    // in device pixels, so the point is scaled: at a ratio of 2, (100, 40) reads pixel (200, 80).
    // The row must lie fully inside the viewport.
    const auto colourInside = [&](const QString& row) {
        const std::optional<QRectF> rect = comparison.rowRect(row);
        EXPECT_TRUE(rect && comparison.viewport()->rect().contains(rect->toRect())) << row.toStdString();
        // A corner of the row, inside its rounding, away from its texts.
        const QPoint point(int(rect->right()) - 12, int(rect->bottom()) - 4);
        return picture.pixelColor(point * picture.devicePixelRatio());
    };
    EXPECT_EQ(colourInside(identity(true, left.lines[1])), palette.accentSoft);
    EXPECT_EQ(colourInside(identity(false, right.lines[1])), palette.accentSoft);
    EXPECT_NE(colourInside(identity(true, left.lines[0])), palette.accentSoft);
}

TEST_F(HistoryRevalidationViewTest, FollowingScrollsOnlyAfterAPlayOrSeekAndStopsWhenTheUserScrolls)
{
    // Enough windows that the view can scroll a long way.
    std::vector<Shown> before;
    std::vector<Shown> after;
    // One line in each of 60 windows, so line i starts at 15 × i + 2 and a seek to 15 × i + 3
    // makes it the current one. The last starts at 887 s, which the longer player duration allows
    // for.
    for (int i = 0; i < 60; ++i) {
        before.push_back({i * 15.0 + 2.0, "前の文", "之前的句子"});
        after.push_back({i * 15.0 + 2.0, "後の文", "之后的句子"});
    }
    auto view = openComparing(before, after);
    RevalidationComparisonView& comparison = view->comparison();
    QScrollBar& bar = *comparison.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    // With lines at the same time in both runs the left one is followed.
    EXPECT_EQ(view->followAnchor(), identity(true, left.lines[0]));
    EXPECT_TRUE(view->followPlayback());
    EXPECT_EQ(bar.value(), 0);

    // Nothing has played or moved: following waits, though the anchor changes.
    model->setLeftID(std::nullopt);
    EXPECT_EQ(view->followAnchor(), identity(false, right.lines[0]));
    model->setLeftID(left.id);
    EXPECT_EQ(bar.value(), 0);

    model->playback().seek(15 * 20 + 3);
    EXPECT_EQ(view->followAnchor(), identity(true, left.lines[20]));
    // The bar takes whole numbers, so the row's top is rounded in the same way before comparing.
    // Following puts the top of the row at the top of the view.
    EXPECT_EQ(double(bar.value()), std::round(*comparison.rowTop(identity(true, left.lines[20]))));
    EXPECT_GT(bar.value(), 0);

    // The user scrolls: following stops, and the next anchor does not move the view.
    bar.setValue(bar.value() + 40);
    EXPECT_FALSE(view->followPlayback());
    EXPECT_FALSE(view->followButton().isChecked());
    const int scrolled = bar.value();
    model->playback().seek(15 * 30 + 3);
    EXPECT_EQ(bar.value(), scrolled);
    // Playing does not turn following back on.
    model->play();
    ASSERT_TRUE(model->playback().isPlaying());
    EXPECT_EQ(bar.value(), scrolled);
    model->playback().pause();

    // Only the toggle or a new run turns it on again.
    model->playback().seek(15 * 40 + 3);
    EXPECT_FALSE(view->followPlayback());
    EXPECT_EQ(bar.value(), scrolled);
    view->runButton().click();
    EXPECT_TRUE(view->followPlayback());
    EXPECT_FALSE(view->showResults());
    EXPECT_EQ(double(bar.value()), std::round(*comparison.rowTop(identity(true, left.lines[40]))));
    bar.setValue(bar.value() - 40);
    EXPECT_FALSE(view->followPlayback());
    model->playback().seek(15 * 30 + 3);

    // The toggle turns it on and scrolls at once.
    view->followButton().click();
    EXPECT_TRUE(view->followPlayback());
    EXPECT_EQ(double(bar.value()), std::round(*comparison.rowTop(identity(true, left.lines[30]))));
}

TEST_F(HistoryRevalidationViewTest, PlayingScrollsAtOnceWhileFollowing)
{
    std::vector<Shown> lines;
    for (int i = 0; i < 40; ++i) {
        lines.push_back({i * 15.0 + 1.0, "文", "句子"});
    }
    // Both runs get the same lines but different ids, so the anchor can still be told to be the
    // left one.
    auto view = openComparing(lines, lines);
    RevalidationComparisonView& comparison = view->comparison();
    QScrollBar& bar = *comparison.verticalScrollBar();
    ASSERT_EQ(bar.value(), 0);
    // Playing from the start changes no anchor; starting to play scrolls by itself.
    model->play();
    ASSERT_TRUE(model->playback().isPlaying());
    // At position 0 no line has begun, as the first starts at 1 s; the first line serves as the
    // anchor until then.
    EXPECT_EQ(view->followAnchor(), identity(true, left.lines[0]));
    const double firstRow = *comparison.rowTop(identity(true, left.lines[0]));
    // The header takes up room above the first row. Were this 0, the next check would pass without
    // any scrolling.
    ASSERT_GT(firstRow, 0);
    EXPECT_EQ(double(bar.value()), std::round(firstRow));

    model->play(15 * 25 + 2);
    EXPECT_EQ(double(bar.value()), std::round(*comparison.rowTop(identity(true, left.lines[25]))));
    // The picture eases there; the position is already the end value.
    EXPECT_TRUE(comparison.isAnimatingScroll());
}

TEST_F(HistoryRevalidationViewTest, TheNumbersSitBetweenTheErrorAndTheFirstWindowAndScrollWithTheContent)
{
    std::vector<Shown> lines;
    for (int i = 0; i < 30; ++i) {
        lines.push_back({i * 15.0 + 2.0, "文", "句子"});
    }
    auto view = openComparing(lines, lines);
    RevalidationComparisonView& comparison = view->comparison();
    RevalidationResultsView& results = view->results();
    QScrollBar& bar = *comparison.verticalScrollBar();
    // The error becomes the first text of the header and pushes the rest down, so positions are
    // read after the layout has settled.
    model->setError(QStringLiteral("导出失败：磁盘已满"));
    ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view); }));

    // Two stored runs: the numbers and the run history, all folded at first.
    EXPECT_EQ(results.parentWidget(), comparison.viewport());
    EXPECT_TRUE(results.isVisible());
    EXPECT_FALSE(results.historyGroup().isHidden());
    EXPECT_FALSE(results.resultsGroup().isExpanded());
    EXPECT_FALSE(results.referenceGroup().isExpanded());
    EXPECT_FALSE(results.historyGroup().isExpanded());

    // The column's place and width, below the error and above the headline and the windows.
    const QRect placed = results.geometry();
    // Item 0 is the header and its text rectangles are relative to it; adding the item's origin
    // brings them into the viewport coordinates that the widget's geometry uses.
    const QRectF error = comparison.item(0).texts().front().rect.translated(comparison.itemOrigin(0));
    EXPECT_EQ(comparison.headerTexts().front(), QStringLiteral("导出失败：磁盘已满"));
    EXPECT_EQ(placed.x(), std::round(comparison.columnX()));
    EXPECT_EQ(placed.width(), std::floor(comparison.columnWidth()));
    EXPECT_GT(placed.height(), 0);
    EXPECT_GE(placed.top(), error.bottom());
    // The reserved place is given in content coordinates. With the view at the top these equal
    // viewport coordinates, so no scroll value is subtracted.
    EXPECT_EQ(placed.top(), std::round(comparison.embeddedTop()));
    const QRectF headline = comparison.item(0).texts()[1].rect.translated(comparison.itemOrigin(0));
    EXPECT_GT(headline.top(), placed.bottom());
    EXPECT_GT(comparison.windowButtonRect(0)->top(), placed.bottom());

    // Opening the numbers pushes the windows down by what the group grew.
    const double windowTop = comparison.itemTop(1);
    const int folded = placed.height();
    clickInWindow(*view, results.resultsGroup().titleRow());
    EXPECT_TRUE(view->showResults());
    // Waits for both halves: the widget growing and the comparison making room for it. Either one
    // alone would give a wrong difference.
    ASSERT_TRUE(waitUntil([&] { return comparison.itemTop(1) != windowTop && numbersSettled(*view); }));
    const int grown = results.height() - folded;
    EXPECT_GT(grown, 100);
    EXPECT_EQ(comparison.itemTop(1) - windowTop, double(grown));
    EXPECT_GT(comparison.windowButtonRect(0)->top(), results.geometry().bottom());

    // The widget moves with the scrolled content, out of view too.
    const int top = results.y();
    bar.setValue(60);
    EXPECT_EQ(results.y(), top - 60);
    bar.setValue(bar.maximum());
    // A negative bottom means that the widget has left the view completely, instead of sticking to
    // its upper edge.
    EXPECT_LT(results.geometry().bottom(), 0);
    bar.setValue(0);
    EXPECT_EQ(results.y(), top);

    // Following eases the picture: the widget stays where the header is drawn until it is there.
    view->setFollowPlayback(true);
    ASSERT_TRUE(waitUntil([&] { return !comparison.isAnimatingScroll(); }));
    bar.setValue(0);
    view->setFollowPlayback(true);
    model->playback().seek(15 * 20 + 3);
    ASSERT_TRUE(comparison.isAnimatingScroll());
    // Paints a frame in the middle of the movement at once, so that the widget and the drawn
    // header can be compared at the same moment.
    comparison.viewport()->repaint();
    const QPointF header = comparison.itemOrigin(0);
    // The origin is where the header is drawn now, while itemTop() and embeddedTop() belong to the
    // content; their difference is the widget's distance from the top of the header.
    EXPECT_EQ(results.y(), std::round(header.y() + comparison.embeddedTop() - comparison.itemTop(0)));
    // The bar already holds the end value, so the right side is the whole way. The widget must
    // have covered less than that, which shows that it follows the picture and not the bar.
    EXPECT_LT(std::abs(results.y() - top), std::abs(comparison.embeddedTop() - bar.value() - top));
    ASSERT_TRUE(waitUntil([&] { return !comparison.isAnimatingScroll(); }));
    comparison.viewport()->repaint();
    // With the movement over, drawn and final positions agree, and the place follows from the
    // bar's value alone.
    EXPECT_EQ(results.y(), std::round(comparison.embeddedTop() - bar.value()));

    // A new run folds the numbers away again, and the windows move back up.
    view->runButton().click();
    EXPECT_FALSE(view->showResults());
    EXPECT_FALSE(results.resultsGroup().isExpanded());
    EXPECT_TRUE(results.resultsGroup().content().isHidden());
    // The start of the run turned following on and scrolled to the anchor, so the view is taken
    // back to the top before geometry is compared with the first reading.
    bar.setValue(0);
    ASSERT_TRUE(waitUntil([&] { return comparison.itemTop(1) == windowTop; }));
    EXPECT_EQ(results.geometry(), placed);
}

TEST_F(HistoryRevalidationViewTest, WithoutStoredRunsTheHeaderLeavesNoRoomForTheNumbers)
{
    writeArchive();
    writeInputs();
    auto view = open();
    RevalidationComparisonView& comparison = view->comparison();
    EXPECT_TRUE(view->results().isHidden());
    // The headline opens the header.
    EXPECT_EQ(comparison.headerTexts().front(), QStringLiteral("听原声，对照新旧字幕"));
    // A top of exactly 0 shows that neither the hidden widget nor a gap for it takes up space.
    EXPECT_EQ(comparison.item(0).texts().front().rect.top(), 0);

    // A first run stored: the numbers take their room, without the history.
    left = run(10, {{2, "文", "句子"}});
    // Handed to the controller directly, without a file, so the change arrives while the sheet is
    // open.
    model->setRuns({left});
    ASSERT_TRUE(waitUntil([&] { return comparison.item(0).texts().front().rect.top() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view); }));
    EXPECT_TRUE(view->results().isVisible());
    // One run is not enough for the history, which does appear with the two runs of the test
    // above.
    EXPECT_TRUE(view->results().historyGroup().isHidden());
    EXPECT_GT(comparison.item(0).texts().front().rect.top(), view->results().height());
}

TEST_F(HistoryRevalidationViewTest, TheNumbersInsideTheSheetTakeClicksAndKeys)
{
    auto view = openComparing({{2, "文", "句子"}}, {{2, "文", "句子"}});
    RevalidationComparisonView& comparison = view->comparison();
    RevalidationResultsView& results = view->results();
    ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view); }));

    clickInWindow(*view, results.resultsGroup().titleRow());
    // The reference group lies inside the numbers and cannot be clicked before they are open and
    // laid out.
    ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view) && results.referenceGroup().isVisible(); }));
    // The click goes to a point of the window, so the title has to be scrolled into view first.
    scrollTo(*view, results.referenceGroup().titleRow());
    clickInWindow(*view, results.referenceGroup().titleRow());
    EXPECT_TRUE(view->showReference());
    QPlainTextEdit& editor = results.referenceSection().sourceEditor();
    ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view) && editor.isVisible(); }));

    // The editor lies below the view at first: the user scrolls to it.
    scrollTo(*view, editor);
    const QRect inView = QRect(editor.mapTo(comparison.viewport(), QPoint(0, 0)), editor.size());
    // Guards the click that follows: with the editor's middle outside the viewport it would hit
    // something else, and the failure would look like a focus problem.
    ASSERT_TRUE(comparison.viewport()->rect().contains(inView.center()));
    clickInWindow(*view, editor);
    ASSERT_TRUE(editor.hasFocus());
    // Keys are sent to whichever widget has the focus, as the keyboard would do, so this also
    // shows that nothing took the focus from the editor.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    EXPECT_EQ(model->reference().source, QStringLiteral("abc"));

    // The after run's verdict, chosen from its list with the keys.
    RevalidationVerdictPicker& picker = results.metricTable().afterPicker();
    scrollTo(*view, picker);
    clickInWindow(*view, picker);
    // The list is a popup that opens and closes through the event loop, so both changes are
    // awaited before going on.
    ASSERT_TRUE(waitUntil([&] { return picker.view()->isVisible(); }));
    // Down moves from the initial entry to the one after it and Return accepts it. The verdict
    // must arrive at the run chosen on the right.
    QTest::keyClick(picker.view(), Qt::Key_Down);
    QTest::keyClick(picker.view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !picker.view()->isVisible(); }));
    EXPECT_EQ(picker.currentText(), QStringLiteral("意思准确"));
    EXPECT_EQ(model->verdict(right), RevalidationVerdict::correct);
}

TEST_F(HistoryRevalidationViewTest, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    writeArchive();
    // Chosen to show special rows in the pictures as well: an empty translation and a line without
    // a time.
    left = run(10, {{1.5, "今日はいい天気ですね", "今天天气真好"},
                    {7, "会議を始めましょう", "我们开始开会吧"},
                    {18, "資料を共有します", ""},
                    {-1.0, "時間のない行", "没有时间的句子"}});
    right = run(20, {{1.4, "今日はいい天気ですね", "今天天气很好"},
                     {6.8, "会議を始めましょう", "我们开始会议吧"},
                     {17.5, "資料を共有します", "我来共享资料"}});
    // The metrics are set before the runs are stored, since the sheet reads them from there. The
    // first source times differ by 1.25 - 1.2, the +0.05 expected in the first change cell.
    left.metrics.firstSourceSeconds = 1.2;
    left.metrics.firstTranslationSeconds = 2.0;
    left.metrics.unansweredSpeechRatio = 0.125;
    right.metrics.firstSourceSeconds = 1.25;
    right.metrics.firstTranslationSeconds = 1.9;
    right.metrics.unansweredSpeechRatio = 0.1;
    writeInputs({left, right});
    for (const auto& [skin, appearance] :
         {std::pair{Skin::indigo, Appearance::light}, std::pair{Skin::night, Appearance::dark}}) {
        // The runs are stored once and opened anew for each skin. The view ends with the loop's
        // pass, and the skin in the file names keeps the second pass from overwriting the first.
        auto view = openPair(skin, appearance);
        // At 8 s the lines at 7 and 6.8 are current, so the picture shows a lit row in both
        // columns.
        model->playback().seek(8);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->grab().save(
            QDir(folder).filePath(QStringLiteral("revalidation-sheet-%1.png").arg(toRaw(skin)))));

        // The numbers opened, in the window's own colours as the app paints its windows.
        WindowPainter::apply(view.get(), skin, appearance);
        RevalidationResultsView& results = view->results();
        results.resultsGroup().setExpanded(true);
        results.referenceGroup().setExpanded(true);
        results.historyGroup().setExpanded(true);
        // Read from the top: the numbers grow above the line followed at 8 s, and while they are
        // out of view they keep the height they had.
        view->comparison().verticalScrollBar()->setValue(0);
        ASSERT_TRUE(waitUntil([&] { return numbersSettled(*view) && results.historyGroup().content().isVisible(); }));
        EXPECT_TRUE(results.metricTable().isVisible());
        EXPECT_TRUE(results.referenceSection().isVisible());
        EXPECT_EQ(results.parentWidget(), view->comparison().viewport());
        // The change cells keep their colours inside the scroll area: a later time is orange.
        FormLabel& slower = results.metricTable().changeCell(0);
        ASSERT_EQ(slower.text(), QStringLiteral("+0.05 秒"));
        // The expected orange is asked from the cell itself, so it fits the skin and appearance of
        // this pass.
        EXPECT_TRUE(drawsColour(slower, labelColors(&slower).orange));
        view->comparison().verticalScrollBar()->setValue(0);
        EXPECT_TRUE(view->grab().save(
            QDir(folder).filePath(QStringLiteral("revalidation-sheet-numbers-%1.png").arg(toRaw(skin)))));
        // Further down: the reference answer and the run history above the first window.
        scrollTo(*view, results.referenceSection());
        EXPECT_TRUE(view->grab().save(
            QDir(folder).filePath(QStringLiteral("revalidation-sheet-numbers-%1-below.png").arg(toRaw(skin)))));
    }
}

} // namespace

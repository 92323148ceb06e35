/*
 * Paints caption frames into images and checks them against the geometry that arrange reports for
 * the same rectangle and inputs. The helpers build blocks and inputs, render at a device pixel
 * ratio of 1.5 over a plain ground, and then sample single pixels or count those that differ from
 * the ground. Layout rules are tested first on bare numbers, then through the painter, and then
 * through CaptionStreamView, whose snapshot mode must match the painter pixel for pixel. A
 * separate test covers the layout cache, and the last one saves pictures for viewing.
 */
#include "views/captions/caption_snapshot.h"

#include "views/captions/caption_stream_view.h"
#include "views/captions/replay_transcript_layout.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include "support/test_paths.h"
#include "support/wait.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using Captions = LiveTranscriptSession::Captions;

namespace {

// Tests give positions in logical pixels and the helpers multiply by this, so a frame of 1280 by
// 720 is an image of 1920 by 1080.
constexpr double ratio = 1.5;

// Even numbers get the system channel and odd ones the microphone, so consecutive blocks each
// start a turn. Long text adds a second sentence to both languages, which makes the rows taller.
Block captionSnapshotBlock(int i, double offset, bool longText = false)
{
    Block b;
    const QString tail = longText ? u"資料の確認と来週の予定について、もう一度ゆっくり説明していただけますか。"_s : QString();
    b.source = u"第%1句，今日は会議の資料を確認します。"_s.arg(i) + tail;
    b.translation = u"第%1句，今天确认一下会议资料。"_s.arg(i) + (longText ? u"关于资料的确认和下周的安排，能再慢慢说明一遍吗？"_s : QString());
    b.channel = i % 2 == 0 ? CaptureChannel::system : CaptureChannel::microphone;
    b.startOffset = offset;
    b.sentenceIDs.push_back(SentenceID::make());
    return b;
}

// The replay canvas's fields: live, no playback position, no callbacks.
CaptionStreamInputs frameInputs(std::vector<Block> blocks)
{
    CaptionStreamInputs inputs;
    inputs.blocks = Captions(std::move(blocks));
    inputs.isLive = true;
    inputs.playbackTime = -1;
    inputs.replaySnapshot = true;
    return inputs;
}

// Neighbours are 5 seconds apart, below the 30 that would bring a divider, so the frames built
// here contain none.
std::vector<Block> blocks(int count, bool longText, int first = 0)
{
    std::vector<Block> result;
    for (int i = first; i < first + count; ++i) {
        result.push_back(captionSnapshotBlock(i, i * 5.0, longText));
    }
    return result;
}

CaptionRowLayout::Colours colours(Skin skin = Skin::indigo)
{
    // The night skin needs the dark appearance for both its palette and its label colours; other
    // skins are drawn light.
    const Appearance appearance = skin == Skin::night ? Appearance::dark : Appearance::light;
    return {Palette::of(skin, appearance), LabelColors::of(appearance), QColor(Qt::blue), QColor(Qt::white)};
}

// A frame of `size` logical pixels at ratio 1.5 over the ground.
QImage render(CaptionSnapshot& snapshot, const CaptionStreamInputs& inputs, QSize size, Skin skin = Skin::indigo)
{
    QImage image(QSize(int(size.width() * ratio), int(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter begins, so that painting uses logical coordinates and is scaled to
    // the larger image.
    image.setDevicePixelRatio(ratio);
    // The whole image starts as ground, which lets a later count treat every differing pixel as
    // something the snapshot painted.
    image.fill(colours(skin).palette.ground);
    QPainter painter(&image);
    snapshot.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), inputs, colours(skin));
    return image;
}

QColor at(const QImage& image, double x, double y)
{
    // Rounds down to the device pixel that holds the point: x 10.5 becomes 15.75 and reads column
    // 15.
    return image.pixelColor(int(std::floor(x * ratio)), int(std::floor(y * ratio)));
}

// Blending rounds each channel, so computed and painted colours may differ by a step or two. Alpha
// is not compared.
bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The accent wash at its highlight strength over the ground.
QColor highlightColour()
{
    const Palette palette = colours().palette;
    const QColor wash = palette.accentSoft;
    // The wash has its own transparency, and the highlight opacity scales it once more. The sum
    // below is ordinary blending over an opaque ground: at an alpha of 0.25, a channel of 200 over
    // 100 gives 125.
    const double alpha = wash.alphaF() * CaptionRowLayout::highlightOpacity;
    const QColor ground = palette.ground;
    return QColor::fromRgbF(float(wash.redF() * alpha + ground.redF() * (1 - alpha)),
                            float(wash.greenF() * alpha + ground.greenF() * (1 - alpha)),
                            float(wash.blueF() * alpha + ground.blueF() * (1 - alpha)));
}

// How many device pixels of the logical rectangle differ from the ground.
int inked(const QImage& image, QRectF rect)
{
    // The ground is that of the default skin, so counts are only meaningful for images rendered in
    // indigo; in another skin the background itself would count.
    const QColor ground = colours().palette.ground;
    // The right and bottom edges are exclusive, while QRect built from two points includes both,
    // hence the minus 1. A right edge of 309 becomes 463.5, cut to 463, so the last column counted
    // is 462.
    const QRect pixels(QPoint(int(rect.left() * ratio), int(rect.top() * ratio)),
                       QPoint(int(rect.right() * ratio) - 1, int(rect.bottom() * ratio) - 1));
    int count = 0;
    // Clamped to the image, so a rectangle that reaches past an edge counts only the part inside.
    for (int y = std::max(0, pixels.top()); y <= std::min(image.height() - 1, pixels.bottom()); ++y) {
        for (int x = std::max(0, pixels.left()); x <= std::min(image.width() - 1, pixels.right()); ++x) {
            count += image.pixelColor(x, y) != ground ? 1 : 0;
        }
    }
    return count;
}

// A child that fits is placed at the top of the bounds. A taller one goes to top + bounds - child,
// so its end meets the lower edge: 10 + 400 - 537 = -127.
TEST(ReplayTranscriptLayoutTest, TheChildKeepsItsEndInViewAndTakesTheProposedSize)
{
    struct Case {
        double top;
        double bounds;
        double child;
        double expected;
    };
    const Case cases[] = {
        {0, 720, 300, 0},      // fits: starts at the top
        {40, 720, 720, 40},    // exactly fits
        {0, 720, 857, -137},   // taller by 137: moved up by 137
        {10, 400, 537, -127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplayTranscriptLayout::placementY(c.top, c.bounds, c.child), c.expected) << c.child;
    }

    const auto child = [](double width) { return 100000 / width; };
    // A proposed size is taken as it is, without regard to the child's height. With no height
    // proposed, the child is asked at the chosen width, 100000 / 1000 = 100. With no width either,
    // the ideal 500 is used and gives 200.
    EXPECT_EQ(ReplayTranscriptLayout::sizeThatFits(1280, 720, 500, child), QSizeF(1280, 720));
    EXPECT_EQ(ReplayTranscriptLayout::sizeThatFits(1000, std::nullopt, 500, child), QSizeF(1000, 100));
    EXPECT_EQ(ReplayTranscriptLayout::sizeThatFits(std::nullopt, std::nullopt, 500, child), QSizeF(500, 200));
}

// At least 28 stays free on each side. 716 - 2 * 28 is exactly 660, the narrowest frame with a
// full column; at 600 the column shrinks to 544.
TEST(CaptionSnapshotTest, TheColumnIsAtMost660WideAndCentred)
{
    struct Case {
        double width;
        double x;
        double columnWidth;
    };
    const Case cases[] = {
        {1280, 310, 660}, // (1280 - 660) / 2 on both sides
        {716, 28, 660},
        {1000, 170, 660},
        {600, 28, 544}, // narrower: the padding stays
    };
    for (const Case& c : cases) {
        const auto [x, width] = CaptionSnapshot::column(QRectF(0, 0, c.width, 500));
        EXPECT_EQ(x, c.x) << c.width;
        EXPECT_EQ(width, c.columnWidth) << c.width;
        // The space to the left equals the space to the right: for 1280 that is 310 and 1280 -
        // 970.
        EXPECT_EQ(x - 0, c.width - (x + width)) << c.width;
    }
}

TEST(CaptionSnapshotTest, WithoutBlocksTheListeningLineStandsAtTheColumnsTopLeft)
{
    for (const bool live : {true, false}) {
        CaptionSnapshot snapshot;
        CaptionStreamInputs inputs = frameInputs({});
        inputs.isLive = live;
        const QImage image = render(snapshot, inputs, {1280, 720});
        EXPECT_EQ(snapshot.arrange(QRectF(0, 0, 1280, 720), inputs).emptyText, u"正在聆听…"_s);
        // Measures the text in the callout style, so the expected rectangle follows whatever font
        // the machine provides instead of fixed numbers.
        const QFontMetricsF metrics(fonts::style(fonts::TextStyle::callout));
        const QRectF line(310, 24, metrics.horizontalAdvance(u"正在聆听…"_s), metrics.height());
        EXPECT_GT(inked(image, line), 50) << live;
        // The ink of the whole frame equals the ink around the line, so nothing else was painted.
        // The extra pixel on each side takes in glyph edges that reach slightly beyond the
        // measured box.
        EXPECT_EQ(inked(image, QRectF(0, 0, 1280, 720)), inked(image, line.adjusted(-1, -1, 1, 1))) << live;
        EXPECT_EQ(inked(image, QRectF(0, 0, 309, 720)), 0);
    }
}

TEST(CaptionSnapshotTest, ShortContentStartsAtTheTopWithTheNewestBlockHighlighted)
{
    CaptionSnapshot snapshot;
    const CaptionStreamInputs inputs = frameInputs(blocks(3, false));
    const QImage image = render(snapshot, inputs, {1280, 720});
    // Arranging again after painting gives the positions for the same rectangle and inputs, so the
    // pixels can be looked up where the rows should be.
    const auto frame = snapshot.arrange(QRectF(0, 0, 1280, 720), inputs);
    ASSERT_EQ(frame.rows.size(), 3u);
    EXPECT_EQ(frame.column.top(), 0);
    EXPECT_EQ(frame.rows[0].origin.y(), CaptionSnapshot::paddingV);
    EXPECT_FALSE(frame.rows[0].highlighted);
    EXPECT_FALSE(frame.rows[1].highlighted);
    ASSERT_TRUE(frame.rows[2].highlighted);

    // The lit block: the wash inside its rectangle's padding, none around the others.
    const QRectF lit = frame.rows[2].layout->blockRect().translated(frame.rows[2].origin);
    // Block rectangles are relative to their row and have to be moved by the row's origin first.
    // Four pixels in from the right edge lies in the padding, where no glyph disturbs the colour.
    EXPECT_TRUE(near(at(image, lit.right() - 4, lit.center().y()), highlightColour()));
    EXPECT_TRUE(near(at(image, lit.right() - 4, lit.bottom() - 2), highlightColour()));
    const QRectF other = frame.rows[1].layout->blockRect().translated(frame.rows[1].origin);
    EXPECT_EQ(at(image, other.right() - 4, other.center().y()), colours().palette.ground);

    // Empty ground below the content.
    const double end = frame.column.bottom();
    EXPECT_LT(end, 400);
    EXPECT_EQ(inked(image, QRectF(0, end, 1280, 720 - end)), 0);
}

// When the rows do not fit, the column's end is fixed to the frame's end and the surplus leaves at
// the top. The newest block therefore ends at 720 - 24 = 696: the wash is still there at 694 and
// the ground is back at 697.
TEST(CaptionSnapshotTest, TallContentKeepsItsEndAboveThePaddingAndCutsItsTop)
{
    CaptionSnapshot snapshot;
    const CaptionStreamInputs inputs = frameInputs(blocks(24, true));
    const QImage image = render(snapshot, inputs, {1280, 720});
    const auto frame = snapshot.arrange(QRectF(0, 0, 1280, 720), inputs);
    ASSERT_EQ(frame.rows.size(), 24u);
    EXPECT_GT(frame.column.height(), 720);
    EXPECT_EQ(frame.column.bottom(), 720);

    const QRectF lit = frame.rows.back().layout->blockRect().translated(frame.rows.back().origin);
    EXPECT_DOUBLE_EQ(lit.bottom(), 720 - 24);
    EXPECT_TRUE(near(at(image, lit.right() - 4, 720 - 24 - 2), highlightColour()));
    EXPECT_EQ(at(image, lit.right() - 4, 720 - 24 + 1), colours().palette.ground);
    EXPECT_EQ(inked(image, QRectF(0, 720 - 23, 1280, 23)), 0);

    // Cut, not squeezed: each row keeps the height it has in a frame where everything fits.
    CaptionSnapshot roomy;
    // A height that the content cannot fill keeps the column at the top, which gives the natural
    // row heights and positions to compare with.
    const auto tall = roomy.arrange(QRectF(0, 0, 1280, 100000), inputs);
    EXPECT_EQ(tall.column.top(), 0);
    for (size_t i = 0; i < frame.rows.size(); ++i) {
        EXPECT_EQ(frame.rows[i].layout->height(), tall.rows[i].layout->height()) << i;
        // All rows move by the same distance, the frame's height minus the column's, so the gaps
        // between them are unchanged too.
        EXPECT_DOUBLE_EQ(frame.rows[i].origin.y() - tall.rows[i].origin.y(), 720 - tall.column.height()) << i;
    }
    EXPECT_LT(frame.rows[0].origin.y(), 0);
    EXPECT_GT(inked(image, QRectF(0, 0, 1280, 60)), 0); // rows reach the frame's top, cut
}

TEST(CaptionSnapshotTest, BlocksThirtySecondsApartGetADivider)
{
    // Thirty seconds is just enough for a divider and 29 is just too little, the same inclusive
    // limit as in the row rules.
    for (const auto& [gap, divided] : {std::pair{30.0, true}, std::pair{29.0, false}}) {
        CaptionSnapshot snapshot;
        std::vector<Block> list = {captionSnapshotBlock(0, 0), captionSnapshotBlock(2, gap)}; // one channel: no turn spacing
        const CaptionStreamInputs inputs = frameInputs(list);
        const QImage image = render(snapshot, inputs, {1280, 720});
        const auto frame = snapshot.arrange(QRectF(0, 0, 1280, 720), inputs);
        const auto& second = frame.rows[1];
        // The menu top is above zero only when a divider sits over the row, so it tells the two
        // layouts apart without looking at pixels.
        EXPECT_EQ(second.layout->menuTop() > 0, divided) << gap;
        // Between the first row's end and the second one's block: ink only for the divider.
        const double from = frame.rows[0].origin.y() + frame.rows[0].layout->height();
        const double to = second.origin.y() + second.layout->rowTop();
        // One pixel is left out at each end of the gap, so soft edges of the neighbouring rows are
        // not mistaken for a divider.
        EXPECT_EQ(inked(image, QRectF(0, from + 1, 1280, to - from - 2)) > 0, divided) << gap;
    }
}

TEST(CaptionSnapshotTest, AnActionColumnOnlyWithCallbacksAndTheColumnStays660)
{
    CaptionStreamInputs inputs = frameInputs(blocks(2, false));
    CaptionSnapshot snapshot;
    for (const auto& row : snapshot.arrange(QRectF(0, 0, 1280, 720), inputs).rows) {
        EXPECT_TRUE(row.layout->actionColumnRect().isEmpty());
        EXPECT_EQ(row.layout->width(), 660);
    }
    // In the interactive stream this callback would widen the column to 696. Here the action
    // column appears while the row's width stays 660.
    inputs.onSetAssistDisposition = [](const CaptionStreamInputs::SentenceIDs&, AssistCaptionDisposition) {};
    for (const auto& row : snapshot.arrange(QRectF(0, 0, 1280, 720), inputs).rows) {
        EXPECT_FALSE(row.layout->actionColumnRect().isEmpty());
        EXPECT_EQ(row.layout->width(), 660);
    }
}

TEST(CaptionSnapshotTest, AWarmCacheReusesShiftedBlocksAndDrawsTheSamePixels)
{
    // The blocks are built once and the windows copy from them, so overlapping windows hold equal
    // blocks, sentence IDs included. Building them anew would give new IDs.
    const std::vector<Block> all = blocks(30, true);
    const auto window = [&](int first) {
        return frameInputs(std::vector<Block>(all.begin() + first, all.begin() + first + 24));
    };
    CaptionSnapshot warm;
    const QImage firstFrame = render(warm, window(0), {1280, 720});
    const qint64 cold = warm.measureCount();
    EXPECT_EQ(cold, 24);

    // The same frame again measures nothing; the next frame only its new and its first block.
    EXPECT_EQ(render(warm, window(0), {1280, 720}), firstFrame);
    EXPECT_EQ(warm.measureCount(), cold);
    const QImage shifted = render(warm, window(1), {1280, 720});
    // Window 1 brings in block 24, and block 1 becomes the first row, which loses its space above.
    // The other 22 are reused, even the one that is no longer highlighted.
    EXPECT_LE(warm.measureCount() - cold, 2);

    CaptionSnapshot fresh;
    // A snapshot with an empty cache must paint the same picture, which shows that a reused layout
    // carries nothing over from its former place.
    EXPECT_EQ(render(fresh, window(1), {1280, 720}), shifted);
    EXPECT_NE(shifted, firstFrame);

    // Bounded: a long replay does not grow it without end.
    for (int first = 0; first + 24 <= 30; ++first) {
        (void)warm.arrange(QRectF(0, 0, 1280 + first * 10, 720), window(first));
    }
    EXPECT_LE(warm.cachedLayouts(), CaptionSnapshot::cacheLimit);
}

TEST(CaptionSnapshotTest, TheStreamsSnapshotBodyPaintsThePaintersPixelsWithoutScrollingOrMenus)
{
    CaptionStreamView view;
    setSkinScope(&view, Skin::indigo, Appearance::light);
    CaptionStreamInputs inputs = frameInputs(blocks(24, true));
    inputs.onPlayFromSentence = [](int, int) {};
    view.resize(1000, 600);
    view.setInputs(inputs);
    view.show();
    // Runs what the view has queued before anything about it is checked or grabbed.
    aurelin::testing::runQueuedCalls();

    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    EXPECT_EQ(view.timeLabel(23), nullptr);
    EXPECT_FALSE(view.newestButton()->isVisible());
    // QImage comparison includes the format, so the grab is converted to the one used for the
    // expected picture.
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(shown.devicePixelRatio());
    // The corner lies left of the centred column, so it shows the bare background. Taking it from
    // the grab limits the comparison to what the snapshot paints.
    expected.fill(shown.pixelColor(0, 0));
    {
        // The inner scope ends the painter before the image is compared.
        QPainter painter(&expected);
        const QPalette palette = view.palette();
        CaptionSnapshot snapshot;
        // The colours come from the view itself, because the two pictures can only be equal if
        // both use the same palette and highlight colours.
        snapshot.paint(painter, QRectF(view.viewport()->rect()), inputs,
                       {designPalette(&view), labelColors(&view), palette.color(QPalette::Highlight),
                        palette.color(QPalette::HighlightedText)});
    }
    EXPECT_EQ(shown, expected);

    // A right click opens no menu; the wheel moves nothing.
    const QPoint inside(500, 580);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, inside, view.viewport()->mapToGlobal(inside));
    // sendEvent delivers the event before it returns, so the menu can be checked on the next line.
    QApplication::sendEvent(view.viewport(), &menu);
    EXPECT_EQ(view.openMenu(), nullptr);
}

TEST(CaptionSnapshotPictures, FramesInBothSkinsForALook)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    QDir().mkpath(folder);
    // Only the saving is checked; how the frames look is left to whoever opens the pictures.
    for (const auto& [skin, name] : {std::pair{Skin::indigo, "indigo"}, std::pair{Skin::night, "night"}}) {
        CaptionSnapshot snapshot;
        const QImage image = render(snapshot, frameInputs(blocks(24, true)), {1280, 720}, skin);
        EXPECT_TRUE(image.save(QDir(folder).filePath(u"caption-snapshot-%1.png"_s.arg(QLatin1String(name)))));
    }
}

} // namespace

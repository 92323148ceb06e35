/*
 * Draws a replay canvas off-screen and compares its pixels, laid-out rectangles and child views
 * with expected values. A test builds a source and a frame with the helpers below, hands both to
 * setInputs and then reads accessors or the result of renderImage, so the inputs must be in place
 * before anything is queried. Tests on the fixture share its pinned skin: palette() names the same
 * skin and appearance as the canvas, and colour checks hold only while the two agree. Rectangles
 * are in logical units of a 1280 by 720 picture, while image pixels are scaled by the ratio passed
 * to renderImage, and the pixel helpers convert between them.
 */
#include "replay/recording_replay_canvas.h"

#include "views/coach/coach_card.h"
#include "views/coach/coach_pending_turn.h"
#include "views/coach/coach_replay_cards_view.h"
#include "views/controls/recording_summary_view.h"
#include "views/controls/recording_transcript_view.h"
#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QApplication>
#include <QLabel>
#include <QTextEdit>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Phase = RecordingReplayPhase;
using Block = CaptionGrouping::CaptionBlock;

namespace {

// The pointer test walks this list, so a phase left out of it would have its button tint and
// pointer unchecked.
constexpr Phase canvasAllPhases[] = {Phase::idle,        Phase::startPressed, Phase::starting, Phase::active,
                               Phase::stopPressed, Phase::finishing,    Phase::finished};
constexpr SessionLabel allModes[] = {SessionLabel::interpret, SessionLabel::record, SessionLabel::assist,
                                     SessionLabel::coach};

// Each call creates a new id. Two sources built for the same mode therefore differ in it, and the
// test that compares two canvases pixel by pixel also requires that the id leaves no mark on the
// picture.
RecordingReplaySource canvasSourceOf(SessionLabel mode)
{
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.mode = mode;
    source.recording.title = modeWord(mode) + u" · 下周的发布安排"_s;
    source.recording.captureMode = AudioCaptureMode::mixed;
    source.recording.language = RecognitionLanguage::japanese;
    return source;
}

// The index goes into both texts and the start offset (block 6 starts at 24 s), so blocks of one
// list differ from each other and a list shifted by one place shows up in an equality check.
Block block(int i)
{
    Block b;
    b.source = u"第%1句、来週の予定を確認します。"_s.arg(i);
    b.translation = u"第%1句，确认一下下周的安排。"_s.arg(i);
    b.channel = CaptureChannel::system;
    b.startOffset = i * 4.0;
    b.sentenceIDs.push_back(SentenceID::make());
    return b;
}

std::vector<Block> blocks(int count)
{
    std::vector<Block> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(block(i));
    }
    return result;
}

// Zero replies gives a suggestion that is present but has nothing to answer with, which is a
// different case from no suggestion. Likewise the question can be absent (nullopt) or present and
// empty (QString()), and the canvas has to cope with both.
ResponseSuggestion canvasSuggestion(int replies, std::optional<QString> question, bool mine = false)
{
    ResponseSuggestion s;
    s.id = QUuid::createUuid();
    s.kind = AnswerKind::expansion(u"换个说法"_s);
    s.question = std::move(question);
    s.questionIsMine = mine;
    for (int i = 0; i < replies; ++i) {
        s.replies.push_back({QUuid::createUuid(), u"はい、来週の火曜日なら大丈夫です。"_s, u"好的，下周二可以。"_s});
    }
    return s;
}

// Starts from an empty frame, so a test sets just the fields it is about and whatever else appears
// on the canvas comes from the phase, the time or the source.
RecordingReplayFrame frameAt(Phase phase, double time = 42)
{
    return RecordingReplayFrame::empty(time, phase);
}

// Takes a logical point and reads the device pixel that covers it: at ratio 1.5 the point x = 11
// gives 16.5 and so column 16. The point has to lie inside the image, since pixelColor has no
// valid colour to return outside it.
QColor pixel(const QImage& image, double x, double y)
{
    const double ratio = image.devicePixelRatio();
    return image.pixelColor(int(std::floor(x * ratio)), int(std::floor(y * ratio)));
}

// Compares channel by channel and ignores alpha. With the default tolerance 250 matches 253 but
// not 254, and a single channel out of range is enough to fail.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Blends a colour at the given opacity over an opaque one: at 0.25, a channel of 1 over 0 gives
// 0.25. The alpha stored in top itself is not used, so the opacity must be passed separately.
QColor over(const QColor& top, double opacity, const QColor& below)
{
    const auto mix = [&](double a, double b) { return a * opacity + b * (1 - opacity); };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())), float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

// Device pixels of the logical rect close to colour.
int countNear(const QImage& image, QRectF rect, const QColor& colour, int tolerance = 40)
{
    const double ratio = image.devicePixelRatio();
    int count = 0;
    // Both ranges leave out their end, so rectangles that share an edge do not count the same
    // pixels twice. At ratio 1.5 a span from 10 to 20 covers columns 15 to 29.
    for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y) {
        for (int x = int(rect.left() * ratio); x < int(rect.right() * ratio); ++x) {
            // Pixels beyond the image are skipped here and so never count as close. countOff
            // subtracts this result from the full area, which makes the same pixels count as
            // different there.
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height()
                && near(image.pixelColor(x, y), colour, tolerance)) {
                ++count;
            }
        }
    }
    return count;
}

// Device pixels of the logical rect that differ from colour.
int countOff(const QImage& image, QRectF rect, const QColor& colour)
{
    const double ratio = image.devicePixelRatio();
    const QRect pixels(QPoint(int(rect.left() * ratio), int(rect.top() * ratio)),
                       QPoint(int(rect.right() * ratio) - 1, int(rect.bottom() * ratio) - 1));
    // The rectangle above must cover the same pixels as the loops in countNear, hence its - 1:
    // QRect includes its bottom right corner. From 10 to 20 at ratio 1.5 it spans 15 to 29, which
    // is 15 columns in both places.
    return int(pixels.width()) * int(pixels.height()) - countNear(image, rect, colour, 3);
}

// GoogleTest builds a new fixture object for each test, so no inputs carry over from one test to
// the next. Within a test the canvas is reused across cases, which also exercises replacing old
// inputs.
class RecordingReplayCanvasTest : public ::testing::Test {
protected:
    RecordingReplayCanvasTest() { setSkinScope(&canvas, Skin::indigo, Appearance::light); }

    Palette palette() const { return Palette::of(Skin::indigo, Appearance::light); }

    RecordingReplayCanvas canvas;
};

// The logical size is 1280 by 720, so scale 1.5 must give 1920 by 1080. Repeatability is checked
// twice: the same canvas drawn again, and a second canvas with a different past.
TEST_F(RecordingReplayCanvasTest, TheVideoScaleGivesAFullHdImageOverTheGroundAndRepeatsItExactly)
{
    RecordingReplayFrame frame = frameAt(Phase::active);
    frame.blocks = blocks(6);
    frame.suggestion = canvasSuggestion(1, u"来週でいいですか？"_s);
    canvas.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);

    const QImage first = canvas.renderImage(1.5);
    EXPECT_EQ(first.size(), QSize(1920, 1080));
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_DOUBLE_EQ(first.devicePixelRatio(), 1.5);
    // The corners are free of content: the answer card ends 16 units above the bottom edge and 28
    // before the right one, so the ground shows in the right corner and the sidebar's surface in
    // the left one.
    EXPECT_EQ(first.pixelColor(1919, 1079).rgb(), palette().ground.rgb());
    EXPECT_EQ(first.pixelColor(0, 1079).rgb(), palette().surface.rgb());

    const QImage second = canvas.renderImage(1.5);
    EXPECT_TRUE(first == second);

    // The same inputs into a canvas that drew something else first: the same pixels.
    RecordingReplayCanvas other;
    // This canvas is not the fixture's, so it needs the same scope set by hand; otherwise its
    // colours could differ for reasons that have nothing to do with the inputs.
    setSkinScope(&other, Skin::indigo, Appearance::light);
    other.setInputs(canvasSourceOf(SessionLabel::record), frameAt(Phase::finished), 10);
    (void)other.renderImage(1.5);
    // Going from a finished plain recording to an active assist session changes mode, phase and
    // duration at once, so a view or cached layout left over from the first picture would alter
    // the second.
    other.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);
    EXPECT_TRUE(other.renderImage(1.5) == first);
    EXPECT_EQ(canvas.renderImage(1).size(), QSize(1280, 720));
}

// The limit is tested above, at and below 24 blocks. Dropping must happen at the old end of the
// list, because the newest block is the one that stays highlighted.
TEST_F(RecordingReplayCanvasTest, OnlyTheNewestTwentyFourBlocksReachTheCaptionsTheLastOneLit)
{
    struct Case {
        int count;
        int shown;
    };
    for (const Case c : {Case{30, 24}, Case{24, 24}, Case{5, 5}, Case{1, 1}}) {
        SCOPED_TRACE(c.count);
        RecordingReplayFrame frame = frameAt(Phase::active);
        frame.blocks = blocks(c.count);
        canvas.setInputs(canvasSourceOf(SessionLabel::interpret), frame, 180);
        const CaptionStreamInputs& inputs = canvas.captionInputs();
        // The size is asserted rather than expected, since the loop below indexes up to c.shown
        // and would run past the end of a shorter list.
        ASSERT_EQ(inputs.blocks.size(), c.shown);
        for (int i = 0; i < c.shown; ++i) {
            // With 30 blocks and 24 shown, caption 0 must be frame block 6 and caption 23 must be
            // block 29. When nothing is dropped the shift is 0.
            EXPECT_EQ(inputs.blocks[i], frame.blocks[size_t(c.count - c.shown + i)]) << i;
        }
        EXPECT_EQ(inputs.highlightIndex(int(inputs.blocks.size())), c.shown - 1);
        EXPECT_TRUE(inputs.replaySnapshot);
        EXPECT_TRUE(inputs.isLive);
        // The frame stands at 42 s, yet the captions get -1 as their playback time and are marked
        // live: the highlight is expected on the last block, not on the one that spans 42 s.
        EXPECT_DOUBLE_EQ(inputs.playbackTime, -1);
        EXPECT_DOUBLE_EQ(inputs.playbackDuration, 180);
        EXPECT_FALSE(inputs.isPlaying);
        EXPECT_FALSE(inputs.onPlayFromSentence);
        EXPECT_FALSE(inputs.offersAssist());
        EXPECT_EQ(inputs.bottomAnchor, u"caption-bottom-anchor"_s);
        const CaptionSnapshot::Frame arranged = canvas.captionFrame();
        ASSERT_EQ(int(arranged.rows.size()), c.shown);
        EXPECT_TRUE(arranged.rows.back().highlighted);
    }

    // Without blocks there is no last row to light, so the highlight index must be empty rather
    // than 0 or -1, and the arranged frame carries the listening text in place of rows.
    canvas.setInputs(canvasSourceOf(SessionLabel::assist), frameAt(Phase::active), 180);
    EXPECT_EQ(canvas.captionInputs().blocks.size(), 0);
    EXPECT_FALSE(canvas.captionInputs().highlightIndex(0).has_value());
    const CaptionSnapshot::Frame empty = canvas.captionFrame();
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.emptyText, u"正在聆听…"_s);
}

// Text scale and furigana space come from the source and not from the frame, so they are set
// before setInputs and read back from the caption inputs.
TEST_F(RecordingReplayCanvasTest, TheCaptionsTakeTheSourcesScaleAndReadingSpace)
{
    RecordingReplaySource source = canvasSourceOf(SessionLabel::interpret);
    source.captionTextScale = 1.25;
    source.showFurigana = false;
    RecordingReplayFrame frame = frameAt(Phase::active);
    frame.blocks = blocks(3);
    canvas.setInputs(source, frame, 60);
    EXPECT_DOUBLE_EQ(canvas.captionInputs().textScale, 1.25);
    EXPECT_FALSE(canvas.captionInputs().reservesFurigana);

    // The rows are drawn inside the work area, under the status line.
    const QImage image = canvas.renderImage(1);
    const QRectF area = canvas.workArea();
    // Any pixel unlike the ground counts, so this proves that something was drawn in the work
    // area. The row's origin below is what ties the position to the area's top.
    EXPECT_GT(countOff(image, area, palette().ground), 0);
    const CaptionSnapshot::Frame arranged = canvas.captionFrame();
    ASSERT_FALSE(arranged.rows.empty());
    EXPECT_GE(arranged.rows.front().origin.y(), area.top());
}

// A card needs all three: assist mode, a suggestion and at least one reply. The cases break one
// condition at a time, and the presence of the card, its rectangle and the drawn pixels must agree
// for each.
TEST_F(RecordingReplayCanvasTest, TheAnswerCardShowsForAnAssistSuggestionWithAReplyOnly)
{
    struct Case {
        const char* name;
        SessionLabel mode;
        std::optional<ResponseSuggestion> shown;
        bool card;
    };
    const Case cases[] = {
        {"assist", SessionLabel::assist, canvasSuggestion(2, u"来週でいいですか？"_s), true},
        {"assist without a reply", SessionLabel::assist, canvasSuggestion(0, u"来週でいいですか？"_s), false},
        {"assist without a suggestion", SessionLabel::assist, std::nullopt, false},
        {"interpretation", SessionLabel::interpret, canvasSuggestion(1, u"来週でいいですか？"_s), false},
        {"coach", SessionLabel::coach, canvasSuggestion(1, u"来週でいいですか？"_s), false},
        {"plain recording", SessionLabel::record, canvasSuggestion(1, u"来週でいいですか？"_s), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReplayFrame frame = frameAt(Phase::active);
        frame.blocks = blocks(4);
        frame.suggestion = c.shown;
        canvas.setInputs(canvasSourceOf(c.mode), frame, 180);
        EXPECT_EQ(canvas.answerCard().has_value(), c.card);
        EXPECT_EQ(canvas.answerCardRect().has_value(), c.card);
        const QImage image = canvas.renderImage(1);
        // Where the card would stand, 28 in from the sides and 16 up from the bottom.
        const QColor atCard = pixel(image, RecordingReplayCanvas::sidebarWidth + 40, 720 - 20);
        // The probe at 40 in and 20 up lies 12 units inside the card's left edge and 4 above its
        // bottom edge. The second half of the condition makes sure that raised and ground are far
        // enough apart for the first half to mean something.
        EXPECT_EQ(near(atCard, palette().raised, 1) && !near(atCard, palette().ground, 1), c.card)
            << atCard.name().toStdString();
        if (c.card) {
            const QRectF card = *canvas.answerCardRect();
            EXPECT_DOUBLE_EQ(card.left(), RecordingReplayCanvas::sidebarWidth + 28);
            EXPECT_DOUBLE_EQ(card.right(), 1280 - 28);
            EXPECT_DOUBLE_EQ(card.bottom(), 720 - 16);
            // The captions end above the card.
            EXPECT_DOUBLE_EQ(canvas.workArea().bottom(), card.top());
            // The accent heading, primary reply and secondary lines are all inked.
            EXPECT_GT(countNear(image, card, palette().accent, 30), 20);
        } else {
            // With no card to make room for, the work area runs down to the bottom edge of the
            // picture.
            EXPECT_EQ(canvas.workArea().bottom(), 720);
        }
    }
}

TEST_F(RecordingReplayCanvasTest, TheQuestionLineNamesWhoAskedAndIsLeftOutWhenEmpty)
{
    double withQuestion = 0;
    {
        RecordingReplayFrame frame = frameAt(Phase::active);
        frame.suggestion = canvasSuggestion(1, u"我刚才问了价格"_s, true);
        canvas.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);
        ASSERT_TRUE(canvas.answerCard());
        // The mine flag passed to canvasSuggestion is what puts the prefix in front of the
        // question; the stored question itself does not contain it.
        EXPECT_EQ(canvas.answerCard()->question, u"我刚说的：我刚才问了价格"_s);
        withQuestion = canvas.answerCardRect()->height();
    }
    RecordingReplayFrame frame = frameAt(Phase::active);
    // QString() makes an optional that holds an empty string, so this checks that the card treats
    // an empty question like a missing one instead of reserving a blank line for it.
    frame.suggestion = canvasSuggestion(1, QString());
    canvas.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);
    ASSERT_TRUE(canvas.answerCard());
    EXPECT_FALSE(canvas.answerCard()->question.has_value());
    // One line and one gap fewer.
    EXPECT_LT(canvas.answerCardRect()->height(), withQuestion - 8);

    // Long lines stop at their line limits: the card never grows past them.
    ResponseSuggestion longOne = canvasSuggestion(1, QString(200, QChar(u'問')));
    longOne.replies.front().text = QString(400, QChar(u'答'));
    longOne.replies.front().translation = QString(400, QChar(u'译'));
    frame.suggestion = longOne;
    canvas.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);
    // Both replies are meant to overflow their limits already, so going from 400 to 2000
    // characters must leave the height unchanged. The bound of 300 below is needed as well, since
    // equal heights alone would not show that the card stays small.
    const double capped = canvas.answerCardRect()->height();
    longOne.replies.front().text = QString(2000, QChar(u'答'));
    frame.suggestion = longOne;
    canvas.setInputs(canvasSourceOf(SessionLabel::assist), frame, 180);
    EXPECT_DOUBLE_EQ(canvas.answerCardRect()->height(), capped);
    EXPECT_LT(capped, 300);
}

// The frame is filled with captions, source text, a summary and a processing stage, so each of
// these would have something to show if the starting phase failed to suppress it.
TEST_F(RecordingReplayCanvasTest, StartingShowsTheSpinnerForEveryModeInsteadOfItsWorkArea)
{
    SessionSummary summary;
    summary.overview = u"确认了下周的安排。"_s;
    for (const SessionLabel mode : allModes) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        RecordingReplayFrame frame = frameAt(Phase::starting);
        frame.blocks = blocks(5);
        frame.recordingSourceText = u"来週の予定"_s;
        frame.recordingSummary = summary;
        frame.recordingStage = RecordingProcessingStage::transcribing;
        canvas.setInputs(canvasSourceOf(mode), frame, 180);
        EXPECT_TRUE(canvas.showsStartingPlaceholder());
        EXPECT_FALSE(canvas.showsCaptions());
        EXPECT_EQ(canvas.summaryView(), nullptr);
        EXPECT_EQ(canvas.transcriptView(), nullptr);
        EXPECT_EQ(canvas.coachView(), nullptr);

        // Ink in the middle of the area only: the spinner and its line.
        const QImage image = canvas.renderImage(1);
        const QRectF area = canvas.workArea();
        const QPointF centre = area.center();
        // The box is 240 by 80 around the centre of the work area. The two strips checked next,
        // each 120 high at the top and bottom, must be pure ground, which together rules out
        // content that merely happens to cross the middle.
        EXPECT_GT(countOff(image, QRectF(centre.x() - 120, centre.y() - 40, 240, 80), palette().ground), 50);
        EXPECT_EQ(countOff(image, QRectF(area.left(), area.top() + 1, area.width(), 120), palette().ground), 0);
        EXPECT_EQ(countOff(image, QRectF(area.left(), area.bottom() - 120, area.width(), 120), palette().ground), 0);
    }
}

// The first half fills every part of a plain recording at once to check their stacking order; the
// second half leaves them out to check that no part keeps its space or its view.
TEST_F(RecordingReplayCanvasTest, APlainRecordingShowsBannerSummaryTranscriptOrPlaceholderAndError)
{
    SessionSummary summary;
    summary.overview = u"确认了下周的发布安排和负责人。"_s;
    RecordingReplayFrame frame = frameAt(Phase::finishing);
    frame.recordingStage = RecordingProcessingStage::translating;
    frame.recordingSummary = summary;
    frame.recordingSourceText = u"来週の火曜日にリリースします。\n担当は田中さんです。"_s;
    frame.recordingTranslatedText = u"下周二发布。\n负责人是田中。"_s;
    frame.recordingError = u"翻译服务暂时不可用"_s;
    canvas.setInputs(canvasSourceOf(SessionLabel::record), frame, 180);
    const QImage image = canvas.renderImage(1);

    ASSERT_NE(canvas.summaryView(), nullptr);
    ASSERT_NE(canvas.transcriptView(), nullptr);
    EXPECT_FALSE(canvas.showsCaptions());
    const QRectF area = canvas.workArea();
    const QRect summaryRect = canvas.summaryView()->geometry();
    // The summary keeps 28 units free on both sides of the work area, which is why its width is
    // the area's less 56.
    EXPECT_EQ(summaryRect.left(), int(area.left()) + 28);
    EXPECT_EQ(summaryRect.width(), int(area.width()) - 56);
    EXPECT_GT(summaryRect.top(), int(area.top()) + 16); // under the banner
    // The transcript starts under the summary and ends above the error line, whatever its length.
    const QRect transcript = canvas.transcriptView()->parentWidget()->geometry();
    // The rectangle belongs to the transcript's parent widget, because geometry() is relative to a
    // widget's own parent and the view sits inside a container. QRect::bottom() is the last row
    // inside, so a transcript that starts directly below the summary passes too.
    EXPECT_GE(transcript.top(), summaryRect.bottom());
    EXPECT_LT(transcript.bottom(), int(area.bottom()) - 16);
    EXPECT_EQ(canvas.transcriptView()->sourceText().toPlainText(), frame.recordingSourceText);
    // The error line in the negative colour along the bottom.
    EXPECT_GT(countNear(image, QRectF(area.left(), transcript.bottom(), area.width(), area.bottom() - transcript.bottom()),
                        palette().negative, 60),
              10);

    // Without source text: the placeholder instead of the transcript; an empty summary is left out.
    RecordingReplayFrame waiting = frameAt(Phase::active);
    // The summary is present but has no content, which must have the same effect as none:
    // summaryView() has to return null, although the first half of this test had made one.
    waiting.recordingSummary = SessionSummary{};
    canvas.setInputs(canvasSourceOf(SessionLabel::record), waiting, 180);
    const QImage placeholder = canvas.renderImage(1);
    EXPECT_EQ(canvas.summaryView(), nullptr);
    EXPECT_EQ(canvas.transcriptView(), nullptr);
    // The waveform in the accent, centred in the area.
    EXPECT_GT(countNear(placeholder, QRectF(area.center().x() - 20, area.top(), 40, area.height()), palette().accent, 30),
              30);
    // No banner, no error line.
    EXPECT_EQ(countOff(placeholder, QRectF(area.left(), area.top() + 1, area.width(), 60), palette().ground), 0);
    EXPECT_EQ(countOff(placeholder, QRectF(area.left(), area.bottom() - 60, area.width(), 60), palette().ground), 0);
}

// Runs through the phases on one canvas, so a pointer drawn for startPressed must disappear again
// for starting, and likewise after stopPressed.
TEST_F(RecordingReplayCanvasTest, ThePointerPressesTheButtonOnlyWhilePressedAndTheButtonDims)
{
    const Palette colours = palette();
    std::optional<QRectF> pressedPointer;
    for (const Phase phase : canvasAllPhases) {
        SCOPED_TRACE(toRaw(phase).toStdString());
        canvas.setInputs(canvasSourceOf(SessionLabel::assist), frameAt(phase), 180);
        const QImage image = canvas.renderImage(1.5);
        const QRectF button = canvas.buttonRect();
        const RecordingReplayCanvasRules::ActionTint tint = RecordingReplayCanvasRules::actionTint(phase);
        // Left of the label, inside the rounded corners: the tint over the sidebar.
        const QColor fill = pixel(image, button.left() + 10, button.center().y());
        // tint.fill is a pointer to a Palette member, so the rule picks which colour to use and
        // the palette at hand supplies its value. The dimming is the tint's opacity over the
        // sidebar's surface, which over() recomputes here.
        EXPECT_TRUE(near(fill, over(colours.*tint.fill, tint.opacity, colours.surface)))
            << fill.name().toStdString();

        const bool pressed = phase == Phase::startPressed || phase == Phase::stopPressed;
        EXPECT_EQ(canvas.pointerRect().has_value(), pressed);
        if (pressed) {
            pressedPointer = canvas.pointerRect();
            const QRectF pointer = *pressedPointer;
            // Its tip over the button, its tail past the button's bottom edge, near the trailing corner.
            EXPECT_TRUE(button.contains(pointer.topLeft() + QPointF(2, 2)));
            EXPECT_GT(pointer.bottom(), button.bottom());
            EXPECT_GT(pointer.right(), button.right() - 40);
            EXPECT_LT(pointer.right(), button.right());
        }
        // The pointer's white ink inside the button near its trailing end, where neither the
        // label nor the rounded corner reaches.
        const QRectF corner(button.right() - 36, button.top(), 27, button.height());
        // The strip runs from 36 to 9 units before the button's right edge. In the phases without
        // a press it must hold no white at all, so a label that grew into it would fail the test
        // even with the pointer hidden.
        const int white = countNear(image, corner, colours.onAccent, 12);
        if (pressed) {
            EXPECT_GT(white, 30);
        } else {
            EXPECT_EQ(white, 0);
        }
    }
}

// Heard text has one place at a time: the asking turn while the coach is thinking, the collecting
// turn otherwise. Without heard text neither turn appears, even when the coach is thinking.
TEST_F(RecordingReplayCanvasTest, ACoachSessionShowsItsCardsAndTheHeardTextOnceAsAskedOrAsHeard)
{
    std::vector<CoachReview> cards;
    for (int i = 0; i < 3; ++i) {
        // The dates rise by one second per card, so the last card is the newest and the first of
        // the three is the one expected to drop out.
        cards.push_back({QUuid::createUuid(), u"駅はどこですか %1"_s.arg(i), u"很好，可以再说得自然一点。%1"_s.arg(i), Date{800000000.0 + i}});
    }
    struct Case {
        bool thinking;
        std::optional<QString> heard;
        bool asking;
        bool collecting;
    };
    const Case cases[] = {
        {true, u"すみません、駅は"_s, true, false},
        {false, u"すみません、駅は"_s, false, true},
        {true, std::nullopt, false, false},
        {false, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u"thinking %1 heard %2"_s.arg(c.thinking).arg(c.heard.value_or(u"-"_s)).toStdString());
        RecordingReplayFrame frame = frameAt(Phase::active);
        frame.coachCards = cards;
        frame.coachHeard = c.heard;
        frame.coachThinking = c.thinking;
        frame.coachSpeakingCardID = cards.back().id;
        // A suggestion with a reply is supplied on purpose: in assist mode it would open the
        // answer card, and a coach session must ignore it.
        frame.suggestion = canvasSuggestion(1, u"来週？"_s);
        canvas.setInputs(canvasSourceOf(SessionLabel::coach), frame, 120);
        (void)canvas.renderImage(1);
        CoachReplayCardsView* coach = canvas.coachView();
        ASSERT_NE(coach, nullptr);
        EXPECT_EQ(coach->geometry(), canvas.workArea().toRect());
        // The newest two cards, then the pending turn.
        std::vector<QWidget*> expected = {coach->cards().at(0), coach->cards().at(1)};
        if (c.asking) {
            expected.push_back(&coach->askingTurn());
            EXPECT_EQ(coach->askingTurn().text().text(), *c.heard);
        }
        if (c.collecting) {
            expected.push_back(&coach->collectingTurn());
            EXPECT_EQ(coach->collectingTurn().text().text(), *c.heard);
        }
        // Compares widget pointers in order, so a missing turn, an extra one, or a turn placed
        // before the cards fails here.
        EXPECT_EQ(coach->items(), expected);
        EXPECT_FALSE(canvas.answerCard());
        EXPECT_FALSE(canvas.showsCaptions());
    }

    // Starting hides the cards; another mode drops them.
    RecordingReplayFrame starting = frameAt(Phase::starting);
    starting.coachCards = cards;
    canvas.setInputs(canvasSourceOf(SessionLabel::coach), starting, 120);
    EXPECT_EQ(canvas.coachView(), nullptr);
    canvas.setInputs(canvasSourceOf(SessionLabel::interpret), frameAt(Phase::active), 120);
    EXPECT_EQ(canvas.coachView(), nullptr);
}

// Coach sessions are expected to list one row, the source, even when the audio was imported from a
// file. Other modes are represented by an interpretation, which adds the language row after it.
TEST_F(RecordingReplayCanvasTest, TheSidebarListsTheSourceAndLanguageExceptForCoach)
{
    RecordingReplaySource coach = canvasSourceOf(SessionLabel::coach);
    coach.recording.importedAudioFilename = u"练习.m4a"_s;
    canvas.setInputs(coach, frameAt(Phase::active), 60);
    // Asserted because the next line reads row 0.
    ASSERT_EQ(canvas.fieldRows().size(), 1u);
    EXPECT_EQ(canvas.fieldRows()[0].label, u"来源"_s);
    EXPECT_FALSE(canvas.answerCard());

    canvas.setInputs(canvasSourceOf(SessionLabel::interpret), frameAt(Phase::active), 60);
    ASSERT_EQ(canvas.fieldRows().size(), 2u);
    EXPECT_EQ(canvas.fieldRows()[1].label, u"对方说"_s);
}

TEST_F(RecordingReplayCanvasTest, ProgressFillsTheTrackUpToTheElapsedShare)
{
    // The accent part of the track grows with the elapsed time; at 0 there is none.
    const auto accentInTrack = [&](double time, double duration) {
        canvas.setInputs(canvasSourceOf(SessionLabel::interpret), frameAt(Phase::active, time), duration);
        const QImage image = canvas.renderImage(1);
        // Accent ink that does not belong to the progress would be counted in each call alike, so
        // the checks below compare counts with one another instead of with fixed numbers.
        return countNear(image, QRectF(RecordingReplayCanvas::sidebarWidth, 50, 1020, 52), palette().accent, 10);
    };
    const int none = accentInTrack(0, 100);
    const int half = accentInTrack(50, 100);
    const int full = accentInTrack(100, 100);
    // A duration of 0 must look like no progress, although the elapsed share would be 0 / 0. A
    // time beyond the end, 500 of 100, must stop at the full track.
    EXPECT_EQ(accentInTrack(0, 0), none);
    EXPECT_EQ(accentInTrack(500, 100), full);
    EXPECT_LT(none, half);
    EXPECT_LT(half, full);
}

// The scope asks for light throughout, but the night skin is drawn dark regardless. The desktop is
// made dark so that a light result cannot have come from the application's palette.
TEST(RecordingReplayCanvasAppearanceTest, AFixedLightScopeDrawsNightDarkAndOtherSkinsLightOnADarkDesktop)
{
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(WindowPainter::windowPalette(Skin::indigo, Appearance::dark));
    struct Case {
        Skin skin;
        Appearance drawn;
    };
    const Case cases[] = {
        {Skin::night, Appearance::dark},
        {Skin::pine, Appearance::light},
        {Skin::indigo, Appearance::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.skin).toStdString());
        RecordingReplayCanvas canvas;
        setSkinScope(&canvas, c.skin, Appearance::light);
        canvas.setInputs(canvasSourceOf(SessionLabel::interpret), frameAt(Phase::active), 60);
        EXPECT_EQ(appearanceOf(&canvas), c.drawn);
        const QImage image = canvas.renderImage(1);
        const Palette expected = Palette::of(c.skin, c.drawn);
        EXPECT_EQ(image.pixelColor(1279, 719).rgb(), expected.ground.rgb());
        EXPECT_EQ(image.pixelColor(0, 719).rgb(), expected.surface.rgb());
        // Checks the brightness itself on QColor's scale of 0 to 255. The comparisons above take
        // their expected colours from Palette::of and would still pass if that returned a light
        // palette for dark.
        EXPECT_EQ(image.pixelColor(1279, 719).lightness() < 128, c.drawn == Appearance::dark);
    }
    // Inside a window, the canvas takes the window's skin and appearance.
    QWidget window;
    WindowPainter::apply(&window, Skin::pine, Appearance::dark);
    // No scope is set on this canvas, so its colours have to come from the window. The window is
    // its parent and deletes it at the end of the test.
    auto* inside = new RecordingReplayCanvas(&window);
    inside->setInputs(canvasSourceOf(SessionLabel::interpret), frameAt(Phase::active), 60);
    EXPECT_EQ(inside->renderImage(1).pixelColor(1279, 719).rgb(), Palette::of(Skin::pine, Appearance::dark).ground.rgb());
    // The application palette is shared by the whole process, so it must be put back or later
    // tests would run on a dark desktop. An ASSERT added above would return early and skip this
    // line.
    QApplication::setPalette(desktop);
}

} // namespace

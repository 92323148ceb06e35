/*
 * Draws one moment of a recording's replay as a fixed-size picture of the app's window: sidebar on
 * the left, work column on the right. setInputs stores the recording's fields and the frame,
 * derives the card and field texts from them, then calls relayout, which places the button, the
 * answer card, the work area and the child widgets. renderImage paints the result into an image
 * without a window on screen. The paint methods read the rectangles relayout stored, so changed
 * inputs must pass through relayout before painting. Coach cards, summary and transcript are child
 * widgets; everything else is painted directly.
 */
#include "replay/recording_replay_canvas.h"

#include "views/coach/coach_replay_cards_view.h"
#include "views/controls/recording_row_view.h"
#include "views/controls/recording_summary_view.h"
#include "views/controls/recording_transcript_view.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"
#include "views/design/window_painter.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace aurelin {

using Rules = RecordingReplayCanvasRules;
using Phase = RecordingReplayPhase;

namespace {

// Sidebar.
constexpr double sidebarPadding = 16;
// relayout and paintSidebar both count down from this height, so the switch and the button stay
// aligned only while both use it.
constexpr double windowBarHeight = 50;
constexpr double controlsSpacing = 8;
// Counted on both sides of the segments, in relayout's button position as well as in
// paintSidebar's switch.
constexpr double switchPadding = 2;
constexpr double segmentPaddingV = 7;
constexpr double buttonPaddingV = 9;
constexpr double switchRadius = 8;
constexpr double segmentRadius = 6;
constexpr double buttonRadius = 8;
constexpr double rowPaddingH = 9;
constexpr double sidebarSymbolSize = 15;
// Work column.
constexpr double titleBarHeight = 50;
constexpr double playerBarHeight = 52;
constexpr double statusLineHeight = 28;
constexpr double barSymbolSize = 16;
constexpr double playCircle = 34;
constexpr double timeLabelWidth = 38;
constexpr double trackHeight = 16;
constexpr double capsuleHeight = 5;
constexpr double cardRadius = 14;
constexpr double cardPadding = 18;
constexpr double cardSpacing = 8;
constexpr double cardBottom = 16;
constexpr double spinnerSize = 28;
constexpr double titleTwoSize = 17; // the desktop's second title level

const QString replayFooter = QStringLiteral("Aurelin · 记录回放");
const QString recordHint = QStringLiteral("录音阶段保存声音，结束后识别文字并生成概要。");
const QString stageSteps = QStringLiteral("识别 → 翻译 → 概要总结");

// Left-to-right order of the switch's segments. paintSidebar divides the width by 4 and loops to
// 4, so a change in the number of entries must be made there too.
const AppMode switchModes[] = {AppMode::interpret, AppMode::record, AppMode::assist, AppMode::coach};

// Device pixels per logical pixel, used to request symbols at full resolution. An inactive painter
// has no device and counts as 1.
double ratioOf(const QPainter& painter)
{
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// Draws the symbol as a square centred in rect, with the shorter side as its size: a 15 by 20 rect
// gives a 15 by 15 symbol with 2.5 free above and below. A null pixmap draws nothing.
void drawSymbol(QPainter& painter, const QString& name, const QColor& colour, QRectF rect)
{
    const double size = std::min(rect.width(), rect.height());
    const QPixmap pixmap = Symbols::pixmap(name, colour, size, ratioOf(painter));
    if (pixmap.isNull()) {
        return;
    }
    const QRectF target(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    // The source rectangle is in the pixmap's own pixels and the target in logical ones, so a
    // high-resolution pixmap is scaled to size instead of being cropped.
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

// Leaves the painter's pen and brush as they were, since fillPath takes the colour directly.
void fillRounded(QPainter& painter, QRectF rect, double radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

// Draws one line of text, elided at the right when it is wider than rect. The font and pen stay
// set on the painter afterwards, which is why code that fills shapes next sets Qt::NoPen again.
void drawLine(QPainter& painter, QRectF rect, const QString& text, const QFont& font, const QColor& colour,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
}

// text broken into at most maxLines lines of width; the last one ends with an ellipsis when
// the rest does not fit.
QStringList wrapped(const QString& original, const QFont& font, double width, int maxLines)
{
    // The card's lines flow as one paragraph each.
    QString text = original;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks at word boundaries and inside a word only when that word alone is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width has to be set before textLength is read: it decides where this line ends and
        // where the next createLine starts.
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text and elides it. With maxLines 2 this
        // is the pass where one line is already stored; text that fits comes back unchanged.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    for (QString& line : lines) {
        // A wrapped line keeps the breaking space or line break at its end; drawn alone it must not.
        while (!line.isEmpty() && (line.back().isSpace())) {
            line.chop(1);
        }
    }
    return lines;
}

// One paragraph of the answer card, already broken into lines. blockHeight measures it and
// paintAnswerCard draws it; with neither flag set it takes the primary label colour.
struct CardBlock {
    QStringList lines;
    QFont font;
    bool accent = false;
    bool secondary = false;
};

// Builds the card's paragraphs from top to bottom: heading, question if there is one, reply,
// translation if there is one, at most 1 + 2 + 3 + 2 = 8 lines. relayout calls it to find the
// card's height and paintAnswerCard calls it again to draw, so both must pass the same inner width
// or the lines would break differently from the measured height. The heading and reply are added
// unconditionally, so the result is never empty.
std::vector<CardBlock> cardBlocks(const Rules::AnswerCardLines& card, double width)
{
    std::vector<CardBlock> blocks;
    const QFont heading = fonts::sized(13, QFont::DemiBold);
    blocks.push_back({wrapped(card.heading, heading, width, 1), heading, true, false});
    if (card.question) {
        const QFont font = fonts::sized(15);
        blocks.push_back({wrapped(*card.question, font, width, 2), font, false, true});
    }
    const QFont reply = fonts::sized(21, QFont::Medium);
    blocks.push_back({wrapped(card.reply, reply, width, 3), reply, false, false});
    if (card.translation) {
        const QFont font = fonts::sized(14);
        blocks.push_back({wrapped(*card.translation, font, width, 2), font, false, true});
    }
    return blocks;
}

// Uses the same line spacing as paintAnswerCard's steps. A block without lines still counts as one
// line high.
double blockHeight(const CardBlock& block)
{
    return QFontMetricsF(block.font).lineSpacing() * double(std::max<qsizetype>(1, block.lines.size()));
}

// A soft dark copy of pixmap, spread by radius logical pixels: the pointer's drop shadow.
QImage shadowOf(const QPixmap& pixmap, double radius)
{
    const double ratio = pixmap.devicePixelRatio();
    // The radius is converted to device pixels and rounded up: radius 2 at ratio 2 gives a border
    // of 4 pixels on each side, room for the blur to fade out.
    const int spread = int(std::ceil(radius * ratio));
    QImage image(pixmap.width() + 2 * spread, pixmap.height() + 2 * spread, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the pixels are read directly below.
        QPainter painter(&image);
        painter.drawPixmap(spread, spread, pixmap);
        // SourceIn keeps the alpha already drawn and replaces the colour, turning the image into a
        // black silhouette.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), Qt::black);
    }
    // Two box passes each way: close enough to a Gaussian at this size.
    const int w = image.width();
    const int h = image.height();
    // Only alpha is blurred, because the colour is black everywhere.
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(line[x]);
        }
    }
    // Each box reaches r pixels to either side. With a spread of 4, r is 2, so the two passes
    // reach 4 pixels and end at the image's border. The minimum of 1 keeps some blur at small
    // spreads.
    const int r = std::max(1, spread / 2);
    // Takes the horizontal averages, which the vertical loop reads while writing back to alpha.
    // Averaging in place would mix finished values into their neighbours' sums.
    std::vector<int> scratch(alpha.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                int count = 0;
                // The box is cut off at the image's edges and the sum is divided by the pixels
                // really counted: at x = 0 with r = 2 that is 3 pixels, not 5.
                for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) {
                    sum += alpha[size_t(y) * size_t(w) + size_t(k)];
                    ++count;
                }
                scratch[size_t(y) * size_t(w) + size_t(x)] = sum / count;
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                int count = 0;
                for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) {
                    sum += scratch[size_t(k) * size_t(w) + size_t(x)];
                    ++count;
                }
                alpha[size_t(y) * size_t(w) + size_t(x)] = sum / count;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Black with any alpha is already in premultiplied form, so the value can be stored
            // without scaling the colour channels.
            line[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(w) + size_t(x)]);
        }
    }
    // Set once the pixel loops are done, so that the caller draws the image at its logical size.
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

RecordingReplayCanvas::RecordingReplayCanvas(QWidget* parent)
    : SkinnedWidget(parent)
{
    // Lets renderImage call show(), which child widgets need for their layout, without a window
    // appearing on screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    setFixedSize(canvasWidth, canvasHeight);
    // setInputs later replaces the blocks, the text scale, the furigana flag and the duration, and
    // leaves these four values alone.
    captionInputs_.isLive = true;
    captionInputs_.playbackTime = -1;
    captionInputs_.replaySnapshot = true;
    captionInputs_.bottomAnchor = QStringLiteral("caption-bottom-anchor");
    // Gives the button and the work area valid rectangles before the first setInputs.
    relayout();
}

RecordingReplayCanvas::~RecordingReplayCanvas() = default;

// Replaces everything the canvas shows. The frame is taken by value so that its caption blocks can
// be moved out instead of copied. The steps depend on each other: the recording's fields and
// frame_ come first, the card and field rows are derived from them, and relayout needs the card to
// size the work area.
void RecordingReplayCanvas::setInputs(const RecordingReplaySource& source, RecordingReplayFrame frame,
                                      double duration)
{
    // The row and the labels read these fields only; the rest of the entry stays with the source.
    const RecordingEntry& entry = source.recording;
    recording_.id = entry.id;
    recording_.title = entry.title;
    recording_.status = entry.status;
    recording_.mode = entry.mode;
    recording_.captureMode = entry.captureMode;
    recording_.language = entry.language;
    recording_.importedAudioFilename = entry.importedAudioFilename;

    // Keeps only the newest blocks, dropping the oldest. With 10 blocks and a limit of 4, first
    // would be 6. The comparison comes first because subtracting a larger size_t would wrap around
    // to a huge index.
    const size_t first = frame.blocks.size() > size_t(Rules::visibleBlocks)
                             ? frame.blocks.size() - size_t(Rules::visibleBlocks)
                             : 0;
    std::vector<CaptionGrouping::CaptionBlock> shown(std::make_move_iterator(frame.blocks.begin() + qsizetype(first)),
                                                     std::make_move_iterator(frame.blocks.end()));
    // What remains here has been moved from. From now on the captions are in captionInputs_ and
    // frame_.blocks is empty, so code that needs the blocks must not look for them in frame_.
    frame.blocks.clear();
    captionInputs_.blocks = LiveTranscriptSession::Captions(std::move(shown));
    captionInputs_.textScale = source.captionTextScale;
    captionInputs_.reservesFurigana = source.showFurigana;
    captionInputs_.playbackDuration = duration;

    frame_ = std::move(frame);
    duration_ = duration;
    // Reads frame_, so it has to follow the move above.
    answerCard_ = Rules::answerCardLines(recording_, frame_);
    fieldRows_ = Rules::fieldRows(recording_);
    relayout();
    update();
}

// True for the two modes whose work area is painted as captions. Record and coach fill the area by
// other means, and the starting placeholder takes precedence over the mode.
bool RecordingReplayCanvas::showsCaptions() const
{
    return !showsStartingPlaceholder()
           && (recording_.mode == SessionLabel::interpret || recording_.mode == SessionLabel::assist);
}

// Arranges the captions with the same area and inputs that paintWorkColumn hands to the snapshot,
// so it reflects the state left by the last setInputs and relayout.
CaptionSnapshot::Frame RecordingReplayCanvas::captionFrame()
{
    return snapshot_.arrange(workArea_, captionInputs_);
}

// The pointer's square in canvas coordinates, or nothing in a phase without a pointer. Its right
// edge lies 13 inside the button's right edge and its bottom 6 below the button's bottom.
std::optional<QRectF> RecordingReplayCanvas::pointerRect() const
{
    if (!Rules::showsPointer(frame_.phase)) {
        return std::nullopt;
    }
    // Over the button's bottom-trailing corner, moved in and down as a hand would hold it.
    return QRectF(button_.right() - 13 - pointerSize, button_.bottom() + 6 - pointerSize, pointerSize, pointerSize);
}

// Places everything that depends on the inputs, in an order that matters: the answer card's height
// decides where the work area ends, and the child widgets are then fitted into that area. It can
// run repeatedly: views that are still needed are kept and updated, and those of other modes are
// deleted.
void RecordingReplayCanvas::relayout()
{
    // Sidebar controls: the mode switch, the button and the field rows.
    const double switchHeight = QFontMetricsF(fonts::sized(12)).height() + 2 * segmentPaddingV + 2 * switchPadding;
    // paintSidebar draws the switch from the same constants. With a text height of 15 the switch
    // is 15 + 14 + 4 = 33 high, and the button starts at 50 + 33 + 8 = 91.
    const double buttonTop = windowBarHeight + switchHeight + controlsSpacing;
    const double buttonHeight = QFontMetricsF(fonts::sized(13, QFont::DemiBold)).height() + 2 * buttonPaddingV;
    button_ = QRectF(sidebarPadding, buttonTop, sidebarWidth - 2 * sidebarPadding, buttonHeight);

    // Work column: the answer card sits at the bottom; the work area takes what is left.
    const double columnLeft = sidebarWidth;
    const double columnWidth = canvasWidth - sidebarWidth;
    // 50 + 52 + 28 + 1 = 131; the last 1 is the hairline paintWorkColumn draws under the status
    // line.
    const double areaTop = titleBarHeight + playerBarHeight + statusLineHeight + 1;
    // Cleared first, so that a frame without a card gives the work area the full height again.
    cardRect_.reset();
    if (answerCard_) {
        const double width = columnWidth - 2 * workPadding;
        double height = 2 * cardPadding;
        const std::vector<CardBlock> blocks = cardBlocks(*answerCard_, width - 2 * cardPadding);
        for (const CardBlock& block : blocks) {
            height += blockHeight(block);
        }
        // One gap fewer than there are blocks: four blocks add 3 * 8 = 24. cardBlocks returns at
        // least the heading and the reply, so the unsigned subtraction cannot wrap.
        height += cardSpacing * double(blocks.size() - 1);
        // The bottom edge is fixed at 16 above the canvas's end, so a longer answer grows upwards
        // and shortens the work area.
        cardRect_ = QRectF(columnLeft + workPadding, canvasHeight - cardBottom - height, width, height);
    }
    const double areaBottom = cardRect_ ? cardRect_->top() : canvasHeight;
    workArea_ = QRectF(columnLeft, areaTop, columnWidth, areaBottom - areaTop);

    const bool coachArea = !showsStartingPlaceholder() && recording_.mode == SessionLabel::coach;
    if (coachArea) {
        // The view is created once and kept across frames; only its fields and geometry change. A
        // child created after its parent was shown stays hidden until show() is called.
        if (!coach_) {
            coach_ = new CoachReplayCardsView(this);
            coach_->show();
        }
        // The heard text is either waiting for the teacher or still being spoken, never both.
        CoachReplayCardsView::Fields fields;
        fields.cards = frame_.coachCards;
        fields.asking = frame_.coachThinking ? frame_.coachHeard : std::nullopt;
        fields.inProgress = frame_.coachThinking ? std::nullopt : frame_.coachHeard;
        fields.speakingCardID = frame_.coachSpeakingCardID;
        coach_->setFields(fields);
        coach_->setGeometry(workArea_.toRect());
    } else {
        // Deleting a child also removes it from the canvas, and deleting null does nothing. The
        // pointer must be cleared because the next coach frame tests it.
        delete coach_;
        coach_ = nullptr;
    }

    const bool recordArea = !showsStartingPlaceholder() && recording_.mode == SessionLabel::record;
    if (recordArea) {
        layoutRecordArea(workArea_);
    } else {
        delete summary_;
        summary_ = nullptr;
        shownSummary_.reset();
        // transcript_ is a child of the clip and is destroyed with it, so its pointer is only
        // cleared, not deleted.
        delete transcriptClip_;
        transcriptClip_ = nullptr;
        transcript_ = nullptr;
        bannerRect_ = placeholderRect_ = errorRect_ = QRectF();
    }
}

// Divides the area from both ends: the stage banner and then the summary take space from the top,
// the error text takes it from the bottom, and the transcript or the placeholder gets what is
// left. Empty rectangles tell paintRecordArea what not to draw.
void RecordingReplayCanvas::layoutRecordArea(QRectF area)
{
    double top = area.top();
    double bottom = area.bottom();

    bannerRect_ = QRectF();
    if (frame_.recordingStage) {
        // The banner is as high as its tallest part, plus 16 above and below: if neither font is
        // taller than the 16 of the symbol, it is 48 high.
        const double line = std::max({QFontMetricsF(fonts::style(fonts::TextStyle::headline)).height(),
                                      QFontMetricsF(fonts::style(fonts::TextStyle::caption)).height(), barSymbolSize});
        bannerRect_ = QRectF(area.left(), top, area.width(), line + 2 * sidebarPadding);
        top = bannerRect_.bottom();
    }

    const bool showsSummary = frame_.recordingSummary && !frame_.recordingSummary->isEmpty();
    // The view receives its summary on construction, so a changed summary needs a new view.
    // Comparing with the one shown avoids rebuilding it for each frame. An empty summary counts as
    // none.
    if (!showsSummary || shownSummary_ != frame_.recordingSummary) {
        delete summary_;
        summary_ = nullptr;
        shownSummary_.reset();
    }
    if (showsSummary) {
        if (!summary_) {
            summary_ = new RecordingSummaryView(*frame_.recordingSummary, {}, this);
            shownSummary_ = frame_.recordingSummary;
            summary_->show();
        }
        const int width = int(area.width() - 2 * workPadding);
        if (QLayout* layout = summary_->layout()) {
            // Brings the layout up to date now, so that the height asked for below reflects the
            // current content and not a pending change.
            layout->activate();
        }
        // Wrapped text grows taller as the width shrinks, so the height for this width is
        // preferred; sizeHint serves a view that doesn't support that.
        const int height = summary_->hasHeightForWidth() ? summary_->heightForWidth(width) : summary_->sizeHint().height();
        summary_->setGeometry(int(area.left() + workPadding), int(top + 8), width, height);
        // 8 above the view and 8 below it. With top at 131 and a height of 100, the view covers
        // 139 to 239 and the next part starts at 247.
        top += height + 16;
    }

    errorRect_ = QRectF();
    if (frame_.recordingError) {
        const QFont font = fonts::style(fonts::TextStyle::caption);
        // Measures the wrapped text in a rectangle so tall that only the width limits it. The
        // font, the wrap flag and the width match those in paintRecordArea, so the reserved height
        // fits what is drawn there.
        const QRectF text = QFontMetricsF(font).boundingRect(QRectF(0, 0, area.width() - 2 * sidebarPadding, 1e6),
                                                             Qt::TextWordWrap, *frame_.recordingError);
        const double height = text.height() + 2 * sidebarPadding;
        errorRect_ = QRectF(area.left(), bottom - height, area.width(), height);
        bottom = errorRect_.top();
    }

    // Banner, summary and error can together need more than the area has; the remainder then stops
    // at zero height instead of turning negative.
    const QRectF rest(area.left(), top, area.width(), std::max(0.0, bottom - top));
    placeholderRect_ = QRectF();
    // The source text alone decides: without it the placeholder is shown even if there is a
    // translation.
    if (frame_.recordingSourceText.isEmpty()) {
        delete transcriptClip_;
        transcriptClip_ = nullptr;
        transcript_ = nullptr;
        placeholderRect_ = rest;
        return;
    }
    // Both texts are given on construction, so a change in either needs a new view. The null test
    // also covers the return from the placeholder, where shownSource_ may still equal the current
    // text although the view is gone.
    if (!transcript_ || shownSource_ != frame_.recordingSourceText
        || shownTranslation_ != frame_.recordingTranslatedText) {
        delete transcriptClip_;
        // The clip cuts the transcript at the rest's bounds; it grows from the top-left.
        transcriptClip_ = new QWidget(this);
        transcript_ = new RecordingTranscriptView(frame_.recordingSourceText, frame_.recordingTranslatedText,
                                                  transcriptClip_);
        shownSource_ = frame_.recordingSourceText;
        shownTranslation_ = frame_.recordingTranslatedText;
        transcriptClip_->show();
        transcript_->show();
    }
    transcriptClip_->setGeometry(rest.toRect());
    const int width = transcriptClip_->width();
    if (QLayout* layout = transcript_->layout()) {
        layout->activate();
    }
    const int wanted = transcript_->hasHeightForWidth() ? transcript_->heightForWidth(width)
                                                        : transcript_->sizeHint().height();
    // At least as high as the clip and otherwise as high as the text needs. In a clip of 300, a
    // wanted height of 120 is stretched to 300, while one of 500 stays 500 and its lower 200 are
    // cut off.
    transcript_->setGeometry(0, 0, width, std::max(wanted, transcriptClip_->height()));
}

// Renders the current inputs at scale device pixels per logical pixel. The first call also shows
// the widget and lays it out again, so the children are measured in their shown state.
QImage RecordingReplayCanvas::renderImage(double scale)
{
    // Standard widgets inside (the transcript's text fields) draw from the widget palette.
    setPalette(WindowPainter::windowPalette(skinOf(this), appearanceOf(this)));
    if (!isVisible()) {
        // Laid out once without a window; child views measure themselves only once shown.
        show();
        relayout();
    }
    // Applies pending layout changes in all descendants at once; render follows directly, with no
    // return to the event loop that would otherwise process them.
    const QList<QLayout*> layouts = findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        layout->activate();
    }
    QImage image(QSize(int(std::lround(canvasWidth * scale)), int(std::lround(canvasHeight * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting stays in logical coordinates and still fills every pixel of the
    // larger image.
    image.setDevicePixelRatio(scale);
    // Needed because render is given DrawChildren without DrawWindowBackground, and a new QImage
    // starts with undefined pixels.
    image.fill(designPalette(this).ground);
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Paints the canvas's own parts; Qt paints the child widgets afterwards, on top of them.
void RecordingReplayCanvas::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), designPalette(this).ground);
    paintSidebar(painter);
    paintWorkColumn(painter);
}

// Paints from top to bottom with y as a running position that starts at the button_ stored by
// relayout. Only the footer is placed from the canvas's bottom, independent of y.
void RecordingReplayCanvas::paintSidebar(QPainter& painter)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const double inner = sidebarWidth - 2 * sidebarPadding;
    painter.fillRect(QRectF(0, 0, sidebarWidth, canvasHeight), palette.surface);

    // Window bar.
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.hairline);
    // Circles of 10 at steps of 17, with left edges at 16, 33 and 50, centred in the bar at a top
    // of (50 - 10) / 2 = 20.
    for (int i = 0; i < 3; ++i) {
        painter.drawEllipse(QRectF(sidebarPadding + i * 17.0, (windowBarHeight - 10) / 2, 10, 10));
    }
    painter.setBrush(Qt::NoBrush);
    drawSymbol(painter, QStringLiteral("sidebar.left"), labels.secondary,
               QRectF(sidebarWidth - sidebarPadding - sidebarSymbolSize, (windowBarHeight - sidebarSymbolSize) / 2,
                      sidebarSymbolSize, sidebarSymbolSize));

    // Mode switch.
    const QFont segmentFont = fonts::sized(12);
    const double segmentHeight = QFontMetricsF(segmentFont).height() + 2 * segmentPaddingV;
    const QRectF switchRect(sidebarPadding, windowBarHeight, inner, segmentHeight + 2 * switchPadding);
    fillRounded(painter, switchRect, switchRadius, palette.fill);
    const double segmentWidth = (inner - 2 * switchPadding) / 4;
    for (int i = 0; i < 4; ++i) {
        const SessionLabel mode = sessionLabel(switchModes[i]);
        const bool selected = mode == recording_.mode;
        const QRectF segment(switchRect.left() + switchPadding + i * segmentWidth, switchRect.top() + switchPadding,
                             segmentWidth, segmentHeight);
        if (selected) {
            fillRounded(painter, segment, segmentRadius, palette.raised);
        }
        drawLine(painter, segment, modeWord(mode), selected ? fonts::sized(12, QFont::DemiBold) : segmentFont,
                 labels.primary, Qt::AlignCenter);
    }

    // Session button, and the pointer pressing it.
    const Rules::ActionTint tint = Rules::actionTint(frame_.phase);
    // tint.fill is a pointer to a member of the palette, so the phase chooses a role and the
    // current palette supplies its colour.
    fillRounded(painter, button_, buttonRadius, withOpacity(palette.*tint.fill, tint.opacity));
    drawLine(painter, button_.adjusted(8, 0, -8, 0), Rules::actionLabel(recording_, frame_),
             fonts::sized(13, QFont::DemiBold), tint.secondaryLabel ? labels.secondary : palette.onAccent,
             Qt::AlignCenter);

    // Field rows.
    const QFont fieldFont = fonts::sized(11);
    const double fieldHeight = QFontMetricsF(fieldFont).height();
    double y = button_.bottom() + controlsSpacing;
    for (const Rules::FieldRow& row : fieldRows_) {
        const QRectF rect(sidebarPadding, y, inner, fieldHeight);
        const double labelWidth = QFontMetricsF(fieldFont).horizontalAdvance(row.label);
        drawLine(painter, rect, row.label, fieldFont, labels.tertiary);
        // The value's rectangle starts after the label and a gap, so a long value is elided
        // instead of running over the label.
        drawLine(painter, rect.adjusted(labelWidth + controlsSpacing, 0, 0, 0), row.value, fieldFont, labels.primary,
                 Qt::AlignRight | Qt::AlignVCenter);
        y += fieldHeight + controlsSpacing;
    }
    // The last row, or the button if there are no rows, has already left a gap of 8; adding 16 - 8
    // makes it 16 in both cases.
    y += sidebarPadding - controlsSpacing;

    // Divider, list header, the recording's row.
    painter.fillRect(QRectF(0, y, sidebarWidth, 1), palette.hairline);
    y += 1;
    const QFont headerFont = fonts::withLetterSpacing(fonts::monospaced(9), 1.6);
    const double headerHeight = QFontMetricsF(headerFont).height();
    drawLine(painter, QRectF(sidebarPadding, y + sidebarPadding, inner, headerHeight), QStringLiteral("记录"),
             headerFont, labels.tertiary);
    y += sidebarPadding + headerHeight + 8;
    // The row is a temporary object painted straight onto the canvas at the height it asks for,
    // not a child widget.
    const RecordingRowView row{std::nullopt, false, recording_, true, Rules::timeLabel(duration_), std::nullopt};
    const QRectF rowRect(rowPaddingH, y, sidebarWidth - 2 * rowPaddingH, row.sizeHint().height());
    row.paint(painter, rowRect, palette, labels, ratioOf(painter));
    // Set again so that the drawing below does not depend on the state in which the row left the
    // painter.
    painter.setRenderHint(QPainter::Antialiasing);

    // Footer.
    const QFont footerFont = fonts::monospaced(10);
    const double footerHeight = QFontMetricsF(footerFont).height();
    drawLine(painter, QRectF(sidebarPadding, canvasHeight - sidebarPadding - footerHeight, inner, footerHeight),
             replayFooter, footerFont, labels.tertiary);

    // Drawn last: the pointer lies over the button and the field below it.
    if (const std::optional<QRectF> pointer = pointerRect()) {
        const double ratio = ratioOf(painter);
        const QPixmap arrow = Symbols::pixmap(QStringLiteral("cursorarrow"), palette.onAccent, pointerSize, ratio);
        if (!arrow.isNull()) {
            const QImage shadow = shadowOf(arrow, 2);
            const double spread = (shadow.width() - arrow.width()) / 2.0 / ratio;
            // Limits the reduced opacity to the shadow; the arrow over it is drawn in full.
            painter.save();
            painter.setOpacity(0.35);
            painter.drawImage(QPointF(pointer->left() - spread, pointer->top() - spread), shadow);
            painter.restore();
            painter.drawPixmap(pointer->topLeft(), arrow);
        }
    }
}

// Paints the bars from top to bottom, with x moving along the player bar by each part's width plus
// 16. In the work area the starting placeholder comes before any mode. Coach mode has no branch
// here, because its child view covers the area.
void RecordingReplayCanvas::paintWorkColumn(QPainter& painter)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const double left = sidebarWidth + workPadding;
    const double right = canvasWidth - workPadding;

    // Title bar.
    const double symbolsWidth = 2 * barSymbolSize + 12;
    drawLine(painter, QRectF(left, 0, right - left - symbolsWidth - 12, titleBarHeight), recording_.title,
             fonts::sized(16, QFont::DemiBold), labels.secondary);
    const double symbolTop = (titleBarHeight - barSymbolSize) / 2;
    drawSymbol(painter, QStringLiteral("sidebar.right"), labels.secondary,
               QRectF(right - symbolsWidth, symbolTop, barSymbolSize, barSymbolSize));
    drawSymbol(painter, QStringLiteral("gearshape"), labels.secondary,
               QRectF(right - barSymbolSize, symbolTop, barSymbolSize, barSymbolSize));

    // Player bar.
    const double barTop = titleBarHeight;
    double x = left;
    // Centred in the bar: (52 - 34) / 2 = 9 below its top.
    const QRectF play(x, barTop + (playerBarHeight - playCircle) / 2, playCircle, playCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accentSoft);
    painter.drawEllipse(play);
    painter.setBrush(Qt::NoBrush);
    drawSymbol(painter, Rules::showsPause(frame_.phase) ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
               palette.accent, QRectF(play.center() - QPointF(8.5, 8.5), QSizeF(17, 17)));
    x += playCircle + 16;
    const QFont digits = fonts::monospaced(12);
    drawLine(painter, QRectF(x, barTop, timeLabelWidth, playerBarHeight), Rules::timeLabel(frame_.time), digits,
             labels.secondary, Qt::AlignCenter);
    x += timeLabelWidth + 16;
    // The progress track: a fill capsule, the accent part over it, and the knob.
    const double progress = Rules::progress(frame_.time, duration_);
    const double trackTop = barTop + (playerBarHeight - trackHeight) / 2;
    const double capsuleTop = trackTop + (trackHeight - capsuleHeight) / 2;
    fillRounded(painter, QRectF(x, capsuleTop, Rules::trackWidth, capsuleHeight), capsuleHeight / 2, palette.fill);
    // At the very start there is no filled part, so no zero-width capsule is drawn.
    if (progress > 0) {
        fillRounded(painter, QRectF(x, capsuleTop, Rules::trackWidth * progress, capsuleHeight), capsuleHeight / 2,
                    palette.accent);
    }
    const QRectF knob(x + Rules::knobShift(progress), trackTop + (trackHeight - Rules::knobSize) / 2, Rules::knobSize,
                      Rules::knobSize);
    painter.setBrush(palette.raised);
    painter.setPen(QPen(palette.hairline, 1));
    // Inset by half the pen's width, so that the 1-wide outline stays inside the knob's square.
    painter.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);
    x += Rules::trackWidth + 16;
    drawLine(painter, QRectF(x, barTop, timeLabelWidth, playerBarHeight), Rules::timeLabel(duration_), digits,
             labels.secondary, Qt::AlignCenter);
    x += timeLabelWidth + 16;
    drawSymbol(painter, QStringLiteral("ellipsis.circle"), palette.accent,
               QRectF(x, barTop + (playerBarHeight - 17) / 2, 17, 17));

    // Status line.
    const double statusTop = titleBarHeight + playerBarHeight;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accent);
    painter.drawEllipse(QRectF(left, statusTop + (statusLineHeight - 7) / 2, 7, 7));
    painter.setBrush(Qt::NoBrush);
    drawLine(painter, QRectF(left + 14, statusTop, right - left - 14, statusLineHeight),
             Rules::statusLabel(recording_, frame_), fonts::sized(11), labels.secondary);
    painter.fillRect(QRectF(sidebarWidth, statusTop + statusLineHeight, canvasWidth - sidebarWidth, 1),
                     palette.hairline);

    // Work area.
    if (showsStartingPlaceholder()) {
        paintStarting(painter, workArea_);
    } else if (recording_.mode == SessionLabel::record) {
        paintRecordArea(painter);
    } else if (showsCaptions()) {
        painter.save();
        // Keeps captions that reach past the work area off the bars and the answer card. The
        // restore below lifts the clip again, which the card needs because it lies outside this
        // area.
        painter.setClipRect(workArea_);
        // The local variable palette hides the widget's method of the same name, hence this->.
        // renderImage sets the widget palette before it renders.
        const QPalette widgetPalette = this->palette();
        snapshot_.paint(painter, workArea_, captionInputs_,
                        {palette, labels, widgetPalette.color(QPalette::Highlight),
                         widgetPalette.color(QPalette::HighlightedText)});
        painter.restore();
    }
    paintAnswerCard(painter);
}

// Centres the spinner and the text below it as one block. With a text height of 19 the block is 28
// + 13 + 19 = 60 high and starts 30 above the area's centre. The ring is inset by 1.5, half its
// pen's width, to stay within the 28.
void RecordingReplayCanvas::paintStarting(QPainter& painter, QRectF area)
{
    const LabelColors labels = labelColors(this);
    const QFont font = fonts::sized(15, QFont::Medium);
    const double textHeight = QFontMetricsF(font).height();
    const double top = area.center().y() - (spinnerSize + 13 + textHeight) / 2;
    // A still spinner: the faint ring and its arc.
    const QRectF ring(area.center().x() - spinnerSize / 2 + 1.5, top + 1.5, spinnerSize - 3, spinnerSize - 3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(labels.quaternary, 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(labels.secondary, 3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and negative spans run clockwise: the arc starts at
    // twelve o'clock and covers 100 degrees, to just past three.
    painter.drawArc(ring, 90 * 16, -100 * 16);
    painter.setPen(Qt::NoPen);
    drawLine(painter, QRectF(area.left(), top + spinnerSize + 13, area.width(), textHeight),
             Rules::startingText(recording_.mode), font, labels.secondary, Qt::AlignCenter);
}

// Draws the parts of record mode that are not widgets, in the rectangles layoutRecordArea stored;
// a null rectangle means the part is absent. The optional values are tested as well because they
// are dereferenced here.
void RecordingReplayCanvas::paintRecordArea(QPainter& painter)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    if (!bannerRect_.isNull() && frame_.recordingStage) {
        const QRectF inner = bannerRect_.adjusted(sidebarPadding, sidebarPadding, -sidebarPadding, -sidebarPadding);
        drawSymbol(painter, QStringLiteral("hourglass"), labels.primary,
                   QRectF(inner.left(), inner.center().y() - barSymbolSize / 2, barSymbolSize, barSymbolSize));
        const QFont caption = fonts::style(fonts::TextStyle::caption);
        // The extra pixel keeps a rounding difference from making drawLine elide text that was
        // measured to fit exactly.
        const double stepsWidth = QFontMetricsF(caption).horizontalAdvance(stageSteps) + 1;
        drawLine(painter, QRectF(inner.right() - stepsWidth, inner.top(), stepsWidth, inner.height()), stageSteps,
                 caption, labels.secondary);
        const double titleLeft = inner.left() + barSymbolSize + 8;
        // The stage's title gets the space between the symbol and the steps, with 8 on each side,
        // so a long title is elided first.
        drawLine(painter, QRectF(titleLeft, inner.top(), inner.right() - stepsWidth - 8 - titleLeft, inner.height()),
                 title(*frame_.recordingStage), fonts::style(fonts::TextStyle::headline), labels.primary);
    }
    if (!placeholderRect_.isNull()) {
        const QFont titleFont = fonts::sized(titleTwoSize, QFont::DemiBold);
        const QFont hintFont = fonts::style(fonts::TextStyle::callout);
        const double titleHeight = QFontMetricsF(titleFont).height();
        const double hintHeight = QFontMetricsF(hintFont).height();
        const double symbol = 34;
        // The 32 stands for the two gaps of 16 below. With a title height of 20 and a hint height
        // of 16 the block is 102 high and starts 51 above the centre.
        double y = placeholderRect_.center().y() - (symbol + titleHeight + hintHeight + 32) / 2;
        drawSymbol(painter, QStringLiteral("waveform"), palette.accent,
                   QRectF(placeholderRect_.center().x() - symbol / 2, y, symbol, symbol));
        y += symbol + 16;
        drawLine(painter, QRectF(placeholderRect_.left(), y, placeholderRect_.width(), titleHeight),
                 Rules::recordingPhaseTitle(recording_, frame_), titleFont, labels.primary, Qt::AlignCenter);
        y += titleHeight + 16;
        drawLine(painter, QRectF(placeholderRect_.left(), y, placeholderRect_.width(), hintHeight), recordHint,
                 hintFont, labels.secondary, Qt::AlignCenter);
    }
    if (!errorRect_.isNull() && frame_.recordingError) {
        painter.setFont(fonts::style(fonts::TextStyle::caption));
        painter.setPen(palette.negative);
        painter.drawText(errorRect_.adjusted(sidebarPadding, sidebarPadding, -sidebarPadding, -sidebarPadding),
                         int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextWordWrap, *frame_.recordingError);
        painter.setPen(Qt::NoPen);
    }
}

// Draws the card in the rectangle relayout measured for it, breaking the texts again at the same
// inner width. Without a card, or before relayout has placed it, nothing is drawn.
void RecordingReplayCanvas::paintAnswerCard(QPainter& painter)
{
    if (!answerCard_ || !cardRect_) {
        return;
    }
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    QPainterPath path;
    // The half-pixel inset keeps the 1-wide outline within cardRect_.
    path.addRoundedRect(cardRect_->adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    painter.fillPath(path, palette.raised);
    painter.strokePath(path, QPen(palette.hairline, 1));

    const QRectF inner = cardRect_->adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
    double y = inner.top();
    for (const CardBlock& block : cardBlocks(*answerCard_, inner.width())) {
        // Accent is tested first, then secondary; a block with neither flag, such as the reply,
        // gets the primary colour.
        const QColor colour = block.accent ? palette.accent : block.secondary ? labels.secondary : labels.primary;
        const double lineHeight = QFontMetricsF(block.font).lineSpacing();
        for (const QString& line : block.lines) {
            drawLine(painter, QRectF(inner.left(), y, inner.width(), lineHeight), line, block.font, colour);
            y += lineHeight;
        }
        // The gap added after the last block is not part of relayout's height and has no effect,
        // since nothing is drawn after it.
        y += cardSpacing;
    }
}

} // namespace aurelin

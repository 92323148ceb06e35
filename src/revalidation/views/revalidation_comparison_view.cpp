/*
 * Shows the captions of two runs side by side as a list whose item 0 is the header and whose item
 * i + 1 is window i. setRuns copies the lines and rebuild groups them by time window; measureItem
 * then lays each item out, and painting, hit testing and row lookup all use the rects stored
 * there. Lit rows and the running flag sit in one PaintState that window items read while
 * painting, so playback needs a repaint but no new layout. A widget can be embedded in the header:
 * the header reserves its height, and the view moves the real widget onto that gap.
 */
#include "revalidation/views/revalidation_comparison_view.h"

#include "revalidation/playback/revalidation_playback_timeline.h"
#include "revalidation/views/revalidation_sheet_rules.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/design/text_lines.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

constexpr double sectionSpacing = 16; // between the scroll area's items
constexpr double windowSpacing = 8;   // header, columns and rule of one window
constexpr double columnGap = 16;
// Between two rows of one column; no gap goes above the first row or below the last.
constexpr double rowSpacing = 16;
// Inside a row's background, on all four sides of its texts.
constexpr double rowPadding = 8;
// Between the time, source and translation of a row, and also between the header's headline and
// subtitle.
constexpr double rowItemSpacing = 4;
constexpr double rowRadius = 7;
constexpr double symbolSize = 14;
constexpr double symbolGap = 4;

const QString& noTranslationText()
{
    static const QString text = QStringLiteral("暂无译文");
    return text;
}
const QString& unplacedTimeText()
{
    static const QString text = QStringLiteral("时间未记录");
    return text;
}
const QString& currentLineText()
{
    static const QString text = QStringLiteral("当前字幕");
    return text;
}

// Used both to measure the window button and to draw it. The two must agree, or the clickable rect
// no longer fits the text.
QFont headerButtonFont()
{
    return fonts::style(fonts::TextStyle::callout);
}

QFont translationFont(bool hasTranslation)
{
    QFont font = fonts::style(fonts::TextStyle::body);
    font.setWeight(hasTranslation ? QFont::Medium : QFont::Normal);
    return font;
}

} // namespace

// The error, the headline and the subtitle; the hint too while there are no windows.
class RevalidationComparisonView::HeaderItem final : public MeasuredList::Item {
public:
    // embeddedHeight: the room left for the embedded widget below the error (0: none).
    HeaderItem(const QWidget* view, const std::optional<QString>& error, bool isRunning, bool hasWindows,
               double embeddedHeight, double width)
        : view_(view), embeddedHeight_(embeddedHeight)
    {
        // The top of the next text. Each laidOut call overwrites height with the height of its own
        // text, so y may advance only after that text has been stored.
        double y = 0;
        double height = 0;
        if (error) {
            texts_.push_back({laidOut(*error, fonts::style(fonts::TextStyle::body), width, &height), y, Colour::red});
            y += height + sectionSpacing;
        }
        // With an error 17 high and a widget 100 high, the widget's top is 17 + 16 = 33 and the
        // headline starts at 33 + 100 + 16 = 149. Without a widget the headline takes this place
        // itself and no extra gap is left.
        embeddedTop_ = y;
        if (embeddedHeight > 0) {
            y += embeddedHeight + sectionSpacing;
        }
        texts_.push_back({laidOut(QStringLiteral("听原声，对照新旧字幕"), fonts::style(fonts::TextStyle::headline),
                                  width, &height),
                          y, Colour::primary});
        y += height + rowItemSpacing;
        texts_.push_back({laidOut(RevalidationSheetRules::comparisonSubtitle(isRunning),
                                  fonts::style(fonts::TextStyle::caption), width, &height),
                          y, Colour::secondary});
        y += height;
        if (!hasWindows) {
            y += sectionSpacing;
            texts_.push_back({laidOut(QStringLiteral("点击“复盘”，边听原声边对照之前与现在的字幕。"),
                                      fonts::style(fonts::TextStyle::body), width, &height),
                              y, Colour::secondary});
            y += height;
        }
        height_ = y;
    }

    [[nodiscard]] double height() const override { return height_; }
    [[nodiscard]] double embeddedTop() const { return embeddedTop_; }
    [[nodiscard]] double embeddedHeight() const { return embeddedHeight_; }
    // The order here is the order of texts_, and paint passes the same index to selectionFormats.
    // Reordering one without the other would mark the selection in the wrong text.
    [[nodiscard]] std::vector<Text> texts() const override
    {
        std::vector<Text> texts;
        for (const Laid& laid : texts_) {
            const QRectF box = laid.layout->boundingRect();
            texts.push_back({laid.layout.get(), QPointF(0, laid.y), QRectF(0, laid.y, box.width(), box.height())});
        }
        return texts;
    }
    void paint(QPainter& painter, QPointF origin, const std::optional<Selection>& selection,
               const SelectionColours& colours) const override
    {
        const LabelColors labels = labelColors(view_);
        painter.save();
        painter.translate(origin);
        for (int i = 0; i < int(texts_.size()); ++i) {
            const Laid& laid = texts_[size_t(i)];
            painter.setPen(laid.colour == Colour::red         ? labels.red
                           : laid.colour == Colour::secondary ? labels.secondary
                                                              : labels.primary);
            laid.layout->draw(&painter, QPointF(0, laid.y), selectionFormats(i, selection, colours));
        }
        painter.restore();
    }

    [[nodiscard]] QStringList strings() const
    {
        QStringList strings;
        for (const Laid& laid : texts_) {
            strings << laid.layout->text();
        }
        return strings;
    }

private:
    enum class Colour { primary, secondary, red };
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        double y = 0;
        Colour colour = Colour::primary;
    };

    // Not owned; used to look up the label colours at paint time.
    const QWidget* view_;
    std::vector<Laid> texts_;
    double embeddedTop_ = 0;
    double embeddedHeight_ = 0;
    double height_ = 0;
};

// One 15-second window: its header, the two columns and the rule below.
class RevalidationComparisonView::WindowItem final : public MeasuredList::Item {
public:
    // One caption of one run. Its rects are relative to the window item's top left corner, so they
    // must be shifted by itemOrigin before they are compared with viewport points.
    struct Row {
        QString identity;
        QUuid id;
        bool before = true;
        QRectF rect;        // the row's background
        QRectF timeRect;    // the time button or the "时间未记录" text
        // False when the line's offset falls in no window. Such a row shows its time as plain text
        // and does not react to clicks.
        bool placed = false;
        double offset = 0;
        QString timeText;
        int sourceText = -1; // index into texts_, or -1
        int translationText = -1;
        bool hasTranslation = false;
    };

    WindowItem(const QWidget* view, const PaintState* state, qint64 bucket,
               const std::vector<const RevalidationLine*>& before, bool hasBefore,
               const std::vector<const RevalidationLine*>& after, bool hasAfter, double width)
        : view_(view), state_(state), bucket_(bucket), width_(width)
    {
        header_ = RevalidationSheetRules::windowTitle(bucket);
        double y = 0;
        // A window with a bucket of 0 or more gets a one-line button of symbol and title. A
        // negative bucket gathers lines without a usable time, so its title is plain wrapped text
        // and headerRect_ stays empty, which leaves nothing to click.
        if (bucket >= 0) {
            const QFontMetricsF metrics(headerButtonFont());
            const double lineHeight = std::max(symbolSize, metrics.height());
            headerRect_ = QRectF(0, 0, symbolSize + symbolGap + metrics.horizontalAdvance(header_), lineHeight);
            y = lineHeight;
        } else {
            double height = 0;
            headerLayout_ = laidOut(header_, fonts::style(fonts::TextStyle::caption), width, &height);
            y = height;
        }
        y += windowSpacing;
        // Must be set before layColumn runs, since both columns start from it.
        columnsTop_ = y;
        // At a width of 800 each column gets (800 - 16) / 2 = 392, the right one starts at 408,
        // and the rule painted at 400 falls in the middle of the gap. The lower bound of 1 keeps a
        // very narrow view from giving a zero or negative wrap width.
        const double columnWidth = std::max(1.0, (width - columnGap) / 2);
        // The left column is laid out first, so in rows_ and texts_ its entries all come before
        // those of the right column. The window is then as tall as the taller of the two.
        const double beforeBottom = layColumn(before, hasBefore, true, 0, columnWidth);
        const double afterBottom = layColumn(after, hasAfter, false, columnWidth + columnGap, columnWidth);
        columnsBottom_ = std::max(beforeBottom, afterBottom);
        ruleTop_ = columnsBottom_ + windowSpacing;
        height_ = ruleTop_ + 1;
    }

    [[nodiscard]] double height() const override { return height_; }
    [[nodiscard]] std::vector<Text> texts() const override
    {
        std::vector<Text> texts;
        for (const Laid& laid : texts_) {
            const QRectF box = laid.layout->boundingRect();
            texts.push_back({laid.layout.get(), laid.origin, QRectF(laid.origin, box.size())});
        }
        return texts;
    }

    void paint(QPainter& painter, QPointF origin, const std::optional<Selection>& selection,
               const SelectionColours& colours) const override
    {
        const Palette palette = designPalette(view_);
        const LabelColors labels = labelColors(view_);
        const double ratio = view_->devicePixelRatioF();
        // Read through the pointer at paint time, so starting or ending a run changes the button
        // colours without laying the window out again.
        const bool enabled = !state_->isRunning;
        const QColor buttonColour = enabled ? palette.accent : labels.tertiary;
        painter.save();
        painter.translate(origin);
        painter.setRenderHint(QPainter::Antialiasing);

        if (bucket_ >= 0) {
            // The empty source rectangle stands for the whole pixmap, whatever its size at this
            // pixel ratio.
            painter.drawPixmap(QRectF(0, (headerRect_.height() - symbolSize) / 2, symbolSize, symbolSize),
                               Symbols::pixmap(QStringLiteral("play.circle"), buttonColour, symbolSize, ratio),
                               QRectF());
            painter.setFont(headerButtonFont());
            painter.setPen(buttonColour);
            painter.drawText(QRectF(symbolSize + symbolGap, 0, headerRect_.width(), headerRect_.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, header_);
        } else {
            painter.setPen(labels.secondary);
            headerLayout_->draw(&painter, QPointF(0, 0));
        }

        const QFont timeFont = fonts::style(fonts::TextStyle::caption2);
        const QFontMetricsF timeMetrics(timeFont);
        for (const Row& row : rows_) {
            // Each side has its own set, so a line id that occurs in both runs is lit only on the
            // side where it is current.
            const bool lit = (row.before ? state_->litBefore : state_->litAfter).contains(row.id);
            if (lit) {
                QPainterPath path;
                path.addRoundedRect(row.rect, rowRadius, rowRadius);
                painter.fillPath(path, palette.accentSoft);
            }
            painter.setFont(timeFont);
            painter.setPen(row.placed ? buttonColour : labels.tertiary);
            painter.drawText(row.timeRect, Qt::AlignLeft | Qt::AlignVCenter, row.timeText);
            if (lit) {
                const double textWidth = timeMetrics.horizontalAdvance(currentLineText());
                // The marker is placed from the right edge inwards. With a row ending at 392 and a
                // text 40 wide, the text spans 344 to 384 and a symbol of 12 starts at 344 - 4 -
                // 12 = 328. It shares the time's line, so lighting a row does not change its
                // height.
                const double right = row.rect.right() - rowPadding;
                const QRectF text(right - textWidth, row.timeRect.top(), textWidth, row.timeRect.height());
                painter.setPen(palette.accent);
                painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter, currentLineText());
                const double size = std::min(12.0, row.timeRect.height());
                painter.drawPixmap(
                    QRectF(text.left() - symbolGap - size, text.center().y() - size / 2, size, size),
                    Symbols::pixmap(QStringLiteral("speaker.wave.2.fill"), palette.accent, size, ratio), QRectF());
            }
            if (row.sourceText >= 0) {
                painter.setPen(labels.secondary);
                const Laid& laid = texts_[size_t(row.sourceText)];
                laid.layout->draw(&painter, laid.origin, selectionFormats(row.sourceText, selection, colours));
            }
            painter.setPen(row.hasTranslation ? labels.primary : labels.secondary);
            const Laid& laid = texts_[size_t(row.translationText)];
            laid.layout->draw(&painter, laid.origin, selectionFormats(row.translationText, selection, colours));
        }
        painter.setPen(labels.secondary);
        painter.setFont(fonts::style(fonts::TextStyle::caption));
        for (const Placeholder& placeholder : placeholders_) {
            painter.drawText(placeholder.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder.text);
        }

        // The rule between the columns and the one below the window.
        const double middle = std::floor(width_ / 2);
        // Turned off so that the one-unit rules stay sharp instead of being spread over two rows
        // or columns of pixels.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(QRectF(middle, columnsTop_, 1, columnsBottom_ - columnsTop_), palette.hairline);
        painter.fillRect(QRectF(0, ruleTop_, width_, 1), palette.hairline);
        painter.restore();
    }

    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
    [[nodiscard]] const QRectF& headerRect() const { return headerRect_; }
    [[nodiscard]] qint64 bucket() const { return bucket_; }
    // Returns a pointer into rows_, valid only as long as this item lives; null when the window
    // has no such row.
    [[nodiscard]] const Row* row(const QString& identity) const
    {
        for (const Row& row : rows_) {
            if (row.identity == identity) {
                return &row;
            }
        }
        return nullptr;
    }
    [[nodiscard]] QString text(int index) const { return index < 0 ? QString() : texts_[size_t(index)].layout->text(); }
    [[nodiscard]] std::vector<QString> placeholderTexts(bool before) const
    {
        std::vector<QString> texts;
        for (const Placeholder& placeholder : placeholders_) {
            if (placeholder.before == before) {
                texts.push_back(placeholder.text);
            }
        }
        return texts;
    }

private:
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        QPointF origin;
    };
    struct Placeholder {
        bool before = true;
        QRectF rect;
        QString text;
    };

    // Lays one column's rows out from x; returns its bottom.
    double layColumn(const std::vector<const RevalidationLine*>& lines, bool hasRun, bool before, double x,
                     double width)
    {
        // Both columns start at the same height, whatever their content. Rows are appended to the
        // shared rows_ and texts_, with indices taken just before the text is pushed.
        double y = columnsTop_;
        // An empty column still takes up height: a wrapped text tells a run without captions in
        // this window from no run at all. It goes to placeholders_ and not to texts_, so it is not
        // among the texts offered for selection.
        if (lines.empty()) {
            const QString text = RevalidationSheetRules::emptyColumnText(hasRun);
            const QRectF bounds = QFontMetricsF(fonts::style(fonts::TextStyle::caption))
                                      .boundingRect(QRectF(x, y, width, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text);
            placeholders_.push_back({before, QRectF(x, y, width, bounds.height()), text});
            return y + bounds.height();
        }
        const double inner = std::max(1.0, width - 2 * rowPadding);
        const double timeHeight = QFontMetricsF(fonts::style(fonts::TextStyle::caption2)).height();
        const QFontMetricsF timeMetrics(fonts::style(fonts::TextStyle::caption2));
        bool first = true;
        for (const RevalidationLine* line : lines) {
            if (!first) {
                y += rowSpacing;
            }
            first = false;
            Row row;
            row.identity = RevalidationSheetRules::rowIdentity(before, line->id);
            row.id = line->id;
            row.before = before;
            // The same test as in window(), which describes the row without laying it out; the two
            // have to change together.
            row.placed = RevalidationPlaybackTimeline::window(line->offset) >= 0;
            row.offset = line->offset;
            row.timeText = row.placed ? RevalidationSheetRules::time(line->offset) : unplacedTimeText();
            double rowY = y + rowPadding;
            row.timeRect = QRectF(x + rowPadding, rowY, timeMetrics.horizontalAdvance(row.timeText), timeHeight);
            rowY += timeHeight + rowItemSpacing;
            double height = 0;
            // Without a source, neither its height nor its gap is added, so the translation moves
            // up directly below the time.
            if (!line->source.isEmpty()) {
                auto layout = laidOut(line->source, fonts::style(fonts::TextStyle::callout), inner, &height);
                row.sourceText = int(texts_.size());
                texts_.push_back({std::move(layout), QPointF(x + rowPadding, rowY)});
                rowY += height + rowItemSpacing;
            }
            row.hasTranslation = !line->translation.isEmpty();
            auto layout = laidOut(row.hasTranslation ? line->translation : noTranslationText(),
                                  translationFont(row.hasTranslation), inner, &height);
            row.translationText = int(texts_.size());
            texts_.push_back({std::move(layout), QPointF(x + rowPadding, rowY)});
            rowY += height + rowPadding;
            // The background runs from the top padding to the bottom padding. With a time 13, a
            // source 16 and a translation 18 high it is 8 + 13 + 4 + 16 + 4 + 18 + 8 = 71 high,
            // and the next row starts 16 further down, at 87.
            row.rect = QRectF(x, y, width, rowY - y);
            y = rowY;
            rows_.push_back(std::move(row));
        }
        return y;
    }

    const QWidget* view_;
    // The view's own state, not a copy: the pointer must stay valid as long as the item is
    // painted.
    const PaintState* state_;
    qint64 bucket_;
    double width_;
    QString header_;
    QRectF headerRect_;
    // Set only for a negative bucket; paint makes the same distinction before using it.
    std::unique_ptr<QTextLayout> headerLayout_;
    double columnsTop_ = 0;
    double columnsBottom_ = 0;
    double ruleTop_ = 0;
    double height_ = 0;
    std::vector<Row> rows_;
    std::vector<Laid> texts_;
    std::vector<Placeholder> placeholders_;
};

RevalidationComparisonView::RevalidationComparisonView(QWidget* parent)
    : MeasuredList(Geometry{1e6, 22, 22, sectionSpacing}, parent)
{
    // A bar that came and went with the content could change the width left for the columns, and
    // with it the wrapping of the captions.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change over the time buttons.
    viewport()->setMouseTracking(true);
    // The header exists from the start and is not removed by rebuild, so code may use item 0 even
    // when there are no windows.
    itemsInserted(0, 1);
    settle();
}

RevalidationComparisonView::~RevalidationComparisonView() = default;

void RevalidationComparisonView::setError(const std::optional<QString>& error)
{
    if (error_ == error) {
        return;
    }
    error_ = error;
    headerChanged();
}

void RevalidationComparisonView::setRunning(bool running)
{
    if (state_.isRunning == running) {
        return;
    }
    state_.isRunning = running;
    // The subtitle depends on the running state, so the header has to be measured again; the
    // windows read the flag when they are painted.
    headerChanged();
}

// Has the header measured anew after a change to its texts or to the embedded height. The widget
// is placed last because its position comes from the new layout.
void RevalidationComparisonView::headerChanged()
{
    itemsChanged(0, 0);
    settle();
    placeEmbedded();
}

void RevalidationComparisonView::setEmbeddedWidget(QWidget* widget)
{
    if (embedded_ == widget) {
        return;
    }
    // The old widget's layout, show and hide events must no longer cause this view to measure its
    // header.
    if (embedded_) {
        embedded_->removeEventFilter(this);
    }
    embedded_ = widget;
    if (widget) {
        if (widget->parentWidget() != viewport()) {
            // A new parent hides the widget: it is shown unless it was hidden on purpose.
            const bool hidden = widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
            widget->setParent(viewport());
            widget->setHidden(hidden);
        }
        // The viewport's background is Base, whose text role is Text: labels inside would
        // ignore their WindowText colours. The widget reads as part of the window instead.
        widget->setBackgroundRole(QPalette::Window);
        widget->installEventFilter(this);
    }
    headerChanged();
}

// A hidden widget counts as 0, so the header closes the gap. isHidden is asked rather than
// isVisible, which would also be false while just the sheet around it is hidden. The width is
// rounded down as in placeEmbedded, so the height is worked out for the width the widget really
// gets.
double RevalidationComparisonView::embeddedHeight(double width) const
{
    if (!embedded_ || embedded_->isHidden()) {
        return 0;
    }
    const int columns = int(std::floor(width));
    return std::max(0, embedded_->hasHeightForWidth() ? embedded_->heightForWidth(columns)
                                                      : embedded_->sizeHint().height());
}

// In content coordinates, independent of the scroll position: the top of the header plus the
// widget's place inside it.
double RevalidationComparisonView::embeddedTop()
{
    return itemTop(0) + static_cast<const HeaderItem&>(item(0)).embeddedTop();
}

bool RevalidationComparisonView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == embedded_) {
        switch (event->type()) {
        case QEvent::LayoutRequest: // a group opened or closed, a line appeared
        case QEvent::Show:
        case QEvent::Hide:
            remeasureEmbeddedSoon();
            break;
        default:
            break;
        }
    }
    // The events are only observed here; they still go on to the widget unless the base class
    // stops them.
    return MeasuredList::eventFilter(watched, event);
}

void RevalidationComparisonView::remeasureEmbeddedSoon()
{
    if (std::exchange(embeddedPending_, true)) {
        return;
    }
    // Once the widget's layouts have settled: one change often brings several requests.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before measuring, so that a layout request caused by placing the widget can
            // queue another pass instead of being lost.
            embeddedPending_ = false;
            remeasureEmbedded();
        },
        Qt::QueuedConnection);
}

void RevalidationComparisonView::remeasureEmbedded()
{
    const double wanted = embeddedHeight(columnWidth());
    // The exact comparison works because both values are whole numbers from embeddedHeight.
    // Stopping here when nothing changed also ends the cycle in which placing the widget triggers
    // a layout request and that request leads back here.
    if (isMeasured(0) && static_cast<const HeaderItem&>(item(0)).embeddedHeight() == wanted) {
        placeEmbedded();
        return;
    }
    headerChanged();
}

void RevalidationComparisonView::placeEmbedded()
{
    if (!embedded_ || embedded_->isHidden()) {
        return;
    }
    const int width = int(std::floor(columnWidth()));
    if (!isMeasured(0)) {
        // The header is out of view (items in view are always laid out): so is the widget.
        embedded_->setGeometry(QRect(int(std::round(columnX())), -embedded_->height() - 1, width,
                                     embedded_->height()));
        return;
    }
    const auto& header = static_cast<const HeaderItem&>(item(0));
    // Where the header is drawn: during an eased scroll the picture is shifted.
    const QPointF origin = itemOrigin(0);
    const QRect target(int(std::round(origin.x())), int(std::round(origin.y() + header.embeddedTop())), width,
                       int(std::round(header.embeddedHeight())));
    // This runs on each paint and scroll, so the widget is touched only when it really has to
    // move.
    if (embedded_->geometry() != target) {
        embedded_->setGeometry(target);
    }
}

void RevalidationComparisonView::paintEvent(QPaintEvent* event)
{
    // The header's origin can differ from one paint to the next, so the widget is lined up before
    // the items are drawn.
    placeEmbedded();
    MeasuredList::paintEvent(event);
}

void RevalidationComparisonView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so that columnWidth below already reflects the new size.
    MeasuredList::resizeEvent(event);
    // The widget's height may follow the new width.
    remeasureEmbedded();
}

void RevalidationComparisonView::scrollContentsBy(int dx, int dy)
{
    MeasuredList::scrollContentsBy(dx, dy);
    placeEmbedded();
}

void RevalidationComparisonView::setRuns(const std::optional<RevalidationRun>& before,
                                         const std::optional<RevalidationRun>& after)
{
    // Kept apart from the lines: a chosen run without captions and no run at all both give an
    // empty list, but show different texts in the empty columns.
    const bool hasBefore = before.has_value();
    const bool hasAfter = after.has_value();
    std::vector<RevalidationLine> beforeLines = before ? before->lines : std::vector<RevalidationLine>{};
    std::vector<RevalidationLine> afterLines = after ? after->lines : std::vector<RevalidationLine>{};
    // Setting equal runs again must not rebuild, since that would throw away the measured windows
    // and the highlighting.
    if (hasBefore == hasBefore_ && hasAfter == hasAfter_ && beforeLines == beforeLines_ && afterLines == afterLines_) {
        return;
    }
    hasBefore_ = hasBefore;
    hasAfter_ = hasAfter;
    beforeLines_ = std::move(beforeLines);
    afterLines_ = std::move(afterLines);
    rebuild();
}

void RevalidationComparisonView::rebuild()
{
    // Taken before windows_ is replaced, because the list must be told how many old items to
    // remove.
    const int oldWindows = int(windows_.size());
    buckets_ = RevalidationSheetRules::buckets(beforeLines_, afterLines_);
    windows_.assign(buckets_.size(), Window{});
    QHash<qint64, int> windowOf;
    windowOf.reserve(int(buckets_.size()));
    for (int i = 0; i < int(buckets_.size()); ++i) {
        windows_[size_t(i)].bucket = buckets_[size_t(i)];
        windowOf.insert(buckets_[size_t(i)], i);
    }
    rowWindows_.clear();
    rowWindows_.reserve(int(beforeLines_.size() + afterLines_.size()));
    for (const bool before : {true, false}) {
        const std::vector<RevalidationLine>& lines = before ? beforeLines_ : afterLines_;
        for (int i = 0; i < int(lines.size()); ++i) {
            // Relies on buckets() having returned the window of each line in both runs: a missing
            // bucket would read as 0 here and put the line in the first window.
            const int window = windowOf.value(RevalidationPlaybackTimeline::window(lines[size_t(i)].offset));
            (before ? windows_[size_t(window)].before : windows_[size_t(window)].after).push_back(i);
            // The identity includes the side, so the same line id in both runs gives two entries.
            // The value is the window's index; its list item is one higher.
            rowWindows_.insert(RevalidationSheetRules::rowIdentity(before, lines[size_t(i)].id), window);
        }
    }
    // Nothing is lit in the new windows until the next setPlayback call.
    state_.litBefore.clear();
    state_.litAfter.clear();
    // The reader's place is kept by the header; the windows are all new.
    itemsRemoved(1, oldWindows);
    // windows_ has to be filled by now, as measureItem and estimateHeight read it through the item
    // index.
    itemsInserted(1, int(windows_.size()));
    // The header shows its hint only while there are no windows, so its height may have changed
    // too.
    itemsChanged(0, 0);
    settle();
    placeEmbedded();
}

// Meant to be called repeatedly as playback moves: as long as the same lines are current it does
// nothing, and otherwise it repaints without measuring.
void RevalidationComparisonView::setPlayback(double position, bool isPlaying)
{
    QSet<QUuid> before = RevalidationSheetRules::highlightedLines(beforeLines_, position, isPlaying);
    QSet<QUuid> after = RevalidationSheetRules::highlightedLines(afterLines_, position, isPlaying);
    if (before == state_.litBefore && after == state_.litAfter) {
        return;
    }
    state_.litBefore = std::move(before);
    state_.litAfter = std::move(after);
    viewport()->update();
}

bool RevalidationComparisonView::isHighlighted(const QString& identity) const
{
    // Cuts at the first hyphen only, because the id after the side's prefix contains hyphens
    // itself. A string without a known prefix ends up as false below.
    const QString id = identity.mid(identity.indexOf(u'-') + 1);
    if (identity.startsWith(QLatin1String("before-"))) {
        return state_.litBefore.contains(QUuid::fromString(id));
    }
    return identity.startsWith(QLatin1String("after-")) && state_.litAfter.contains(QUuid::fromString(id));
}

std::unique_ptr<MeasuredList::Item> RevalidationComparisonView::measureItem(int index, double width) const
{
    // Index 0 must give a HeaderItem and each other index a WindowItem, because other methods cast
    // the items to these types without checking.
    if (index == 0) {
        return std::make_unique<HeaderItem>(this, error_, state_.isRunning, !windows_.empty(), embeddedHeight(width),
                                            width);
    }
    const Window& window = windows_[size_t(index - 1)];
    std::vector<const RevalidationLine*> before;
    std::vector<const RevalidationLine*> after;
    before.reserve(window.before.size());
    after.reserve(window.after.size());
    for (const int line : window.before) {
        // These pointers are used only while the item is built; the item keeps its own copies of
        // texts, ids and offsets, so it does not depend on the line vectors afterwards.
        before.push_back(&beforeLines_[size_t(line)]);
    }
    for (const int line : window.after) {
        after.push_back(&afterLines_[size_t(line)]);
    }
    return std::make_unique<WindowItem>(this, &state_, window.bucket, before, hasBefore_, after, hasAfter_, width);
}

double RevalidationComparisonView::estimateHeight(int index, double) const
{
    if (index == 0) {
        return 60;
    }
    const Window& window = windows_[size_t(index - 1)];
    // The columns stand side by side, so the longer one decides. With 2 lines before and 3 after
    // the estimate is 40 + 80 * 3 = 280; the minimum of one row allows for the text of an empty
    // column.
    const std::size_t rows = std::max<std::size_t>(1, std::max(window.before.size(), window.after.size()));
    return 40 + 80 * double(rows);
}

const RevalidationComparisonView::WindowItem& RevalidationComparisonView::windowItem(int windowIndex)
{
    return static_cast<const WindowItem&>(item(windowIndex + 1));
}

// Built from the data and not from a measured item, so it needs no layout and works for windows
// out of view. An index out of range throws through at().
RevalidationComparisonView::WindowContent RevalidationComparisonView::window(int index) const
{
    const Window& window = windows_.at(size_t(index));
    WindowContent content;
    content.bucket = window.bucket;
    content.header = RevalidationSheetRules::windowTitle(window.bucket);
    content.headerIsButton = window.bucket >= 0;
    const auto column = [](const std::vector<int>& indices, const std::vector<RevalidationLine>& lines, bool hasRun,
                           bool before) {
        ColumnContent column;
        if (indices.empty()) {
            column.emptyText = RevalidationSheetRules::emptyColumnText(hasRun);
        }
        for (const int i : indices) {
            const RevalidationLine& line = lines[size_t(i)];
            LineContent shown;
            shown.identity = RevalidationSheetRules::rowIdentity(before, line.id);
            shown.timeIsButton = RevalidationPlaybackTimeline::window(line.offset) >= 0;
            shown.timeText = shown.timeIsButton ? RevalidationSheetRules::time(line.offset) : unplacedTimeText();
            shown.source = line.source;
            shown.translation = line.translation.isEmpty() ? noTranslationText() : line.translation;
            column.lines.push_back(std::move(shown));
        }
        return column;
    };
    content.before = column(window.before, beforeLines_, hasBefore_, true);
    content.after = column(window.after, afterLines_, hasAfter_, false);
    return content;
}

QStringList RevalidationComparisonView::headerTexts() const
{
    // A temporary header is enough here: the width of 400 affects only the wrapping, not the
    // strings.
    return HeaderItem(this, error_, state_.isRunning, !windows_.empty(), 0, 400).strings();
}

// The row pointer belongs to a measured item, so use it at once and do not keep it. item is the
// list index, already counting the header.
struct RevalidationComparisonView::FoundRow {
    const WindowItem::Row* row;
    int item;
};

// Looks up the window first, then fetches its item and searches the rows there. Empty when the
// identity is in neither of the current runs.
std::optional<RevalidationComparisonView::FoundRow> RevalidationComparisonView::findRow(const QString& identity)
{
    const auto found = rowWindows_.constFind(identity);
    if (found == rowWindows_.cend()) {
        return std::nullopt;
    }
    const WindowItem::Row* row = windowItem(found.value()).row(identity);
    if (!row) {
        return std::nullopt;
    }
    return FoundRow{row, found.value() + 1};
}

// In content coordinates, as scrollToTop takes them, while the rect methods below return viewport
// coordinates.
std::optional<double> RevalidationComparisonView::rowTop(const QString& identity)
{
    const std::optional<FoundRow> found = findRow(identity);
    if (!found) {
        return std::nullopt;
    }
    return itemTop(found->item) + found->row->rect.top();
}

// Returns false without scrolling when the row is not in the current runs.
bool RevalidationComparisonView::scrollToRow(const QString& identity)
{
    const std::optional<double> top = rowTop(identity);
    if (!top) {
        return false;
    }
    scrollToTop(*top, followDurationMs, QEasingCurve::InOutQuad);
    return true;
}

std::optional<QRectF> RevalidationComparisonView::windowButtonRect(int windowIndex)
{
    const WindowItem& shown = windowItem(windowIndex);
    if (shown.bucket() < 0) {
        return std::nullopt;
    }
    return shown.headerRect().translated(itemOrigin(windowIndex + 1));
}

std::optional<QRectF> RevalidationComparisonView::lineButtonRect(const QString& identity)
{
    const std::optional<FoundRow> found = findRow(identity);
    if (!found || !found->row->placed) {
        return std::nullopt;
    }
    return found->row->timeRect.translated(itemOrigin(found->item));
}

std::optional<QRectF> RevalidationComparisonView::rowRect(const QString& identity)
{
    const std::optional<FoundRow> found = findRow(identity);
    if (!found) {
        return std::nullopt;
    }
    return found->row->rect.translated(itemOrigin(found->item));
}

// Finds what can be clicked at a viewport point: a window's title or a placed row's time. A point
// in the header, in a gap or on caption text gives nothing.
std::optional<RevalidationComparisonView::Hit> RevalidationComparisonView::hitAt(QPointF viewportPoint)
{
    if (itemCount() <= 1) {
        return std::nullopt;
    }
    // itemTop counts from the top of the content, so the scroll position is added before
    // comparing.
    const double contentY = viewportPoint.y() + scrollPosition();
    int index = 0;
    for (int i = 1; i < itemCount(); ++i) {
        // itemTop is a running sum: find the last item starting above the point.
        if (itemTop(i) > contentY) {
            break;
        }
        // A point in the gap below a window still selects that window, but none of its rects
        // contains it, so the result is empty.
        index = i;
    }
    if (index == 0) {
        return std::nullopt;
    }
    const WindowItem& shown = windowItem(index - 1);
    const QPointF local = viewportPoint - itemOrigin(index);
    if (shown.bucket() >= 0 && shown.headerRect().contains(local)) {
        // A title plays from the start of its window: with windows of 15 seconds, bucket 3 gives
        // 45. A row's time plays from the line's own offset instead.
        return Hit{RevalidationPlaybackTimeline::windowSeconds * double(shown.bucket()), false};
    }
    for (const WindowItem::Row& row : shown.rows()) {
        if (row.placed && row.timeRect.contains(local)) {
            return Hit{row.offset, true};
        }
    }
    return std::nullopt;
}

void RevalidationComparisonView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const std::optional<Hit> hit = hitAt(event->position());
        // Tests whether there is a position, not its value, so the first window, which plays from
        // 0, works as well.
        if (hit && hit->playFrom) {
            event->accept();
            // During a run the press is still taken but plays nothing; passed on, it would reach
            // the base class as an ordinary press on the text.
            if (!state_.isRunning) {
                emit playRequested(*hit->playFrom);
            }
            return;
        }
    }
    MeasuredList::mousePressEvent(event);
}

void RevalidationComparisonView::mouseMoveEvent(QMouseEvent* event)
{
    const std::optional<Hit> hit = hitAt(event->position());
    // During a run the buttons do nothing, so the cursor stays a text cursor over them.
    const bool overButton = hit.has_value() && !state_.isRunning;
    if (overButton != hovering_) {
        hovering_ = overButton;
        viewport()->setCursor(overButton ? Qt::PointingHandCursor : Qt::IBeamCursor);
    }
    MeasuredList::mouseMoveEvent(event);
}

bool RevalidationComparisonView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const std::optional<Hit> hit = hitAt(help->pos());
        // Only a line's time has a tooltip; over a window's title or plain text, one still showing
        // is hidden.
        if (hit && hit->isLine) {
            QToolTip::showText(help->globalPos(), QStringLiteral("从这句开始回听"), viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return MeasuredList::viewportEvent(event);
}

} // namespace aurelin

/*
 * A widget that draws annotated text and lets the mouse select its base characters. The selection
 * is two caret positions, anchor_ where the drag began and active_ where it is now, counted in the
 * characters that glyphs() returns; equal positions mean that nothing is selected. Painting the
 * highlight, finding the caret under the pointer and collecting the text to copy all go through
 * glyphs(), so they share one numbering. A press sets both positions, and moves and the release
 * shift active_ alone.
 */
#include "views/design/furigana_text.h"

#include "base/text.h"
#include "views/clipboard.h"
#include "views/design/label_colors.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

QSize ceiled(const QSizeF& size)
{
    // Rounds up so that a fractional size still fits: a row 40.2 wide asks for 41, where 40 would
    // be too narrow for it.
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

} // namespace

FuriganaText::FuriganaText(const QString& annotated, double size, QFont::Weight weight,
                           const std::optional<FontFace>& face, QWidget* parent)
    : SkinnedWidget(parent)
    , annotated_(annotated)
    , size_(size)
    , weight_(weight)
    , face_(face)
    , layout_(annotated, size, weight, face)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FuriganaText::setAnnotated(const QString& annotated)
{
    if (annotated == annotated_) {
        return;
    }
    const auto bases = [](const FuriganaLayout& layout) {
        QString text;
        for (const FuriganaLayout::Cell& cell : layout.cells()) {
            text += cell.base;
        }
        return text;
    };
    // Has to be read before layout_ is replaced. The bases are compared because the annotated
    // strings differ as soon as a reading is added.
    const QString before = bases(layout_);
    annotated_ = annotated;
    layout_ = FuriganaLayout(annotated_, size_, weight_, face_);
    // Readings that arrive for the same text leave a selection where it is.
    if (bases(layout_) != before) {
        // The old positions would point at unrelated characters of the new text, and a drag in
        // progress would go on from them.
        anchor_ = active_ = 0;
        dragging_ = false;
    }
    updateGeometry();
    update();
}

void FuriganaText::setTypeface(double size, QFont::Weight weight, const std::optional<FontFace>& face)
{
    if (size == size_ && weight == weight_ && face == face_) {
        return;
    }
    size_ = size;
    weight_ = weight;
    face_ = face;
    // The selection can stay because it counts characters, not pixels; glyphs() gives their new
    // boxes at the next paint.
    layout_ = FuriganaLayout(annotated_, size_, weight_, face_);
    updateGeometry();
    update();
}

int FuriganaText::heightForWidth(int width) const
{
    return ceiled(layout_.sizeForWidth(double(std::max(width, 0)))).height();
}

QSize FuriganaText::sizeHint() const
{
    return ceiled(layout_.sizeForWidth(std::nullopt));
}

QSize FuriganaText::minimumSizeHint() const
{
    double widest = 0;
    for (const QSizeF& cell : layout_.cellSizes()) {
        widest = std::max(widest, cell.width());
    }
    return ceiled(layout_.sizeForWidth(widest));
}

void FuriganaText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const LabelColors labels = labelColors(this);
    // A drag towards the start leaves active_ below anchor_: anchor 5 and active 2 select
    // characters 2, 3 and 4.
    const int from = std::min(anchor_, active_);
    const int to = std::max(anchor_, active_);
    if (from == to) {
        layout_.paint(painter, QRectF(rect()), labels.primary, labels.secondary);
        return;
    }
    const std::vector<Glyph> all = glyphs();
    QPainterPath selected;
    for (int i = from; i < to && i < int(all.size()); ++i) {
        selected.addRect(all[std::size_t(i)].box);
    }
    // The fill comes before the text, which it would otherwise cover.
    painter.fillPath(selected, palette().color(QPalette::Highlight));
    layout_.paint(painter, QRectF(rect()), labels.primary, labels.secondary);
    // The selected characters once more in the highlight's own text colour, so they stay legible.
    painter.setClipPath(selected);
    // The boxes begin below the reading line, so the clip keeps the readings out of this pass and
    // only selected bases change colour.
    layout_.paint(painter, QRectF(rect()), palette().color(QPalette::HighlightedText), labels.secondary);
}

void FuriganaText::setSelectable(bool selectable)
{
    if (selectable == selectable_) {
        return;
    }
    selectable_ = selectable;
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (!selectable) {
        clearSelection();
    }
}

QString FuriganaText::selectedText() const
{
    const int from = std::min(anchor_, active_);
    const int to = std::max(anchor_, active_);
    if (from == to) {
        return {};
    }
    const std::vector<Glyph> all = glyphs();
    QString text;
    for (int i = from; i < to && i < int(all.size()); ++i) {
        text += all[std::size_t(i)].text;
    }
    return text;
}

void FuriganaText::clearSelection()
{
    setSelection(0, 0);
}

void FuriganaText::setSelection(int anchor, int active)
{
    if (anchor == anchor_ && active == active_) {
        return;
    }
    const bool wasEmpty = anchor_ == active_;
    anchor_ = anchor;
    active_ = active;
    // A caret without a selection is not drawn, so going from 3,3 to 7,7 needs no repaint, while
    // going from 3,5 to 7,7 must erase the highlight.
    if (!(wasEmpty && anchor_ == active_)) {
        update();
    }
}

// Walks the rows and splits each cell's base into graphemes, with a box for each in widget
// coordinates. The order of the result is what anchor_ and active_ count. It is built anew on each
// call and so follows the current width.
std::vector<FuriganaText::Glyph> FuriganaText::glyphs() const
{
    std::vector<Glyph> result;
    const auto& cells = layout_.cells();
    if (cells.empty()) {
        return result;
    }
    // This refers into the layout's cache, so nothing below may ask for the rows of another width
    // while it is in use.
    const auto& rows = layout_.rowsForWidth(double(width()));
    const std::vector<QRectF> frames = FuriganaLayout::flow.place(layout_.cellSizes(), rows, QPointF(0, 0));
    const QFontMetricsF baseMetrics(layout_.baseFont());
    const double readingHeight = QFontMetricsF(layout_.readingFont()).height();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const int index : rows[r].indices) {
            const auto& cell = cells[std::size_t(index)];
            const QRectF& frame = frames[std::size_t(index)];
            // The same centring as in FuriganaLayout::paint; if one changes without the other,
            // highlight and pointer hits drift off the drawn text.
            const double left = frame.left() + (frame.width() - cell.baseWidth) / 2;
            const double top = frame.top() + readingHeight;
            const double height = frame.height() - readingHeight;
            QString prefix;
            double start = 0;
            for (QString& character : text::graphemes(cell.base)) {
                prefix += character;
                // Measured as prefixes so that kerning inside a group lands where it is drawn.
                const double end = baseMetrics.horizontalAdvance(prefix);
                // With prefixes 13 and 25 wide, the second character's box runs from 13 to 25. The
                // character is moved away only here, after prefix has taken its copy.
                result.push_back({std::move(character), QRectF(left + start, top, end - start, height), int(r)});
                start = end;
            }
        }
    }
    return result;
}

int FuriganaText::caretAt(const QPointF& point) const
{
    const std::vector<Glyph> all = glyphs();
    if (all.empty()) {
        return 0;
    }
    // The row: the last one starting above the point (its readings included), else the first.
    int row = 0;
    const double readingHeight = QFontMetricsF(layout_.readingFont()).height();
    for (const Glyph& glyph : all) {
        // A row claims its reading line too: with readings 8 high and boxes starting at 30, it
        // begins at 22. Later rows overwrite earlier ones, so the lowest match stays.
        if (glyph.box.top() - readingHeight <= point.y()) {
            row = glyph.row;
        }
    }
    int caret = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        const Glyph& glyph = all[std::size_t(i)];
        if (glyph.row < row) {
            continue;
        }
        // The caret goes before a character when the point is left of its middle, else after it:
        // for character 3 with a box from 10 to 22, x = 15 gives 3 and x = 18 gives at least 4.
        // Meeting the next row means the point is past this row's last middle, and that index is
        // also the end of this row.
        if (glyph.row > row || point.x() < glyph.box.center().x()) {
            return i;
        }
        caret = i + 1;
    }
    return caret < 0 ? int(all.size()) : caret;
}

void FuriganaText::mousePressEvent(QMouseEvent* event)
{
    if (!selectable_ || event->button() != Qt::LeftButton) {
        SkinnedWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason); // so that Ctrl+C reaches this text
    dragging_ = true;
    const int caret = caretAt(event->position());
    // Both ends land on one caret, so a plain click drops the former selection.
    setSelection(caret, caret);
    event->accept();
}

void FuriganaText::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        SkinnedWidget::mouseMoveEvent(event);
        return;
    }
    setSelection(anchor_, caretAt(event->position()));
    event->accept();
}

void FuriganaText::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) {
        SkinnedWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    // The button may come up at a point that no move event reported, so the end is taken once
    // more.
    setSelection(anchor_, caretAt(event->position()));
    event->accept();
}

void FuriganaText::keyPressEvent(QKeyEvent* event)
{
    if (selectable_ && event->matches(QKeySequence::Copy)) {
        // With nothing selected the clipboard keeps its content, yet the key still counts as
        // handled.
        if (anchor_ != active_) {
            copyPlainText(selectedText());
        }
        event->accept();
        return;
    }
    SkinnedWidget::keyPressEvent(event);
}

} // namespace aurelin

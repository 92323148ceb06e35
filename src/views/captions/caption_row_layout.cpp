/*
 * Measures one caption row in its constructor, then draws it or maps points to text from the
 * stored result. A vertical position runs down the row past the divider and the space above; the
 * time and text columns then start side by side, and the lowest bottom sets the height. Texts
 * become entries of elements_ through three adding methods that return the height they used. Hits
 * and selections name an entry by its index there. Painting repeats the constructor's sums for the
 * divider and time column, so both must change together.
 */
#include "views/captions/caption_row_layout.h"

#include "views/captions/caption_fonts.h"
#include "views/design/fonts.h"
#include "views/design/item_offsets.h"
#include "views/design/symbols.h"
#include "views/design/text_lines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace aurelin {

QString CaptionRowLayout::Element::text() const
{
    return layout ? layout->text() : QString();
}

// Bold for the highlighted label, medium otherwise. The constructor measures the bold font for
// both states, so a row keeps its height when its highlight changes.
QFont CaptionRowLayout::timeFont(bool highlighted)
{
    return CaptionFonts::tabular(labelSize, highlighted ? QFont::Bold : QFont::Medium);
}

QFont CaptionRowLayout::turnFont()
{
    return fonts::sized(labelSize);
}

QFont CaptionRowLayout::markFont()
{
    return fonts::sized(markSize);
}

QFont CaptionRowLayout::dividerFont()
{
    return CaptionFonts::tabular(dividerTextSize, QFont::Medium);
}

// onAssistFromCaption accounts for two controls and onSetAssistDisposition for one, so the result
// runs from 0 to 3.
int CaptionRowLayout::actionCount(const CaptionStreamInputs& inputs)
{
    return (inputs.onAssistFromCaption ? 2 : 0) + (inputs.onSetAssistDisposition ? 1 : 0);
}

// Elements are added as source, translation, badge and revisions, which is also their order down
// the row. The members keep no reference to input, so it need not outlive the call.
CaptionRowLayout::CaptionRowLayout(const Input& input) : width_(input.columnWidth), badge_(input.badge)
{
    const Block& block = input.block;
    const CaptionStreamInputs& inputs = input.inputs;
    const bool hasActions = inputs.showsActionColumn(block);
    // A column 600 wide leaves 600 - 64 - 16 = 520 for the text, and 46 less, 474, beside an
    // action column. The floor of 1 keeps the width for line breaking positive in a very narrow
    // column.
    textWidth_ = std::max(1.0, width_ - timeColumnWidth - columnSpacing
                                   - (hasActions ? columnSpacing + actionColumnLead + actionColumnWidth : 0));

    double y = 0;
    divider_ = input.placement.divider;
    if (divider_) {
        y += CaptionRowRules::dividerSpaceAbove;
        dividerHeight_ = QFontMetricsF(dividerFont()).height();
        y += dividerHeight_;
    }
    // Taken before the space above is added, so that space belongs to the menu's area but not to
    // the row proper.
    menuTop_ = y;
    y += input.placement.spaceAbove;
    rowTop_ = y;

    // The time and turn column.
    timeHeight_ = QFontMetricsF(timeFont(true)).height();
    double timeColumn = timeColumnDrop + timeHeight_;
    turnLabel_ = CaptionRowRules::turnLabel(block, input.placement.startsTurn);
    if (turnLabel_) {
        timeColumn += timeColumnSpacing + QFontMetricsF(turnFont()).height();
    }
    if (badge_) {
        timeColumn += timeColumnSpacing + QFontMetricsF(markFont()).height();
    }

    // The block's text column.
    const CaptionBlockContent content = CaptionBlockContent::of(block, inputs.reservesFurigana, inputs.textScale);
    const double s = inputs.textScale;
    double inner = rowTop_ + blockPaddingV;
    bool first = true;
    // Called before each part of the stack: it puts 7 between parts and nothing above the first,
    // so a translation without a source starts right at the padding.
    const auto next = [&] {
        if (!first) {
            inner += stackSpacing;
        }
        first = false;
    };
    if (const auto& source = content.source) {
        next();
        switch (source->kind) {
        case CaptionBlockContent::SourceLine::Kind::readings:
        case CaptionBlockContent::SourceLine::Kind::reservedReadings:
            inner += addReadings(inner, source->readings);
            // addReadings takes no tone, so it is set on the element just appended, before another
            // one becomes back().
            elements_.back().tone = CaptionTone::secondary;
            break;
        case CaptionBlockContent::SourceLine::Kind::pending:
            inner += addText(inner, source->text + source->pendingTail, source->font,
                             CaptionBlockContent::sourceLineSpacing, CaptionTone::secondary, true);
            // Text and tail share one layout, and the tail begins at the length of the text: after
            // 12 characters, a tail of 5 covers positions 12 to 16.
            elements_.back().tailStart = int(source->text.size());
            break;
        case CaptionBlockContent::SourceLine::Kind::plain:
            inner += addText(inner, source->text, source->font, CaptionBlockContent::sourceLineSpacing,
                             CaptionTone::secondary, true);
            break;
        }
    }
    if (const auto& translation = content.translation) {
        next();
        using Kind = CaptionBlockContent::TranslationLine::Kind;
        switch (translation->kind) {
        case Kind::readings:
        case Kind::reservedReadings:
            inner += addReadings(inner, translation->readings);
            elements_.back().tone = CaptionTone::primary;
            break;
        case Kind::plain:
            inner += addText(inner, translation->text, translation->font, CaptionBlockContent::translationLineSpacing,
                             CaptionTone::primary, true);
            break;
        case Kind::failure:
            inner += addIconText(inner, translation->symbol, CaptionBlockContent::failureSize * s, 6,
                                 translation->text, translation->font, translation->tone, false, false);
            break;
        case Kind::translating:
            inner += addText(inner, translation->text, translation->font, 0, translation->tone, false);
            break;
        }
    }
    if (const auto& badge = content.badge) {
        next();
        inner += badgeExtraSpace;
        inner += addIconText(inner, badge->symbol, CaptionBlockContent::badgeSize * s, 5, badge->text, badge->font,
                             badge->tone, false, false);
    }
    for (const auto& revision : content.revisions) {
        next();
        inner += badgeExtraSpace;
        inner += addIconText(inner, CaptionBlockContent::revisionSymbol, CaptionBlockContent::revisionIconSize * s, 6,
                             revision.shown(), fonts::sized(CaptionBlockContent::revisionSize * s),
                             CaptionTone::secondary, true, true);
    }
    inner += blockPaddingV;
    // Covers the text stack and its padding, which reaches outward: the text starts at 80 and the
    // highlight at 68.
    blockRect_ = QRectF(textColumnX() - blockPaddingH, rowTop_, textWidth_ + 2 * blockPaddingH, inner - rowTop_);

    double rowBottom = std::max(rowTop_ + timeColumn, inner);
    if (hasActions) {
        const int count = actionCount(inputs);
        const double top = rowTop_ + (block.source ? 12 : 2);
        // Spacing falls between buttons, so three controls need 3 * 18 + 2 * 2 = 58.
        const double height = count * actionButtonHeight + (count - 1) * actionButtonSpacing;
        actionRect_ = QRectF(textColumnX() + textWidth_ + columnSpacing + actionColumnLead, top, actionColumnWidth,
                             height);
        rowBottom = std::max(rowBottom, actionRect_.bottom());
    }
    height_ = rowBottom;
}

// Breaks the text into lines, appends the element and returns its height; the caller advances its
// own position. A negative width, the default, means the whole text column. x moves the lines
// alone: rect still spans the column from its leading edge, so a point over an icon also hits the
// element.
double CaptionRowLayout::addText(double y, const QString& text, const QFont& font, double lineGap, CaptionTone tone,
                                 bool selectable, double x, double width)
{
    Element element;
    element.layout = std::make_shared<QTextLayout>(text, font);
    const double available = width < 0 ? textWidth_ : width;
    const double height = breakLines(*element.layout, available, lineGap);
    element.textOrigin = QPointF(textColumnX() + x, y);
    element.rect = QRectF(textColumnX(), y, textWidth_, height);
    element.tone = tone;
    element.selectable = selectable;
    elements_.push_back(std::move(element));
    return height;
}

// The readings object works out its height for the column width. layout stays null, which makes
// hit skip the element and paint take its readings branch.
double CaptionRowLayout::addReadings(double y, const CaptionBlockContent::Readings& readings)
{
    Element element;
    element.readings =
        std::make_shared<FuriganaLayout>(readings.annotated, readings.size, readings.weight, readings.face);
    const double height = element.readings->sizeForWidth(textWidth_).height();
    element.rect = QRectF(textColumnX(), y, textWidth_, height);
    elements_.push_back(std::move(element));
    return height;
}

double CaptionRowLayout::addIconText(double y, const QString& symbol, double iconSize, double gap,
                                     const QString& text, const QFont& font, CaptionTone tone, bool selectable,
                                     bool baselineIcon)
{
    const double textX = iconSize + gap;
    const double height = addText(y, text, font, 0, tone, selectable, textX, textWidth_ - textX);
    // Taken after addText, because its push_back can move the vector's storage and would leave an
    // earlier reference dangling.
    Element& element = elements_.back();
    element.symbol = symbol;
    const QTextLine firstLine = element.layout->lineAt(0);
    double iconTop = 0;
    if (baselineIcon && firstLine.isValid()) {
        // The icon's foot on the text's first baseline.
        iconTop = firstLine.ascent() - iconSize;
    } else if (firstLine.isValid()) {
        // Centred on the first line, as a short label is one line.
        iconTop = (firstLine.height() - iconSize) / 2;
    }
    element.iconRect = QRectF(textColumnX(), y + iconTop, iconSize, iconSize);
    // A negative iconTop would put the icon above y, into the part before it. An ascent of 10 and
    // a baseline icon of 12 give -2: the text moves down by 2 and the icon starts at y instead.
    const double top = std::min(0.0, iconTop);
    if (top < 0) {
        element.textOrigin.ry() -= top;
        element.iconRect.moveTop(y);
    }
    // In that case a text height of 14 gives max(14 + 2, -2 + 2 + 12) = 16.
    const double total = std::max(height - top, iconTop - top + iconSize);
    element.rect.setHeight(total);
    return total;
}

std::optional<CaptionRowLayout::Hit> CaptionRowLayout::hit(QPointF point, bool selectableOnly) const
{
    for (int i = 0; i < int(elements_.size()); ++i) {
        const Element& element = elements_[size_t(i)];
        // The layout test keeps readings out even when selectableOnly is false, as cursorAt
        // dereferences layout without a check.
        if (!element.rect.contains(point) || (selectableOnly && !element.selectable) || !element.layout) {
            continue;
        }
        return Hit{i, cursorAt(element, point)};
    }
    return std::nullopt;
}

// Subtracting textOrigin takes off the icon's indent and any shift down as well. The element must
// have a layout.
int CaptionRowLayout::cursorAt(const Element& element, QPointF point)
{
    return textCursorAt(*element.layout, point - element.textOrigin);
}

QColor CaptionRowLayout::toneColour(CaptionTone tone, const Colours& colours)
{
    switch (tone) {
    case CaptionTone::primary:
        return colours.labels.primary;
    case CaptionTone::secondary:
        return colours.labels.secondary;
    case CaptionTone::tertiary:
        return colours.labels.tertiary;
    case CaptionTone::orange:
        return colours.labels.orange;
    case CaptionTone::warning:
        return colours.palette.warning;
    case CaptionTone::accent:
        return colours.palette.accent;
    }
    return colours.labels.primary;
}

// Draws the highlight before the labels and elements so that it stays behind the text. A highlight
// of 0 or less draws none.
void CaptionRowLayout::paint(QPainter& painter, QPointF origin, const Colours& colours, double highlight,
                             const std::optional<Selection>& selection, double devicePixelRatio) const
{
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);

    if (divider_) {
        const QFont font = dividerFont();
        const QString text = CaptionRowRules::timestamp(*divider_);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
        const double top = CaptionRowRules::dividerSpaceAbove;
        const double middle = top + dividerHeight_ / 2;
        // Centres the text over the full column width. With a width of 600 and a text of 40 it
        // starts at 280, and the bars run from 0 to 270 and from 330 to 600.
        const double textX = (width_ - textWidth) / 2;
        const double barWidth = std::max(0.0, textX - dividerSpacing);
        painter.fillRect(QRectF(0, std::floor(middle), barWidth, 1), colours.palette.hairline);
        painter.fillRect(QRectF(textX + textWidth + dividerSpacing, std::floor(middle), barWidth, 1),
                         colours.palette.hairline);
        painter.setFont(font);
        painter.setPen(colours.labels.tertiary);
        painter.drawText(QRectF(textX, top, textWidth + 1, dividerHeight_), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    if (highlight > 0) {
        QPainterPath path;
        path.addRoundedRect(blockRect_, blockRadius, blockRadius);
        painter.fillPath(path, withOpacity(colours.palette.accentSoft, highlightOpacity * highlight));
    }

    // Turn label and mark under the time label, trailing-aligned.
    double y = rowTop_ + timeColumnDrop + timeHeight_;
    // Steps down as the constructor did for timeColumn; without a turn label the mark takes its
    // place right under the time.
    if (turnLabel_) {
        y += timeColumnSpacing;
        const QFont font = turnFont();
        const double h = QFontMetricsF(font).height();
        painter.setFont(font);
        painter.setPen(colours.labels.tertiary);
        painter.drawText(QRectF(0, y, timeColumnWidth, h), Qt::AlignRight | Qt::AlignVCenter, *turnLabel_);
        y += h;
    }
    if (badge_) {
        y += timeColumnSpacing;
        const QFont font = markFont();
        const double h = QFontMetricsF(font).height();
        painter.setFont(font);
        painter.setPen(badge_->tint == CaptionRowRules::MarkBadge::Tint::accent ? colours.palette.accent
                                                                                 : colours.palette.warning);
        painter.drawText(QRectF(0, y, timeColumnWidth, h), Qt::AlignRight | Qt::AlignVCenter, badge_->text);
    }

    for (int i = 0; i < int(elements_.size()); ++i) {
        const Element& element = elements_[size_t(i)];
        const QColor colour = toneColour(element.tone, colours);
        if (element.readings) {
            // Readings one level lighter than their line.
            const QColor reading = element.tone == CaptionTone::primary ? colours.labels.secondary
                                                                        : colours.labels.tertiary;
            element.readings->paint(painter, element.rect, colour, reading);
            continue;
        }
        if (!element.symbol.isEmpty()) {
            const QPixmap icon =
                Symbols::pixmap(element.symbol, colour, element.iconRect.width(), devicePixelRatio);
            painter.drawPixmap(element.iconRect.topLeft(), icon);
        }
        QList<QTextLayout::FormatRange> formats;
        if (element.tailStart >= 0) {
            QTextLayout::FormatRange tail;
            tail.start = element.tailStart;
            tail.length = int(element.layout->text().size()) - element.tailStart;
            tail.format.setForeground(colours.labels.tertiary);
            tail.format.setUnderlineStyle(QTextCharFormat::DotLine);
            tail.format.setUnderlineColor(colours.labels.tertiary);
            formats << tail;
        }
        // start may lie after end: 9 and 4 become a start of 4 and a length of 5. Equal ends are
        // an empty selection and add no range.
        if (selection && selection->element == i && selection->start != selection->end) {
            QTextLayout::FormatRange selected;
            selected.start = std::min(selection->start, selection->end);
            selected.length = std::abs(selection->end - selection->start);
            selected.format.setBackground(colours.selection);
            selected.format.setForeground(colours.selectedText);
            formats << selected;
        }
        // The pen colours the stretches of text to which no format range gives a foreground.
        painter.setPen(colour);
        element.layout->draw(&painter, element.textOrigin, formats);
    }
    painter.restore();
}

} // namespace aurelin

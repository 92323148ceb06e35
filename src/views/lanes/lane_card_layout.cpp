/*
 * Measures a sentence's card once, in the constructor, and then paints it from those measurements
 * as often as needed. The constructor stacks the planned rows under the head line and keeps a
 * laid-out tag and text for each, so rows_ and layouts_ run in parallel and one index serves both.
 * Whatever may change without a new layout, such as colours, runs and prices, arrives in a Context
 * at paint time, either from the stored source or straight from the caller.
 */
#include "views/lanes/lane_card_layout.h"

#include "records/translator_settings.h"
#include "views/design/fonts.h"
#include "views/design/text_lines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace aurelin {

QFont LaneCardLayout::monoFont()
{
    return fonts::monospaced(11);
}

QFont LaneCardLayout::tagFont()
{
    return fonts::monospaced(10.5);
}

QFont LaneCardLayout::textFont()
{
    return fonts::sized(textSize);
}

QFont LaneCardLayout::speakerFont()
{
    return fonts::style(fonts::TextStyle::caption2);
}

LaneCardLayout::LaneCardLayout(const Sentence& sentence, double width)
    : width_(width),
      key_(LaneCardRules::key(sentence)),
      channel_(sentence.channel),
      isClosed_(sentence.isClosed),
      rows_(LaneCardRules::plan(sentence))
{
    const double mono = QFontMetricsF(monoFont()).height();
    headHeight_ = 2 * headPaddingV + std::max(mono, QFontMetricsF(speakerFont()).height());

    // What the fixed columns leave over: at width 600 it is 600 - 28 - 76 - 118 - 24 = 354. The
    // floor of 1 keeps the line width positive on very narrow cards. textRect repeats this sum, so
    // change both together.
    const double textWidth =
        std::max(1.0, width_ - 2 * rowPaddingH - tagWidth - costWidth - 2 * rowSpacing);
    double y = headHeight_;
    for (const LaneCardRules::Row& row : rows_) {
        // The divider takes one unit above the row, and layout.top lies below it; paint relies on
        // this when it fills at top - 1.
        y += 1; // the divider
        RowLayout layout;
        layout.top = y;
        double tagHeight = 0;
        double textHeight = 0;
        layout.tag = laidOut(row.tag, tagFont(), tagWidth, &tagHeight);
        layout.text = laidOut(row.text, textFont(), textWidth, &textHeight);
        layout.textOrigin = QPointF(rowPaddingH + tagWidth + rowSpacing, y + rowPaddingV);
        // The cost column always reserves its line, so that a timing arriving later moves nothing.
        const double inner = std::max({columnDrop + tagHeight, textHeight, columnDrop + mono});
        // The tallest column sets the height. With a tag of 13, a text of 40 and a mono line of
        // 14, inner is max(15, 40, 16) = 40 and the row is 18 + 40 = 58 high.
        layout.height = 2 * rowPaddingV + inner;
        y += layout.height;
        layouts_.push_back(std::move(layout));
    }
    height_ = y;
}

// Defined here, where QTextLayout is a complete type, as the unique_ptr members need it to delete
// their layouts.
LaneCardLayout::~LaneCardLayout() = default;

// The row must be a valid index; nothing checks it. The height is that of the tallest column, so
// the rectangle can reach below a short text.
QRectF LaneCardLayout::textRect(int row) const
{
    const RowLayout& layout = layouts_[size_t(row)];
    const double textWidth =
        std::max(1.0, width_ - 2 * rowPaddingH - tagWidth - costWidth - 2 * rowSpacing);
    return QRectF(layout.textOrigin, QSizeF(textWidth, layout.height - 2 * rowPaddingV));
}

QRectF LaneCardLayout::costRect(int row) const
{
    const RowLayout& layout = layouts_[size_t(row)];
    // Measured from the right edge: at width 600 the column starts at 468, which is rowSpacing
    // past the text's end at 14 + 76 + 12 + 354 = 456.
    return QRectF(width_ - rowPaddingH - costWidth, layout.top + rowPaddingV + columnDrop, costWidth,
                  QFontMetricsF(monoFont()).height());
}

namespace {

const TranslatorSettings& settingsOf(const LaneCardLayout::Context& context)
{
    // Static, so that the returned reference outlives the call. A context without settings gets
    // default-constructed ones.
    static const TranslatorSettings none{};
    return context.settings ? *context.settings : none;
}

} // namespace

LaneCardLayout::Head LaneCardLayout::head(const Context& context) const
{
    Head result;
    // The tone also selects the font in paint: tertiary is drawn in the mono font, the others in
    // the speaker font.
    result.leading.push_back({context.offset, HeadText::Tone::tertiary});
    if (context.labelsChannels) {
        result.leading.push_back({channel_ == CaptureChannel::microphone ? QStringLiteral("我") : QStringLiteral("对方"),
                                  HeadText::Tone::secondary});
    }
    if (!isClosed_) {
        result.leading.push_back({QStringLiteral("说话中"), HeadText::Tone::accent});
    }
    result.total = LaneCardRules::totalCost(context.runs, settingsOf(context));
    return result;
}

std::vector<QString> LaneCardLayout::costs(const Context& context) const
{
    std::vector<QString> result;
    result.reserve(rows_.size());
    for (const LaneCardRules::Row& row : rows_) {
        // Stays null for a row without a lane and for a lane that has no run in the context; the
        // cost rule is then asked with null.
        const LaneRun* run = nullptr;
        if (row.lane) {
            if (const auto found = context.runs.find(*row.lane); found != context.runs.end()) {
                run = &found->second;
            }
        }
        // Every row adds an entry, even an empty one, so that paint can index the result by row.
        result.push_back(LaneCardRules::cost(run, settingsOf(context)));
    }
    return result;
}

QColor LaneCardLayout::textColour(int row, const Context& context) const
{
    const LaneCardRules::Row& shown = rows_[size_t(row)];
    // Failure is tested first, so a failed row is negative even when it is also dimmed.
    if (shown.isFailure) {
        return context.palette.negative;
    }
    return shown.dimmed ? context.labels.secondary : context.labels.primary;
}

std::vector<MeasuredList::Item::Text> LaneCardLayout::texts() const
{
    std::vector<Text> texts;
    texts.reserve(layouts_.size());
    for (int i = 0; i < int(layouts_.size()); ++i) {
        // The pointer is borrowed from layouts_, so the list returned must not outlive this card.
        texts.push_back({layouts_[size_t(i)].text.get(), layouts_[size_t(i)].textOrigin, textRect(i)});
    }
    return texts;
}

void LaneCardLayout::paint(QPainter& painter, QPointF origin, const std::optional<MeasuredList::Selection>& selection,
                           const MeasuredList::SelectionColours& colours) const
{
    // Until a context source is set, this overload paints nothing.
    if (source_) {
        paint(painter, origin, source_(*this), selection, colours);
    }
}

void LaneCardLayout::paint(QPainter& painter, QPointF origin, const Context& context,
                           const std::optional<MeasuredList::Selection>& selection,
                           const MeasuredList::SelectionColours& colours) const
{
    painter.save();
    // From here on everything is in card coordinates, matching textRect and costRect; the restore
    // at the end undoes it for the caller.
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);

    // The card: surface, edged inside with a hairline.
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, width_, height_), radius, radius);
    painter.fillPath(card, context.palette.surface);
    painter.setPen(QPen(context.palette.hairline, 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the 1-unit line falls wholly inside the card, with the
    // radius reduced to match.
    painter.drawRoundedRect(QRectF(0.5, 0.5, width_ - 1, height_ - 1), radius - 0.5, radius - 0.5);

    // The head line, its items centred vertically.
    const Head shown = head(context);
    const double middle = headHeight_ / 2;
    double x = headPaddingH;
    for (const HeadText& item : shown.leading) {
        const QFont font = item.tone == HeadText::Tone::tertiary ? monoFont() : speakerFont();
        const QFontMetricsF metrics(font);
        const double w = metrics.horizontalAdvance(item.text);
        painter.setFont(font);
        painter.setPen(item.tone == HeadText::Tone::tertiary    ? context.labels.tertiary
                       : item.tone == HeadText::Tone::secondary ? context.labels.secondary
                                                                : context.palette.accent);
        // The rectangle is one unit wider than the measured text, as slack against rounding; x
        // advances by w alone.
        painter.drawText(QRectF(x, middle - metrics.height() / 2, w + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, item.text);
        x += w + headSpacing;
    }
    if (shown.total) {
        const QFont font = monoFont();
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(context.labels.tertiary);
        // Spans the whole padded head line and aligns right, so the total's place does not depend
        // on x.
        painter.drawText(QRectF(headPaddingH, middle - metrics.height() / 2, width_ - 2 * headPaddingH,
                                metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, *shown.total);
    }

    const std::vector<QString> costTexts = costs(context);
    for (int i = 0; i < int(rows_.size()); ++i) {
        const RowLayout& layout = layouts_[size_t(i)];
        painter.fillRect(QRectF(0, layout.top - 1, width_, 1), context.palette.hairline);

        painter.setPen(context.labels.tertiary);
        layout.tag->draw(&painter, QPointF(rowPaddingH, layout.top + rowPaddingV + columnDrop));

        painter.setPen(textColour(i, context));
        // The pen set above colours the text, and the selection formats apply on top of it.
        layout.text->draw(&painter, layout.textOrigin, selectionFormats(i, selection, colours));

        if (!costTexts[size_t(i)].isEmpty()) {
            painter.setFont(monoFont());
            painter.setPen(context.labels.tertiary);
            painter.drawText(costRect(i), Qt::AlignRight | Qt::AlignTop, costTexts[size_t(i)]);
        }
    }
    painter.restore();
}

} // namespace aurelin

/*
 * Shows sentences as a list of cards closed by an invisible row, with a hint in place of the cards
 * while there are none. setInputs() compares the new inputs with the held ones by position, swaps
 * them in and reports inserted, removed and changed rows to MeasuredList, which gets its items
 * from measureItem() and estimateHeight(). Both read inputs_ by index, so the row count and
 * inputs_ have to change together.
 */
#include "views/lanes/lane_cards_view.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/lanes/lane_card_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace aurelin {

namespace {

// The hint shown without sentences: the callout line 8 below the list's top.
class HintItem : public MeasuredList::Item {
public:
    // Lays the text out once for the given width, so another width needs a new item. The view is
    // not owned and must outlive the item, since paint() asks it for the colours.
    HintItem(const QWidget* view, double width)
        : view_(view), layout_(LaneCardsView::hintText(), fonts::style(fonts::TextStyle::callout))
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_.setTextOption(option);
        double y = 0;
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(std::max(1.0, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout_.endLayout();
        // Includes the gap above the text; paint() shifts the text by the same hintTop.
        height_ = LaneCardsView::hintTop + y;
    }

    [[nodiscard]] double height() const override { return height_; }
    void paint(QPainter& painter, QPointF origin, const std::optional<MeasuredList::Selection>&,
               const MeasuredList::SelectionColours&) const override
    {
        painter.setPen(labelColors(view_).secondary);
        layout_.draw(&painter, origin + QPointF(0, LaneCardsView::hintTop));
    }

private:
    const QWidget* view_;
    QTextLayout layout_;
    double height_ = 0;
};

// The invisible row at the end of the list, the target of the automatic scroll.
class EndItem : public MeasuredList::Item {
public:
    [[nodiscard]] double height() const override { return 1; }
    void paint(QPainter&, QPointF, const std::optional<MeasuredList::Selection>&,
               const MeasuredList::SelectionColours&) const override
    {
    }
};

} // namespace

LaneCardsView::LaneCardsView(QWidget* parent)
    : MeasuredList(Geometry{maximumWidth, paddingH, paddingV, spacing}, parent)
{
    // Without sentences: the hint and the end row.
    itemsInserted(0, 2);
    settle();
}

LaneCardsView::~LaneCardsView() = default;

QString LaneCardsView::hintText()
{
    return QStringLiteral("这里会按句列出每条管线的产出、耗时和花费。");
}

void LaneCardsView::setInputs(Inputs inputs)
{
    const qsizetype oldCount = inputs_.sentences.size();
    const qsizetype newCount = inputs.sentences.size();
    // A card is measured again only when its sentence changed; a copy of the same list shares
    // its storage, so the comparison is cheap for the settled sentences.
    std::vector<int> changed;
    const qsizetype kept = std::min(oldCount, newCount);
    for (qsizetype i = 0; i < kept; ++i) {
        if (!(inputs_.sentences[i] == inputs.sentences[i])) {
            changed.push_back(int(i));
        }
    }
    // The comparison above needed the old inputs. The row calls below must find the new ones,
    // because items are measured from inputs_.
    Inputs previous = std::exchange(inputs_, std::move(inputs));
    const bool firstInputs = !std::exchange(hasInputs_, true);

    // Hint and cards replace each other at the front; otherwise only the tail grows or shrinks.
    // The end row stays: going from 5 sentences to 3 removes rows 3 and 4, and the end row becomes
    // row 3.
    if (oldCount == 0 && newCount > 0) {
        itemsRemoved(0, 1); // the hint
        itemsInserted(0, int(newCount));
    } else if (oldCount > 0 && newCount == 0) {
        itemsRemoved(0, int(oldCount));
        itemsInserted(0, 1);
    } else if (newCount > oldCount) {
        itemsInserted(int(oldCount), int(newCount - oldCount));
    } else if (newCount < oldCount) {
        itemsRemoved(int(newCount), int(oldCount - newCount));
    }
    // Neighbouring changes are reported as one range: 2, 3 and 7 give the calls (2, 3) and (7, 7).
    // These indices lie below kept, so the changes at the tail leave them valid.
    size_t start = 0;
    while (start < changed.size()) {
        size_t end = start;
        while (end + 1 < changed.size() && changed[end + 1] == changed[end] + 1) {
            ++end;
        }
        itemsChanged(changed[start], changed[end]);
        start = end + 1;
    }
    settle();
    // Neither the first inputs nor a change of text alone scrolls the list.
    if (newCount != oldCount && !firstInputs) {
        scrollToEnd(true);
    }
    // Runs, prices and the speaker are read at paint time.
    viewport()->update();
}

QString LaneCardsView::itemIdentifier(int index) const
{
    if (index == endItem()) {
        return inputs_.bottomAnchor;
    }
    if (showsHint()) {
        return {};
    }
    return LaneCardRules::key(inputs_.sentences[index]);
}

const LaneCardLayout& LaneCardsView::card(int sentence)
{
    // The cast holds only for the index of an existing sentence; the hint and the end row are
    // other types.
    return static_cast<const LaneCardLayout&>(item(cardItem(sentence)));
}

std::unique_ptr<MeasuredList::Item> LaneCardsView::measureItem(int index, double width) const
{
    if (index == itemCount() - 1) {
        return std::make_unique<EndItem>();
    }
    if (showsHint()) {
        return std::make_unique<HintItem>(this, width);
    }
    auto card = std::make_unique<LaneCardLayout>(inputs_.sentences[index], width);
    // The callback reads inputs_ by index when it is called, so it sees new runs and settings
    // without a new card. The index stays right because sentences are matched by position and
    // cards are only added or removed at the tail.
    card->setContextSource([this, index](const LaneCardLayout& layout) {
        LaneCardLayout::Context context;
        context.palette = designPalette(this);
        context.labels = labelColors(this);
        context.offset = LaneCardRules::offset(inputs_.sentences[index], inputs_.sentences);
        context.labelsChannels = inputs_.labelsChannels;
        if (inputs_.runs) {
            context.runs = inputs_.runs(layout.key());
        }
        context.settings = &inputs_.settings;
        return context;
    });
    return card;
}

double LaneCardsView::estimateHeight(int index, double) const
{
    if (index == itemCount() - 1) {
        return 1;
    }
    if (showsHint()) {
        return hintTop + QFontMetricsF(fonts::style(fonts::TextStyle::callout)).height();
    }
    // A head and one row per text, each of one line.
    const Sentence& sentence = inputs_.sentences[index];
    // One revision, two translations and no failure make 1 + 3 = 4 rows, so the estimate is 25 + 4
    // * 41 = 189.
    const double rows = 1 + double(sentence.revisions.size() + sentence.translations.size())
                        + (sentence.translationFailure ? 1 : 0);
    return 25 + rows * 41;
}

} // namespace aurelin

/*
 * Draws a rounded well holding a row of buttons of which one is shown as selected. A click on a
 * segment runs setCurrentIndex(), which updates the selected state of the segments and then emits
 * currentIndexChanged(). The picker paints only the well and its border; each segment, as a child
 * widget, paints its own highlight and label on top.
 */
#include "views/design/segmented_picker.h"

#include "views/design/label_colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace aurelin {

namespace {

constexpr int wellPadding = 2;  // between the well and the segments
constexpr int labelPadding = 4; // above and below a label
constexpr int sidePadding = 12; // beside a label

} // namespace

SegmentedPicker::Segment::Segment(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedPicker::Segment::setSelected(bool selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QSize SegmentedPicker::Segment::sizeHint() const
{
    // Always measured in the selected weight, so choosing a segment does not change its size or
    // shift its neighbours. A label 40 wide and 16 high asks for 64 by 24.
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(text()) + 2 * sidePadding, metrics.height() + 2 * labelPadding};
}

QSize SegmentedPicker::Segment::minimumSizeHint() const
{
    // Keeps the layout from squeezing a segment until its label is cut.
    return sizeHint();
}

void SegmentedPicker::Segment::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    if (selected_) {
        const QRectF shape = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 12));
        // The shadow starts 1 below the top and the highlight ends 1 above the bottom, so just a
        // thin edge of shadow shows underneath. The highlight must be painted second to cover the
        // rest.
        painter.drawRoundedRect(shape.adjusted(0, 1, 0, 0), segmentRadius, segmentRadius);
        QPainterPath highlight;
        highlight.addRoundedRect(shape.adjusted(0, 0, 0, -1), segmentRadius, segmentRadius);
        painter.fillPath(highlight, palette.raised);
    }
    QFont drawn = font();
    drawn.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    painter.setFont(drawn);
    painter.setPen(selected_ ? labels.primary : labels.secondary);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void SegmentedPicker::Segment::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // A new font changes sizeHint(), which the layout reads again only after updateGeometry().
        updateGeometry();
        update();
    }
    QAbstractButton::changeEvent(event);
}

SegmentedPicker::SegmentedPicker(const QStringList& labels, QWidget* parent)
    : SkinnedWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(wellPadding, wellPadding, wellPadding, wellPadding);
    row->setSpacing(0);
    for (int index = 0; index < labels.size(); ++index) {
        auto* segment = new Segment(labels[index], this);
        segment->setSelected(index == 0);
        segments_.push_back(segment);
        row->addWidget(segment, 1);
        connect(segment, &QAbstractButton::clicked, this, [this, index] { setCurrentIndex(index); });
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // Out-of-range indices and the current one are ignored without a signal, so clicking the
    // selected segment again emits nothing.
    if (index < 0 || index >= count() || index == current_) {
        return;
    }
    // Stored before the signal, so a slot that sets the same index again returns at once instead
    // of looping.
    current_ = index;
    for (int i = 0; i < count(); ++i) {
        segments_[std::size_t(i)]->setSelected(i == index);
    }
    emit currentIndexChanged(index);
}

QAbstractButton& SegmentedPicker::segment(int index) const
{
    return *segments_.at(std::size_t(index));
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QRectF well = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(well, wellRadius, wellRadius);
    painter.fillPath(shape, palette.fill);
    painter.setPen(QPen(withOpacity(palette.hairline, 0.7), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path; the inset of 0.5 keeps the whole line inside the
    // widget, and the radius shrinks with it to stay parallel to the well's edge.
    painter.drawRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), wellRadius - 0.5, wellRadius - 0.5);
}

} // namespace aurelin

/*
 * Folds a content widget away under a clickable title row. A click, Space or Return ends in
 * toggle(), which goes through setExpanded() to write the flag and then follow() to bring the
 * widgets in line with it. The flag is the group's own or, once bound, one reached through two
 * functions; isExpanded() hides the difference. follow() compares the flag with what is shown at
 * present, so it can be called repeatedly and signals only real changes.
 */
#include "views/design/disclosure_group.h"

#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr int chevronSize = 10;
constexpr int chevronGap = 8;
constexpr int rowPadding = 3;

} // namespace

DisclosureGroup::TitleRow::TitleRow(const QString& title, DisclosureGroup& group)
    : QAbstractButton(&group)
    , group_(group)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DisclosureGroup::TitleRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The padding counts above and below: a font 16 high gives a row of 16 + 2 × 3 = 22.
    return {metrics.horizontalAdvance(text()) + chevronGap + chevronSize, metrics.height() + 2 * rowPadding};
}

QSize DisclosureGroup::TitleRow::minimumSizeHint() const
{
    // The title may shrink to nothing because paintEvent() elides it; the chevron and its gap keep
    // their 18 pixels.
    return {chevronGap + chevronSize, sizeHint().height()};
}

void DisclosureGroup::TitleRow::paintEvent(QPaintEvent*)
{
    const LabelColors labels = labelColors(this);
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int textWidth = width() - chevronGap - chevronSize;
    painter.setPen(labels.primary);
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth));
    // The state is read from the group at paint time and not kept in the row, which is why
    // follow() has to request a repaint.
    const QPixmap chevron =
        Symbols::pixmap(chevronSymbol(group_.isExpanded()), labels.secondary, chevronSize, devicePixelRatioF());
    painter.drawPixmap(QPointF(width() - chevronSize, (height() - chevronSize) / 2.0), chevron);
    if (hasFocus()) {
        painter.setPen(QPen(designPalette(this).accent, 1));
        // A one-pixel outline extends one pixel past the rectangle's width and height, so without
        // the adjustment its right and bottom edges would be clipped.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void DisclosureGroup::TitleRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

void DisclosureGroup::TitleRow::keyPressEvent(QKeyEvent* event)
{
    // Space clicks any button; Return does here too, as on a disclosure row.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the clicked signal, so the keyboard takes the same path to toggle() as the
        // mouse.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , content_(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    titleRow_ = new TitleRow(title, *this);
    column->addWidget(titleRow_);
    content_->setParent(this);
    column->addWidget(content_);
    // Matches the initial false of shown_, which follow() relies on to tell whether anything has
    // to change.
    content_->setVisible(false);
    titleRow_->setAccessibleDescription(QStringLiteral("展开"));
    connect(titleRow_, &QAbstractButton::clicked, this, [this] { toggle(); });
}

bool DisclosureGroup::isExpanded() const
{
    return get_ ? get_() : expanded_;
}

void DisclosureGroup::setExpanded(bool expanded)
{
    if (set_) {
        // The setter may itself lead to follow(); the call below then finds nothing left to
        // change, and expandedChanged is emitted once.
        set_(expanded);
    } else {
        expanded_ = expanded;
    }
    follow();
}

void DisclosureGroup::bind(std::function<bool()> get, std::function<void(bool)> set)
{
    get_ = std::move(get);
    set_ = std::move(set);
    // Takes over the bound flag's value at once. If it differs from what is shown, expandedChanged
    // is emitted during bind().
    follow();
}

void DisclosureGroup::follow()
{
    const bool expanded = isExpanded();
    if (expanded == shown_) {
        return;
    }
    // Updated before the widgets and the signal, so a listener that calls follow() again returns
    // early instead of recursing.
    shown_ = expanded;
    content_->setVisible(expanded);
    titleRow_->setAccessibleDescription(expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
    titleRow_->update();
    emit expandedChanged(expanded);
}

QString DisclosureGroup::chevronSymbol(bool expanded)
{
    return expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
}

} // namespace aurelin

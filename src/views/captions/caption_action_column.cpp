/*
 * Draws the icon buttons of a caption row and connects them to the stream's callbacks. configure()
 * stores a row number and decides from the shared inputs which buttons are visible; nothing of the
 * block itself is kept. A click, or the opening of the menu, looks the block up again through
 * block() and so acts on what the inputs hold at that moment. The inputs are held by pointer and
 * read on each use, so they must outlive the column.
 */
#include "views/captions/caption_action_column.h"

#include "views/captions/caption_action_hover_hint.h"
#include "views/captions/caption_menus.h"
#include "views/captions/caption_row_layout.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

CaptionActionColumn::Button::Button(QString symbol, QWidget* parent) : QToolButton(parent), symbol_(std::move(symbol))
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // The tile does not grow with the text scale, only the symbol inside it does: at scale 1.5 the
    // symbol is 16.5 wide in a tile of 24 by 18.
    setFixedSize(int(tileSize.width()), int(tileSize.height()));
}

void CaptionActionColumn::Button::setTextScale(double textScale)
{
    // Spares a repaint when configure() passes the same scale again for a reused row.
    if (textScale != textScale_) {
        textScale_ = textScale;
        update();
    }
}

double CaptionActionColumn::Button::symbolSize() const
{
    return CaptionActionColumn::symbolSize(textScale_);
}

QSize CaptionActionColumn::Button::sizeHint() const
{
    return QSize(int(tileSize.width()), int(tileSize.height()));
}

void CaptionActionColumn::Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    captionActionIcon(painter, QRectF(rect()), symbol_, textScale_, this);
}

// skinned supplies both the palette and the device pixel ratio and is dereferenced, so it must not
// be null.
void CaptionActionColumn::captionActionIcon(QPainter& painter, const QRectF& tile, const QString& symbol,
                                            double textScale, const QWidget* skinned)
{
    const Palette palette = designPalette(skinned);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(tile, tileRadius, tileRadius);
    painter.fillPath(shape, palette.raised);
    // The edge lies inside the shape.
    QPainterPath edge;
    // A pen 1 wide is centred on its path, so half of it would fall outside without this inset.
    // The radius shrinks by the same half, from 5 to 4.5, which keeps the corners concentric.
    edge.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), tileRadius - 0.5, tileRadius - 0.5);
    painter.setPen(QPen(palette.hairline, 1));
    painter.drawPath(edge);
    const double side = symbolSize(textScale);
    // Centred: for a 24 by 18 tile at the origin and a side of 11, the corner falls at (6.5, 3.5).
    const QRectF symbolRect(tile.center().x() - side / 2, tile.center().y() - side / 2, side, side);
    painter.drawPixmap(symbolRect.topLeft(),
                       Symbols::pixmap(symbol, palette.accent, side, skinned->devicePixelRatioF()));
    painter.restore();
}

CaptionActionColumn::CaptionActionColumn(const CaptionStreamInputs* inputs, QWidget* overlay, QWidget* parent)
    : QWidget(parent),
      inputs_(inputs),
      answer_(new Button(QStringLiteral("sparkles"), this)),
      continue_(new Button(QStringLiteral("arrow.turn.down.right"), this)),
      menu_(new Button(QStringLiteral("ellipsis.circle"), this)),
      marks_(new QMenu(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(CaptionRowLayout::actionButtonSpacing));
    for (Button* button : {answer_, continue_, menu_}) {
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    // Takes up the spare height, so the visible buttons stay packed at the top.
    layout->addStretch();

    answer_->setAccessibleName(QStringLiteral("助答这句"));
    answer_->setAccessibleDescription(QStringLiteral("以这段字幕为问题，生成可以直接说的回答"));
    continue_->setAccessibleName(QStringLiteral("接着我说"));
    continue_->setAccessibleDescription(QStringLiteral("以我刚说的这段为上下文，生成下一句"));
    menu_->setAccessibleName(QStringLiteral("说话人和自动助答设置"));
    menu_->setAccessibleDescription(QStringLiteral("标记说话人或阻止这段自动助答"));
    // Each hint is a child of its button and watches that button's events, while its label lives
    // in overlay.
    answerHint_ = new CaptionActionHoverHint(answer_, QStringLiteral("助答这句：生成回答"), overlay);
    continueHint_ = new CaptionActionHoverHint(continue_, QStringLiteral("接着我说：生成下一句"), overlay);
    menuHint_ = new CaptionActionHoverHint(menu_, QStringLiteral("更多：标记说话人或关闭自动助答"), overlay);

    // Checks block and callback again, since the inputs may have changed after configure() chose
    // what to show.
    const auto assist = [this](bool continuing) {
        const auto* shown = block();
        if (shown && !shown->sentenceIDs.empty() && inputs_->onAssistFromCaption) {
            inputs_->onAssistFromCaption(shown->sentenceIDs.back(), continuing);
        }
    };
    connect(answer_, &QToolButton::clicked, this, [assist] { assist(false); });
    connect(continue_, &QToolButton::clicked, this, [assist] { assist(true); });

    // The marks are read when the menu opens, so a mark set a moment ago shows at once.
    menu_->setMenu(marks_);
    menu_->setPopupMode(QToolButton::InstantPopup);
    connect(marks_, &QMenu::aboutToShow, this, [this] {
        // Removes the entries of the previous opening, which would otherwise pile up. Without a
        // block the menu stays empty.
        marks_->clear();
        if (const auto* shown = block()) {
            CaptionMenus::fill(*marks_, CaptionMenus::assistMenu(*shown, *inputs_));
        }
    });
}

// The result points into inputs_->blocks, so use it at once and do not store it: a change to that
// list can leave it dangling. A row past the end of a list that has become shorter gives null, as
// does the initial -1.
const CaptionGrouping::CaptionBlock* CaptionActionColumn::block() const
{
    if (row_ < 0 || row_ >= inputs_->blocks.size()) {
        return nullptr;
    }
    return &inputs_->blocks[row_];
}

void CaptionActionColumn::configure(int row)
{
    row_ = row;
    const auto* shown = block();
    const bool hasSentence = shown && !shown->sentenceIDs.empty();
    answer_->setVisible(hasSentence && bool(inputs_->onAssistFromCaption));
    continue_->setVisible(hasSentence && bool(inputs_->onAssistFromCaption));
    // The same condition under which assistMenu() returns entries, so the button does not open an
    // empty menu.
    menu_->setVisible(hasSentence && bool(inputs_->onSetAssistDisposition));
    for (Button* button : {answer_, continue_, menu_}) {
        button->setTextScale(inputs_->textScale);
    }
}

CaptionActionHoverHint* CaptionActionColumn::hoverHint(const Button* button) const
{
    if (button == answer_) {
        return answerHint_;
    }
    if (button == continue_) {
        return continueHint_;
    }
    return button == menu_ ? menuHint_ : nullptr;
}

} // namespace aurelin

/*
 * These are the small widgets an answer band is put together from: padded and boxed backgrounds,
 * dots, symbols, a flat button, reply lines and rows with context menus. Colours travel as
 * functions that the painting widgets call with themselves during painting, so a change of palette
 * needs only a repaint. Reply lines are updated in place through one routine that serves both
 * construction and later changes. Context menus are built from their item functions at the moment
 * of opening and delete themselves on closing, which is why their owners hold them through a
 * QPointer.
 */
#include "views/answers/answer_band_widgets.h"

#include "views/assist/assist_preflight_checks.h"
#include "views/captions/caption_fonts.h"
#include "views/design/fonts.h"
#include "views/design/furigana_text.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

// The layout installs itself on the widget and is owned by it, so the widget must not have a
// layout yet.
QVBoxLayout* bandColumn(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

namespace bandColours {

// The closure keeps the pointer to a Palette member rather than a colour, so each call reads the
// palette current for that widget.
BandColour role(QColor Palette::*role, double opacity)
{
    return [role, opacity](const QWidget* widget) { return withOpacity(designPalette(widget).*role, opacity); };
}

BandColour secondary()
{
    return [](const QWidget* widget) { return labelColors(widget).secondary; };
}

BandColour tertiary()
{
    return [](const QWidget* widget) { return labelColors(widget).tertiary; };
}

BandColour orange()
{
    return [](const QWidget* widget) { return labelColors(widget).orange; };
}

} // namespace bandColours

RoundLayout::RoundLayout(QWidget* content, BandColour background, QWidget* parent)
    : SkinnedWidget(parent), background_(std::move(background))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 13, 16, 13);
    layout->addWidget(content);
}

void RoundLayout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_(this));
}

SideColumnBox::SideColumnBox(QWidget* parent) : SkinnedWidget(parent), column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(12);
}

void SideColumnBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette palette = designPalette(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, withOpacity(palette.raised, 0.75));
    QPainterPath edge;
    // A 1-pixel pen is centred on its path, so the path is moved in by half a pixel to keep the
    // whole line inside the widget. The radius shrinks by the same half, from 10 to 9.5, to stay
    // concentric with the fill.
    edge.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    painter.setPen(QPen(withOpacity(palette.hairline, 0.7), 1));
    painter.drawPath(edge);
}

BandDot::BandDot(double diameter, BandColour colour, QWidget* parent)
    : SkinnedWidget(parent), colour_(std::move(colour))
{
    // Widget sizes are whole pixels, so a fraction is rounded up: a diameter of 5.5 gives a 6 by 6
    // widget, and the circle then fills all 6.
    setFixedSize(int(std::ceil(diameter)), int(std::ceil(diameter)));
}

void BandDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_(this));
    painter.drawEllipse(QRectF(rect()));
}

BandSymbol::BandSymbol(const QString& name, double size, BandColour colour, QWidget* parent)
    : SkinnedWidget(parent), name_(name), size_(size), colour_(std::move(colour))
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
}

void BandSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Requested at each paint, so a new colour or a move to a screen with another pixel ratio is
    // picked up. Unlike the dot, the symbol keeps its exact size: 9.5 is drawn 9.5 wide in a
    // 10-pixel widget.
    const QPixmap pixmap = Symbols::pixmap(name_, colour_(this), size_, devicePixelRatioF());
    painter.drawPixmap(QRectF(0, 0, size_, size_), pixmap, QRectF(pixmap.rect()));
}

PinButton::PinButton(QWidget* parent) : QAbstractButton(parent), column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(4);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize PinButton::sizeHint() const
{
    return column_->sizeHint();
}

QSize PinButton::minimumSizeHint() const
{
    return column_->minimumSize();
}

bool PinButton::hasHeightForWidth() const
{
    return column_->hasHeightForWidth();
}

// Wrapped text in the label gets taller as the button gets narrower; passing the question on lets
// the surrounding layout reserve that height.
int PinButton::heightForWidth(int width) const
{
    return column_->heightForWidth(width);
}

// QAbstractButton leaves this pure virtual, so the override has to exist even though it draws
// nothing.
void PinButton::paintEvent(QPaintEvent*)
{
    // Flat: the label is the button.
}

// A child can arrive here while its own constructor is still running, so it is treated as a plain
// QWidget and no more. Setting the attribute on direct children is enough, because it covers their
// descendants too.
void PinButton::childEvent(QChildEvent* event)
{
    QAbstractButton::childEvent(event);
    // Clicks on the label's parts reach the button.
    if (event->added() && event->child()->isWidgetType()) {
        auto* child = static_cast<QWidget*>(event->child());
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Drawn as labels, not in the button's text role.
        child->setForegroundRole(QPalette::WindowText);
    }
}

// Hiding comes first because a widget without a parent is a top-level window. Leaving the parent
// also removes it from the parent's layout at once, while the deferred deletion lets a widget be
// discarded from inside its own event handler.
void discardWidget(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// popup() returns immediately, so the menu is still open when the caller gets it. The pointer
// dangles after closing unless it is held in a QPointer.
QMenu* popUpItems(QWidget* parent, const CaptionMenus::Items& items, QPoint globalPosition)
{
    if (items.empty()) {
        return nullptr;
    }
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    CaptionMenus::fill(*menu, items);
    menu->popup(globalPosition);
    return menu;
}

ReplyLine::ReplyLine(const QString& text, const QString& annotated, const Look& look, MenuItems menu, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), menu_(std::move(menu))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(2);
    follow(text, annotated, look);
}

// Keeps one invariant: furigana_ is set exactly when text_ is the Japanese widget. The constructor
// calls this with all pointers null, so every part is created on first use and only adjusted
// afterwards.
void ReplyLine::follow(const QString& text, const QString& annotated, const Look& look)
{
    const bool japanese = look.language == ReplyLanguage::Resolved::japanese;
    // True only when the kind of widget must change. With a QLabel in place and a Japanese look,
    // true differs from false and the label goes; deleting it also drops it from the layout and
    // takes its opacity effect along.
    if (text_ && japanese != (furigana_ != nullptr)) {
        delete text_;
        text_ = nullptr;
        furigana_ = nullptr;
    }
    const QFont::Weight weight = look.dimmed ? QFont::Normal : QFont::DemiBold;
    // Changed in place, never made anew: a selection in the text survives a new size or gloss.
    if (japanese) {
        // The heavy Japanese sans carries its weight in the face.
        const FontFace face{CaptionFonts::japaneseSans, look.dimmed ? QFont::Normal : QFont::Bold};
        if (!furigana_) {
            furigana_ = new FuriganaText(annotated, look.size, weight, face, this);
            furigana_->setSelectable(true);
            text_ = furigana_;
        } else {
            furigana_->setAnnotated(annotated);
            furigana_->setTypeface(look.size, weight, face);
        }
    } else {
        auto* label = qobject_cast<QLabel*>(text_);
        if (!label) {
            label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // Selectable labels open a copy menu of their own; this policy hands the event to the
            // parent, so contextMenuEvent below gets it.
            label->setContextMenuPolicy(Qt::NoContextMenu);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            text_ = label;
        }
        // Setting a label's text clears its selection, so equal text is left alone.
        if (label->text() != text) {
            label->setText(text);
        }
        const QFont font = fonts::sized(look.size, weight);
        if (label->font() != font) {
            label->setFont(font);
        }
    }
    // Only a text widget created in this call is missing from the column. It goes in at index 0
    // because a gloss from before a language change may already be there.
    if (column_->indexOf(text_) < 0) {
        text_->setObjectName(QStringLiteral("reply"));
        column_->insertWidget(0, text_);
        // Shown now, not once the layout gets round to it, so that it is laid out with the line.
        text_->show();
    }
    if (look.dimmed && !text_->graphicsEffect()) {
        auto* effect = new QGraphicsOpacityEffect(text_);
        effect->setOpacity(0.6);
        text_->setGraphicsEffect(effect);
    } else if (!look.dimmed && text_->graphicsEffect()) {
        // The widget owns its effect, so clearing it also deletes it.
        text_->setGraphicsEffect(nullptr);
    }
    if (look.gloss) {
        const QFont font = fonts::sized(look.glossSize);
        if (!gloss_) {
            auto* gloss = new PaletteLabel(*look.gloss, font, bandColours::secondary(), true, this);
            gloss->setObjectName(QStringLiteral("gloss"));
            gloss_ = gloss;
            column_->addWidget(gloss);
            gloss->show();
        }
        if (gloss_->text() != *look.gloss) {
            gloss_->setText(*look.gloss);
        }
        if (gloss_->font() != font) {
            gloss_->setFont(font);
        }
    } else if (gloss_) {
        delete gloss_;
        gloss_ = nullptr;
    }
    look_ = look;
}

// Without a Japanese text widget the readings are dropped, not stored; a later change to Japanese
// takes them from the argument of follow().
void ReplyLine::setAnnotated(const QString& annotated)
{
    if (furigana_ && furigana_->annotated() != annotated) {
        furigana_->setAnnotated(annotated);
    }
}

QString ReplyLine::annotated() const
{
    return furigana_ ? furigana_->annotated() : QString();
}

void ReplyLine::popUpMenu(QPoint globalPosition)
{
    if (openMenu_) {
        openMenu_->close();
    }
    // menu_ must hold a function here, whereas MenuRow accepts an empty one. When it yields no
    // items, openMenu_ becomes null.
    openMenu_ = popUpItems(this, menu_(), globalPosition);
}

void ReplyLine::contextMenuEvent(QContextMenuEvent* event)
{
    popUpMenu(event->globalPos());
}

MenuRow::MenuRow(ReplyLine::MenuItems menu, QWidget* parent) : QWidget(parent), menu_(std::move(menu)) {}

void MenuRow::popUpMenu(QPoint globalPosition)
{
    if (openMenu_) {
        openMenu_->close();
    }
    openMenu_ = menu_ ? popUpItems(this, menu_(), globalPosition) : nullptr;
}

void MenuRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!menu_) {
        // Context menu events arrive accepted, so without ignore() the click would end here.
        event->ignore();
        return;
    }
    popUpMenu(event->globalPos());
}

// Starts with an empty menu function, so secondary clicks pass through to the parent until
// setMenu() supplies one.
AnswerRowsBox::AnswerRowsBox(bool inMargin, QWidget* parent)
    : MenuRow({}, parent), inMargin_(inMargin), column_(bandColumn(this, 4))
{
}

} // namespace aurelin

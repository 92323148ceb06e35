/*
 * Shows the enabled notes of the library in a card, or an invitation to add some when there are
 * none. The header and the card last as long as the section, while the content of the card is
 * thrown away and built anew by rebuild on a library or palette change. Clicks and dropped files
 * leave through the callbacks in Actions, and what they do to the library comes back through the
 * view model's observer. The drag state is kept in the section, where both the card's border and
 * the invitation's symbol take it from.
 */
#include "views/materials/materials_section.h"

#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/panel_band.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/materials/import_guide.h"
#include "views/materials/material_labels.h"
#include "views/materials/material_widgets.h"
#include "views/materials/outline_section.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace aurelin {

namespace materialsSection {

bool isShown(AppMode mode)
{
    return mode == AppMode::assist;
}

// anyInUse means that at least one note is enabled, as rebuild passes it; the health of the notes
// plays no part.
QString subtitle(bool anyInUse)
{
    return anyInUse ? QStringLiteral("助答照着这些回答") : QStringLiteral("答题的依据，从这里进来");
}

QColor healthColour(MaterialNote::Health health, const Palette& palette)
{
    switch (health) {
    case MaterialNote::Health::usable:
        return palette.positive;
    case MaterialNote::Health::empty:
        return palette.warning;
    case MaterialNote::Health::failed:
        return palette.negative;
    }
    // Reached only by a value outside the enumerators, which is then coloured like a failure.
    return palette.negative;
}

} // namespace materialsSection

namespace {

// Fixes the format to plain text, so that a note title containing tags is shown as typed and not
// rendered as markup.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// One line of text cut at its end when the room is short; the whole text stays in "fullText".
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Text has to be set through here: a plain setText would be overwritten from "fullText" at the
    // next resize.
    void setFullText(const QString& text)
    {
        setProperty("fullText", text);
        elide();
    }
    // The width of 0 lets a layout make the label narrower than the text it shows now; otherwise
    // that text would set a lower limit and the label could not shrink further.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from the full text again, not from what is shown, so words that were cut off return
        // when the label grows.
        elide();
    }

private:
    void elide()
    {
        const QString full = property("fullText").toString();
        setText(fontMetrics().elidedText(full, Qt::ElideRight, std::max(width(), 1)));
    }
};

// A chromeless button that is its whole rectangle: what it shows are its children.
class FlatButton : public QAbstractButton {
public:
    explicit FlatButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    // QAbstractButton does not know about the child widgets, so the size comes from the layout
    // that holds them. Before a layout is set the size is invalid, which means no preference.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // paintEvent is pure virtual in QAbstractButton, so an empty body is needed although there is
    // nothing to draw. The labels inside leave mouse presses unhandled, and these then reach the
    // button.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

// The add button: "plus" and "添加" in `onAccent` on an `accent` capsule, all of it the hit area.
class MaterialsSection::AddCapsule : public QAbstractButton {
public:
    explicit AddCapsule(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("addMaterial"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("添加资料：拖放、本地文件或飞书文档"));
        // This text is not painted, as paintEvent draws only the capsule; the visible word is
        // label_.
        setText(QStringLiteral("添加"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 3, 8, 3); // 3.5 above and below, rounded to whole pixels
        row->setSpacing(3);
        symbol_ = new QLabel(this);
        symbol_->setFixedSize(10, 10);
        label_ = plainLabel(QStringLiteral("添加"), fonts::sized(10.5, QFont::DemiBold), this);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        row->addWidget(label_, 0, Qt::AlignVCenter);
        restyle();
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize hint = layout()->sizeHint();
        // Gives back the pixel lost by rounding the margins: 3.5 + 3.5 is 7, but the layout adds
        // only 3 + 3 = 6.
        return {hint.width(), hint.height() + 1};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(designPalette(this).accent);
        const QRectF shape(rect());
        // A radius of half the height makes the ends full half circles at any height.
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            restyle();
        }
        QAbstractButton::changeEvent(event);
    }

private:
    // The symbol and the label hold their colour and must be given the new one, while the capsule
    // reads the accent when it paints and needs only the update.
    void restyle()
    {
        const QColor onAccent = designPalette(this).onAccent;
        // "plus" at 9.5, drawn bold by its symbolic outline.
        symbol_->setPixmap(Symbols::pixmap(QStringLiteral("plus"), onAccent, 9.5, devicePixelRatioF()));
        setRoleColor(*label_, QPalette::WindowText, onAccent);
        update();
    }

    QLabel* symbol_ = nullptr;
    QLabel* label_ = nullptr;
};

// The card: `surface`, rounded 10, a 1-pixel `hairline` inside the edge and, while local files
// are dragged over it, a dashed `accent` border. Drags and drops go to the section.
class MaterialsSection::Card : public FileDropTarget<QWidget> {
public:
    // Runs inside the section's constructor, so it only stores the reference and must not use the
    // section's members yet.
    explicit Card(MaterialsSection& section) : FileDropTarget(&section), section_(section)
    {
        setObjectName(QStringLiteral("materialsCard"));
        // Without this Qt sends the card no drag events. Children that do not accept drops
        // themselves pass over to it, so a drag above a note still counts as over the card.
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of 0.5 is half the pen's width, so the 1-pixel line falls wholly inside the
        // widget instead of being cut in half at its edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, palette.surface);
        painter.setPen(QPen(palette.hairline, 1));
        painter.drawPath(shape);
        if (section_.dropTargeted_) {
            QPainterPath dashed;
            // Again half the pen: 1.5 / 2 = 0.75.
            dashed.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
            QPen pen(palette.accent, 1.5);
            // Qt multiplies the pattern by the pen width, so 5 / 1.5 gives dashes 5 long and 4 /
            // 1.5 gives gaps of 4.
            pen.setDashPattern({5 / 1.5, 4 / 1.5}); // in pen widths
            painter.setPen(pen);
            painter.drawPath(dashed);
        }
    }
    // The state goes to the section and not into the card, because the invitation's symbol changes
    // along with the border.
    void setTargeted(bool targeted) override { section_.setDropTargeted(targeted); }
    void takeDrop(const QList<QUrl>& urls) override { section_.importDropped(urls); }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QWidget::changeEvent(event);
    }

private:
    MaterialsSection& section_;
};

// The view model is held by reference and must outlive the section. The callbacks are called
// without a test, so openGuide, read and importFile must all be set.
MaterialsSection::MaterialsSection(TranslatorViewModel& viewModel, Actions actions, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), actions_(std::move(actions))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 2, 8, 0);
    header->setSpacing(6);
    title_ = OutlineSection::sectionTitle(QStringLiteral("资料"), this);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    auto* subtitle = new ElidedLabel(this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setFont(fonts::sized(10));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    // With the hint ignored, the width comes from the header's spare room and not from the text
    // shown, so cutting the text cannot change the width it was cut to.
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_ = subtitle;
    header->addWidget(subtitle_, 1, Qt::AlignVCenter);
    add_ = new AddCapsule(this);
    connect(add_, &QAbstractButton::clicked, this, [this] { actions_.openGuide(); });
    header->addWidget(add_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    card_ = new Card(*this);
    card_->setObjectName(QStringLiteral("materialsCard"));
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    layout->addWidget(card_);

    // rebuild uses title_, subtitle_, card_ and cardLayout_, so it is registered and first run
    // only after these exist.
    viewModel_.observe(TranslatorViewModel::Field::library, this, [this] { rebuild(); });
    rebuild();
}

// Replaces the whole content of the card and does not compare old and new notes, so pointers to a
// row or to the invitation are good only until the next call.
void MaterialsSection::rebuild()
{
    if (content_) {
        // Out of the card at once; deleted later, as a click on it may be what changed the library.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = nullptr;
    invitation_ = nullptr;
    // This label goes away with the old content. setDropTargeted tests the pointer, so it must be
    // null whenever no invitation is shown.
    invitationSymbol_ = nullptr;
    rows_.clear();

    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    const std::vector<MaterialNote> notes = viewModel_.library().enabledNotes();
    setRoleColor(*title_, QPalette::WindowText, labels.secondary);
    // The cast relies on the constructor having put an ElidedLabel into subtitle_; another kind of
    // label there would make it undefined behaviour.
    static_cast<ElidedLabel*>(subtitle_)->setFullText(materialsSection::subtitle(!notes.empty()));
    setRoleColor(*subtitle_, QPalette::WindowText, labels.tertiary);

    if (notes.empty()) {
        auto* invitation = new FlatButton(card_);
        invitation->setObjectName(QStringLiteral("invitation"));
        auto* column = new QVBoxLayout(invitation);
        column->setContentsMargins(0, 18, 0, 18);
        column->setSpacing(6);
        invitationSymbol_ = new QLabel(invitation);
        invitationSymbol_->setObjectName(QStringLiteral("invitationSymbol"));
        invitationSymbol_->setFixedSize(16, 16);
        // The library can change while files are held over the card, so a new invitation takes up
        // the current drag state instead of starting out neutral.
        const QColor symbolColour = dropTargeted_ ? palette.accent : labels.secondary;
        invitationSymbol_->setProperty("colour", symbolColour);
        invitationSymbol_->setPixmap(
            Symbols::pixmap(QStringLiteral("square.and.arrow.down"), symbolColour, 16, devicePixelRatioF()));
        auto* title = plainLabel(QStringLiteral("把简历、项目背景拖到这里"), fonts::sized(11.5, QFont::Medium), invitation);
        setRoleColor(*title, QPalette::WindowText, labels.primary);
        auto* hint = plainLabel(QStringLiteral("或点击，看看放什么最有用"), fonts::sized(9.5), invitation);
        setRoleColor(*hint, QPalette::WindowText, labels.tertiary);
        column->addWidget(invitationSymbol_, 0, Qt::AlignHCenter);
        column->addWidget(title, 0, Qt::AlignHCenter);
        column->addWidget(hint, 0, Qt::AlignHCenter);
        connect(invitation, &QAbstractButton::clicked, this, [this] { actions_.openGuide(); });
        invitation_ = invitation;
        content_ = invitation;
    } else {
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        for (const MaterialNote& note : notes) {
            auto* row = new FlatButton(list);
            row->setObjectName(QStringLiteral("note"));
            row->setToolTip(QStringLiteral("弹出全文"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(7);
            // The dot keeps the colour it is given, which is one reason a palette change leads to
            // a rebuild.
            auto* dot = new ColourDot(materialsSection::healthColour(note.health(), palette), row);
            dot->setObjectName(QStringLiteral("health"));
            line->addWidget(dot, 0, Qt::AlignVCenter);
            auto* title = plainLabel(materialLabels::shownTitle(note), fonts::sized(12, QFont::Medium), row);
            title->setObjectName(QStringLiteral("title"));
            // Without this a long title would ask for its full width and push the expand symbol
            // out of the card.
            title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // one line
            setRoleColor(*title, QPalette::WindowText, labels.primary);
            line->addWidget(title, 1, Qt::AlignVCenter);
            auto* expand = new QLabel(row);
            expand->setFixedSize(9, 9);
            expand->setPixmap(Symbols::pixmap(QStringLiteral("arrow.up.left.and.arrow.down.right"), labels.tertiary,
                                              8.5, devicePixelRatioF()));
            line->addWidget(expand, 0, Qt::AlignVCenter);
            // The lambda holds its own copy of the note, as the notes vector is gone by the time
            // of a click. The reader therefore gets the note as it was when the row was built.
            connect(row, &QAbstractButton::clicked, this, [this, note] { actions_.read(note); });
            column->addWidget(row);
            rows_.push_back(row);
        }
        content_ = panelBand(list, card_);
    }
    cardLayout_->addWidget(content_);
    content_->show();
    card_->update();
}

// Changes colours in place and does not rebuild, so the content stays put during a drag. The card
// tells it true on entry and false on leaving or dropping.
void MaterialsSection::setDropTargeted(bool targeted)
{
    if (dropTargeted_ == targeted) {
        return;
    }
    dropTargeted_ = targeted;
    // Null while notes are listed; then only the card's border shows the drag.
    if (invitationSymbol_) {
        const QColor colour = targeted ? designPalette(this).accent : labelColors(this).secondary;
        invitationSymbol_->setProperty("colour", colour);
        invitationSymbol_->setPixmap(
            Symbols::pixmap(QStringLiteral("square.and.arrow.down"), colour, 16, devicePixelRatioF()));
    }
    card_->update();
}

void MaterialsSection::importDropped(const QList<QUrl>& urls)
{
    // Every file by its own call in its own turn, in the order of the drop.
    for (const QString& path : droppedLocalFiles(urls)) {
        // Queued calls to one object run in the order they were posted, and they start only after
        // the drop handler has returned. With the section as context, calls still waiting when it
        // is destroyed are discarded. The path is copied, since the list is gone by then.
        QMetaObject::invokeMethod(
            this, [this, path] { actions_.importFile(path); }, Qt::QueuedConnection);
    }
}

void MaterialsSection::changeEvent(QEvent* event)
{
    // A palette change can arrive before the constructor has made the card; there is nothing to
    // rebuild then.
    if (event->type() == QEvent::PaletteChange && card_) {
        rebuild(); // the rows take their colours when built
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin

/*
 * Lays out one note as a line of controls and passes what the user does to the callbacks in
 * Actions, without changing the note or the library itself. Which buttons appear depends on which
 * callbacks are set and on whether the note is being refreshed. The symbols and the status text
 * get their colours from restyle, on construction and on palette changes, whereas the health light
 * looks up its colour each time it paints.
 */
#include "views/materials/material_row.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/materials/material_labels.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr double sourceSymbolSize = 9;
constexpr double actionSymbolSize = 14;

// Draws the button's icon again from the name in its "symbol" property, so the button alone is
// enough to recolour it. The property must be set before the first call.
void restyleAction(QToolButton* button)
{
    const QString symbol = button->property("symbol").toString();
    button->setIcon(QIcon(Symbols::pixmap(symbol, labelColors(button).secondary, actionSymbolSize,
                                          button->devicePixelRatioF())));
}

} // namespace

// The 8 × 8 health light, coloured by the palette.
class MaterialRow::Light : public QWidget {
public:
    Light(MaterialNote::Health health, QWidget* parent) : QWidget(parent), health_(health) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Palette palette = designPalette(this);
        // Anything neither usable nor empty is painted as a failure.
        const QColor colour = health_ == MaterialNote::Health::usable ? palette.positive
                              : health_ == MaterialNote::Health::empty ? palette.warning
                                                                        : palette.negative;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(rect());
    }
    void changeEvent(QEvent* event) override
    {
        // The colour is not stored, so a repaint is enough to pick up the new palette.
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QWidget::changeEvent(event);
    }

private:
    MaterialNote::Health health_;
};

// setUsed and remove are called without a test and must be set, as calling an empty std::function
// throws; open and refresh may be empty. The lambdas hold copies of the callbacks, so Actions need
// not outlive the constructor.
MaterialRow::MaterialRow(const MaterialNote& note, bool used, bool refreshing, Actions actions, QWidget* parent)
    : QWidget(parent), health_(note.health()), sourceSymbolName_(materialLabels::sourceSymbol(note.source.sourceCase()))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 11, 22, 11);
    row->setSpacing(12);

    auto* use = new QCheckBox(this);
    use->setObjectName(QStringLiteral("use"));
    // Ticked before the signal is connected; the other way round, building the row of a used note
    // would itself call setUsed(true).
    use->setChecked(used);
    connect(use, &QCheckBox::toggled, this, [setUsed = actions.setUsed](bool checked) { setUsed(checked); });
    row->addWidget(use, 0, Qt::AlignVCenter);

    auto* light = new Light(health_, this);
    light->setObjectName(QStringLiteral("light"));
    light->setToolTip(MaterialNote::helpText(health_));
    row->addWidget(light, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = new QLabel(materialLabels::shownTitle(note), this);
    title->setObjectName(QStringLiteral("title"));
    // By default QLabel guesses the format, and a title such as "<b>CV</b>" would lose its tags
    // and turn bold. Plain text shows it as written; the status line, which can carry a stored
    // error, gets the same.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = fonts::style(fonts::TextStyle::callout);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    // Ignored keeps a long title from asking for its full width and pushing the buttons out; it
    // takes the room that is left.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(title);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    sourceSymbol_ = new QLabel(this);
    sourceSymbol_->setObjectName(QStringLiteral("sourceSymbol"));
    sourceSymbol_->setFixedSize(int(sourceSymbolSize), int(sourceSymbolSize));
    statusLine->addWidget(sourceSymbol_, 0, Qt::AlignVCenter);
    status_ = new QLabel(materialLabels::statusText(note), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(fonts::style(fonts::TextStyle::caption2));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLine->addWidget(status_, 1);
    column->addLayout(statusLine);
    row->addLayout(column, 1);

    if (actions.open) {
        QToolButton* open = rowAction(QStringLiteral("arrow.up.forward.square"), QStringLiteral("打开原文"), this);
        open->setObjectName(QStringLiteral("open"));
        connect(open, &QToolButton::clicked, this, [run = actions.open] { run(); });
        row->addWidget(open, 0, Qt::AlignVCenter);
    }
    // The busy bar stands in for the refresh button and has the same width of 22, so the row does
    // not shift when one replaces the other. A note without a refresh callback gets neither, even
    // if refreshing is true.
    if (actions.refresh && refreshing) {
        auto* frame = new QWidget(this);
        frame->setObjectName(QStringLiteral("busy"));
        frame->setFixedWidth(22);
        auto* frameLayout = new QHBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(frame);
        busy->setRange(0, 0); // runs without an end
        busy->setTextVisible(false);
        busy->setFixedSize(16, 6);
        frameLayout->addWidget(busy, 0, Qt::AlignCenter);
        row->addWidget(frame, 0, Qt::AlignVCenter);
    } else if (actions.refresh) {
        QToolButton* refresh = rowAction(QStringLiteral("arrow.clockwise"), QStringLiteral("重新取一次最新内容"), this);
        refresh->setObjectName(QStringLiteral("refresh"));
        connect(refresh, &QToolButton::clicked, this, [run = actions.refresh] { run(); });
        row->addWidget(refresh, 0, Qt::AlignVCenter);
    }
    QToolButton* remove = rowAction(QStringLiteral("trash"), QStringLiteral("移除这份资料"), this);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QToolButton::clicked, this, [run = actions.remove] { run(); });
    row->addWidget(remove, 0, Qt::AlignVCenter);

    // Comes last because it uses status_ and sourceSymbol_ and looks for the buttons among the
    // children.
    restyle();
}

QToolButton* MaterialRow::rowAction(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The button can be reached with Tab, but a click does not move the focus to it.
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedSize(22, 20);
    button->setIconSize(QSize(int(actionSymbolSize), int(actionSymbolSize)));
    button->setToolTip(help);
    // The button shows no text, so its help also serves as its name for screen readers.
    button->setAccessibleName(help);
    button->setProperty("symbol", symbol);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    // Draws the icon here too, so a button made outside a row is complete without a restyle; such
    // a caller has to handle later palette changes itself.
    restyleAction(button);
    return button;
}

void MaterialRow::restyle()
{
    const LabelColors labels = labelColors(this);
    // The text has two colours where the light has three: a failed note gets a negative light but
    // a warning-coloured status line and source symbol.
    const QColor colour = health_ == MaterialNote::Health::usable ? labels.secondary : designPalette(this).warning;
    setRoleColor(*status_, QPalette::WindowText, colour);
    sourceSymbol_->setPixmap(Symbols::pixmap(sourceSymbolName_, colour, sourceSymbolSize, devicePixelRatioF()));
    // Finds the buttons by type, so one added later through rowAction is recoloured without being
    // listed here.
    for (QToolButton* button : findChildren<QToolButton*>()) {
        restyleAction(button);
    }
}

void MaterialRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin

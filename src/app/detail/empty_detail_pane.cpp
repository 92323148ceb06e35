/*
 * Builds one centred column and keeps it in step with the view model. The constructor creates the
 * widgets once, mostly without text, and ends in refresh(), which reads the flags, turns them into
 * a ModeFace and an EmptyPaneStart and changes what differs from what is shown. The blurb and the
 * start button take their looks when built, so they are swapped for new widgets in the same layout
 * slot. No view model signal is connected here, so refresh() has to be called after a change.
 * Palette changes arrive through changeEvent() and lead to restyle().
 */
#include "app/detail/empty_detail_pane.h"

#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/controls/filled_action_button.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/onboarding/onboarding_pages.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr double faceSymbolSize = 46;
constexpr int blurbWidth = 460;
constexpr double blurbLineSpacing = 3;

} // namespace

EmptyDetailPane::EmptyDetailPane(TranslatorViewModel& viewModel, WindowState& windowState, Actions actions,
                                 QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), windowState_(windowState), actions_(std::move(actions))
{
    column_ = new QVBoxLayout(this);
    column_->setSpacing(22);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    column_->addStretch(1);

    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    column_->addWidget(symbol_, 0, Qt::AlignHCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(10);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(fonts::sized(30, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    text->addWidget(title_, 0, Qt::AlignHCenter);
    textColumn_ = text;
    // Creates blurb_ with no text yet. It must come before refresh(), which reads blurb_->text()
    // without a null check.
    rebuildBlurb(QString());
    column_->addLayout(text);

    start_ = new FilledActionButton(QString(), QString(), &Palette::accent, false, false, {}, this);
    column_->addWidget(start_, 0, Qt::AlignHCenter);

    hintColumn_ = new QWidget(this);
    auto* hints = new QVBoxLayout(hintColumn_);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->setSpacing(10);
    hint_ = new QLabel(QStringLiteral("同传需要 OpenAI API Key。"), hintColumn_);
    hint_->setFont(fonts::style(fonts::TextStyle::callout));
    hint_->setAlignment(Qt::AlignCenter);
    settings_ = new QPushButton(QStringLiteral("打开设置填写"), hintColumn_);
    settings_->setIconSize(QSize(18, 18));
    connect(settings_, &QPushButton::clicked, this, [this] { windowState_.setShowSettings(true); });
    hints->addWidget(hint_, 0, Qt::AlignHCenter);
    hints->addWidget(settings_, 0, Qt::AlignHCenter);
    column_->addWidget(hintColumn_, 0, Qt::AlignHCenter);
    column_->addStretch(1);

    refresh();
}

EmptyPaneFlags EmptyDetailPane::flags() const
{
    EmptyPaneFlags flags;
    flags.mode = viewModel_.mode();
    flags.isAssisting = actions_.isAssisting ? actions_.isAssisting() : flags.mode == AppMode::assist;
    flags.isStartingSession = viewModel_.isStartingSession();
    flags.isFinishingLiveSession = viewModel_.passes().isFinishingLiveSession();
    flags.isSessionActive = viewModel_.isSessionActive();
    flags.canStartSessionIgnoringMaterial = viewModel_.canStartSessionIgnoringMaterial();
    flags.assistBlockedForMissingMaterial = viewModel_.assistBlockedForMissingMaterial();
    flags.hasAPIKey = viewModel_.passes().hasAPIKey();
    flags.isLoadingStoredKey = viewModel_.isLoadingStoredKey();
    return flags;
}

void EmptyDetailPane::refresh()
{
    const EmptyPaneFlags current = flags();
    const ModeFace face = ModeFace::of(current.isAssisting, current.mode);
    const EmptyPaneStart start = EmptyPaneStart::of(current);
    title_->setText(face.title);
    // The first refresh() gets in here too, as shownSymbol_ starts empty and each face names a
    // symbol. That is how the hint and the settings icon get their first colours.
    if (face.symbol != shownSymbol_) {
        shownSymbol_ = face.symbol;
        restyle();
    }
    if (face.blurb != blurb_->text()) {
        rebuildBlurb(face.blurb);
    }
    // showsKeyHint is left out, since it does not touch the button. While assisting with no key,
    // the end of key loading shows the hint but keeps the same button. The colour is compared as a
    // Palette member, so a new skin alone does not count as a new face.
    if (!shownStart_ || shownStart_->title != start.title || shownStart_->icon != start.icon
        || shownStart_->color != start.color || shownStart_->enabled != start.enabled) {
        // The button takes its face once; a new face is a new button in the same place.
        auto* button = new FilledActionButton(start.title, start.icon, start.color, start.enabled, false, [this] {
            if (actions_.startSession) {
                actions_.startSession();
            }
        });
        // The layout hands back the old button's item, which is ours to delete.
        delete column_->replaceWidget(start_, button);
        // If startSession leads back to refresh(), the old button is still in the middle of its
        // click, so it must outlive this call. Hiding it keeps it out of sight until it is
        // deleted.
        start_->deleteLater();
        start_->hide();
        start_ = button;
        start_->show();
    }
    shownStart_ = start;
    hintColumn_->setVisible(start.showsKeyHint);
    // The button sits inside hintColumn_, so it also needs the hint to be showing. Without a
    // settingsAvailable callback it stays hidden.
    settings_->setVisible(actions_.settingsAvailable && actions_.settingsAvailable());
}

void EmptyDetailPane::restyle()
{
    const Palette palette = designPalette(this);
    QColor tint = palette.accent;
    tint.setAlphaF(0.55f);
    // Tint and pixel ratio are drawn into the pixmap, so it has to be made again for a new
    // palette.
    symbol_->setPixmap(Symbols::pixmap(shownSymbol_, tint, faceSymbolSize, devicePixelRatioF()));
    if (blurb_ && blurb_->colour() != labelColors(this).secondary) {
        rebuildBlurb(blurb_->text());
    }
    // The colour goes on the label, not on the pane: a palette change of the pane would come back
    // here through changeEvent().
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, palette.warning);
    hint_->setPalette(hintPalette);
    settings_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("gearshape"), labelColors(this).primary, 18,
                                             devicePixelRatioF())));
}

void EmptyDetailPane::rebuildBlurb(const QString& text)
{
    // The text, its font and colour are fixed per piece: a new blurb takes the old one's place.
    auto* blurb = new SpacedText(text, fonts::style(fonts::TextStyle::callout), labelColors(this).secondary,
                                 blurbLineSpacing, Qt::AlignHCenter, this);
    blurb->setPreferredWidth(blurbWidth);
    blurb->setMaximumWidth(blurbWidth);
    // Only the constructor's call finds no blurb; it appends below the title. Later calls keep
    // that position. The old blurb goes after the new one is built, because text may refer to the
    // old one's own string.
    if (blurb_) {
        delete textColumn_->replaceWidget(blurb_, blurb);
        delete blurb_;
    } else {
        textColumn_->addWidget(blurb, 0, Qt::AlignHCenter);
    }
    blurb_ = blurb;
}

void EmptyDetailPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace aurelin

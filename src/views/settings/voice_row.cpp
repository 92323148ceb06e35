/*
 * Shows one voice and derives its look from the studio and the view model rather than from its own
 * clicks. The buttons pass the voice's name to the studio's preview and choose; when the settings,
 * the previewed voice or the language change, refresh compares the outcome with current_ and
 * fetching_. The icons are pixmaps with their colours drawn in, so paintSymbols must run again
 * after a state or palette change, while the backdrop takes its colour at paint time. The studio
 * is held by reference and must outlive the row.
 */
#include "views/settings/voice_row.h"

#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/link_button.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/settings/form_label.h"
#include "views/settings/voice_studio.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

constexpr int previewSize = 15;
constexpr int previewBox = 20;
constexpr int markSize = 11;

} // namespace

bool VoiceRow::isCurrent(const QString& selected, const QString& name)
{
    return selected == name;
}

bool VoiceRow::isFetching(const std::optional<QString>& previewing, const QString& name)
{
    // A null `previewing` equals no name, not even an empty one, so with nothing being fetched the
    // result is false.
    return previewing == name;
}

bool VoiceRow::previewEnabled(const std::optional<QString>& previewing, const QString& name)
{
    // With null, both "a" and "b" are enabled; once "a" is being fetched, "a" stays enabled and
    // "b" does not.
    return !previewing || *previewing == name;
}

QString VoiceRow::previewSymbol(bool fetching)
{
    return fetching ? QStringLiteral("waveform") : QStringLiteral("play.circle.fill");
}

VoiceRow::VoiceRow(VoiceStudio& studio, QString name, const QString& caption, const std::optional<QString>& tier,
                   QWidget* parent)
    : QWidget(parent)
    , studio_(studio)
    , name_(std::move(name))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(8);

    preview_ = new QToolButton(this);
    preview_->setAutoRaise(true);
    preview_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    preview_->setFixedWidth(previewBox);
    preview_->setIconSize(QSize(previewSize, previewSize));
    preview_->setCursor(Qt::PointingHandCursor);
    preview_->setAccessibleName(QStringLiteral("试听 ") + name_);
    layout->addWidget(preview_, 0, Qt::AlignVCenter);
    connect(preview_, &QToolButton::clicked, this, [this] { studio_.preview(name_); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    caption_ = new FormLabel(caption, fonts::sized(12), FormLabel::primary(), this);
    texts->addWidget(caption_);
    // Without a tier no label is made and tierLabel() stays null.
    if (tier) {
        tier_ = new FormLabel(*tier, fonts::sized(10),
                              [](const Palette&, const LabelColors& labels) { return labels.tertiary; }, this);
        texts->addWidget(tier_);
    }
    nameLabel_ = new FormLabel(name_, fonts::monospaced(9),
                               [](const Palette&, const LabelColors& labels) { return labels.quaternary; }, this);
    texts->addWidget(nameLabel_);
    layout->addLayout(texts);
    layout->addStretch(1);

    inUse_ = new QWidget(this);
    auto* mark = new QHBoxLayout(inUse_);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(3);
    inUseIcon_ = new QLabel(inUse_);
    inUseText_ = new FormLabel(QStringLiteral("在用"), fonts::sized(11),
                               [](const Palette& palette, const LabelColors&) { return palette.accent; }, inUse_);
    mark->addWidget(inUseIcon_);
    mark->addWidget(inUseText_);
    layout->addWidget(inUse_, 0, Qt::AlignVCenter);
    choose_ = new LinkButton(QStringLiteral("用这个"), this);
    choose_->setFont(fonts::sized(11));
    layout->addWidget(choose_, 0, Qt::AlignVCenter);
    connect(choose_, &QAbstractButton::clicked, this, [this] { studio_.choose(name_); });

    TranslatorViewModel& viewModel = studio_.viewModel();
    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    viewModel.observe(TranslatorViewModel::Field::previewingVoiceName, this, [this] { refresh(); });
    connect(&studio_, &VoiceStudio::languageChanged, this, &VoiceRow::refresh);
    // Drawn once up front: refresh redraws the icons on a change alone, and a row neither in use
    // nor fetching matches the initial flags, so it would be left without icons.
    paintSymbols();
    refresh();
}

void VoiceRow::refresh()
{
    const std::optional<QString>& previewing = studio_.viewModel().previewingVoiceName();
    const bool current = isCurrent(studio_.selected(), name_);
    const bool fetching = isFetching(previewing, name_);
    preview_->setEnabled(previewEnabled(previewing, name_));
    inUse_->setVisible(current);
    choose_->setVisible(!current);
    // Compares with the old flag, so current_ is assigned further down; assigning it first would
    // leave the caption's weight and the backdrop as they were.
    if (current != current_) {
        QFont font = caption_->font();
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        caption_->setFont(font);
    }
    const bool repaint = current != current_ || fetching != fetching_;
    current_ = current;
    fetching_ = fetching;
    if (repaint) {
        paintSymbols();
        update();
    }
}

void VoiceRow::paintSymbols()
{
    // While this is set, changeEvent does not answer a palette change with another paintSymbols,
    // which would re-enter this method.
    painting_ = true;
    const double ratio = devicePixelRatioF();
    const QColor face = fetching_ ? designPalette(this).accent : labelColors(this).secondary;
    preview_->setIcon(QIcon(Symbols::pixmap(previewSymbol(fetching_), face, previewSize, ratio)));
    inUseIcon_->setPixmap(Symbols::pixmap(QStringLiteral("checkmark"), designPalette(this).accent, markSize, ratio));
    painting_ = false;
}

void VoiceRow::paintEvent(QPaintEvent*)
{
    if (!current_) {
        return;
    }
    QPainter painter(this);
    // The row in use gets a backdrop of the fill colour at half strength; the others show what
    // lies behind them.
    painter.fillRect(rect(), withOpacity(designPalette(this).fill, 0.5));
}

void VoiceRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !painting_) {
        paintSymbols();
        update();
    }
}

} // namespace aurelin

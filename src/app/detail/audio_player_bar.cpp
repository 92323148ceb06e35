/*
 * Plays, pauses and seeks a saved recording through the view model and shows where playback
 * stands. The controls only send commands; nothing here listens to the view model, so refresh()
 * has to be called whenever the playback or session state changes. A slider move by the user goes
 * out as a fraction of the length, while refresh() moves the slider silently, so its own update
 * never comes back as a seek.
 */
#include "app/detail/audio_player_bar.h"

#include "app/detail/deck_rules.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace aurelin {

namespace {

constexpr int symbolSize = 26;
constexpr int timeWidth = 42;
constexpr double captionSize = 10;

QLabel* timeLabel(QWidget* parent, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::monospaced(captionSize)); // the caption style's size, with even digits
    // The fixed width keeps the slider from shifting when the text grows, as from 9:59 to 10:00.
    label->setFixedWidth(timeWidth);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

AudioPlayerBar::AudioPlayerBar(TranslatorViewModel& viewModel, RecordingEntry recording, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , recording_(std::move(recording))
{
    setMinimumWidth(minimumBarWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    play_ = new QToolButton(this);
    play_->setAutoRaise(true);
    play_->setIconSize(QSize(symbolSize, symbolSize));
    play_->setCursor(Qt::PointingHandCursor);
    connect(play_, &QToolButton::clicked, this, [this] {
        // A second press while the sound is starting calls the play off.
        if (viewModel_.isPlayingSelectedRecording() || viewModel_.isStartingPlayback()) {
            viewModel_.pausePlayback();
        } else {
            viewModel_.startOrResumePlayback();
        }
    });

    elapsed_ = timeLabel(this, Qt::AlignRight);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, sliderSteps);
    // A page step is 5000 steps, 5% of the length, and a single step is 1000, or 1%.
    slider_->setPageStep(sliderSteps / 20);
    slider_->setSingleStep(sliderSteps / 100);
    // Programmatic moves block the signal, so every change seen here is the user's.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // Step 25000 of 100000 seeks to 0.25 of the length.
        viewModel_.seekPlayback(double(value) / double(sliderSteps));
    });

    total_ = timeLabel(this, Qt::AlignLeft);

    row->addWidget(play_);
    row->addWidget(elapsed_);
    row->addWidget(slider_, 1);
    row->addWidget(total_);
    // Must come last: it touches all four controls, and since symbol_ is still empty it also gives
    // them their first icon and colours.
    refresh();
}

void AudioPlayerBar::setRecording(RecordingEntry recording)
{
    recording_ = std::move(recording);
    refresh();
}

void AudioPlayerBar::refresh()
{
    const bool playing = viewModel_.isPlayingSelectedRecording();
    // Playing wins over starting, so the hourglass shows only until the sound runs.
    const bool starting = !playing && viewModel_.isStartingPlayback();
    const bool active = viewModel_.isSessionActive();
    const QString symbol = playing    ? QStringLiteral("pause.circle.fill")
                           : starting ? QStringLiteral("hourglass")
                                      : QStringLiteral("play.circle.fill");
    // The icon is drawn again only when the symbol changes, not at each playback update.
    if (symbol != symbol_) {
        symbol_ = symbol;
        restyle();
    }
    play_->setToolTip(playing ? QStringLiteral("暂停") : starting ? QStringLiteral("正在启动…") : QStringLiteral("播放"));
    play_->setEnabled(!active);
    slider_->setEnabled(!active);
    elapsed_->setText(ViewModelHelpers::formattedDuration(viewModel_.playbackTime()));
    total_->setText(ViewModelHelpers::formattedDuration(
        DeckRules::barTotalTime(viewModel_.playbackDuration(), recording_.duration)));
    // While the user holds the handle its position is left alone, so playback does not pull it
    // away during a drag.
    if (!slider_->isSliderDown()) {
        // Rounds to the nearest step: a fraction of 0.123456 gives 12345.6 and so step 12346.
        const int position = int(std::lround(viewModel_.playbackFraction() * sliderSteps));
        if (position != slider_->value()) {
            // Without the blocker, setValue would emit valueChanged and seek playback to the
            // rounded position.
            const QSignalBlocker blocker(slider_);
            slider_->setValue(position);
        }
    }
}

void AudioPlayerBar::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    play_->setIcon(QIcon(Symbols::pixmap(symbol_, palette.accent, symbolSize, devicePixelRatioF())));
    setRoleColor(*elapsed_, QPalette::WindowText, labels.secondary);
    setRoleColor(*total_, QPalette::WindowText, labels.secondary);
}

void AudioPlayerBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // symbol_ is first set once all the controls exist, so an empty one means restyle() could
    // still meet null pointers.
    if (event->type() == QEvent::PaletteChange && !symbol_.isEmpty()) {
        restyle();
    }
}

} // namespace aurelin

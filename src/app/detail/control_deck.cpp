/*
 * Builds the rows above a recording's text and keeps them in step with the view model. The
 * constructor makes the gap, hint and quality rows once; refresh() then fills, shows or hides them
 * by what DeckRules returns, and swaps the first row when its kind, or the presence of audio in
 * the player row, changes. refreshLevel() is the short path for a new input level and touches the
 * status line alone. Colours are set in restyle(), after construction, on a palette change or when
 * a refresh picks another colour. The quality measure is queued to the event loop on the first
 * show and again when the key in measured_ changes.
 */
#include "app/detail/control_deck.h"

#include "app/detail/audio_player_bar.h"
#include "app/detail/recording_menu.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"
#include "views/controls/status_line.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace aurelin {

namespace {

// The plain text format makes Qt show markup characters in a message as they are; a label's
// default format guesses and could render them as rich text.
QLabel* plainLabel(QWidget* parent, fonts::TextStyle style)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::style(style));
    return label;
}

void paintText(QLabel* label, const QColor& colour)
{
    setRoleColor(*label, QPalette::WindowText, colour);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

// The caller's entry is cut down to the shown fields before it is kept. The first row is not built
// here: firstRowBuilt_ is still false, so the refresh() at the end builds it.
ControlDeck::ControlDeck(TranslatorViewModel& viewModel, WindowState& windowState, RecordingExports& exports,
                         RecordingEntry recording, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , exports_(exports)
    , recording_(DeckRules::shownFields(recording))
{
    rows_ = new QVBoxLayout(this);
    rows_->setSpacing(10);

    // Row 2: the gap notice, and the button that transcribes the saved audio again.
    gapRow_ = new QWidget(this);
    auto* gap = new QHBoxLayout(gapRow_);
    gap->setContentsMargins(0, 0, 0, 0);
    gap->setSpacing(8);
    gapIcon_ = new QLabel(gapRow_);
    auto* gapText = new QVBoxLayout;
    gapText->setSpacing(2);
    gapTitle_ = plainLabel(gapRow_, fonts::TextStyle::caption);
    QFont medium = gapTitle_->font();
    medium.setWeight(QFont::Medium);
    gapTitle_->setFont(medium);
    gapDetail_ = plainLabel(gapRow_, fonts::TextStyle::caption);
    gapText->addWidget(gapTitle_);
    gapText->addWidget(gapDetail_);
    gap->addWidget(gapIcon_);
    gap->addLayout(gapText);
    gap->addStretch(1);
    retranscribe_ = new QPushButton(QStringLiteral("重新转写"), gapRow_);
    retranscribe_->setFlat(true);
    retranscribe_->setFont(fonts::style(fonts::TextStyle::caption));
    // The selection is read at the time of the click, so the id is that of the recording selected
    // then; with nothing selected the click does nothing.
    connect(retranscribe_, &QPushButton::clicked, this, [this] {
        if (const RecordingEntry* selected = viewModel_.selectedRecording()) {
            viewModel_.recordingsLibrary().processSavedRecording(selected->id, true);
        }
    });
    gap->addWidget(retranscribe_);
    rows_->addWidget(gapRow_);

    // Row 3: one hint.
    hint_ = plainLabel(this, fonts::TextStyle::callout);
    hint_->setWordWrap(true);
    rows_->addWidget(hint_);

    // Row 4: the quality line.
    qualityRow_ = new QWidget(this);
    auto* quality = new QVBoxLayout(qualityRow_);
    quality->setContentsMargins(0, 0, 0, 0);
    quality->setSpacing(2);
    qualityHeadline_ = plainLabel(qualityRow_, fonts::TextStyle::caption);
    qualityDetail_ = plainLabel(qualityRow_, fonts::TextStyle::caption2);
    quality->addWidget(qualityHeadline_);
    quality->addWidget(qualityDetail_);
    rows_->addWidget(qualityRow_);

    // Set before refresh(), which would otherwise compare against an empty key and queue a measure
    // at once. The first one is left to showEvent(), so a deck that is never shown asks for none.
    measured_ = measuredFor(viewModel_.isSessionActive(), viewModel_.selectedRecording());
    refresh();
    // Needed even though refresh() can restyle: it does so only when the hint colour or the orange
    // flag differs from its initial value, which would leave the gap icon and the secondary labels
    // without their colours.
    restyle();
}

// Brings each row up to date from the view model. An entry that has left the list keeps its last
// copy in recording_, and the remaining steps work from that.
void ControlDeck::refresh()
{
    // The list's copy is the one that changes. Only the fields the deck shows are taken: a long
    // session's rows and answers are never copied here.
    for (const RecordingEntry& entry : viewModel_.recordings()) {
        if (entry.id == recording_.id) {
            recording_ = DeckRules::shownFields(entry);
            break;
        }
    }
    const bool active = viewModel_.isSessionActive();
    const RecordingEntry* selected = viewModel_.selectedRecording();
    // A running session gets 48 pixels above the rows instead of 13; the other three sides stay
    // the same.
    rows_->setContentsMargins(sideInset, active ? activeTopInset : bottomInset, sideInset, bottomInset);

    // The status row belongs to the running recording only: the deck always shows the selected
    // recording, so an older one looked at during a session gets no first row at all.
    const auto& running = viewModel_.activeRecordingID();
    const FirstRow row = !active                                 ? FirstRow::player
                         : running && *running == recording_.id ? FirstRow::status
                                                                 : FirstRow::none;
    // The existing row is kept while its kind holds, so its widgets survive frequent refreshes.
    // The flag covers the first call, when firstRow_ already reads none although nothing was
    // decided. The audio test catches a player row built before the recording had its file: it is
    // built again, this time with a player.
    if (!firstRowBuilt_ || row != firstRow_
        || (row == FirstRow::player && playerRowHasAudio_ != recording_.relativeAudioPath.has_value())) {
        buildFirstRow(row);
    }
    // The player is handed the entry again only when the stored length differs from the one it
    // holds; otherwise it is just asked to refresh.
    if (player_ && player_->recording().duration != recording_.duration) {
        player_->setRecording(recording_);
    } else if (player_) {
        player_->refresh();
    }
    // The measure follows the selection, the start and end of sessions, and the audio the end of
    // a session attaches (the merged file and its length come after the session has ended).
    const MeasuredFor measured = measuredFor(active, selected);
    // Stored before the call is queued, so one change asks once. When a session ends, the active
    // flag flips and one measure is queued; if the audio path or length arrives later, the key
    // differs again and a second follows.
    if (measured != measured_) {
        measured_ = measured;
        queueQualityMeasure();
    }
    if (status_) {
        StatusLine::State state;
        state.recordingStatus = recording_.status;
        state.durationText = ViewModelHelpers::formattedDuration(viewModel_.displayDuration(recording_));
        state.isLive = viewModel_.isLiveInterpreting();
        state.isPaused = viewModel_.isLivePaused();
        state.isRecording = viewModel_.isManualRecording();
        state.level = viewModel_.inputLevel();
        state.engineBadge = viewModel_.activeEngineBadge();
        status_->setState(state);
    }

    const auto notice = DeckRules::transcriptGapNotice(recording_.errorMessage);
    // The notice advises transcribing the saved audio again, so it waits until the session and its
    // finishing pass are over, and it stays hidden without an audio file.
    const bool showsGap = !active && !viewModel_.passes().isFinishingLiveSession()
                          && recording_.relativeAudioPath.has_value() && notice.has_value();
    gapRow_->setVisible(showsGap);
    if (showsGap) {
        setTextIfChanged(gapTitle_, notice->title);
        setTextIfChanged(gapDetail_, notice->detail);
        // The labels carry short fixed advice; the full stored note is kept within reach as the
        // tooltip.
        gapRow_->setToolTip(recording_.errorMessage.value_or(QString()));
        // Audio is certain here because showsGap requires it, so what can still disable the button
        // is a missing key or a pass that is busy.
        const auto action = DeckRules::transcribeAction(
            QStringLiteral("重新转写"), recording_.relativeAudioPath.has_value(), viewModel_.passes().hasAPIKey(),
            viewModel_.passes().isBusy(), viewModel_.isTranscribingSelectedRecording());
        retranscribe_->setText(action.title);
        retranscribe_->setEnabled(action.enabled);
    }

    const auto hint = DeckRules::hint(viewModel_.lastError(), selected ? selected->errorMessage : std::nullopt,
                                      viewModel_.liveNotice(), viewModel_.passes().hasAPIKey(),
                                      viewModel_.isLoadingStoredKey());
    hint_->setVisible(hint.has_value());
    // No hint means no colour, so a hint that goes away or comes back also counts as a colour
    // change below.
    const std::optional<DeckRules::HintColor> hintColor = hint ? std::optional(hint->color) : std::nullopt;
    if (hint) {
        setTextIfChanged(hint_, hint->text);
    }

    const auto quality = DeckRules::qualityLines(viewModel_.selectedQuality());
    qualityRow_->setVisible(quality.has_value());
    // Without quality lines the old flag is kept: the row is hidden then, and changing its colour
    // would only cause a needless restyle.
    bool qualityOrange = qualityOrange_;
    if (quality) {
        setTextIfChanged(qualityHeadline_, quality->headline);
        qualityOrange = quality->orange;
        qualityDetail_->setVisible(quality->detail.has_value());
        setTextIfChanged(qualityDetail_, quality->detail.value_or(QString()));
    }
    // Colours are set again only when they change: a live session refreshes the deck often.
    if (hintColor != hintColor_ || qualityOrange != qualityOrange_) {
        // Both values are stored first because restyle() reads them from the members.
        hintColor_ = hintColor;
        qualityOrange_ = qualityOrange;
        restyle();
    }
}

// Takes the status line's present state and replaces the level only, so the other fields stay as
// the last refresh() set them. Without a status row there is nothing to do.
void ControlDeck::refreshLevel()
{
    if (status_) {
        StatusLine::State state = status_->state();
        state.level = viewModel_.inputLevel();
        status_->setState(state);
    }
}

// Builds the key that decides whether to measure again. During a session the path stays empty and
// the duration 0, so an entry growing from 10 to 20 seconds gives equal keys. Once the session is
// over the key takes the real path and length, and a change in either makes it differ.
ControlDeck::MeasuredFor ControlDeck::measuredFor(bool active, const RecordingEntry* selected) const
{
    // While a session runs nothing is measured, however its entry grows.
    MeasuredFor measured{viewModel_.selectedRecordingID(), active, std::nullopt, 0};
    if (!active && selected) {
        measured.audioPath = selected->relativeAudioPath;
        measured.duration = selected->duration;
    }
    return measured;
}

// Replaces the first row. The old widget leaves the layout and is hidden at once, because
// deleteLater() frees it only when control is back in the event loop; that delay also lets a
// handler running inside the old row finish.
void ControlDeck::buildFirstRow(FirstRow row)
{
    if (firstRowWidget_) {
        rows_->removeWidget(firstRowWidget_);
        firstRowWidget_->hide();
        firstRowWidget_->deleteLater();
        firstRowWidget_ = nullptr;
    }
    // These three live inside the widget just given up. Clearing them stops refresh() and
    // refreshLevel() from reaching controls that are about to be deleted.
    status_ = nullptr;
    menu_ = nullptr;
    player_ = nullptr;
    playerRowHasAudio_ = false;
    firstRow_ = row;
    firstRowBuilt_ = true;
    if (row == FirstRow::status) {
        firstRowWidget_ = new QWidget(this);
        auto* line = new QHBoxLayout(firstRowWidget_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        status_ = new StatusLine(StatusLine::State{}, firstRowWidget_);
        line->addWidget(status_);
        line->addStretch(1);
    } else if (row == FirstRow::player) {
        // A strip that scrolls sideways when the column is narrower than the player bar.
        auto* strip = new QScrollArea(this);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the content grow with the strip, so in a wide column the player stretches; in a
        // narrow one the content keeps its minimum width and can be scrolled.
        strip->setWidgetResizable(true);
        strip->viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        auto* line = new QHBoxLayout(content);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);
        playerRowHasAudio_ = recording_.relativeAudioPath.has_value();
        if (playerRowHasAudio_) {
            player_ = new AudioPlayerBar(viewModel_, recording_, content);
            line->addWidget(player_, 1);
        } else {
            // With no player to take up the width, the stretch keeps the menu button at the right
            // end.
            line->addStretch(1);
        }
        menu_ = new RecordingMenuButton(viewModel_, windowState_, exports_, recording_, content);
        line->addWidget(menu_);
        strip->setWidget(content);
        // Worked out after both controls exist, since it needs their size hints. A menu 28 high
        // beside a player 36 high gives max(28, 36) + 4 = 40.
        strip->setFixedHeight(std::max(menu_->sizeHint().height(), player_ ? player_->sizeHint().height() : 0) + 4);
        firstRowWidget_ = strip;
    }
    // For FirstRow::none there is no widget, and the gap row simply moves up. Otherwise index 0
    // keeps this row above the fixed ones, and show() is called because a child added to a visible
    // parent stays hidden until told otherwise.
    if (firstRowWidget_) {
        rows_->insertWidget(0, firstRowWidget_);
        firstRowWidget_->show();
    }
}

// Reads the colours for the current palette and applies them to the icon and labels. The icon is
// drawn again as well, since its colour is part of the pixmap. The hint is skipped while it has no
// colour, as it is hidden then.
void ControlDeck::restyle()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    gapIcon_->setPixmap(Symbols::pixmap(QStringLiteral("text.bubble"), palette.warning, 16, devicePixelRatioF()));
    paintText(gapDetail_, labels.secondary);
    if (hintColor_) {
        paintText(hint_, *hintColor_ == DeckRules::HintColor::red      ? labels.red
                         : *hintColor_ == DeckRules::HintColor::orange ? labels.orange
                                                                       : palette.warning);
    }
    paintText(qualityHeadline_, qualityOrange_ ? labels.orange : labels.secondary);
    paintText(qualityDetail_, labels.secondary);
}

// Hiding and showing the deck again does not repeat the measure; later ones come from a changed
// key in refresh().
void ControlDeck::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        queueQualityMeasure();
    }
}

// Queued so that the measure starts after the current refresh or show event has returned, not in
// the middle of it. No recording is passed along: the view model is asked for its selection at the
// time the call runs.
void ControlDeck::queueQualityMeasure()
{
    // The view model is the context: the call still comes when this deck is rebuilt meanwhile.
    QMetaObject::invokeMethod(
        &viewModel_, [viewModel = QPointer(&viewModel_)] {
            if (viewModel) {
                viewModel->measureSelectedQuality();
            }
        },
        Qt::QueuedConnection);
}

void ControlDeck::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // This does not loop: restyle() sets palettes on the child labels, and Qt sends the resulting
    // change events to those labels, not to the deck.
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace aurelin

/*
 * Arranges the detail side of the window in one of two layouts: a card stream for coach sessions,
 * or a work column holding either the deck and answer area or an empty page, each with an optional
 * side panel. Changes in the view model and window state go to rebuildIfChanged(), which compares
 * them with builtFor_ and either builds everything again or adjusts a single part. placeChildren()
 * then derives the panel's target width and layOut() sets the geometry, directly or at each
 * animation step. targetPanel_ is the width being headed for, drawnPanel_ the one on screen.
 */
#include "app/detail/detail_pane.h"

#include "app/detail/control_deck.h"
#include "app/detail/detail_layout.h"
#include "app/detail/side_panel.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

constexpr int panelMargin = 12;
constexpr int dividerInset = 28;

// A one-pixel hairline, inset on both sides.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // A widget narrower than both insets gets an empty line and not a negative width: 40 - 56
        // is raised to 0.
        painter.fillRect(QRect(dividerInset, 0, std::max(0, width() - 2 * dividerInset), 1),
                         designPalette(this).hairline);
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            update();
        }
    }
};

// The answer-and-transcript area: reports its width to the window state on every resize.
class AnswerArea : public QWidget {
public:
    AnswerArea(WindowState& windowState, QWidget* parent) : QWidget(parent), windowState_(windowState) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Also runs during the side panel's animation, because each step changes the main column's
        // width and with it this area.
        windowState_.setWorkAreaWidth(width());
    }

private:
    WindowState& windowState_;
};

} // namespace

// The factories are still unset when the final rebuild() runs, so the first build has no answer
// band, transcript, cards or side panel; setFactories() builds again with them.
DetailPane::DetailPane(TranslatorViewModel& viewModel, WindowState& windowState, EmptyDetailPane::Actions emptyActions,
                       std::function<FilePicker&()> picker, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , emptyActions_(std::move(emptyActions))
    , exports_(viewModel, std::move(picker), this)
    , coachOperations_(CoachStreamOperations::of(viewModel))
    , panelAnimation_(new QVariantAnimation(this))
    , bandAnimation_(new QVariantAnimation(this))
{
    // Width changes of the side panel ease over 0.18 s and the band's changes over 0.2 s; the
    // window state holds the new values at once.
    panelAnimation_->setDuration(panelAnimationMs);
    panelAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(panelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Setting a start or end value can make Qt emit valueChanged before the animation is
        // started. Without this test such a value would be drawn as a step.
        if (panelAnimation_->state() == QAbstractAnimation::Running) {
            drawnPanel_ = value.toDouble();
            layOut(drawnPanel_);
        }
    });
    // Ends on the target itself, not on the last eased value, so a small change of target made
    // during the run is picked up here. Qt does not emit finished when stop() cuts a run short.
    connect(panelAnimation_, &QVariantAnimation::finished, this, [this] {
        drawnPanel_ = targetPanel_;
        layOut(drawnPanel_);
    });
    bandAnimation_->setDuration(bandAnimationMs);
    bandAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(bandAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (band_ && bandAnimation_->state() == QAbstractAnimation::Running) {
            band_->setFixedHeight(value.toInt());
        }
    });
    // Each step pinned the band to a fixed height. Giving back its own limits lets it follow its
    // content again.
    connect(bandAnimation_, &QVariantAnimation::finished, this, [this] {
        if (band_) {
            band_->setMinimumHeight(bandLimits_.first);
            band_->setMaximumHeight(bandLimits_.second);
        }
    });

    // The rebuild check comes first so that the steps after it act on the widgets that are current
    // for this change. The switch then keeps frequent meter readings away from the full deck
    // refresh.
    connect(&viewModel_, &TranslatorViewModel::changed, this, [this](TranslatorViewModel::Field field) {
        rebuildIfChanged();
        if (field == TranslatorViewModel::Field::latestSuggestion) {
            animateBand();
        }
        using Field = TranslatorViewModel::Field;
        switch (field) {
        // The capture path's readings, several for every captured buffer: the deck shows the
        // level only.
        case Field::inputLevel:
            if (deck_) {
                deck_->refreshLevel();
            }
            break;
        case Field::levelPeak:
        case Field::levelAverage:
        case Field::levelSampleCount:
        case Field::lastAudibleAt:
        case Field::realtimeSpeechAnchorAt:
            break;
        default:
            if (empty_) {
                empty_->refresh();
            }
            if (deck_) {
                deck_->refresh();
            }
        }
        feedCoachCards();
    });
    connect(&windowState_, &WindowState::changed, this, [this](WindowState::Property property) {
        switch (property) {
        case WindowState::Property::showAssistant:
        case WindowState::Property::panelWidth:
        case WindowState::Property::answerOnTop:
            // Placing is called separately because rebuildIfChanged() does not look at the panel's
            // width: a changed panelWidth alone would otherwise have no effect.
            rebuildIfChanged();
            placeChildren();
            break;
        case WindowState::Property::focusedAnswerRoundID:
            animateBand();
            break;
        default:
            break;
        }
    });
    rebuild();
}

DetailPane::~DetailPane() = default;

// Everything is built again, since the present widgets came from the old set. A factory may be
// left unset: each is tested before use, and its place stays empty.
void DetailPane::setFactories(Factories factories)
{
    factories_ = std::move(factories);
    rebuild();
}

double DetailPane::textScale() const
{
    return DetailLayout::captionTextScale(viewModel_.settings().captionTextSize);
}

std::optional<QString> DetailPane::windowTitle() const
{
    return title_;
}

bool DetailPane::isAnimating() const
{
    return panelAnimation_->state() == QAbstractAnimation::Running
           || bandAnimation_->state() == QAbstractAnimation::Running;
}

// Passes the view model's values to the card stream if they differ from those fed last. It needs
// both the cards and the setter; until both exist nothing is recorded as fed.
void DetailPane::feedCoachCards()
{
    if (!cards_ || !factories_.setCoachCardsInputs) {
        return;
    }
    CoachStreamSources sources = CoachStreamSources::of(viewModel_);
    // The meter and the session clock change many times a second; the stream is fed only when
    // its own values change.
    if (fedCoachSources_ == sources) {
        return;
    }
    // The local value is moved into the member, so the call below must read the member.
    fedCoachSources_ = std::move(sources);
    factories_.setCoachCardsInputs(cards_, coachStreamInputs(*fedCoachSources_, coachOperations_));
}

void DetailPane::animateBand()
{
    const std::optional<QUuid> key = answerBandKey();
    if (key == bandKey_) {
        return;
    }
    // Remembered even when there is no visible band, so a band shown later does not animate for a
    // change that is already past.
    bandKey_ = key;
    if (!band_ || !band_->isVisibleTo(this)) {
        return;
    }
    // From the height drawn now to the one the band asks for with its new content, within the
    // band's own limits, which it gets back at the end.
    const bool running = bandAnimation_->state() == QAbstractAnimation::Running;
    bandAnimation_->stop();
    // The band's limits are read only at rest. During a run both equal the current step, so taking
    // them at a height of 120 would lock the band to 120 for good.
    if (!running) {
        bandLimits_ = {band_->minimumHeight(), band_->maximumHeight()};
    }
    const int from = band_->height();
    // A band whose text wraps is asked for its height at the present width; one that does not
    // depend on width gives its size hint.
    const int wanted = band_->hasHeightForWidth() ? band_->heightForWidth(band_->width()) : band_->sizeHint().height();
    const int to = std::clamp(wanted, bandLimits_.first, bandLimits_.second);
    // Nothing to animate, but a run stopped just above may have left the band pinned, and no
    // finished signal will come to release it.
    if (from == to) {
        band_->setMinimumHeight(bandLimits_.first);
        band_->setMaximumHeight(bandLimits_.second);
        return;
    }
    // Pins the band at its present height so that it does not jump to the new one before the first
    // step.
    band_->setFixedHeight(from);
    bandAnimation_->setStartValue(from);
    bandAnimation_->setEndValue(to);
    bandAnimation_->start();
}

std::optional<QUuid> DetailPane::answerBandKey() const
{
    const auto& latest = viewModel_.latestSuggestion();
    return DetailLayout::answerBandKey(latest ? std::optional(latest->id) : std::nullopt,
                                       windowState_.focusedAnswerRoundID());
}

// Only another layout or another recording forces a full build. Every other difference is applied
// to the existing widgets, so opening the side panel, for instance, does not disturb the
// transcript.
void DetailPane::rebuildIfChanged()
{
    BuiltFor wanted;
    wanted.layout = viewModel_.viewingMode() == SessionLabel::coach ? Layout::coach : Layout::work;
    const RecordingEntry* selected = viewModel_.selectedRecording();
    wanted.recordingID = selected ? std::optional(selected->id) : std::nullopt;
    // Width plays no part here: a panel that is wanted is built even in a pane too narrow for it,
    // and layOut() hides it until there is room. A missing factory counts as not wanted.
    wanted.panel = wanted.layout == Layout::coach ? windowState_.showAssistant() && bool(factories_.coachPanel)
                                                  : windowState_.showAssistant() && viewModel_.mode() != AppMode::record
                                                        && bool(factories_.prompterPanel);
    wanted.answerOnTop = windowState_.answerOnTop();
    wanted.textScale = textScale();
    if (!builtFor_ || builtFor_->layout != wanted.layout || builtFor_->recordingID != wanted.recordingID) {
        rebuild();
        return;
    }
    // The work column keeps its widgets, and with them the reader's place in the captions and
    // the band's own state.
    if (wanted.answerOnTop != builtFor_->answerOnTop) {
        // Recorded before it is carried out, as with the two changes below, so a call that returns
        // here in the meantime finds nothing left to do.
        builtFor_->answerOnTop = wanted.answerOnTop;
        placeBand(wanted.answerOnTop);
    }
    if (wanted.textScale != builtFor_->textScale) {
        builtFor_->textScale = wanted.textScale;
        if (band_ && factories_.setAnswerBandTextScale) {
            factories_.setAnswerBandTextScale(band_, wanted.textScale);
        }
    }
    if (wanted.panel != builtFor_->panel) {
        builtFor_->panel = wanted.panel;
        removePanel();
        buildPanel(wanted.panel, wanted.textScale);
        placeChildren();
    }
    std::optional<QString> title =
        layout_ == Layout::coach ? std::nullopt : std::optional(DetailLayout::windowTitle(selected, viewModel_.mode()));
    if (title != title_) {
        // Stored before the signal, so a receiver that calls windowTitle() gets the new title. The
        // coach layout has none.
        title_ = title;
        emit windowTitleChanged();
    }
}

// Creates the side panel for the current layout_, which must be set beforehand. The caller must
// have checked the matching factory, because it is called here without a test. The coach panel
// gets no drag handle, so handle_ stays null there.
void DetailPane::buildPanel(bool shown, double textScale)
{
    if (!shown) {
        return;
    }
    if (layout_ == Layout::coach) {
        panel_ = new SidePanelCard(factories_.coachPanel(nullptr), this);
    } else {
        panel_ = new SidePanelCard(factories_.prompterPanel(nullptr, textScale), this);
        // Both functions are evaluated when the handle asks, so a drag works with the target width
        // and pane size of that moment. With no panel shown the base falls back to 260.
        handle_ = new PanelDragHandle(
            windowState_, [this] { return targetPanel_.value_or(DetailLayout::narrowestPanel); },
            [this] { return DetailLayout::panelRoom(width()); }, this);
    }
    for (QWidget* child : {static_cast<QWidget*>(panel_), static_cast<QWidget*>(handle_)}) {
        if (child) {
            child->show();
        }
    }
    // The handle starts at the same left edge as the panel and overlaps it, so it has to lie on
    // top to receive the mouse.
    if (handle_) {
        handle_->raise();
    }
}

void DetailPane::removePanel()
{
    for (QWidget* child : {static_cast<QWidget*>(panel_), static_cast<QWidget*>(handle_)}) {
        if (child) {
            child->hide();
            child->deleteLater();
        }
    }
    panel_ = nullptr;
    handle_ = nullptr;
}

// Gives up all widgets. Only the four outer ones are deleted explicitly; the deck, divider, answer
// area, band, transcript and empty page belong to main_ or its children and go with it. All
// pointers are cleared at once, since deletion waits for the event loop and signals may arrive
// before that.
void DetailPane::clear()
{
    for (QWidget* child : {static_cast<QWidget*>(main_), static_cast<QWidget*>(panel_), static_cast<QWidget*>(handle_),
                           cards_}) {
        if (child) {
            child->hide();
            child->deleteLater();
        }
    }
    bandAnimation_->stop(); // the band it drives is going
    main_ = nullptr;
    empty_ = nullptr;
    workColumn_ = nullptr;
    deck_ = nullptr;
    divider_ = nullptr;
    area_ = nullptr;
    band_ = nullptr;
    transcript_ = nullptr;
    cards_ = nullptr;
    panel_ = nullptr;
    handle_ = nullptr;
}

// Builds the layout from nothing in a fixed order: layout_ is set before buildPanel() reads it,
// and builtFor_ before rebuildIfChanged() compares against it.
void DetailPane::rebuild()
{
    clear();
    BuiltFor built;
    built.layout = viewModel_.viewingMode() == SessionLabel::coach ? Layout::coach : Layout::work;
    built.answerOnTop = windowState_.answerOnTop();
    built.textScale = textScale();
    layout_ = built.layout;
    const RecordingEntry* selected = viewModel_.selectedRecording();
    built.recordingID = selected ? std::optional(selected->id) : std::nullopt;

    if (layout_ == Layout::coach) {
        cards_ = factories_.coachCards ? factories_.coachCards(this) : nullptr;
        // New cards have been given nothing yet. Forgetting the last values makes the next line
        // feed them even if those values have not changed.
        fedCoachSources_.reset();
        feedCoachCards();
        built.panel = windowState_.showAssistant() && bool(factories_.coachPanel);
    } else {
        main_ = new QWidget(this);
        auto* column = new QVBoxLayout(main_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (selected) {
            workColumn_ = main_;
            deck_ = new ControlDeck(viewModel_, windowState_, exports_, *selected, main_);
            divider_ = new Divider(main_);
            area_ = new AnswerArea(windowState_, main_);
            auto* stack = new QVBoxLayout(area_);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(0);
            band_ = factories_.answerBand ? factories_.answerBand(area_, built.textScale) : nullptr;
            feedBandPaneHeight();
            transcript_ = factories_.transcriptArea ? factories_.transcriptArea(area_, *selected) : nullptr;
            if (transcript_) {
                stack->addWidget(transcript_, 1);
            } else {
                // Takes the transcript's share of the height, so the band does not spread over the
                // whole area.
                stack->addStretch(1);
            }
            // Comes after the transcript or stretch was added, because the lower position is
            // counted from the items already in the stack.
            placeBand(built.answerOnTop);
            column->addWidget(deck_);
            column->addWidget(divider_);
            column->addWidget(area_, 1);
        } else {
            empty_ = new EmptyDetailPane(viewModel_, windowState_, emptyActions_, main_);
            column->addWidget(empty_);
        }
        built.panel = windowState_.showAssistant() && viewModel_.mode() != AppMode::record
                      && bool(factories_.prompterPanel);
    }
    buildPanel(built.panel, built.textScale);
    // Must precede the call to rebuildIfChanged() below: with builtFor_ still empty or outdated,
    // that call would start another rebuild() and not return.
    builtFor_ = built;
    for (QWidget* child : {main_, cards_, static_cast<QWidget*>(panel_), static_cast<QWidget*>(handle_)}) {
        if (child) {
            child->show();
        }
    }
    if (handle_) {
        handle_->raise();
    }
    // Sets the title; an unchanged one is not announced again, a changed one always is.
    rebuildIfChanged();
    placeChildren();
}

// Puts the band above or below the transcript within the same layout. Does nothing before both the
// band and its area exist.
void DetailPane::placeBand(bool onTop)
{
    if (!band_ || !area_) {
        return;
    }
    // Moved, not built again: the transcript below or above it keeps its scroll place.
    auto* stack = static_cast<QBoxLayout*>(area_->layout());
    stack->removeWidget(band_);
    // The count is taken after the removal: with the transcript alone left it is 1, which places
    // the band behind it. activate() then applies the order now and not on a later event.
    stack->insertWidget(onTop ? 0 : stack->count(), band_);
    stack->activate();
}

// Decides the panel's target width and how to get there: a different width between two shown
// states is eased, showing and hiding happen at once, and an unchanged target leaves a running
// animation alone. Widths are compared as whole pixels, so 300.2 and 300.4 count as the same.
void DetailPane::placeChildren()
{
    const double paneWidth = width();
    std::optional<double> shown;
    if (layout_ == Layout::coach) {
        if (panel_ && DetailLayout::showsCoachPanel(windowState_.showAssistant(), paneWidth)) {
            shown = DetailLayout::shownPanelWidth(paneWidth, windowState_.panelWidth());
        }
    } else if (panel_ && DetailLayout::showsReferencePanel(windowState_.showAssistant(), viewModel_.mode(), paneWidth)) {
        shown = DetailLayout::shownPanelWidth(paneWidth, windowState_.panelWidth());
    }
    const std::optional<double> previous = targetPanel_;
    targetPanel_ = shown;
    if (shown && previous && panel_ && panel_->isVisibleTo(this) && std::lround(*shown) != std::lround(*previous)) {
        // A new width: eased from the width drawn now.
        const double from = drawnPanel_.value_or(*previous);
        panelAnimation_->stop();
        drawnPanel_ = from;
        panelAnimation_->setStartValue(from);
        panelAnimation_->setEndValue(*shown);
        panelAnimation_->start();
    } else if (!shown || !previous || panelAnimation_->state() != QAbstractAnimation::Running) {
        // Shown, hidden or unchanged: drawn as it is.
        panelAnimation_->stop();
        drawnPanel_ = shown;
    }
    layOut(drawnPanel_);
}

// Sets the geometry for one panel width. In a pane of 1000 by 700 with a panel of 300, the main
// column gets 1000 - 300 - 12 = 688; the panel starts at x 688 and is 676 high, which leaves 12
// pixels free above, below and to its right. Without a width the main column takes the whole pane.
void DetailPane::layOut(std::optional<double> shown)
{
    const int h = height();
    const int panelWidth = shown ? int(std::lround(*shown)) : 0;
    const int mainWidth = shown ? width() - panelWidth - panelMargin : width();
    if (main_) {
        main_->setGeometry(0, 0, mainWidth, h);
    }
    if (cards_) {
        cards_->setGeometry(0, 0, mainWidth, h);
    }
    if (panel_) {
        // A panel without room is hidden, not deleted, so its contents are still there when the
        // pane grows again.
        panel_->setVisible(shown.has_value());
        panel_->setGeometry(mainWidth, panelMargin, panelWidth, std::max(0, h - 2 * panelMargin));
    }
    if (handle_) {
        handle_->setVisible(shown.has_value());
        handle_->setGeometry(mainWidth, panelMargin, PanelDragHandle::width, std::max(0, h - 2 * panelMargin));
    }
}

void DetailPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // True from a width of 692 up, which is 420 + 12 + 260. It is reported whether or not a panel
    // is currently wanted.
    windowState_.setPanelFitsPane(DetailLayout::panelFits(width()));
    feedBandPaneHeight();
    placeChildren();
}

// Called when a band is created and on each resize, so a new band learns the pane's height without
// waiting for the next resize.
void DetailPane::feedBandPaneHeight()
{
    if (band_ && factories_.setAnswerBandPaneHeight) {
        factories_.setAnswerBandPaneHeight(band_, height());
    }
}

void DetailPane::paintEvent(QPaintEvent*)
{
    if (layout_ == Layout::coach) {
        return; // the coach layout paints no background of its own
    }
    QPainter painter(this);
    painter.fillRect(rect(), designPalette(this).ground);
}

void DetailPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The background colour is looked up while painting, so a new palette needs a repaint to show.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

} // namespace aurelin

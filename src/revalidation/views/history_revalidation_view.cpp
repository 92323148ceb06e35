/*
 * Shows the sheet that runs a revalidation, plays the audio back and compares two results side by
 * side. User input goes to the controller or its playback, and their change signals come back to
 * refresh methods that reread the current state instead of relying on what the signal carried.
 * Because those refreshes also write to the input widgets, signal blockers and the flags
 * movingScrubber_ and refreshingPickers_ keep a redraw from being taken for a user's choice. The
 * playback position selects an anchor line, and follow() scrolls the comparison to it while
 * following is on.
 */
#include "revalidation/views/history_revalidation_view.h"

#include "revalidation/history_revalidation_controller.h"
#include "revalidation/playback/revalidation_audio_monitor.h"
#include "revalidation/playback/revalidation_playback.h"
#include "revalidation/playback/revalidation_playback_timeline.h"
#include "revalidation/views/revalidation_comparison_view.h"
#include "revalidation/views/revalidation_results_view.h"
#include "revalidation/views/revalidation_sheet_rules.h"
#include "base/uuid_text.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

constexpr int barPaddingH = 22;
constexpr int barPaddingV = 13;
constexpr double transportSymbolSize = 16;

// Seconds as the scrubber's integer milliseconds, fraction dropped: 12.3456 becomes 12345. NaN and
// infinities give 0 because converting them to int is undefined, and the cap of 2.0e9 stays below
// the largest 32-bit int.
int milliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    return int(std::min(seconds * 1000.0, 2.0e9));
}

} // namespace

HistoryRevalidationView::HistoryRevalidationView(HistoryRevalidationSource source, RevalidationEnvironment environment,
                                                 std::function<void()> dismiss, QWidget* parent)
    : HistoryRevalidationView(
          std::make_unique<HistoryRevalidationController>(std::move(source), std::move(environment)),
          std::move(dismiss), parent)
{
}

HistoryRevalidationView::HistoryRevalidationView(std::unique_ptr<HistoryRevalidationController> model,
                                                 std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), dismiss_(std::move(dismiss))
{
    // The widgets must exist before the model is connected and the refreshes write to them. The
    // refreshes give the first state, since the signals report only later changes.
    // refreshTransport() comes before refreshPosition() because the slider clamps a value to the
    // range it has at that moment.
    build();
    connectModel();
    refreshControls();
    refreshPickers();
    refreshComparison();
    refreshTransport();
    refreshPosition();
    setFixedSize(sheetWidth, sheetHeight);
}

HistoryRevalidationView::~HistoryRevalidationView()
{
    // The task works on a raw pointer to the controller, so it is cancelled before anything of the
    // controller is taken down.
    prepareTask_.cancel();
    // The controller goes with the sheet: nothing it started may outlive it. The widgets are
    // not redrawn for what stopping changes.
    model_->disconnect(this);
    model_->playback().disconnect(this);
    disappear();
    // The numbers read the controller to the end: they go before it does.
    delete results_;
}

// The same condition under which done() refuses and refreshControls() disables the Done button;
// destruction does not ask it and cancels the run instead.
bool HistoryRevalidationView::canClose() const
{
    return !model_->isRunning();
}

void HistoryRevalidationView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildPlaybackBar());
    column->addWidget(buildPickers());
    comparison_ = new RevalidationComparisonView;
    column->addWidget(comparison_, 1);
    // The two flags stay members of this sheet and are lent out as getter and setter pairs, so
    // both sides work on one value. comparison_ has to exist first, as its viewport is handed over
    // here.
    results_ = new RevalidationResultsView(
        *model_, {[this] { return showResults_; }, [this](bool on) { showResults_ = on; }},
        {[this] { return showReference_; }, [this](bool on) { showReference_ = on; }}, comparison_->viewport());
    comparison_->setEmbeddedWidget(results_);

    chrome_ = new SheetChrome(QStringLiteral("复盘对比"), model_->source().recording.title, QStringLiteral("完成"),
                              true, [this] { done(); }, content, buildFooter(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);

    connect(comparison_, &RevalidationComparisonView::playRequested, this,
            [this](double from) { model_->play(from); });
    connect(comparison_, &RevalidationComparisonView::scrolledByUser, this, [this] { setFollowPlayback(false); });
}

QWidget* HistoryRevalidationView::buildPlaybackBar()
{
    auto* bar = new QWidget;
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(barPaddingH, barPaddingV, barPaddingH, barPaddingV);
    rows->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(16);
    runButton_ = new QPushButton;
    connect(runButton_, &QPushButton::clicked, this, [this] { pressRunButton(); });
    first->addWidget(runButton_);
    playOriginal_ = new QCheckBox(QStringLiteral("播放原声"));
    playOriginal_->setToolTip(QStringLiteral("复盘开始时同步播放；不勾选时仍按相同时间轴识别和翻译"));
    connect(playOriginal_, &QCheckBox::toggled, this, [this](bool on) { model_->setPlayOriginal(on); });
    first->addWidget(playOriginal_);
    first->addStretch(1);
    followButton_ = new QToolButton;
    followButton_->setText(QStringLiteral("跟随字幕"));
    followButton_->setCheckable(true);
    // Set before toggled is connected, so that giving the button its first state does not call
    // setFollowPlayback() in the middle of building.
    followButton_->setChecked(followPlayback_);
    followButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    followButton_->setToolTip(QStringLiteral("自动滚到当前字幕；手动滚动后暂停跟随，点击这里恢复"));
    connect(followButton_, &QToolButton::toggled, this, [this](bool on) { setFollowPlayback(on); });
    first->addWidget(followButton_);
    rows->addLayout(first);

    transportRow_ = new QWidget;
    auto* second = new QHBoxLayout(transportRow_);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(8);
    speakerSymbol_ = new QLabel;
    speakerSymbol_->setFixedSize(int(transportSymbolSize) + 4, int(transportSymbolSize) + 4);
    speakerSymbol_->setAlignment(Qt::AlignCenter);
    second->addWidget(speakerSymbol_);
    playButton_ = new QToolButton;
    playButton_->setAutoRaise(true);
    playButton_->setToolTip(QStringLiteral("在本机回听已有结果，不会重新复盘"));
    connect(playButton_, &QToolButton::clicked, this, [this] { model_->togglePlayback(); });
    second->addWidget(playButton_);
    // The callout size, with digits of equal width so the label does not jitter.
    const QFont digits = fonts::monospaced(12);
    positionLabel_ = new QLabel;
    positionLabel_->setFont(digits);
    positionLabel_->setFixedWidth(38);
    second->addWidget(positionLabel_);
    scrubber_ = new QSlider(Qt::Horizontal);
    scrubber_->setAccessibleName(QStringLiteral("复盘与原声进度"));
    // The scrubber counts milliseconds: an arrow key moves one second, a page step fifteen.
    scrubber_->setSingleStep(1000);
    scrubber_->setPageStep(15000);
    connect(scrubber_, &QSlider::sliderPressed, this, [this] { scrubPressed(); });
    connect(scrubber_, &QSlider::valueChanged, this, [this](int value) { scrubChanged(value); });
    connect(scrubber_, &QSlider::sliderReleased, this, [this] { scrubReleased(); });
    second->addWidget(scrubber_, 1);
    durationLabel_ = new QLabel;
    durationLabel_->setFont(digits);
    second->addWidget(durationLabel_);
    rows->addWidget(transportRow_);
    return bar;
}

QWidget* HistoryRevalidationView::buildPickers()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(barPaddingH, 0, barPaddingH, 8);
    layout->setSpacing(16);
    // Adds a label and its box to the row and returns the box. The side is captured by value, so
    // one handler, pickerChosen(), serves both boxes.
    const auto picker = [&](const QString& title, bool left) {
        auto* label = new QLabel(title);
        layout->addWidget(label);
        auto* box = new QComboBox;
        box->setAccessibleName(title);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        box->setMinimumContentsLength(8);
        // The width comes from the minimum length set above rather than from the entries, so a
        // long entry cannot push the fixed-size sheet's layout apart.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        connect(box, &QComboBox::currentIndexChanged, this, [this, left](int index) { pickerChosen(left, index); });
        layout->addWidget(box, 1);
        return box;
    };
    leftPicker_ = picker(QStringLiteral("之前"), true);
    rightPicker_ = picker(QStringLiteral("现在"), false);
    return row;
}

QWidget* HistoryRevalidationView::buildFooter()
{
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    status_ = new QLabel;
    status_->setFont(fonts::style(fonts::TextStyle::caption));
    // Without this a status containing something like a tag could be rendered as rich text instead
    // of being shown literally.
    status_->setTextFormat(Qt::PlainText);
    row->addWidget(status_, 1);
    exportButton_ = new QPushButton(QStringLiteral("导出对比 JSON…"));
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        // The reference is saved first: both writes go through the same file writer, which keeps
        // the order asked for.
        model_->saveReference();
        model_->exportComparison();
    });
    row->addWidget(exportButton_);
    column->addLayout(row);
    notice_ = new QLabel(RevalidationSheetRules::providerNotice(model_->source().settings));
    notice_->setFont(fonts::style(fonts::TextStyle::caption));
    notice_->setWordWrap(true);
    column->addWidget(notice_);
    return footer;
}

// Groups the signals by what has to be redrawn. One signal may stand in several groups and one
// change may emit several signals, so each refresh must stay repeatable: it reads the whole state
// again and leaves the same result when nothing has changed.
void HistoryRevalidationView::connectModel()
{
    HistoryRevalidationController* model = model_.get();
    RevalidationPlayback* playback = &model_->playback();
    for (auto signal : {&HistoryRevalidationController::isPreparingChanged,
                        &HistoryRevalidationController::isRunningChanged,
                        &HistoryRevalidationController::baselineChanged,
                        &HistoryRevalidationController::runsChanged,
                        &HistoryRevalidationController::playOriginalChanged,
                        &HistoryRevalidationController::statusChanged}) {
        connect(model, signal, this, [this] {
            refreshControls();
            refreshTransport();
        });
    }
    for (auto signal : {&HistoryRevalidationController::runsChanged, &HistoryRevalidationController::baselineChanged,
                        &HistoryRevalidationController::currentChanged,
                        &HistoryRevalidationController::isRunningChanged,
                        &HistoryRevalidationController::leftIDChanged,
                        &HistoryRevalidationController::rightIDChanged}) {
        connect(model, signal, this, [this] { refreshPickers(); });
    }
    // The signals of the pickers plus errorChanged, because the comparison also shows the error.
    for (auto signal : {&HistoryRevalidationController::runsChanged, &HistoryRevalidationController::baselineChanged,
                        &HistoryRevalidationController::currentChanged,
                        &HistoryRevalidationController::isRunningChanged,
                        &HistoryRevalidationController::leftIDChanged,
                        &HistoryRevalidationController::rightIDChanged,
                        &HistoryRevalidationController::errorChanged}) {
        connect(model, signal, this, [this] { refreshComparison(); });
    }
    connect(playback, &RevalidationPlayback::positionChanged, this, [this] { refreshPosition(); });
    // The range is updated before the value. In the other order a position of 5000 would be
    // clamped to 0 while the range is still 0 to 0.
    connect(playback, &RevalidationPlayback::durationChanged, this, [this] {
        refreshTransport();
        refreshPosition();
    });
    connect(playback, &RevalidationPlayback::isPlayingChanged, this, [this](bool playing) {
        refreshTransport();
        refreshPosition();
        // Scrolls explicitly, since the anchor may be the same as before playback started and
        // updateAnchor() would then return without scrolling.
        if (playing) {
            follow();
        }
    });
    connect(playback, &RevalidationPlayback::hasInteractedChanged, this, [this] { updateAnchor(); });
}

void HistoryRevalidationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A sheet can be shown more than once, for instance after being minimised; preparation starts
    // only the first time.
    if (prepareStarted_) {
        return;
    }
    prepareStarted_ = true;
    prepareTask_.start([model = model_.get()](CancelToken) -> QCoro::Task<> {
        QCoro::Task<> preparing = model->prepare();
        co_await std::move(preparing);
    });
}

void HistoryRevalidationView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window hides the sheet too; only a real disappearance stops anything.
    if (!event->spontaneous()) {
        disappear();
    }
}

void HistoryRevalidationView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icons are pixmaps painted in palette colours, so they do not change with the palette by
    // themselves and have to be drawn again.
    if (event->type() == QEvent::PaletteChange) {
        refreshSymbols();
    }
}

// Checks for a run itself, so it does not depend on the button having been disabled. The sound is
// stopped before dismiss_ is called, and nothing of the sheet is used after that call.
void HistoryRevalidationView::done()
{
    if (model_->isRunning()) {
        return;
    }
    stopListening();
    if (dismiss_) {
        dismiss_();
    }
}

// Two things can be sounding: the monitor of a run, which may be absent, and the sheet's own
// playback. Both are stopped; a run itself goes on.
void HistoryRevalidationView::stopListening()
{
    if (RevalidationAudioMonitor* monitor = model_->monitor()) {
        monitor->stop();
    }
    model_->playback().stop();
}

// Unlike done(), this does not refuse during a run but cancels it. It can be reached twice, on
// hiding and again from the destructor, so it has to stand being repeated.
void HistoryRevalidationView::disappear()
{
    stopListening();
    if (model_->isRunning()) {
        model_->cancel();
    }
}

void HistoryRevalidationView::pressRunButton()
{
    if (model_->isRunning()) {
        model_->cancel();
        return;
    }
    // A new run is watched from its first line, with the results folded away.
    showResults_ = false;
    // The flag was changed here and not through the setter given to results_, so the results have
    // to be told to read it again.
    results_->followFlags();
    setFollowPlayback(true);
    model_->start();
}

// Reached from the button, from a scroll by hand and from the start of a run. The member is set
// before the button, and the button is changed with its signals blocked, so that toggled does not
// lead back in here. Switching on scrolls to the current anchor at once instead of waiting for the
// next line.
void HistoryRevalidationView::setFollowPlayback(bool follow)
{
    if (followPlayback_ == follow) {
        return;
    }
    followPlayback_ = follow;
    {
        const QSignalBlocker blocker(followButton_);
        followButton_->setChecked(follow);
    }
    if (follow) {
        this->follow();
    }
}

void HistoryRevalidationView::refreshControls()
{
    const bool running = model_->isRunning();
    const bool preparing = model_->isPreparing();
    const bool hasBaseline = model_->baseline().has_value();
    const RevalidationSheetRules::RunButton run = RevalidationSheetRules::runButton(running, preparing, hasBaseline);
    runButton_->setText(run.title);
    runButton_->setEnabled(run.enabled);
    // The prominent button is the sheet's main action; cancelling is a plain one.
    runButton_->setDefault(false);
    runButton_->setAutoDefault(false);
    runButton_->setProperty("prominent", !run.cancels);
    {
        // setChecked() emits toggled on a change, which would write the value just read back to
        // the model.
        const QSignalBlocker blocker(playOriginal_);
        playOriginal_->setChecked(model_->playOriginal());
    }
    playOriginal_->setEnabled(RevalidationSheetRules::playOriginalEnabled(running, preparing));
    leftPicker_->setEnabled(!running);
    rightPicker_->setEnabled(!running);
    exportButton_->setEnabled(RevalidationSheetRules::exportEnabled(running, hasBaseline));
    chrome_->setDoneEnabled(!running);
    status_->setText(model_->status());
}

void HistoryRevalidationView::refreshTransport()
{
    const RevalidationPlayback& playback = model_->playback();
    const RevalidationSheetRules::Transport transport =
        RevalidationSheetRules::transport(model_->isRunning(), model_->isPreparing(), !model_->runs().empty(),
                                          model_->playOriginal(), playback.isPlaying(), playback.duration());
    transportRow_->setEnabled(transport.rowEnabled);
    // Kept in a member because refreshSymbols() also runs on its own after a palette change; the
    // call at the end of this method draws the new symbol.
    transportSymbol_ = transport.symbol;
    // The label and the button take turns in the same row: exactly one of them is meant to be
    // visible, depending on isButton.
    speakerSymbol_->setVisible(!transport.isButton);
    playButton_->setVisible(transport.isButton);
    playButton_->setAccessibleName(transport.accessibleName);
    scrubber_->setEnabled(!model_->isRunning());
    {
        // Narrowing the range can move the value: with the slider at 90000 and a new maximum of
        // 60000 it emits valueChanged, which scrubChanged() would turn into a seek. The former
        // flag is put back rather than false, so that a nested refresh does not lift the guard of
        // an outer one.
        const bool wasMoving = std::exchange(movingScrubber_, true);
        scrubber_->setRange(0, milliseconds(RevalidationSheetRules::scrubberMaximum(playback.duration())));
        movingScrubber_ = wasMoving;
    }
    durationLabel_->setText(RevalidationSheetRules::time(playback.duration()));
    refreshSymbols();
}

void HistoryRevalidationView::refreshSymbols()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    // Pixmaps are made for the screen's pixel ratio, so that they stay sharp on a high-density
    // display.
    const double ratio = devicePixelRatioF();
    const QPixmap symbol = Symbols::pixmap(transportSymbol_, labels.secondary, transportSymbolSize, ratio);
    speakerSymbol_->setPixmap(symbol);
    playButton_->setIcon(QIcon(Symbols::pixmap(transportSymbol_, palette.accent, transportSymbolSize, ratio)));
    followButton_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                                                 palette.accent, 14, ratio)));
    setRoleColor(*status_, QPalette::WindowText, labels.secondary);
    setRoleColor(*notice_, QPalette::WindowText, labels.secondary);
    setRoleColor(*durationLabel_, QPalette::WindowText, labels.secondary);
}

// Rebuilds both boxes from the runs and selects the model's choice again. A chosen id that is not
// among the runs leaves the first entry showing, while the model keeps its id.
void HistoryRevalidationView::refreshPickers()
{
    // Refilling a box emits currentIndexChanged. Adding the first entry to the cleared box moves
    // its index to 0, which pickerChosen() would take as a choice of nothing and so erase the id
    // in the model.
    const bool wasRefreshing = std::exchange(refreshingPickers_, true);
    const std::vector<RevalidationRun> runs = model_->allRuns();
    for (QComboBox* box : {leftPicker_, rightPicker_}) {
        const std::optional<QUuid>& chosen = box == leftPicker_ ? model_->leftID() : model_->rightID();
        box->clear();
        box->addItem(QStringLiteral("选择结果"), QString());
        int selected = 0;
        for (const RevalidationRun& run : runs) {
            box->addItem(RevalidationSheetRules::pickerEntry(run, model_->isRunning(), model_->current()),
                         uuidText(run.id));
            // Index 0 is the entry for no choice, so 0 also means that no match has been found yet
            // and the first match wins. A match on the third run gives index 3.
            if (selected == 0 && chosen && run.id == *chosen) {
                selected = box->count() - 1;
            }
        }
        box->setCurrentIndex(selected);
    }
    refreshingPickers_ = wasRefreshing;
}

void HistoryRevalidationView::pickerChosen(bool left, int index)
{
    // Skips changes made by refreshPickers() as well as index -1, which a box reports when it has
    // no current entry.
    if (refreshingPickers_ || index < 0) {
        return;
    }
    QComboBox* box = left ? leftPicker_ : rightPicker_;
    const QString value = box->itemData(index).toString();
    const std::optional<QUuid> id = value.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid::fromString(value));
    if (left) {
        model_->setLeftID(id);
    } else {
        model_->setRightID(id);
    }
}

void HistoryRevalidationView::refreshComparison()
{
    comparison_->setError(model_->error());
    comparison_->setRunning(model_->isRunning());
    comparison_->setRuns(model_->left(), model_->right());
    comparison_->setPlayback(model_->playback().position(), model_->playback().isPlaying());
    // Comes last because the anchor is looked up in the lines of the comparison, which setRuns()
    // may just have replaced.
    updateAnchor();
}

// During a drag the label shows the dragged position and the slider is left alone, so that
// advancing playback does not pull the handle away from the user. The comparison keeps following
// the real playback position.
void HistoryRevalidationView::refreshPosition()
{
    const RevalidationPlayback& playback = model_->playback();
    positionLabel_->setText(RevalidationSheetRules::time(isScrubbing_ ? scrubPosition_ : playback.position()));
    if (!isScrubbing_) {
        // Without the guard each step of playback would come back through scrubChanged() as a
        // seek.
        const bool wasMoving = std::exchange(movingScrubber_, true);
        scrubber_->setValue(milliseconds(playback.position()));
        movingScrubber_ = wasMoving;
    }
    comparison_->setPlayback(playback.position(), playback.isPlaying());
    updateAnchor();
}

void HistoryRevalidationView::updateAnchor()
{
    std::optional<QString> anchor = RevalidationPlaybackTimeline::followAnchor(
        comparison_->beforeLines(), comparison_->afterLines(), model_->playback().position());
    // Positions change far more often than lines. Returning here limits scrolling to the moments
    // when the anchor moves to another line.
    if (anchor == anchor_) {
        return;
    }
    anchor_ = std::move(anchor);
    follow();
}

void HistoryRevalidationView::follow()
{
    // followScrolls() must refuse an absent anchor, since the anchor is dereferenced right after
    // it.
    if (!RevalidationSheetRules::followScrolls(followPlayback_, model_->playback().hasInteracted(), isScrubbing_,
                                               anchor_)) {
        return;
    }
    comparison_->scrollToRow(*anchor_);
}

void HistoryRevalidationView::scrubPressed()
{
    // Taken before isScrubbing_ is set, so the label does not jump on pressing, and a release
    // without any movement seeks to the position held at the press.
    scrubPosition_ = model_->playback().position();
    isScrubbing_ = true;
    refreshPosition();
}

void HistoryRevalidationView::scrubChanged(int value)
{
    if (movingScrubber_) {
        return;
    }
    // Back from milliseconds to seconds, with a floating divisor to keep the fraction: 12345 gives
    // 12.345. During a drag this only updates the label, and the seek waits for scrubReleased().
    scrubPosition_ = value / 1000.0;
    if (!scrubber_->isSliderDown()) {
        // The keyboard or an accessibility action: no drag to wait for.
        model_->playback().seek(scrubPosition_);
    }
    refreshPosition();
}

void HistoryRevalidationView::scrubReleased()
{
    // Cleared before seeking, so that a position change reported during the seek already moves the
    // slider and the label again.
    isScrubbing_ = false;
    model_->playback().seek(scrubPosition_);
    refreshPosition();
}

} // namespace aurelin

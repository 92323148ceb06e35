/*
 * Picks the one form the session button shows and displays it. SessionStartFlags::of copies the
 * view model's flags, SessionStartState::of turns that copy into a form with titles, tints and
 * enabled states without touching any widget, and refresh() shows the matching child button and
 * dresses it. Clicks go the other way, straight to the view model or to the start callback, and
 * change nothing here themselves. The new look appears at the next refresh(), which the owner has
 * to call whenever a flag changes.
 */
#include "app/sidebar/session_start_button.h"

#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/controls/primary_action.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

// Stop, finish and start share this key. That stays unambiguous because refresh() shows at most
// one of the three at a time.
const QKeySequence startStopKey(Qt::CTRL | Qt::Key_R);
const QKeySequence pauseKey(Qt::CTRL | Qt::Key_P);

// Processing may be under way before a stage is known, so an empty stage gets a general title
// instead of being dereferenced.
QString stageTitle(std::optional<RecordingProcessingStage> stage)
{
    if (!stage) {
        return QStringLiteral("正在整理…");
    }
    return title(*stage);
}

// Builds a form that only informs: its button is disabled, has an empty key and brings no stop
// button.
SessionStartState progress(SessionStartState::Form form, const QString& title)
{
    return {form, {title, &Palette::accent, false, {}}, std::nullopt};
}

} // namespace

SessionStartFlags SessionStartFlags::of(const TranslatorViewModel& viewModel)
{
    SessionStartFlags flags;
    flags.mode = viewModel.mode();
    flags.isQuitting = viewModel.isQuitting();
    flags.isLiveInterpreting = viewModel.isLiveInterpreting();
    flags.isLivePaused = viewModel.isLivePaused();
    flags.isManualRecording = viewModel.isManualRecording();
    flags.isCoachSession = viewModel.isCoachSession();
    flags.isStoppingManualRecording = viewModel.isStoppingManualRecording();
    flags.isTranscribingSelectedRecording = viewModel.isTranscribingSelectedRecording();
    flags.fileProcessingStage = viewModel.fileProcessingStage();
    flags.isStartingSession = viewModel.isStartingSession();
    // A push-to-talk practice holds its recording active without any live flag: it is running,
    // not being finished, and the start form stops it.
    flags.isFinishingLiveSession = viewModel.passes().isFinishingLiveSession() && !viewModel.isCoachSession();
    flags.isLoadingStoredKey = viewModel.isLoadingStoredKey();
    flags.hasAPIKey = viewModel.passes().hasAPIKey();
    flags.canStartSessionIgnoringMaterial = viewModel.canStartSessionIgnoringMaterial();
    flags.assistBlockedForMissingMaterial = viewModel.assistBlockedForMissingMaterial();
    return flags;
}

// The order of the tests is the rule, since several flags can be set at once. With
// isLiveInterpreting and isStartingSession both true, the live form wins and shows "正在继续…"; the
// starting form is reached only when nothing above it applies.
SessionStartState SessionStartState::of(const SessionStartFlags& flags)
{
    using Form = SessionStartState::Form;
    // The application ends once what runs is stored: nothing more starts or stops here.
    if (flags.isQuitting) {
        return progress(Form::quitting, QStringLiteral("正在保存，完成后退出…"));
    }
    if (flags.isLiveInterpreting) {
        const QString title = flags.isStartingSession ? QStringLiteral("正在继续…")
            : flags.isLivePaused                      ? QStringLiteral("继续")
                                                      : QStringLiteral("暂停");
        // While a session is starting, pause and stop are disabled together, so neither can be
        // clicked halfway through a resume.
        const bool enabled = !flags.isStartingSession;
        return {Form::live,
                {title, &Palette::accent, enabled, pauseKey},
                Button{QStringLiteral("停止"), &Palette::negative, enabled, startStopKey}};
    }
    if (flags.isManualRecording) {
        return {Form::manualRecording, {QStringLiteral("结束并整理"), &Palette::negative, true, startStopKey}, std::nullopt};
    }
    if (flags.isCoachSession) {
        // A push-to-talk practice sets no live or recording flag: the button says that its click
        // (and the key) ends the practice.
        return {Form::coachPractice, {QStringLiteral("停止"), &Palette::negative, true, startStopKey}, std::nullopt};
    }
    if (flags.isStoppingManualRecording) {
        return progress(Form::savingRecording, QStringLiteral("正在保存录音…"));
    }
    if (flags.isTranscribingSelectedRecording) {
        return progress(Form::processing, stageTitle(flags.fileProcessingStage));
    }
    if (flags.isStartingSession) {
        return progress(Form::starting, QStringLiteral("正在启动…"));
    }
    if (flags.isFinishingLiveSession) {
        return progress(Form::finishing, QStringLiteral("正在收尾…"));
    }
    // Without a key (once the stored one has loaded) the button leads to the settings instead.
    const bool enabled = (flags.canStartSessionIgnoringMaterial && !flags.assistBlockedForMissingMaterial)
        || flags.mode == AppMode::assist
        || (flags.mode != AppMode::record && !flags.hasAPIKey && !flags.isLoadingStoredKey);
    // In interpret mode without a key and with canStartSessionIgnoringMaterial false, the button
    // is disabled while the stored key loads and enabled once loading ends without one. Record
    // mode gets no such exception and depends on the first condition alone, while assist mode is
    // enabled whatever the other flags say.
    return {Form::start, {QStringLiteral("开始") + label(flags.mode), &Palette::accent, enabled, startStopKey}, std::nullopt};
}

SessionStartButton::SessionStartButton(TranslatorViewModel& viewModel, std::function<void()> startSession,
                                       QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , startSession_(std::move(startSession))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    // Pause or resume beside stop.
    liveRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(liveRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    pause_ = new PrimaryAction(QStringLiteral("暂停"), &Palette::accent, true, [this] {
        // The pause flag as it is at the click decides.
        if (viewModel_.isLivePaused()) {
            viewModel_.resumeLiveInterpretation();
        } else {
            viewModel_.pauseLiveInterpretation();
        }
    }, pauseKey, liveRow_);
    stop_ = new PrimaryAction(QStringLiteral("停止"), &Palette::negative, true,
                              [this] { viewModel_.stopLiveInterpretation(); }, startStopKey, liveRow_);
    row->addWidget(pause_);
    row->addWidget(stop_);
    column->addWidget(liveRow_);

    // The argument is what separates the two ways to end a recording: true here, false for the
    // plain button below it.
    finish_ = new PrimaryAction(QStringLiteral("结束并整理"), &Palette::negative, true,
                                [this] { viewModel_.stopManualRecording(true); }, startStopKey, this);
    column->addWidget(finish_);
    saveOnly_ = new QPushButton(QStringLiteral("仅停止并保存"), this);
    saveOnly_->setFlat(true);
    saveOnly_->setCursor(Qt::PointingHandCursor);
    // Keeps keyboard focus where it is when this button is clicked or the user tabs through the
    // window.
    saveOnly_->setFocusPolicy(Qt::NoFocus);
    saveOnly_->setFont(fonts::style(fonts::TextStyle::body));
    connect(saveOnly_, &QPushButton::clicked, this, [this] { viewModel_.stopManualRecording(false); });
    column->addWidget(saveOnly_, 0, Qt::AlignHCenter);

    // The progress forms do nothing when clicked, and carry no key.
    progress_ = new PrimaryAction(QString(), &Palette::accent, false, {}, {}, this);
    column->addWidget(progress_);

    // The callback may be empty, and calling an empty std::function throws, hence the test before
    // the call.
    start_ = new PrimaryAction(QString(), &Palette::accent, true, [this] {
        if (startSession_) {
            startSession_();
        }
    }, startStopKey, this);
    column->addWidget(start_);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Both calls use the child widgets, so they have to come after all of them are created.
    restyle();
    refresh();
}

void SessionStartButton::refresh()
{
    using Form = SessionStartState::Form;
    // Kept as a member so that state() reports exactly what was last displayed.
    state_ = SessionStartState::of(SessionStartFlags::of(viewModel_));
    const Form form = state_.form;
    // Leaves look.shortcut unapplied: the keys were bound in the constructor, so a key changed in
    // SessionStartState::of must be changed there too.
    const auto apply = [](PrimaryAction& button, const SessionStartState::Button& look) {
        button.setText(look.title);
        button.setTint(look.tint);
        button.setEnabled(look.enabled);
        button.updateGeometry();
    };
    liveRow_->setVisible(form == Form::live);
    finish_->setVisible(form == Form::manualRecording);
    saveOnly_->setVisible(form == Form::manualRecording);
    const bool isProgress =
        form != Form::live && form != Form::manualRecording && form != Form::start && form != Form::coachPractice;
    // Progress is defined by exclusion, matching the default branch of the switch below. A new
    // form with a working button needs adding to both, or it appears as a progress label.
    progress_->setVisible(isProgress);
    // The start button's own action stops a running session: it also ends the practice.
    start_->setVisible(form == Form::start || form == Form::coachPractice);
    switch (form) {
    case Form::live:
        apply(*pause_, state_.main);
        // Dereferencing is valid because the live form is the one that fills in stop.
        apply(*stop_, *state_.stop);
        break;
    case Form::manualRecording:
        apply(*finish_, state_.main);
        break;
    case Form::start:
    case Form::coachPractice:
        apply(*start_, state_.main);
        break;
    default:
        apply(*progress_, state_.main);
        break;
    }
    // Lays out the newly shown buttons at once, before the parent is told to ask for the size
    // again. The vertical policy is Fixed, so the height follows the size hint.
    layout()->activate();
    updateGeometry(); // another form, another height
}

// The style sheet holds the accent as a literal colour, alpha included, and does not follow the
// palette by itself. It must therefore be rebuilt after each palette change, which changeEvent()
// does.
void SessionStartButton::restyle()
{
    saveOnly_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; color: %1; }")
            .arg(designPalette(this).accent.name(QColor::HexArgb)));
}

void SessionStartButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin

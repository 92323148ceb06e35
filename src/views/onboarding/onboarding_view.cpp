/*
 * Runs a paged setup sheet: a body area holding one page at a time above a footer with back, dots,
 * skip and a primary button. What shows follows from the current page, the state of each step, the
 * stage of the sound settings detour and the typed key, with OnboardingFlow deciding labels and
 * page order. A button press starts a coroutine that asks the probe again through refresh and then
 * moves the page or the stage. Changes of page, stage or step state then build a new body, update
 * the footer and emit stateChanged, in that order. The view can be destroyed during any await, so
 * coroutines that touch it afterwards check a QPointer first.
 */
#include "views/onboarding/onboarding_view.h"

#include "base/cancel_token.h"
#include "base/text.h"
#include "session/core/secret_store.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/materials/materials_view.h"
#include "views/onboarding/input_access_probe.h"
#include "views/onboarding/permissions_page.h"
#include "views/url_opener.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace aurelin {

using Step = Readiness::Step;
using State = Readiness::State;

// One dot per counted page, the current one larger and in the accent; nothing is drawn on the
// pages the dots do not count, though the row keeps its place.
class OnboardingView::Dots : public QWidget {
public:
    explicit Dots(OnboardingView* owner)
        : QWidget(owner)
        , owner_(owner)
    {
        // Wide enough for one dot of 7, two of 5 and the two gaps, so the row keeps one width
        // whichever of the three pages is current.
        setFixedSize(current + 2 * other + 2 * OnboardingView::dotSpacing, current);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Page page = owner_->page();
        if (!OnboardingFlow::isCountedByDots(page)) {
            return;
        }
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        double x = 0;
        for (const Page counted : {Page::account, Page::permissions, Page::material}) {
            const bool isCurrent = counted == page;
            const double side = isCurrent ? current : other;
            painter.setBrush(isCurrent ? palette.accent : palette.hairline);
            // Smaller dots are centred on the height of the large one: (7 - 5) / 2 puts them 1
            // down from the top.
            painter.drawEllipse(QRectF(x, (height() - side) / 2, side, side));
            x += side + OnboardingView::dotSpacing;
        }
    }

private:
    static constexpr int current = 7;
    static constexpr int other = 5;
    OnboardingView* owner_;
};

// The services are kept by reference, so they must outlive the view. A first run counts as
// appeared from the start and shows its page at once; a re-check stays empty until appear or
// setPage has chosen one.
OnboardingView::OnboardingView(TranslatorViewModel& viewModel, std::function<void()> onDismiss, bool isRecheck,
                               InputAccessProbe& probe, SoundSettingsOpener& soundSettings, UrlOpener& urlOpener,
                               FilePicker& filePicker, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , onDismiss_(std::move(onDismiss))
    , isRecheck_(isRecheck)
    , probe_(probe)
    , soundSettings_(soundSettings)
    , urlOpener_(urlOpener)
    , filePicker_(filePicker)
    , appeared_(!isRecheck)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    pageArea_ = new QWidget(this);
    pageArea_->setObjectName(QStringLiteral("pageArea"));
    pageLayout_ = new QVBoxLayout(pageArea_);
    pageLayout_->setContentsMargins(40, 40, 40, 12);
    stack->addWidget(pageArea_, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer_ = footer;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 10, 24, 22);
    row->setSpacing(12);
    back_ = new QToolButton(footer);
    back_->setObjectName(QStringLiteral("back"));
    back_->setAutoRaise(true);
    back_->setIconSize(QSize(16, 16));
    connect(back_, &QToolButton::clicked, this, [this] {
        // The target is read at the click, before step awaits its refresh, so a page change in the
        // meantime does not alter where this press leads.
        const Page to = OnboardingFlow::previous(page_);
        startTask([view = QPointer<OnboardingView>(this), to](CancelToken) -> QCoro::Task<> {
            if (!view) {
                co_return;
            }
            QCoro::Task<> stepping = view->step(to);
            co_await std::move(stepping);
        });
    });
    row->addWidget(back_, 0, Qt::AlignVCenter);
    dots_ = new Dots(this);
    row->addWidget(dots_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    skip_ = new QPushButton(footer);
    skip_->setObjectName(QStringLiteral("skip"));
    skip_->setFlat(true);
    skip_->setAutoDefault(false);
    skip_->setFont(fonts::style(fonts::TextStyle::callout));
    connect(skip_, &QPushButton::clicked, this, [this] {
        // Moves on and does nothing else: no draft is saved, nothing is asked.
        const Page to = OnboardingFlow::next(page_);
        startTask([view = QPointer<OnboardingView>(this), to](CancelToken) -> QCoro::Task<> {
            if (!view) {
                co_return;
            }
            QCoro::Task<> stepping = view->step(to);
            co_await std::move(stepping);
        });
    });
    row->addWidget(skip_, 0, Qt::AlignVCenter);
    primary_ = new QPushButton(footer);
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setAutoDefault(false);
    primary_->setFont(fonts::sized(14, QFont::Medium));
    primary_->setMinimumHeight(32);
    connect(primary_, &QPushButton::clicked, this, [this] { run(&OnboardingView::primaryAction); });
    row->addWidget(primary_, 0, Qt::AlignVCenter);
    stack->addWidget(footer);

    // Only these two pages are built from the library's notes, so a library change on another page
    // needs no new body; that page reads the library when it is built.
    viewModel_.observe(TranslatorViewModel::Field::library, this, [this] {
        if (page_ == Page::material || page_ == Page::done) {
            rebuildBody();
        }
    });
    // A save that has just ended may have put the key somewhere else than the keyring.
    viewModel_.observe(TranslatorViewModel::Field::openAIKeyPlace, this, [this] {
        if (page_ == Page::account) {
            rebuildBody();
        }
    });

    // On a re-check this builds nothing and the footer comes out hidden, because appeared_ is
    // still false.
    rebuildBody();
    updateFooter();
}

QWidget& OnboardingView::dots() const
{
    return *dots_;
}

OnboardingView::~OnboardingView()
{
    // The dialog is a child of the view, but left to the base destructor it would go only after
    // the view's own members, which its handlers use. Without an open dialog the pointer is null
    // and the delete does nothing.
    delete materialsDialog_.data();
}

void OnboardingView::run(QCoro::Task<> (OnboardingView::*action)())
{
    // The pointer is checked when the task starts, in case the view has gone by then. After that
    // each action guards its own awaits.
    startTask([view = QPointer<OnboardingView>(this), action](CancelToken) -> QCoro::Task<> {
        if (!view) {
            co_return;
        }
        QCoro::Task<> running = ((*view).*action)();
        co_await std::move(running);
    });
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; only the first one asks the probe
    // and picks the starting page.
    if (!shownOnce_) {
        shownOnce_ = true;
        run(&OnboardingView::appear);
    }
}

// Fills in the step states, then lets a re-check open at its first unfinished page. If setPage ran
// during the refresh, appeared_ is already true and that choice stands. A first run keeps its
// page.
QCoro::Task<> OnboardingView::appear()
{
    QPointer<OnboardingView> self(this);
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    if (!self) {
        co_return;
    }
    if (isRecheck_ && !appeared_) {
        appeared_ = true;
        page_ = firstUnfinishedPage();
        rebuildBody();
        updateFooter();
        emit stateChanged();
    }
}

void OnboardingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Bodies and button style sheets hold colours copied when they were made, so a palette change
    // has to make them again; the background reads the palette while painting and needs only a
    // repaint.
    if (event->type() == QEvent::PaletteChange) {
        rebuildBody();
        updateFooter();
        update();
    }
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.raised);
    // The accent wash is translucent, so it must be painted after the opaque base. It fades from
    // 0.14 at the top left to 0.02 at the bottom right.
    QLinearGradient wash(rect().topLeft(), rect().bottomRight());
    wash.setColorAt(0, withOpacity(palette.accent, 0.14));
    wash.setColorAt(1, withOpacity(palette.accent, 0.02));
    painter.fillRect(rect(), wash);
}

OnboardingStyle OnboardingView::style() const
{
    return {designPalette(this), labelColors(this)};
}

// Goes into the choice of the first unfinished page and of the skip label; when it is blank, the
// done page is told that no notes are in use.
QString OnboardingView::background() const
{
    return viewModel_.library().background();
}

// Takes text both from the key field and from code such as saveKey. The draft is stored before the
// field is touched, so if the field reports the new text back, the comparison at the top ends that
// call. The body is not rebuilt, which would replace the field while someone types in it.
void OnboardingView::setKeyDraft(const QString& draft)
{
    if (keyDraft_ == draft) {
        return;
    }
    keyDraft_ = draft;
    if (auto* field = body_ ? body_->findChild<QLineEdit*>(QStringLiteral("keyField")) : nullptr) {
        // Setting a line edit's text moves its cursor to the end, so a field that already holds
        // the draft is left alone.
        if (field->text() != draft) {
            field->setText(draft);
        }
    }
    updateFooter();
    emit stateChanged();
}

bool OnboardingView::canAdvance() const
{
    return OnboardingFlow::primaryActionIsAvailable(page_, OnboardingFlow::isSatisfied(states_, Step::apiKey),
                                                    keyDraft_);
}

std::optional<Readiness::Step> OnboardingView::pendingPermission() const
{
    return OnboardingFlow::pendingPermission(states_);
}

OnboardingView::Page OnboardingView::firstUnfinishedPage() const
{
    return OnboardingFlow::firstUnfinishedPage(states_, background());
}

// No value means the page offers no skip, and updateFooter then hides the button.
std::optional<QString> OnboardingView::skipLabel() const
{
    return OnboardingFlow::skipLabel(page_, states_, screenStage_, isRecheck_, background());
}

QString OnboardingView::primaryLabel() const
{
    return OnboardingFlow::primaryLabel(page_, states_, screenStage_);
}

// Works out the step states in two passes: the key at once from the settings, then the microphone
// and the computer's sound from the probe, which may take time. Callers read states_ after
// awaiting it.
QCoro::Task<> OnboardingView::refresh()
{
    QPointer<OnboardingView> self(this);
    // Lets the newest refresh win. If one starts as 4 and another as 5 while the first waits, the
    // first wakes, sees 5 and ends without storing its older answers. Its caller still continues.
    const quint64 generation = ++refreshGeneration_;
    // The key is known at once, so that a saved key shows before the sound server answers.
    states_[Step::apiKey] = text::isBlank(viewModel_.settings().apiKey) ? State::notAsked : State::satisfied;
    rebuildBody();
    updateFooter();
    emit stateChanged();

    InputAccessProbe& probe = probe_;
    QCoro::Task<bool> askingMicrophone = probe.microphone();
    const bool microphone = co_await std::move(askingMicrophone);
    // The order of the test matters: self comes first because refreshGeneration_ cannot be read
    // once the view is gone.
    if (!self || generation != refreshGeneration_) {
        co_return;
    }
    QCoro::Task<bool> askingSystemAudio = probe.systemAudio();
    const bool systemAudio = co_await std::move(askingSystemAudio);
    if (!self || generation != refreshGeneration_) {
        co_return;
    }
    // Nothing is asked on Linux: a microphone the server does not give is fixed in the sound
    // settings; the computer's sound is only ever found or not yet found.
    states_[Step::microphone] = microphone ? State::satisfied : State::denied;
    states_[Step::systemAudio] = systemAudio ? State::satisfied : State::notAsked;
    rebuildBody();
    updateFooter();
    emit stateChanged();
}

// Refreshes before turning the page, so that the new page is built from current states. The
// answers do not hold the move back: it goes to the given page whatever the probe said.
QCoro::Task<> OnboardingView::step(Page to)
{
    QPointer<OnboardingView> self(this);
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    if (!self) {
        co_return;
    }
    setPage(to);
}

void OnboardingView::setPage(Page page)
{
    // Marks the view as placed, so appear no longer picks a page for a re-check. The stage of the
    // sound settings detour is left as it was.
    appeared_ = true;
    page_ = page;
    rebuildBody();
    updateFooter();
    emit stateChanged();
}

void OnboardingView::setStage(ScreenGrantStage stage)
{
    screenStage_ = stage;
    rebuildBody();
    updateFooter();
    emit stateChanged();
}

// Stores the draft as the key, empties the draft and refreshes, which marks the step from the
// saved settings. It does not turn the page: Return in the field runs only this, while
// primaryAction moves on afterwards.
QCoro::Task<> OnboardingView::saveKey()
{
    QPointer<OnboardingView> self(this);
    // A copy, because setKeyDraft below clears the member.
    const QString typed = keyDraft_;
    viewModel_.editSettings([&typed](TranslatorSettings& settings) { settings.apiKey = typed; });
    viewModel_.saveSettings();
    setKeyDraft(QString());
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
}

// Clears the saved key at once rather than when a new one is entered. The first pass of refresh
// then sets the step back to notAsked and rebuilds the account page.
void OnboardingView::replaceKey()
{
    viewModel_.editSettings([](TranslatorSettings& settings) { settings.apiKey.clear(); });
    viewModel_.saveSettings();
    run(&OnboardingView::refresh);
}

// Despite the name, it asks the probe whether the computer's sound can be heard. If so, the
// refresh records it; if not, it opens the output settings and moves to needsSettings, where the
// next press of the primary button checks again.
QCoro::Task<> OnboardingView::requestScreenRecording()
{
    QPointer<OnboardingView> self(this);
    InputAccessProbe& probe = probe_;
    QCoro::Task<bool> asking = probe.systemAudio();
    const bool available = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    if (available) {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return;
    }
    // Opened before the stage changes, so that the body setStage builds already carries any notice
    // about a missing program.
    openSoundSettings(SoundSettingsOpener::Pane::outputDevices);
    setStage(ScreenGrantStage::needsSettings);
}

void OnboardingView::openSoundSettings(SoundSettingsOpener::Pane pane)
{
    // The page's words speak of settings just opened: without a program to open, it says which
    // one to install instead.
    std::optional<QString> notice;
    if (!soundSettings_.open(pane)) {
        notice = SoundSettingsOpener::missingProgramText();
    }
    // A successful open leaves the notice empty and so removes an earlier one. An unchanged notice
    // causes no rebuild and no signal.
    if (notice != soundSettingsNotice_) {
        soundSettingsNotice_ = notice;
        rebuildBody();
        emit stateChanged();
    }
}

void OnboardingView::openSettings(Step step)
{
    switch (step) {
    case Step::microphone:
        openSoundSettings(SoundSettingsOpener::Pane::inputDevices);
        break;
    case Step::systemAudio:
        openSoundSettings(SoundSettingsOpener::Pane::outputDevices);
        break;
    case Step::apiKey:
        break;
    }
}

// The permissions page alone passes the first switch; the other pages finish inside it. What
// follows looks first at the stage of the sound settings detour and only then at the pending
// permission.
QCoro::Task<> OnboardingView::primaryAction()
{
    QPointer<OnboardingView> self(this);
    switch (page_) {
    case Page::done:
        // The callback may be empty. Nothing of the view is used after it, so it may close the
        // sheet.
        if (onDismiss_) {
            onDismiss_();
        }
        co_return;
    case Page::account: {
        if (OnboardingFlow::isSatisfied(states_, Step::apiKey)) {
            // A draft typed on the page is not saved by this button.
            QCoro::Task<> stepping = step(Page::permissions);
            co_await std::move(stepping);
            co_return;
        }
        QCoro::Task<> saving = saveKey();
        co_await std::move(saving);
        if (!self) {
            co_return;
        }
        // Read only after saveKey has refreshed the states. A blank key leaves the step notAsked,
        // and the account page stays.
        const bool saved = OnboardingFlow::isSatisfied(states_, Step::apiKey);
        if (saved) {
            QCoro::Task<> stepping = step(Page::permissions);
            co_await std::move(stepping);
        }
        co_return;
    }
    case Page::permissions:
        break;
    case Page::welcome:
    case Page::material: {
        QCoro::Task<> stepping = step(OnboardingFlow::next(page_));
        co_await std::move(stepping);
        co_return;
    }
    }

    // A stage other than none takes over the button, even if another permission is pending. From
    // needsSettings a press checks again: not found gives stillMissing, whose next press opens the
    // settings once more and returns to needsSettings; found gives none, and the press after that
    // goes on to the pending permission or the material page.
    switch (screenStage_) {
    case ScreenGrantStage::stillMissing:
        openSoundSettings(SoundSettingsOpener::Pane::outputDevices);
        setStage(ScreenGrantStage::needsSettings);
        co_return;
    case ScreenGrantStage::needsSettings: {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        if (!self) {
            co_return;
        }
        const bool found = OnboardingFlow::isSatisfied(states_, Step::systemAudio);
        setStage(found ? ScreenGrantStage::none : ScreenGrantStage::stillMissing);
        co_return;
    }
    case ScreenGrantStage::none:
        break;
    }

    const std::optional<Step> pending = pendingPermission();
    if (!pending) {
        QCoro::Task<> stepping = step(Page::material);
        co_await std::move(stepping);
        co_return;
    }
    // Looked up with find, since operator[] would add an entry for a step that has no state yet.
    const auto found = states_.find(*pending);
    if (found != states_.end() && found->second == State::denied) {
        openSettings(*pending);
        co_return;
    }
    // A refresh stores the microphone as satisfied or denied, and denied was handled above, so
    // this serves a press made before any answer was stored.
    if (*pending == Step::microphone) {
        InputAccessProbe& probe = probe_;
        QCoro::Task<bool> asking = probe.microphone();
        const bool ignored = co_await std::move(asking);
        // The answer is dropped because the refresh below asks again and is what writes states_.
        static_cast<void>(ignored);
        if (!self) {
            co_return;
        }
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return;
    }
    QCoro::Task<> requesting = requestScreenRecording();
    co_await std::move(requesting);
}

// Opens or closes the materials sheet and keeps showMaterials_ in step with it, whichever side
// closes it. The flag changes before the dialog does, so a repeated call with the same value
// returns at once.
void OnboardingView::setShowMaterials(bool show)
{
    if (show == showMaterials_) {
        return;
    }
    showMaterials_ = show;
    if (show) {
        auto* dialog = new QDialog(this);
        dialog->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MaterialsView(viewModel_, filePicker_, urlOpener_,
                                            [dialog = QPointer<QDialog>(dialog)] {
                                                if (dialog) {
                                                    dialog->accept();
                                                }
                                            }));
        dialog->setFixedSize(MaterialsView::sheetWidth, MaterialsView::sheetHeight);
        // Runs however the dialog ends. If the user closed it, the flag is still true and is reset
        // and announced here; if setShowMaterials(false) did, the flag is already false and the
        // signal comes from the end of that call, so each closing is announced once.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            dialog->disconnect(this);
            // Deferred, because the dialog is still inside its own signal here.
            dialog->deleteLater();
            materialsDialog_.clear();
            if (showMaterials_) {
                showMaterials_ = false;
                emit stateChanged();
            }
        });
        materialsDialog_ = dialog;
        // Returns at once, unlike exec, so the coroutines and observers of the view go on while
        // the sheet is open.
        dialog->open();
    } else if (materialsDialog_) {
        materialsDialog_->accept();
    }
    emit stateChanged();
}

void OnboardingView::rebuildBody()
{
    if (body_) {
        // Its own button may be what runs this: it goes once the click has returned.
        body_->hide();
        // Takes the old page out of the layout and out of child lookups right away, although it is
        // deleted only later.
        body_->setParent(nullptr);
        body_->deleteLater();
        // The old page still exists until the event loop deletes it, so the pointer is cleared
        // now; otherwise setKeyDraft could find the old field through it.
        body_.clear();
    }
    if (!appeared_) {
        return; // the re-check sheet shows no page until it knows where to start
    }
    const OnboardingStyle look = style();
    QWidget* body = nullptr;
    QLineEdit* keyField = nullptr;
    switch (page_) {
    case Page::welcome: {
        body = onboarding_pages::welcomePage(QGuiApplication::windowIcon(), look);
        break;
    }
    case Page::account: {
        onboarding_pages::AccountPage inputs;
        inputs.keySatisfied = OnboardingFlow::isSatisfied(states_, Step::apiKey);
        inputs.keyPlace = viewModel_.openAIKeyPlace();
        // Carries the typed text into the new field, so a rebuild during typing, such as the one
        // after a probe answer, does not lose it.
        inputs.keyDraft = keyDraft_;
        inputs.draftEdited = [this](const QString& text) { setKeyDraft(text); };
        inputs.submit = [this] { run(&OnboardingView::saveKey); };
        inputs.replaceKey = [this] { replaceKey(); };
        inputs.openKeysPage = [this] { urlOpener_.open(QUrl(onboarding_pages::keysPage)); };
        body = onboarding_pages::accountPage(inputs, look);
        keyField = body->findChild<QLineEdit*>(QStringLiteral("keyField"));
        break;
    }
    case Page::permissions:
        body = PermissionsPage::build(states_, screenStage_, look, soundSettingsNotice_);
        break;
    case Page::material:
        body = onboarding_pages::materialPage(viewModel_.library().enabledNotes(), [this] { setShowMaterials(true); },
                                              look);
        break;
    case Page::done:
        body = onboarding_pages::donePage(!text::isBlank(background()), look);
        break;
    }
    body->setObjectName(QStringLiteral("page-") + toRaw(page_));
    body_ = body;
    pageLayout_->addWidget(body);
    // Replacing the body removes the old field and its keyboard focus with it, so the new field
    // gets it back. The page may have been built without a key field, and then nothing is focused.
    if (keyField && isVisible()) {
        keyField->setFocus(Qt::OtherFocusReason);
    }
}

// Derives the whole footer from the current page, states, stage and draft and keeps nothing of its
// own, so it has to run after a change to any of these.
void OnboardingView::updateFooter()
{
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    // Nothing of a page shows before the re-check knows where to start, its buttons included.
    footer_->setVisible(appeared_);
    back_->setVisible(page_ != Page::welcome);
    back_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("chevron.left"), labels.secondary, 16, devicePixelRatioF())));
    dots_->update();

    const std::optional<QString> skip = skipLabel();
    skip_->setVisible(skip.has_value());
    skip_->setText(skip.value_or(QString()));
    // HexArgb keeps the alpha of the colour, which the default form of name() would drop; the
    // translucent colours of the disabled primary button below depend on it too.
    skip_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 4px 6px;"
                                        " color: %1; }")
                             .arg(labels.secondary.name(QColor::HexArgb)));

    const bool advance = canAdvance();
    primary_->setText(primaryLabel());
    primary_->setEnabled(advance);
    // Return presses it only while it may be pressed.
    primary_->setDefault(advance);
    primary_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                                           " padding: 7px 20px; }"
                                           " QPushButton:disabled { background: %3; color: %4; }")
                                .arg(palette.accent.name(QColor::HexArgb), palette.onAccent.name(QColor::HexArgb),
                                     withOpacity(palette.accent, 0.35).name(QColor::HexArgb),
                                     withOpacity(palette.onAccent, 0.7).name(QColor::HexArgb)));
}

} // namespace aurelin

#include "app/content_view.h"

#include "app/app_delegate.h"
#include "app/detail/answer_band_host.h"
#include "app/detail/detail_pane.h"
#include "app/detail/processing_panel.h"
#include "app/detail/transcript_area.h"
#include "app/sheets/revalidation_sheet.h"
#include "app/sheets/replay_opening.h"
#include "app/sheets/sheet_host.h"
#include "app/sheets/window_alerts.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/toolbar/window_toolbar.h"
#include "platform/session_bus.h"
#include "platform/system_appearance.h"
#include "replay/recording_replay_view.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"
#include "update/build_notes_view.h"
#include "update/update_flow_backends.h"
#include "views/answers/answer_band.h"
#include "views/assist/assist_preflight.h"
#include "views/coach/coach_cards_view.h"
#include "views/coach/coach_panel.h"
#include "views/design/window_painter.h"
#include "views/debug/debug_panel_view.h"
#include "views/file_picker.h"
#include "views/materials/import_guide.h"
#include "views/materials/materials_view.h"
#include "views/materials/prompter_panel.h"
#include "views/onboarding/input_access_probe.h"
#include "views/onboarding/onboarding_view.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/settings/voice_studio.h"
#include "views/url_opener.h"
#include "views/file_revealer.h"
#include "views/folder_opener.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>

namespace aurelin {

namespace {

// The window's folder opener as it is when a folder is asked for, while the window lives: a
// download's reveal may come after the window has replaced its opener, or gone.
class WindowFolderOpener final : public FolderOpener {
public:
    explicit WindowFolderOpener(ContentView* window) : window_(window) {}

    void openFolder(const QString& path) override
    {
        if (window_) {
            window_->folderOpener().openFolder(path);
        }
    }

private:
    QPointer<ContentView> window_;
};

// The environment's sound settings when it has a program for them; otherwise nothing opens.
class EnvironmentSoundSettings final : public SoundSettingsOpener {
public:
    explicit EnvironmentSoundSettings(std::shared_ptr<SoundSettingsOpener> opener) : opener_(std::move(opener)) {}

    bool open(Pane pane) override { return opener_ && opener_->open(pane); }

private:
    std::shared_ptr<SoundSettingsOpener> opener_;
};

// The window's file panels and URL opener as they are when asked for: a side panel built once
// keeps working after a test has replaced them.
class WindowFilePicker final : public FilePicker {
public:
    explicit WindowFilePicker(ContentView* window) : window_(window) {}

    std::optional<QString> savePath(QWidget* parent, const SaveRequest& request) override
    {
        return window_ ? window_->filePicker().savePath(parent, request) : std::nullopt;
    }
    std::optional<QString> openPath(QWidget* parent, const OpenRequest& request) override
    {
        return window_ ? window_->filePicker().openPath(parent, request) : std::nullopt;
    }
    std::optional<QStringList> openPaths(QWidget* parent, const OpenRequest& request) override
    {
        return window_ ? window_->filePicker().openPaths(parent, request) : std::nullopt;
    }

private:
    QPointer<ContentView> window_;
};

class WindowUrlOpener final : public UrlOpener {
public:
    explicit WindowUrlOpener(ContentView* window) : window_(window) {}

    void open(const QUrl& url) override
    {
        if (window_) {
            window_->urlOpener().open(url);
        }
    }

private:
    QPointer<ContentView> window_;
};

// The replay sheet, which refuses Escape and the close button while it exports.
class ReplaySheet final : public RecordingReplayView, public SheetCloseGuard {
public:
    using RecordingReplayView::RecordingReplayView;

    [[nodiscard]] bool canClose() const override { return RecordingReplayView::canClose(); }
};

// The guide's Lark import from the window: the document becomes a note; a failure goes to the guide.
QCoro::Task<void> addLarkForGuide(QPointer<TranslatorViewModel> viewModel, QString link)
{
    QCoro::Task<std::optional<MaterialNote>> adding = addLarkDocument(std::move(viewModel), std::move(link));
    co_await std::move(adding);
}

// The guide's file import from the window: whether a note came of the files.
QCoro::Task<bool> firstNoteOf(TranslatorViewModel& viewModel, QStringList paths)
{
    QCoro::Task<TranslatorViewModel::MaterialsImportedFiles> importing = viewModel.importMaterialFiles(std::move(paths));
    const TranslatorViewModel::MaterialsImportedFiles imported = co_await std::move(importing);
    co_return imported.first.has_value();
}

} // namespace

ContentView::ContentView(const ViewModelEnvironment& environment, SystemAppearance& appearance,
                         CalendarRules calendar, QWidget* parent)
    : ContentView(std::make_unique<TranslatorViewModel>(environment), appearance, std::move(calendar), parent)
{
}

ContentView::ContentView(std::unique_ptr<TranslatorViewModel> viewModel, SystemAppearance& appearance,
                         CalendarRules calendar, QWidget* parent)
    : QMainWindow(parent)
    , viewModel_(std::move(viewModel))
    , appearance_(appearance)
    , windowState_(std::make_unique<WindowState>(*viewModel_))
{
    build(std::move(calendar));
}

ContentView::~ContentView()
{
    // The window's views go first: they hold references to the window state and the view model.
    delete sheets_;
    delete alerts_;
    delete toolbar_;
    delete takeCentralWidget();
    windowState_.reset();
}

void ContentView::build(CalendarRules calendar)
{
    setWindowTitle(QStringLiteral("Aurelin"));
    setMinimumSize(720, 520);
    resize(1180, 760);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    sidebar_ = new RecordingsSidebar(*viewModel_, *windowState_, std::move(calendar), splitter_);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setMaximumWidth(sidebarMaximumWidth);
    EmptyDetailPane::Actions emptyActions;
    emptyActions.startSession = [this] { startSession(); };
    emptyActions.settingsAvailable = [this] { return sheets_ && sheets_->isAvailable(Sheet::settings); };
    emptyActions.isAssisting = [this] { return isAssisting(); };
    detail_ = new DetailPane(*viewModel_, *windowState_, std::move(emptyActions),
                             [this]() -> FilePicker& { return *filePicker_; }, splitter_);
    panelFilePicker_ = std::make_shared<WindowFilePicker>(this);
    panelUrlOpener_ = std::make_shared<WindowUrlOpener>(this);
    DetailPane::Factories factories;
    factories.transcriptArea = [this](QWidget* parent, const RecordingEntry& recording) -> QWidget* {
        return new TranscriptArea(*viewModel_, *windowState_, recording, [this] { return isAssisting(); }, parent);
    };
    // The answer band, built anew with the work column; the pane's height and the caption size
    // follow it.
    factories.answerBand = [this](QWidget* parent, double textScale) -> QWidget* {
        return makeAnswerBand(*viewModel_, *windowState_, parent, textScale, detail_->height());
    };
    factories.setAnswerBandPaneHeight = [](QWidget* band, double paneHeight) {
        static_cast<AnswerBand*>(band)->setPaneHeight(paneHeight);
    };
    factories.setAnswerBandTextScale = [](QWidget* band, double textScale) {
        static_cast<AnswerBand*>(band)->setTextScale(textScale);
    };
    // The reference panel, built anew each time it is shown.
    factories.prompterPanel = [this](QWidget* parent, double textScale) -> QWidget* {
        return new PrompterPanel(*viewModel_, textScale, [this] { copySummary(*viewModel_); }, *panelFilePicker_,
                                 *panelUrlOpener_, parent);
    };
    // The coach layout's practice panel, built anew each time it is shown.
    factories.coachPanel = [this](QWidget* parent) -> QWidget* { return new CoachPanel(*viewModel_, parent); };
    // The coach layout's card stream, fed whenever what it shows changes.
    factories.coachCards = [](QWidget* parent) -> QWidget* { return new CoachCardsView(parent); };
    factories.setCoachCardsInputs = [](QWidget* cards, const CoachCardsInputs& inputs) {
        static_cast<CoachCardsView*>(cards)->setFields(inputs);
    };
    detail_->setFactories(std::move(factories));
    connect(detail_, &DetailPane::windowTitleChanged, this,
            [this] { setWindowTitle(detail_->windowTitle().value_or(QStringLiteral("Aurelin"))); });
    setWindowTitle(detail_->windowTitle().value_or(QStringLiteral("Aurelin")));
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({sidebarInitialWidth, 1180 - sidebarInitialWidth});
    // Takes the focus at the first showing so that no text field holds it.
    splitter_->setFocusPolicy(Qt::ClickFocus);
    setCentralWidget(splitter_);

    showMainWindowAction_ = new QAction(QStringLiteral("同传主窗口"), this);
    showMainWindowAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    showMainWindowAction_->setShortcutContext(Qt::WindowShortcut);
    connect(showMainWindowAction_, &QAction::triggered, this, [this] { bringForward(); });
    addAction(showMainWindowAction_);
    quitAction_ = new QAction(QStringLiteral("退出"), this);
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction_, &QAction::triggered, this, [this] { close(); });
    addAction(quitAction_);

    filePicker_ = std::make_unique<DialogFilePicker>();
    sheets_ = new SheetHost(*viewModel_, *windowState_, *this);
    alerts_ = new WindowAlerts(*viewModel_, *windowState_, *this);
    toolbar_ = new WindowToolbar(*viewModel_, *windowState_, *sheets_, this);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    setUnifiedTitleAndToolBarOnMac(false);
    setContextMenuPolicy(Qt::NoContextMenu); // the toolbar stays
    connect(sidebar_, &RecordingsSidebar::exportRequested, this, [this](const QUuid& id) {
        for (const RecordingEntry& entry : viewModel_->recordings()) {
            if (entry.id == id) {
                exportTranscript(RecordingEntry(entry));
                return;
            }
        }
    });
    connect(sidebar_, &RecordingsSidebar::startRequested, this, [this] { startSession(); });
    connect(sidebar_, &RecordingsSidebar::importRequested, this, [this] { importRecordingAudio(); });
    sheets_->onStart = [this] { onStart(); };
    sheets_->onAddMaterial = [this] { onAddMaterial(); };
    sheets_->onImportGuideClosed = [this] { importGuideClosed(); };
    // The assist pre-start sheet, a new one for every presentation.
    sheets_->registerFactory(Sheet::assistPreflight, [](const SheetContext& context) {
        return new AssistPreflight(context.viewModel, context.onAddMaterial, context.onStart, context.close);
    });
    urlOpener_ = std::make_unique<DesktopUrlOpener>();
    sheets_->registerFactory(Sheet::materials, [this](const SheetContext& context) {
        return new MaterialsView(context.viewModel, *filePicker_, *urlOpener_, context.close);
    });
    // The import guide of the pre-start sheet's "add material": a file import only answers
    // whether a note came of it; a Lark link's failure is the guide's to show.
    sheets_->registerFactory(Sheet::importGuide, [this](const SheetContext& context) {
        return new ImportGuide(
            [viewModel = &context.viewModel](QStringList paths) { return firstNoteOf(*viewModel, std::move(paths)); },
            [viewModel = QPointer<TranslatorViewModel>(&context.viewModel)](QString link) -> QCoro::Task<void> {
                return addLarkForGuide(viewModel, std::move(link));
            },
            *filePicker_, context.close);
    });
    connect(sheets_, &SheetHost::availabilityChanged, this,
            [this] {
                sidebar_->setBuildNotesAvailable(sheets_->isAvailable(Sheet::buildNotes));
                // The empty pane's settings button appears with the settings sheet.
                if (EmptyDetailPane* empty = detail_->emptyPane()) {
                    empty->refresh();
                }
            });
    // The settings sheet, a new one with its form for every presentation; its links open through
    // the window's opener of the moment.
    sheets_->registerFactory(Sheet::settings, [this](const SheetContext& context) {
        // The teacher-voice dialog saves through the sheet, which exists only after the factory.
        auto sheet = std::make_shared<QPointer<SettingsView>>();
        auto* view = new SettingsView(
            context.viewModel, [this](SettingsView& view) { return new SettingsForm(view, *urlOpener_); },
            voiceStudioFactory(sheet));
        *sheet = view;
        return view;
    });
    // The first-run sheet, finished by its done page; and the same pages as the re-check sheet,
    // which opens on the first page still needing attention.
    inputProbe_ = std::make_unique<ReadinessInputAccessProbe>();
    soundSettings_ = std::make_unique<EnvironmentSoundSettings>(viewModel_->environment().soundSettings);
    sheets_->registerFactory(Sheet::onboarding, [this](const SheetContext& context) {
        return new OnboardingView(
            context.viewModel,
            [state = QPointer<WindowState>(&context.windowState)] {
                if (state) {
                    state->setHasFinishedOnboarding(true);
                    state->setSkippedSetupThisLaunch(true);
                }
            },
            false, *inputProbe_, *soundSettings_, *urlOpener_, *filePicker_);
    });
    sheets_->registerFactory(Sheet::readiness, [this](const SheetContext& context) {
        return new OnboardingView(
            context.viewModel,
            [state = QPointer<WindowState>(&context.windowState)] {
                if (state) {
                    state->setShowReadiness(false);
                }
            },
            true, *inputProbe_, *soundSettings_, *urlOpener_, *filePicker_);
    });
    folderOpener_ = std::make_unique<DesktopFolderOpener>();
    sheets_->registerFactory(Sheet::debugPanel, [this](const SheetContext& context) {
        return new DebugPanelView(context.viewModel, *folderOpener_, context.viewModel.clock(), context.close);
    });
    // The build notes, opened from the sidebar's footer.
    fileRevealer_ = std::make_shared<DesktopFileRevealer>(&sessionBus::connection, std::make_shared<WindowFolderOpener>(this));
    sheets_->registerFactory(Sheet::buildNotes, [this](const SheetContext& context) {
        return new BuildNotesView(context.viewModel.isSessionActive(), buildInfo_, updateServices(), context.close);
    });
    // The revalidation sheet of the recording the window state names.
    sheets_->registerFactory(Sheet::revalidation, [this](const SheetContext& context) -> QWidget* {
        const std::optional<HistoryRevalidationSource>& source = context.windowState.revalidationSource();
        if (!source) {
            return nullptr;
        }
        RevalidationEnvironment environment{context.viewModel.clock(), context.viewModel.environment().openAudioPlayer,
                                            *filePicker_, context.viewModel.fileWrites(), this};
        // A run's worker reaches the services the window's view model reaches.
        environment.makeWorker = RevalidationEnvironment::workerFactory(context.viewModel.environment());
        return new RevalidationSheet(*source, std::move(environment), context.close);
    });
    // The replay of the recording the window state holds, with the window's panels and revealer
    // of the moment and the view model's clock and players.
    sheets_->registerFactory(Sheet::replay, [this](const SheetContext& context) -> QWidget* {
        ReplayWindowServices services{context.viewModel.clock(), context.viewModel.environment().openAudioPlayer,
                                      fileRevealer_, panelFilePicker_};
        auto* sheet = new ReplaySheet(*context.windowState.replaySource(), std::move(services));
        connect(sheet, &RecordingReplayView::dismissRequested, sheet, context.close);
        return sheet;
    });
    buildShortcuts();

    applySkin();
    viewModel_->observe(TranslatorViewModel::Field::settings, this, [this] { applySkin(); });
    connect(&appearance_, &SystemAppearance::changed, this, [this] { applySkin(); });

    // Scene watcher: the mode decides the scene (sceneToReturnTo only matters in `record`).
    viewModel_->observe(TranslatorViewModel::Field::mode, this, [this] { sceneMayHaveChanged(); });
    // Selection watcher.
    viewModel_->observe(TranslatorViewModel::Field::selectedRecordingID, this, [this] {
        windowState_->setFocusedAnswerRoundID(std::nullopt);
        windowState_->setAnswerScrollRequest(QUuid::createUuid());
    });
}

QWidget& ContentView::detailColumn() const
{
    return *detail_;
}

void ContentView::buildShortcuts()
{
    // Keys without a widget: nothing to see, click or read out, no space taken. Ctrl++ is bound
    // apart from Ctrl+=, since "+" needs Shift on many layouts.
    // Where the keyboard map does not fold Shift into "+", the key arrives as Ctrl+Shift++; both
    // forms are one shortcut, which may then count itself twice as a match.
    const std::pair<QList<QKeySequence>, std::function<void()>> bindings[] = {
        {{QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { viewModel_->adjustCaptionTextSize(+1); }},
        {{QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)},
         [this] { viewModel_->adjustCaptionTextSize(+1); }},
        {{QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { viewModel_->adjustCaptionTextSize(-1); }},
        {{QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { windowState_->setFocusedField(FocusedField::search); }},
    };
    for (std::size_t i = 0; i < shortcuts_.size(); ++i) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(bindings[i].first);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, bindings[i].second);
        connect(shortcut, &QShortcut::activatedAmbiguously, this, bindings[i].second);
        shortcuts_[i] = shortcut;
    }
}

void ContentView::setFolderOpener(std::unique_ptr<FolderOpener> opener)
{
    folderOpener_ = std::move(opener);
}

void ContentView::setFileRevealer(std::shared_ptr<FileRevealer> revealer)
{
    fileRevealer_ = std::move(revealer);
}

void ContentView::setBuildInfo(BuildInfo info)
{
    buildInfo_ = std::move(info);
    sidebar_->setBuildInfo(buildInfo_);
}

UpdateFlowServices ContentView::updateServices()
{
    if (!updateServices_) {
        updateServices_ = productionUpdateServices(viewModel_->clock(), viewModel_->environment().lifecycle, nullptr);
    }
    UpdateFlowServices services = *updateServices_;
    if (!services.revealer) {
        services.revealer = fileRevealer_;
    }
    if (!services.debug) {
        // A flow's task may outlive the view model; then nothing is filed.
        services.debug = [vm = QPointer<TranslatorViewModel>(viewModel_.get())](
                             const QString& title, const QString& details, const QString& code) {
            if (vm) {
                vm->addDebug(DebugEvent::Level::error, DebugEvent::Category::app, title, details, code);
            }
        };
    }
    return services;
}

void ContentView::setUpdateServices(UpdateFlowServices services)
{
    updateServices_ = std::move(services);
}

void ContentView::setFilePicker(std::unique_ptr<FilePicker> picker)
{
    filePicker_ = std::move(picker);
}

void ContentView::setUrlOpener(std::unique_ptr<UrlOpener> opener)
{
    urlOpener_ = std::move(opener);
}

void ContentView::importRecordingAudio()
{
    FilePicker::OpenRequest request;
    request.title = QStringLiteral("导入音频并整理");
    request.acceptLabel = QStringLiteral("导入并整理");
    // Name patterns match case-sensitively here: each letter is given both ways.
    request.filters = {QStringLiteral("音频 (*.[wW][aA][vV] *.[mM][pP]3 *.[mM]4[aA])")};
    request.message = QStringLiteral("导入后识别文字、翻译并生成概要。原文件保留；整理使用已配置的云端服务。");
    const std::optional<QString> path = filePicker_->openPath(this, request);
    if (path) {
        viewModel_->recordingsLibrary().importAudioFile(*path, true);
    }
}

void ContentView::exportTranscript(const RecordingEntry& entry)
{
    const std::optional<QString> path = filePicker_->savePath(
        this, FilePicker::SaveRequest{QStringLiteral("导出为 Markdown"),
                                      proposedFileName(entry.title, QStringLiteral(".md")),
                                      {QStringLiteral("Markdown (*.md)")}});
    if (path) {
        viewModel_->exportTranscript(entry, *path);
    }
}

void ContentView::onStart()
{
    viewModel_->toggleSession();
}

void ContentView::startSession()
{
    if (viewModel_->isSessionActive()) {
        viewModel_->toggleSession();
        return;
    }
    if (viewModel_->mode() != AppMode::record && !viewModel_->passes().hasAPIKey()
        && !viewModel_->isLoadingStoredKey()) {
        windowState_->setShowSettings(true);
        return;
    }
    if (isCoaching()) {
        windowState_->setShowAssistant(true); // the side panel is open before the practice starts
        viewModel_->live().startCoachSession();
        return;
    }
    if (isAssisting()) {
        windowState_->setShowAssistPreflight(true);
        return;
    }
    viewModel_->toggleSession();
}

void ContentView::onAddMaterial()
{
    windowState_->setStartPendingAfterGuide(true);
    windowState_->setShowImportGuide(true);
}

void ContentView::importGuideClosed()
{
    if (windowState_->startPendingAfterGuide()) {
        if (isAssisting()) {
            windowState_->setShowAssistPreflight(true); // back to the pre-start sheet, material now present
        } else if (viewModel_->canStartSessionIgnoringMaterial() && !viewModel_->assistBlockedForMissingMaterial()) {
            viewModel_->toggleSession();
        }
    }
    windowState_->setStartPendingAfterGuide(false);
}

void ContentView::openReplay(const RecordingEntry& entry)
{
    openRecordingReplay(*viewModel_, *windowState_, entry);
}

QString ContentView::replayToolbarHelp(const RecordingEntry& entry) const
{
    return aurelin::replayToolbarHelp(entry, viewModel_->canOpenRecordingReplay());
}

void ContentView::applySkin()
{
    WindowPainter::apply(this, viewModel_->settings().skin,
                         appearance_.isDark() ? Appearance::dark : Appearance::light);
}

ConversationScene ContentView::conversationScene() const
{
    switch (viewModel_->mode()) {
    case AppMode::interpret:
        return ConversationScene::general;
    case AppMode::assist:
        return ConversationScene::assist;
    case AppMode::coach:
        return ConversationScene::coach;
    case AppMode::record:
        return viewModel_->sceneToReturnTo();
    }
    return ConversationScene::general;
}

bool ContentView::isAssisting() const
{
    return viewModel_->mode() != AppMode::record && conversationScene() == ConversationScene::assist;
}

bool ContentView::isCoaching() const
{
    return viewModel_->mode() == AppMode::coach;
}

void ContentView::sceneMayHaveChanged()
{
    if (!shown_) {
        return; // the first showing runs the watcher with the scene of that moment
    }
    const ConversationScene scene = conversationScene();
    if (lastScene_ == scene) {
        return;
    }
    lastScene_ = scene;
    // Entering assist or coach opens the reference panel; nothing here ever closes it.
    if (scene == ConversationScene::assist || scene == ConversationScene::coach) {
        windowState_->setShowAssistant(true);
    }
}

void ContentView::bringForward()
{
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raiseWithSheets(*this);
}

void ContentView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Every showing hands the delegate a fresh way to show this window.
    if (AppDelegate* delegate = AppDelegate::shared()) {
        delegate->openMainWindow = [window = QPointer<ContentView>(this)] {
            if (window) {
                window->bringForward();
            }
        };
    }
    if (!shown_) {
        shown_ = true;
        firstShowing();
    }
}

void ContentView::firstShowing()
{
    sceneMayHaveChanged();
    // The start-up task: the stored key loads off the main thread; until it has, the first-run
    // sheet stays closed. A window closed meanwhile is not touched again.
    startupTask_.start([window = QPointer<ContentView>(this)](CancelToken) -> QCoro::Task<> {
        if (!window) {
            co_return;
        }
        QCoro::Task<> loading = window->viewModel_->loadStoredKey();
        co_await std::move(loading);
    });
    // After the showing has settled: no field focused, the search field included.
    QMetaObject::invokeMethod(
        this,
        [window = QPointer<ContentView>(this)] {
            if (!window) {
                return;
            }
            window->windowState_->setFocusedField(std::nullopt);
            window->splitter_->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void ContentView::requestQuit(std::optional<double> requestedAt)
{
    if (quitTask_.isActive() || quitEnded_) {
        return;
    }
    const double moment = requestedAt.value_or(viewModel_->clock().monotonicNow());
    if (onQuitRequested_) {
        onQuitRequested_(moment);
    }
    // A drag's last width is written with the settings the quit waits for.
    windowState_->flush();
    quitTask_.start([window = QPointer(this), &viewModel = *viewModel_, moment](CancelToken) -> QCoro::Task<> {
        QCoro::Task<bool> quitting = viewModel.finishAndSaveBeforeQuit(moment);
        const bool saved = co_await std::move(quitting);
        if (window) {
            window->quitEnded_ = true;
            window->quitCutShort_ = !saved;
        }
        // Not quit(): that asks every window to close, and a refusing sheet would cancel it.
        QCoreApplication::exit(0);
    });
}

void ContentView::closeEvent(QCloseEvent* event)
{
    windowState_->flush();
    // Every quit finishes and saves with the event loop running, the window saying so, until
    // it is done or out of time.
    if (!quitEnded_) {
        event->ignore();
        requestQuit();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace aurelin

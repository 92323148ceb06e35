#pragma once

#include "app/sidebar/date_sections.h"
#include "app/window_state.h"
#include "base/cancel_token.h"
#include "records/enumerations.h"
#include "session/core/view_model_environment.h"
#include "update/build_info.h"
#include "update/update_flow.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QShortcut;
class QSplitter;

namespace aurelin {

class DetailPane;
class FilePicker;
class InputAccessProbe;
class SoundSettingsOpener;
class UrlOpener;
class FileRevealer;
class FolderOpener;
class RecordingsSidebar;
class SheetHost;
class SystemAppearance;
class TranslatorViewModel;
class WindowAlerts;
class WindowToolbar;

// The main window: the recordings sidebar and the detail column side by side, painted in the
// skin of the settings. It owns the one view model of the process and the window state, and
// follows the view model through its change signal; nothing polls.
class ContentView : public QMainWindow {
    Q_OBJECT

public:
    using TranscriptView = WindowState::TranscriptView;
    using FocusedField = WindowState::FocusedField;

    // Builds the view model from environment with the default support folder and stored settings.
    ContentView(const ViewModelEnvironment& environment, SystemAppearance& appearance,
                CalendarRules calendar = CalendarRules::system(), QWidget* parent = nullptr);
    // Takes a ready-made view model (tests).
    ContentView(std::unique_ptr<TranslatorViewModel> viewModel, SystemAppearance& appearance,
                CalendarRules calendar = CalendarRules::system(), QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] TranslatorViewModel& viewModel() const { return *viewModel_; }
    [[nodiscard]] WindowState& windowState() const { return *windowState_; }
    [[nodiscard]] RecordingsSidebar& sidebar() const { return *sidebar_; }
    [[nodiscard]] QSplitter& splitter() const { return *splitter_; }
    [[nodiscard]] QWidget& detailColumn() const;
    [[nodiscard]] DetailPane& detailPane() const { return *detail_; }
    // "同传主窗口" (Ctrl+0): shows, raises and activates the window at once.
    [[nodiscard]] QAction& showMainWindowAction() const { return *showMainWindowAction_; }
    // "退出" (Ctrl+Q): closes the window, which quits.
    [[nodiscard]] QAction& quitAction() const { return *quitAction_; }

    // Ends the event loop once the view model has finished what runs and saved what must
    // survive (TranslatorViewModel::finishAndSaveBeforeQuit: at most quitLimitSeconds from
    // requestedAt, the moment on the view model's monotonic clock the quit was asked for, now
    // when not given), the session button saying so meanwhile. Closing the window, Ctrl+Q, the
    // update's exit and the quit signals all come here; a request while one waits changes
    // nothing. The first request is told to onQuitRequested before anything else is done.
    void requestQuit(std::optional<double> requestedAt = std::nullopt);
    // Called with the moment of the first quit request (the application arms its backstop).
    void onQuitRequested(std::function<void(double requestedAt)> handler) { onQuitRequested_ = std::move(handler); }
    // The quit ended the loop before its last save was on disk: the process must end without
    // waiting for the write (whose worker the teardown would join).
    [[nodiscard]] bool quitCutShort() const { return quitCutShort_; }

    // The conversation scene of the current mode: the mode's own, or in `record` mode the scene
    // the user returns to.
    [[nodiscard]] ConversationScene conversationScene() const;
    // The mode is `assist`.
    [[nodiscard]] bool isAssisting() const;
    // The mode is `coach`.
    [[nodiscard]] bool isCoaching() const;

    // The session button's start (and the empty detail pane's): stops a running session;
    // without a key, once the stored one has loaded, opens the settings instead (record mode
    // needs none); in assist mode opens the pre-start sheet; otherwise starts the mode's session.
    void startSession();

    // Restored when minimised, shown, raised and activated, without waiting or resizing.
    void bringForward();

    // The toolbar, the sheets and the questions asked over the window.
    [[nodiscard]] WindowToolbar& toolbar() const { return *toolbar_; }
    [[nodiscard]] SheetHost& sheets() const { return *sheets_; }
    [[nodiscard]] WindowAlerts& alerts() const { return *alerts_; }
    // The save and open panels (the file dialogs unless a test replaces them).
    [[nodiscard]] FilePicker& filePicker() const { return *filePicker_; }
    void setFilePicker(std::unique_ptr<FilePicker> picker);
    // Asks for a WAV, MP3 or M4A file and imports it for processing; a cancel does nothing.
    void importRecordingAudio();
    // Hands files and links to the desktop (a test notes them instead).
    [[nodiscard]] UrlOpener& urlOpener() const { return *urlOpener_; }
    void setUrlOpener(std::unique_ptr<UrlOpener> opener);
    // Shows folders in the file manager (the desktop's unless a test replaces it); a sheet
    // opened later uses the new one.
    [[nodiscard]] FolderOpener& folderOpener() const { return *folderOpener_; }
    void setFolderOpener(std::unique_ptr<FolderOpener> opener);
    // Shows a file selected in the file manager: the desktop's, falling back on the folder
    // opener; a sheet opened later uses a replacement.
    [[nodiscard]] FileRevealer& fileRevealer() const { return *fileRevealer_; }
    void setFileRevealer(std::shared_ptr<FileRevealer> revealer);

    // The running build as the footer and the build notes sheet show it (tests give their own).
    [[nodiscard]] const BuildInfo& buildInfo() const { return buildInfo_; }
    void setBuildInfo(BuildInfo info);
    // What the build notes sheet's update banner works with: the running program's updater
    // unless a test gives its own; without a revealer of their own, the window's.
    [[nodiscard]] UpdateFlowServices updateServices();
    void setUpdateServices(UpdateFlowServices services);

    // Asks where to write the recording's transcript as Markdown and writes it there.
    void exportTranscript(const RecordingEntry& entry);
    // The pre-start sheet's "start": the session button's action.
    void onStart();
    // The pre-start sheet's "add material": remembers to start afterwards, then opens the guide.
    void onAddMaterial();
    // After the import guide has closed, by any means: back to the pre-start sheet in assist
    // mode, else the session starts when it may; the mark is cleared either way.
    void importGuideClosed();

    // Opens the replay sheet for a recording, or says in lastError why it cannot open.
    void openReplay(const RecordingEntry& entry);

    // The replay button's help for a recording.
    [[nodiscard]] QString replayToolbarHelp(const RecordingEntry& entry) const;

    // The window-wide keys, with no control of their own: Ctrl+= and Ctrl++ enlarge the
    // captions, Ctrl+- shrinks them, Ctrl+F goes to the search field.
    [[nodiscard]] const std::array<QShortcut*, 4>& hiddenShortcuts() const { return shortcuts_; }

    static constexpr int sidebarMinimumWidth = 220;
    static constexpr int sidebarInitialWidth = 248;
    static constexpr int sidebarMaximumWidth = 300;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build(CalendarRules calendar);
    void applySkin();
    void sceneMayHaveChanged();
    void firstShowing();
    void buildShortcuts();

    std::unique_ptr<TranslatorViewModel> viewModel_;
    SystemAppearance& appearance_;
    std::unique_ptr<WindowState> windowState_;
    RecordingsSidebar* sidebar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    DetailPane* detail_ = nullptr;
    QAction* showMainWindowAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    std::optional<ConversationScene> lastScene_;
    WindowToolbar* toolbar_ = nullptr;
    SheetHost* sheets_ = nullptr;
    WindowAlerts* alerts_ = nullptr;
    std::unique_ptr<FilePicker> filePicker_;
    std::unique_ptr<UrlOpener> urlOpener_;
    // What the side panel is built with: the two above as they stand when used.
    std::shared_ptr<FilePicker> panelFilePicker_;
    std::shared_ptr<UrlOpener> panelUrlOpener_;
    // The first-run and re-check sheets' checks on the sound server, and the sound settings
    // they open (nothing opens when the environment has no settings program).
    std::unique_ptr<InputAccessProbe> inputProbe_;
    std::unique_ptr<SoundSettingsOpener> soundSettings_;
    std::unique_ptr<FolderOpener> folderOpener_;
    std::shared_ptr<FileRevealer> fileRevealer_;
    BuildInfo buildInfo_ = BuildInfo::running();
    std::optional<UpdateFlowServices> updateServices_; // made at the first opening of the sheet
    std::array<QShortcut*, 4> shortcuts_{};
    TaskHandle startupTask_; // loads the stored key once, at the first showing
    TaskHandle quitTask_;    // the wait of a quit, then its end
    std::function<void(double)> onQuitRequested_;
    bool quitEnded_ = false;
    bool quitCutShort_ = false;
    bool shown_ = false;
};

} // namespace aurelin

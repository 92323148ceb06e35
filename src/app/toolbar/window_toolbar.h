#pragma once

#include "app/detail/recording_menu.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"

#include <QString>
#include <QToolBar>

#include <optional>
#include <vector>

namespace aurelin {

class SheetHost;
class TranslatorViewModel;
class WindowState;

// One button of the window's toolbar.
struct ToolbarItem {
    enum class Id { panelToggle, readiness, materials, debugPanel, settings, revalidation, replay };

    Id id;
    QString title;  // the action's text: read out and shown in the overflow menu
    QString symbol; // a name of the Symbols table
    bool enabled = true;
    std::optional<QString> help; // the tooltip

    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

// What the toolbar's items depend on.
struct ToolbarInputs {
    AppMode mode = AppMode::interpret;
    bool showAssistant = false;
    bool panelFitsPane = true;
    // Whether each sheet can be shown (its content has been provided).
    bool readinessAvailable = false;
    bool materialsAvailable = false;
    bool debugPanelAvailable = false;
    bool settingsAvailable = false;
    bool replayAvailable = false;
    // The recording the detail pane shows, and whether recordings may be replayed now.
    std::optional<ReplayableRecording> selectedRecording;
    bool canOpenRecordingReplay = false;
};

// The items in their order: the reference-panel toggle outside record mode, the sheets that
// can be shown, then what can be done with the selected recording: revalidate it, replay it.
[[nodiscard]] std::vector<ToolbarItem> toolbarItems(const ToolbarInputs& inputs);

// The help of the replay button for a recording, the first reason that holds.
[[nodiscard]] QString replayToolbarHelp(const ReplayableRecording& entry, bool canOpenRecordingReplay);

// The window's toolbar: icon-only buttons at its trailing end, not movable, drawn on the
// window's own ground. Rebuilt whenever what its items depend on changes.
class WindowToolbar : public QToolBar {
    Q_OBJECT

public:
    WindowToolbar(TranslatorViewModel& viewModel, WindowState& windowState, SheetHost& sheets,
                  QWidget* parent = nullptr);

    [[nodiscard]] ToolbarInputs inputs() const;
    // The actions of the items shown, in order.
    [[nodiscard]] QList<QAction*> itemActions() const { return itemActions_; }
    // The action of one item; null when it is not shown.
    [[nodiscard]] QAction* action(ToolbarItem::Id id) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void trigger(ToolbarItem::Id id);

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    SheetHost& sheets_;
    // The selected recording as last read, with whether its audio file was there: the disk is
    // asked again only when the entry's path, status or identity changes, or the window is
    // activated again (the file may have been removed meanwhile).
    mutable std::optional<ReplayableRecording> lookedUp_;
    std::vector<ToolbarItem> items_;
    QList<QAction*> itemActions_;
    QWidget* spacer_ = nullptr;
};

} // namespace aurelin

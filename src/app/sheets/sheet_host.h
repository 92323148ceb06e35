#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <array>
#include <deque>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace aurelin {

class TranslatorViewModel;
class WindowState;

// The sheets of the main window, each presented by its own piece of the window state.
enum class Sheet {
    onboarding,      // showOnboarding
    settings,        // showSettings
    materials,       // showMaterials
    readiness,       // showReadiness: the onboarding pages as a re-check
    debugPanel,      // showDebugPanel
    buildNotes,      // showBuildNotes
    assistPreflight, // showAssistPreflight
    importGuide,     // showImportGuide
    replay,          // replaySource set
    revalidation,    // revalidationSource set
};

// Implemented by a sheet's content that must not be dismissed while it is busy: while canClose()
// is false, Escape and the window's close button leave the sheet open. The content's own
// buttons and a cleared state still close it.
class SheetCloseGuard {
public:
    virtual ~SheetCloseGuard() = default;
    [[nodiscard]] virtual bool canClose() const = 0;
};

// What a sheet's content is built with.
struct SheetContext {
    TranslatorViewModel& viewModel;
    WindowState& windowState;
    // Closes the sheet from inside (its own buttons, a finished onboarding).
    std::function<void()> close;
    // The pre-start sheet's callbacks; empty for the other sheets. The sheet closes itself
    // before calling either.
    std::function<void()> onStart;
    std::function<void()> onAddMaterial;
};

// Builds a sheet's content; the sheet takes the widget over. The build-notes content receives
// "sessionBusy" as a Qt property, set before it shows and again whenever it changes.
using SheetFactory = std::function<QWidget*(const SheetContext&)>;

// Presents the window's sheets as window-modal dialogs over it, one at a time: each opens when
// its state turns true and, when another sheet is open, once that one has closed. Closing a
// sheet by any means writes its state back to false (a source back to none). A sheet whose content no one has provided
// is unavailable: it never opens. A sheet presented before the window is shown (the first-run
// sheet at start-up) is built at once and shown right after the window. Main thread only.
class SheetHost : public QObject {
    Q_OBJECT

public:
    SheetHost(TranslatorViewModel& viewModel, WindowState& windowState, QWidget& window);
    ~SheetHost() override;

    // Provides a sheet's content; a sheet whose state is already set opens.
    void registerFactory(Sheet sheet, SheetFactory factory);
    [[nodiscard]] bool isAvailable(Sheet sheet) const;

    // The pre-start sheet's callbacks and what runs after the import guide has closed.
    std::function<void()> onStart;
    std::function<void()> onAddMaterial;
    std::function<void()> onImportGuideClosed;

    [[nodiscard]] std::optional<Sheet> openSheet() const { return open_; }
    // The dialog of the open sheet; null when none is open.
    [[nodiscard]] QDialog* dialog() const;

    // Onboarding and its re-check are 640 × 620; the others take their content's size.
    [[nodiscard]] static std::optional<QSize> sheetSize(Sheet sheet);

signals:
    void availabilityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Dialog;

    [[nodiscard]] bool isRequested(Sheet sheet) const;
    void writeClosed(Sheet sheet);
    void stateChanged(Sheet sheet);
    void presentNext();
    void present(Sheet sheet);
    void showDialog();
    void closed(Sheet sheet);
    void updateSessionBusy();

    TranslatorViewModel& viewModel_;
    WindowState& windowState_;
    QWidget& window_;
    std::array<SheetFactory, 10> factories_;
    std::optional<Sheet> open_;
    QPointer<Dialog> dialog_;
    QPointer<QWidget> content_;
    std::deque<Sheet> waiting_;
};

} // namespace aurelin

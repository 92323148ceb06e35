#pragma once

#include "base/cancel_token.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace aurelin {

class Clock;

// The frame a window gets so that it fits the screen's visible frame with 24 pixels to spare on
// each side, centred on it; nothing when the window already fits (sizes in logical pixels).
[[nodiscard]] std::optional<QRectF> fitToVisibleFrame(const QRectF& frame, const QRectF& visible);

// Whether a top-level widget is one the activation brings forward: a plain window (no dialog,
// popup or tool window) whose frame is at least 600 x 400, shown or not, minimised or not.
[[nodiscard]] bool isActivationCandidate(const QWidget& widget);

// Raises a window, then the windows open over it (its sheets), and activates the topmost sheet
// that blocks it, else the window. Without a window manager that keeps a sheet above its window,
// a raised window would cover its open sheet for good.
void raiseWithSheets(QWidget& window);

// Brings the main window forward at launch and whenever the user starts the application again
// (a second launch for the same support folder asks the running one to show its window).
// Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(Clock& clock, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application; null until launch has finished.
    [[nodiscard]] static AppDelegate* shared();

    // Shows the main window; replaced each time the window is shown.
    std::function<void()> openMainWindow;

    // Launch has finished: becomes the shared delegate and brings the window forward.
    void applicationDidFinishLaunching();
    // The user started the application again: brings the window forward; always true.
    bool applicationShouldHandleReopen();
    // After 0.2 s on the clock: every candidate window fitted to its screen's visible frame when
    // larger, restored when minimised, raised and activated; with no candidate, openMainWindow.
    void showMainWindow();

    // The activation pass itself, without the wait.
    void activateWindows();

private:
    Clock& clock_;
    TaskHandle showTask_;
    static QPointer<AppDelegate> shared_;
};

} // namespace aurelin

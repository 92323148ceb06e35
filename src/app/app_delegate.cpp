/*
 * Brings the application's large windows forward at launch and on a repeated start. Both requests
 * lead to one delayed task, which collects the candidate windows, shrinks those too large for
 * their screen, shows them and raises each with its sheets. Without a candidate, the
 * openMainWindow callback is called if one is set. The size and candidate rules are free functions
 * that hold no state.
 */
#include "app/app_delegate.h"

#include "base/clock.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace aurelin {

namespace {
constexpr double screenMargin = 48; // in all, on both sides together
constexpr double activationDelay = 0.2;
} // namespace

QPointer<AppDelegate> AppDelegate::shared_;

std::optional<QRectF> fitToVisibleFrame(const QRectF& frame, const QRectF& visible)
{
    const double widthLimit = visible.width() - screenMargin;
    const double heightLimit = visible.height() - screenMargin;
    // Only sizes are compared, so a window that is small enough keeps its position wherever it
    // lies.
    if (frame.width() <= widthLimit && frame.height() <= heightLimit) {
        return std::nullopt;
    }
    // Each side is limited on its own: a 1400 x 600 frame on a 1280 x 720 area at the origin
    // becomes 1232 x 600, placed at (24, 60).
    const double width = std::min(widthLimit, frame.width());
    const double height = std::min(heightLimit, frame.height());
    const QPointF centre = visible.center();
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

bool isActivationCandidate(const QWidget& widget)
{
    if (!widget.isWindow() || widget.windowType() != Qt::Window) {
        return false;
    }
    const QRect frame = widget.frameGeometry();
    return frame.width() >= 600 && frame.height() >= 400;
}

AppDelegate::AppDelegate(Clock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock)
{
}

AppDelegate::~AppDelegate() = default;

AppDelegate* AppDelegate::shared()
{
    return shared_.data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    shared_ = this;
    showMainWindow();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    showMainWindow();
    return true;
}

void AppDelegate::showMainWindow()
{
    showTask_.start([this](CancelToken token) -> QCoro::Task<> {
        // A sleep that reports it did not elapse ends the task before any window is touched.
        const bool elapsed = co_await clock_.sleep(activationDelay, token);
        if (!elapsed) {
            co_return;
        }
        activateWindows();
    });
}

void AppDelegate::activateWindows()
{
    std::vector<QWidget*> candidates;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden and minimised windows count too, so openMainWindow is not called while one of
        // them exists.
        if (isActivationCandidate(*widget)) {
            candidates.push_back(widget);
        }
    }
    if (candidates.empty()) {
        if (openMainWindow) {
            openMainWindow();
        }
        return;
    }
    for (QWidget* window : candidates) {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            // The frame includes the window manager's decoration; the geometry we set does not.
            const QRect frame = window->frameGeometry();
            if (const auto fitted = fitToVisibleFrame(frame, screen->availableGeometry())) {
                // Both rectangles count right and bottom alike, so the differences are the exact
                // border widths: a frame top of 0 and a geometry top of 30 give a top margin of
                // 30.
                const QMargins decoration(window->geometry().left() - frame.left(),
                                          window->geometry().top() - frame.top(),
                                          frame.right() - window->geometry().right(),
                                          frame.bottom() - window->geometry().bottom());
                window->setGeometry(fitted->toRect().marginsRemoved(decoration));
            }
        }
        if (window->isMinimized()) {
            window->showNormal();
        } else {
            window->show();
        }
        raiseWithSheets(*window);
    }
}

void raiseWithSheets(QWidget& window)
{
    window.raise();
    QWidget* blocking = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const QWidget* parent = widget->parentWidget();
        // Comparing parent->window() also finds sheets whose parent is a widget nested inside the
        // window.
        if (widget != &window && widget->isVisible() && parent != nullptr && parent->window() == &window) {
            widget->raise();
            if (widget->windowModality() != Qt::NonModal) {
                // With several modal sheets, the last one visited is activated.
                blocking = widget;
            }
        }
    }
    (blocking != nullptr ? blocking : &window)->activateWindow();
}

} // namespace aurelin

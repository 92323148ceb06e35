#pragma once

#include "support/test_paths.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

namespace aurelin::testing {

// Runs an X client program on the test's X server until it ends (30 s at most); false when it
// did not end.
inline bool runXTool(QProcess& tool, const QString& display, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    return tool.waitForFinished(30000);
}

// What an X client program (xwininfo, xprop) prints about the test's X server; empty when it did
// not end.
inline QString xToolOutput(const QString& display, const QString& program, const QStringList& arguments)
{
    QProcess tool;
    return runXTool(tool, display, program, arguments) ? QString::fromUtf8(tool.readAllStandardOutput()) : QString();
}

// Whether an X client program that acts on the test's X server (xdotool, which types and
// presses keys through XTEST as a keyboard would) ran to its end with success.
inline bool xToolRuns(const QString& display, const QString& program, const QStringList& arguments)
{
    QProcess tool;
    return runXTool(tool, display, program, arguments) && tool.exitStatus() == QProcess::NormalExit
           && tool.exitCode() == 0;
}

// The title a window gives itself (_NET_WM_NAME); empty when it gives none.
inline QString windowName(const QString& display, WId window)
{
    const QString said = xToolOutput(display, QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_NAME")});
    const qsizetype open = said.indexOf(u'"');
    const qsizetype close = said.lastIndexOf(u'"');
    return open >= 0 && close > open ? said.mid(open + 1, close - open - 1) : QString();
}

// The process that put a window on the X server, as the window says; 0 when it does not say.
inline qint64 windowProcess(const QString& display, WId window)
{
    const QString said = xToolOutput(display, QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_PID")});
    return said.section(u'=', 1).trimmed().toLongLong();
}

// The top-level windows of the application on the X server, mapped by the process pid.
inline std::vector<WId> windowsOf(const QString& display, qint64 pid)
{
    static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"[^\"\\n]*\": \\(\"aurelin\" "));
    std::vector<WId> windows;
    auto matches = line.globalMatch(
        xToolOutput(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}));
    while (matches.hasNext()) {
        const WId window = WId(matches.next().captured(1).toULongLong(nullptr, 16));
        if (windowProcess(display, window) == pid) {
            windows.push_back(window);
        }
    }
    return windows;
}

// The application's top-level windows once it has shown one, or none once it has ended; waits
// 90 s at most (a start on a busy machine).
inline std::vector<WId> windowsOnceShown(const QString& display, const QProcess& app)
{
    const qint64 pid = app.processId();
    std::vector<WId> windows;
    waitUntil(
        [&] {
            windows = windowsOf(display, pid);
            return !windows.empty() || app.state() != QProcess::Running;
        },
        90000);
    return windows;
}

// Starts the real application on the test X server; false when it did not start.
inline bool startOnXServer(QProcess& app, QProcessEnvironment env, const QString& display)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(applicationExecutable(), QStringList());
    return app.waitForStarted(30000);
}

namespace x_detail {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

inline Connection connect(const QString& display)
{
    return Connection(xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
}

} // namespace x_detail

// The window that has the X server's keyboard focus; 0 while none has it (the focus follows the
// pointer until a client sets it).
inline WId focusedWindow(const QString& display)
{
    const x_detail::Connection connection = x_detail::connect(display);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return 0;
    }
    const std::unique_ptr<xcb_get_input_focus_reply_t, void (*)(void*)> reply(
        xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr), std::free);
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return 0;
    }
    return WId(reply->focus);
}

namespace x_detail {

// A connection of the test's own that speaks to the application's window as a window manager
// does, through WM_PROTOCOLS messages.
class WindowManagerLink {
public:
    WindowManagerLink(const QString& display, WId window)
        : connection_(connect(display))
        , window_(xcb_window_t(window))
    {
        if (!works()) {
            return;
        }
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
        // A ping's answer goes to the root window, to whoever listens for its changes.
        const uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_.get(), root, XCB_CW_EVENT_MASK, &listen);
    }

    [[nodiscard]] bool works() const { return xcb_connection_has_error(connection_.get()) == 0; }

    void send(const char* protocol, uint32_t stamp = XCB_CURRENT_TIME) { send(atom(protocol), stamp); }

    // Pings the window and waits for its answer, 30 s at most.
    bool pingAnswered()
    {
        QElapsedTimer waited;
        waited.start();
        return pingAnswered(0x51A7, [&] { return waited.elapsed() >= 30000; });
    }

    // Pings the window with a stamp of the caller's and waits for the answer to that ping until
    // it comes, the link fails or stop() says to give up; whether it came.
    bool pingAnswered(uint32_t stamp, const std::function<bool()>& stop)
    {
        send(ping_, stamp);
        while (!stop()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
                const std::unique_ptr<xcb_generic_event_t, void (*)(void*)> held(event, std::free);
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && answer->type == protocols_
                    && answer->data.data32[0] == ping_ && answer->data.data32[1] == stamp) {
                    return true;
                }
            }
            if (!works()) {
                return false;
            }
            pollfd readable{xcb_get_file_descriptor(connection_.get()), POLLIN, 0};
            ::poll(&readable, 1, 20);
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
            xcb_intern_atom_reply(connection_.get(),
                                  xcb_intern_atom(connection_.get(), 0, uint16_t(std::strlen(name)), name), nullptr),
            std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void send(xcb_atom_t protocol, uint32_t stamp)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = protocols_;
        event.data.data32[0] = protocol;
        event.data.data32[1] = stamp;
        event.data.data32[2] = window_;
        xcb_send_event(connection_.get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // A round trip: the X server drops what a connection that closes at once still had
        // unread.
        std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    }

    Connection connection_;
    xcb_window_t window_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t ping_ = XCB_ATOM_NONE;
};

} // namespace x_detail

// Pings the window as a window manager checks that a client still answers (_NET_WM_PING) and
// waits for the answer on the root window: the application takes its X events in order, so it
// answers once it has taken everything that came before the ping, input included. False when no
// answer came in 30 s.
inline bool answersPing(const QString& display, WId window)
{
    x_detail::WindowManagerLink link(display, window);
    return link.works() && link.pingAnswered();
}

// Asks the window to close as a window manager does when its close button is pressed, without
// waiting for the application; false when the X server could not be reached.
inline bool requestClose(const QString& display, WId window)
{
    x_detail::WindowManagerLink link(display, window);
    if (!link.works()) {
        return false;
    }
    link.send("WM_DELETE_WINDOW");
    return link.works();
}

// The same, then waits until the application has taken the request (the X server has delivered
// it before the ping), which it answers while its quit still runs.
inline bool askToClose(const QString& display, WId window)
{
    return requestClose(display, window) && answersPing(display, window);
}

} // namespace aurelin::testing

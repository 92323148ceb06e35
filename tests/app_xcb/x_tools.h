#pragma once

#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <cstdlib>
#include <cstring>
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

// The window that has the X server's keyboard focus; 0 while none has it (the focus follows the
// pointer until a client sets it).
inline WId focusedWindow(const QString& display)
{
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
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

// Sends the window each of the window manager's protocols named (WM_PROTOCOLS client messages,
// "WM_DELETE_WINDOW" as its close button does), then pings it as a window manager checks that a
// client still answers (_NET_WM_PING), and waits for the answer on the root window: the
// application takes its X events in order on its window's thread, so an answer says that thread
// has taken the messages before it and turns. False when no answer came in 30 s.
inline bool answersAfter(const QString& display, WId window, const QStringList& protocolsFirst = {})
{
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    const auto atom = [&](const QByteArray& name) {
        const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
            xcb_intern_atom_reply(connection.get(),
                                  xcb_intern_atom(connection.get(), 0, uint16_t(name.size()), name.constData()), nullptr),
            std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t ping = atom("_NET_WM_PING");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    // The answer goes to the root window, to whoever listens for its changes.
    const uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &listen);
    const auto send = [&](xcb_atom_t protocol, uint32_t stamp) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(window);
        event.type = protocols;
        event.data.data32[0] = protocol;
        event.data.data32[1] = stamp;
        event.data.data32[2] = xcb_window_t(window);
        xcb_send_event(connection.get(), 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    };
    for (const QString& protocol : protocolsFirst) {
        send(atom(protocol.toLatin1()), XCB_CURRENT_TIME);
    }
    constexpr uint32_t stamp = 0x51A7;
    send(ping, stamp);
    xcb_flush(connection.get());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            const std::unique_ptr<xcb_generic_event_t, void (*)(void*)> held(event, std::free);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (answer->type == protocols && answer->data.data32[0] == ping && answer->data.data32[1] == stamp) {
                    return true;
                }
            }
        }
        if (xcb_connection_has_error(connection.get()) != 0) {
            return false;
        }
        pollfd readable{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
        ::poll(&readable, 1, 100);
    }
    return false;
}

} // namespace aurelin::testing

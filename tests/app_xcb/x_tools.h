#pragma once

#include "support/test_paths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <vector>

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

} // namespace aurelin::testing

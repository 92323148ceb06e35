#include "platform/pavucontrol_settings_opener.h"

#include "platform/search_path.h"
#include "platform/tool_environment.h"

#include <QProcess>
#include <QStandardPaths>

namespace aurelin {

QString PavucontrolSettingsOpener::program()
{
    // With no folders given, findExecutable would fall back to the whole PATH, relative entries too.
    const QStringList folders = absoluteSearchPath();
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("pavucontrol"), folders);
}

QString PavucontrolSettingsOpener::tabArgument(Pane pane)
{
    return pane == Pane::inputDevices ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3");
}

bool PavucontrolSettingsOpener::open(Pane pane)
{
    const QString path = program();
    if (path.isEmpty()) {
        return false;
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments({tabArgument(pane)});
    process.setProcessEnvironment(toolEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Detached: the settings window lives on its own, and starting it never waits on it.
    return process.startDetached();
}

} // namespace aurelin

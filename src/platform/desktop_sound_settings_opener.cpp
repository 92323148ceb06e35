#include "platform/desktop_sound_settings_opener.h"

#include "platform/search_path.h"
#include "platform/tool_environment.h"

#include <QProcess>
#include <QStandardPaths>

#include <vector>

namespace aurelin {
namespace {

// A settings program by name, with the arguments that open its sound page.
struct Candidate {
    QString name;
    QStringList arguments;
};

// GNOME's sound panel, then KDE's (Plasma 6 and 5 name their settings differently); under KDE
// its own come first.
std::vector<Candidate> desktopPanels()
{
    const QString sound = QStringLiteral("kcm_pulseaudio");
    std::vector<Candidate> gnome{{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}}};
    std::vector<Candidate> kde{{QStringLiteral("systemsettings"), {sound}},
                               {QStringLiteral("systemsettings5"), {sound}},
                               {QStringLiteral("kcmshell6"), {sound}},
                               {QStringLiteral("kcmshell5"), {sound}}};
    const bool underKde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':').contains(QStringLiteral("KDE"));
    std::vector<Candidate>& first = underKde ? kde : gnome;
    const std::vector<Candidate>& second = underKde ? gnome : kde;
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<Candidate> candidates(SoundSettingsOpener::Pane pane)
{
    std::vector<Candidate> all{{QStringLiteral("pavucontrol"), {DesktopSoundSettingsOpener::tabArgument(pane)}}};
    for (Candidate& panel : desktopPanels()) {
        all.push_back(std::move(panel));
    }
    return all;
}

} // namespace

QString DesktopSoundSettingsOpener::tabArgument(Pane pane)
{
    return pane == Pane::inputDevices ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3");
}

QStringList DesktopSoundSettingsOpener::programNames()
{
    QStringList names;
    for (const Candidate& candidate : candidates(Pane::inputDevices)) {
        names << candidate.name;
    }
    return names;
}

std::optional<DesktopSoundSettingsOpener::Command> DesktopSoundSettingsOpener::command(Pane pane)
{
    // With no folders given, findExecutable would fall back to the whole PATH, relative entries too.
    const QStringList folders = absoluteSearchPath();
    if (folders.isEmpty()) {
        return std::nullopt;
    }
    for (const Candidate& candidate : candidates(pane)) {
        const QString path = QStandardPaths::findExecutable(candidate.name, folders);
        if (!path.isEmpty()) {
            return Command{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

bool DesktopSoundSettingsOpener::open(Pane pane)
{
    const std::optional<Command> found = command(pane);
    if (!found) {
        return false;
    }
    QProcess process;
    process.setProgram(found->program);
    process.setArguments(found->arguments);
    process.setProcessEnvironment(toolEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Detached: the settings window lives on its own, and starting it never waits on it.
    return process.startDetached();
}

} // namespace aurelin

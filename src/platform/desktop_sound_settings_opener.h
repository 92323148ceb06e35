#pragma once

#include "platform/sound_settings_opener.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace aurelin {

// The desktop's sound settings, started detached with an argument list (never a shell string)
// and an environment without API keys: PulseAudio's volume control (pavucontrol) on the tab of
// the pane, which works with PipeWire's sound server too; without it the sound panel of GNOME's
// or KDE's settings, the running desktop's first. Programs are looked for only in the absolute
// folders of PATH; without any of them nothing opens.
class DesktopSoundSettingsOpener final : public SoundSettingsOpener {
public:
    // One way to start the settings.
    struct Command {
        QString program; // its absolute path
        QStringList arguments;

        friend bool operator==(const Command&, const Command&) = default;
    };

    bool open(Pane pane) override;

    // The first installed settings program, with its arguments for the pane; nothing when none
    // is installed.
    [[nodiscard]] static std::optional<Command> command(Pane pane);
    // "--tab=4" (input devices) or "--tab=3" (output devices).
    [[nodiscard]] static QString tabArgument(Pane pane);
    // The names of the programs looked for, in order, for the debug log.
    [[nodiscard]] static QStringList programNames();
};

} // namespace aurelin

#pragma once

#include "platform/sound_settings_opener.h"

#include <QString>

namespace aurelin {

// The sound settings as PulseAudio's volume control (pavucontrol) shows them, started detached
// on the tab of the pane with an argument list and an environment without API keys. The program
// is looked for only in the absolute folders of PATH; without it nothing opens.
class PavucontrolSettingsOpener final : public SoundSettingsOpener {
public:
    bool open(Pane pane) override;

    // The program's location, empty when it is not installed.
    [[nodiscard]] static QString program();
    // "--tab=4" (input devices) or "--tab=3" (output devices).
    [[nodiscard]] static QString tabArgument(Pane pane);
};

} // namespace aurelin

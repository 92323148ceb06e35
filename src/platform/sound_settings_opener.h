#pragma once

#include <QString>

namespace aurelin {

// Opens the desktop's sound settings on the page of the input or the output devices, for a user
// whose microphone or computer's sound cannot be heard. Main thread only; never waits for the
// settings to appear.
class SoundSettingsOpener {
public:
    enum class Pane {
        inputDevices,  // the microphones
        outputDevices, // the sinks whose sound the computer's-sound capture hears
    };

    virtual ~SoundSettingsOpener() = default;

    // Whether a settings program was started for the pane; false when there is none to start.
    virtual bool open(Pane pane) = 0;

    // What the user reads when open() found no settings program: which one to install.
    [[nodiscard]] static QString missingProgramText()
    {
        return QStringLiteral("没有找到声音设置程序。请先安装 pavucontrol（PulseAudio 音量控制），再点一次。");
    }
};

} // namespace aurelin

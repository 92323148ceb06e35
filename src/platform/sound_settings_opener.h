#pragma once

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
};

} // namespace aurelin

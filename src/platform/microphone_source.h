#pragma once

#include "platform/pulse_connection.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// The source the microphone is recorded from. Voice processing on Linux is the sound server's
// echo-cancelled source: it is taken when the server offers one for the default source (set up by
// the user); the application never loads such a module itself, nor asks the server to (it sets no
// "phone" role, which would make a stock PulseAudio load one on its own).
struct MicrophoneSource {
    std::optional<PulseSourceInfo> source; // nothing: no usable default source
    bool voiceProcessing = false;
    QString voiceProcessingUnavailable; // why not, for the log; empty when voiceProcessing is set

    // The default source, or with voiceProcessing the echo-cancelled source that is the default
    // or that reads from it. An echo-cancelled source over another microphone is never taken.
    [[nodiscard]] static MicrophoneSource choose(const QString& defaultSourceName,
                                                 const std::vector<PulseSourceInfo>& sources, bool voiceProcessing);

    // A source made by an echo-cancel module: PulseAudio's module-echo-cancel, PipeWire's
    // echo-cancel filter ("echo-cancel-source"). A monitor never is.
    [[nodiscard]] static bool isEchoCancelled(const PulseSourceInfo& source);
};

} // namespace aurelin

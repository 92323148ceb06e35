#pragma once

#include "base/enum_raw.h"

#include <QString>

#include <vector>

namespace aurelin {

// The two short tones a replay plays when it stages the press of the start and stop button:
// a gliding sine at 660 Hz, rising for start and falling for stop, quiet and soon faded.
class RecordingReplayCue {
public:
    enum class Kind { start, stop };

    static constexpr int sampleRate = 44100;
    static constexpr int frameCount = 7938; // 0.18 s

    RecordingReplayCue() = delete;

    // The tone's mono samples.
    [[nodiscard]] static std::vector<float> samples(Kind kind);
    // Writes the tone as a WAV file of 32-bit float mono samples at 44100 Hz, replacing a file
    // there. Throws PlatformError ("未能写入文件“<name>”…") when the file cannot be created or
    // written; a partly written file is left for the caller to remove.
    static void write(Kind kind, const QString& path);
};

template <> struct EnumRaw<RecordingReplayCue::Kind> { static constexpr std::array raw{"start", "stop"}; };

} // namespace aurelin

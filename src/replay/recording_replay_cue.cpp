#include "replay/recording_replay_cue.h"

#include "base/file_error.h"
#include "platform/platform_error.h"
#include "platform/wav_file_writer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace aurelin {

std::vector<float> RecordingReplayCue::samples(Kind kind)
{
    constexpr double baseFrequency = 660.0;
    constexpr double scale = 0.1;
    constexpr double attack = 0.08;
    const double sweep = kind == Kind::start ? 220.0 : -180.0;
    std::vector<float> tone(frameCount);
    for (int i = 0; i < frameCount; ++i) {
        const double p = double(i) / frameCount;
        const double frequency = baseFrequency + sweep * p;
        const double envelope = scale * std::min(p / attack, 1.0) * (1.0 - p) * (1.0 - p);
        // The momentary frequency times the frame's time, not an accumulated phase: the glide
        // is steeper than the sweep alone, which is the sound the replay wants.
        tone[std::size_t(i)] = float(std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate) * envelope);
    }
    return tone;
}

void RecordingReplayCue::write(Kind kind, const QString& path)
{
    const std::vector<float> tone = samples(kind);
    // A tone written before at this path is replaced, as every writer of a whole file does.
    if (QFileInfo(path).isFile()) {
        QFile::remove(path);
    }
    // A file that cannot be made fails with the writer's own error.
    std::unique_ptr<WavFileWriter> writer =
        WavFileWriter::create(path, PcmBufferView::SampleFormat::float32, 1, sampleRate);
    const void* plane = tone.data();
    const PcmBufferView buffer = PcmBufferView::interleavedFloat32(plane, 1, sampleRate, tone.size());
    if (!writer->writeFloat(buffer) || !writer->finish()) {
        throw PlatformError::file(FileError::unwritable(path, QString()));
    }
}

} // namespace aurelin

// One capture buffer through everything a live channel does with it on arrival: 4096 frames of
// 48 kHz stereo float, as the sound server delivers them every 85 ms per channel.

#include "audio/live/channel_wakeup.h"
#include "audio/meters/audio_level_meter.h"
#include "audio/pcm/pcm16_resampler.h"
#include "audio/pcm/realtime_pcm_encoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace aurelin;

constexpr std::size_t frames = 4096;

// A 220 Hz tone on the left and 330 Hz on the right at the given amplitude, interleaved.
std::vector<float> stereoTone(float amplitude)
{
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        samples[2 * i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * t));
        samples[2 * i + 1] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 330 * t));
    }
    return samples;
}

// Speech opens the gate after two buffers; near-silence keeps it holding (and trimming) audio.
void resampleEncodeLevelGate(benchmark::State& state, float amplitude)
{
    const std::vector<float> samples = stereoTone(amplitude);
    const void* plane = samples.data();
    const PcmBufferView buffer{PcmBufferView::SampleFormat::float32, PcmBufferView::ByteOrder::littleEndian,
                               PcmBufferView::Layout::interleaved,   2,
                               48000,                                frames,
                               std::span<const void* const>(&plane, 1)};
    ChannelWakeup gate;
    RealtimePCMEncoder encoder; // one stream, as a recorder keeps it
    for (auto _ : state) {
        const double level = AudioLevelMeter::normalizedLevel(buffer);
        const QByteArray pcm = encoder.encode(buffer);
        const QByteArray pcm16k = PCM16Resampler::to16kFrom24k(pcm);
        const float peak = ChannelWakeup::peak(pcm);
        const auto released = gate.consider(pcm);
        benchmark::DoNotOptimize(level);
        benchmark::DoNotOptimize(pcm16k.constData());
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(released);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(resampleEncodeLevelGate, speech, 0.3f);
BENCHMARK_CAPTURE(resampleEncodeLevelGate, silence, 0.001f);

} // namespace

BENCHMARK_MAIN();

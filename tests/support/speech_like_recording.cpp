/*
 * Synthesises alternating bursts of a harmonic tone and pauses of faint noise, then writes the
 * same samples to every channel of a float WAV. The pauses are recorded as they are generated, and
 * the two queries answer from that list. A fixed noise seed and fixed length tables make equal
 * arguments give equal samples.
 */
#include "speech_like_recording.h"

#include "platform/wav_file_writer.h"
#include "platform/planar_audio_buffer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace aurelin::testing {
namespace {

// Five bursts against four pauses: turn 0 pairs 1.7 with 0.6, turn 5 pairs 1.7 with 0.45, and the
// pairing repeats only after 20 turns.
constexpr std::array burstSeconds{1.7, 2.3, 0.9, 3.1, 1.4};
constexpr std::array pauseSeconds{0.6, 0.45, 0.8, 0.5};

} // namespace

bool SpeechLikeRecording::inPause(double t) const
{
    for (const auto& [start, end] : pauses) {
        if (t >= start && t <= end) {
            return true;
        }
    }
    return false;
}

bool SpeechLikeRecording::wellInsideBurst(double t, double margin) const
{
    if (t < margin || t > seconds - margin) {
        return false;
    }
    for (const auto& [start, end] : pauses) {
        // Widens each pause by the margin: a pause from 1.7 to 2.3 with margin 0.1 rules out times
        // between 1.6 and 2.4.
        if (t > start - margin && t < end + margin) {
            return false;
        }
    }
    return true;
}

SpeechLikeRecording writeSpeechLikeRecording(const QString& path, double seconds, int sampleRate, int channels)
{
    const double rate = sampleRate;
    SpeechLikeRecording recording{path, 0, {}};
    std::vector<float> samples;
    // The last turn starts before seconds and adds at most 3.1 + 0.8 = 3.9 s, so the vector need
    // not grow.
    samples.reserve(std::size_t((seconds + 4) * rate));
    std::uint32_t noise = 12345;
    const auto roomNoise = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits give a value from 0 up to 1, so the noise stays within 0.003 of zero.
        return float((double(noise >> 8) / double(1u << 24) - 0.5) * 0.006);
    };
    double phase = 0;
    for (std::size_t turn = 0; double(samples.size()) / rate < seconds; ++turn) {
        const double burst = burstSeconds[turn % burstSeconds.size()];
        const auto frames = std::size_t(burst * rate);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            const double pitch = 140 + 60 * std::sin(2 * std::numbers::pi * 0.7 * (double(samples.size()) / rate));
            // Summed sample by sample, so the wandering pitch causes no jumps in the wave.
            phase += 2 * std::numbers::pi * pitch / rate;
            double voice = 0;
            for (int harmonic = 1; harmonic <= 5; ++harmonic) {
                voice += std::sin(phase * harmonic) / harmonic;
            }
            const double syllable = std::sin(std::numbers::pi * 3.5 * t);
            // Fades over 20 ms at both ends of the burst: at t = 0.01 the factor is 0.5.
            const double edge = std::min({1.0, t / 0.02, (burst - t) / 0.02});
            samples.push_back(float(0.25 * voice * (0.35 + 0.65 * syllable * syllable) * edge) + roomNoise());
        }
        const double pause = pauseSeconds[turn % pauseSeconds.size()];
        const double start = double(samples.size()) / rate;
        for (std::size_t i = 0; i < std::size_t(pause * rate); ++i) {
            samples.push_back(roomNoise());
        }
        recording.pauses.emplace_back(start, double(samples.size()) / rate);
    }
    recording.seconds = double(samples.size()) / rate;

    PlanarAudioBuffer buffer(channels, sampleRate, samples.size());
    for (int channel = 0; channel < channels; ++channel) {
        buffer.channel(channel) = samples;
    }
    auto writer = WavFileWriter::create(path, PcmBufferView::SampleFormat::float32, channels, sampleRate);
    if (!writer->writeFloat(buffer.view()) || !writer->finish()) {
        throw std::runtime_error("speech-like recording not written");
    }
    return recording;
}

} // namespace aurelin::testing

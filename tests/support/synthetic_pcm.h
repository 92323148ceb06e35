#pragma once

// Synthetic 24 kHz realtime PCM (a tone or silence) for the realtime tests, and the loudness
// measures the audio layer hands the client (peak: largest sample over full scale, -32768
// counting as 32767; level: eight times the root mean square over full scale, at most 1).

#include "clients/realtime_transcription/transcription_audio_turn.h"
#include "support/pcm_buffers.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace aurelin::testing {

using test::realtimePcm;

// bytes of a 440 Hz sine at amplitude (of 32767).
inline QByteArray tone(qsizetype bytes, double amplitude = 8000)
{
    std::vector<qint16> samples(std::size_t(bytes / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * 440 * double(i) / 24000)));
    }
    return test::realtimePcm(samples);
}

inline QByteArray silence(qsizetype bytes)
{
    return QByteArray(bytes, '\0');
}

inline float testPeak(QByteArrayView pcm)
{
    int largest = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        largest = std::max(largest, std::abs(int(qFromLittleEndian<qint16>(pcm.data() + i))));
    }
    return float(std::min(largest, 32767)) / 32767.0f;
}

inline double testLevel(QByteArrayView pcm)
{
    const qsizetype count = pcm.size() / 2;
    if (count == 0) {
        return 0;
    }
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double sample = double(qFromLittleEndian<qint16>(pcm.data() + 2 * i)) / 32767.0;
        sum += sample * sample;
    }
    const double rms = std::sqrt(sum / double(count));
    return rms > 0 ? std::min(1.0, 8 * rms) : 0.0;
}

inline constexpr TranscriptionAudioTurn::Measures testMeasures{&testPeak, &testLevel};

} // namespace aurelin::testing

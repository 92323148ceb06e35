#pragma once

// Generated sound files for the chunk-file tests: tones and clicks written as WAV (as the
// microphone and mixed recorders write them) or AAC in M4A (as the system-audio recorder does),
// and what the tests read back from the operations on them.

#include "platform/aac_file_writer.h"
#include "platform/planar_audio_buffer.h"
#include "platform/wav_file_writer.h"
#include "records/translator_error.h"
#include "support/await_task.h"

#include <QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace aurelin::test {

using Channels = std::vector<std::vector<float>>;

// seconds of a sine; amplitude 0 gives silence.
inline std::vector<float> sine(double frequency, double amplitude, int sampleRate, double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sampleRate)));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    }
    return samples;
}

inline PlanarAudioBuffer planar(const Channels& channels, int sampleRate)
{
    PlanarAudioBuffer buffer(static_cast<int>(channels.size()), sampleRate, channels.empty() ? 0 : channels.front().size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        buffer.channel(static_cast<int>(c)) = channels[c];
    }
    return buffer;
}

// A WAV file of the channels (all of one length), 16-bit or 32-bit float.
inline void writeWav(const QString& path, const Channels& channels, int sampleRate,
                     PcmBufferView::SampleFormat format = PcmBufferView::SampleFormat::int16)
{
    auto writer = WavFileWriter::create(path, format, static_cast<int>(channels.size()), sampleRate);
    PlanarAudioBuffer buffer = planar(channels, sampleRate);
    if (buffer.frames() > 0 && !writer->writeFloat(buffer.view())) {
        throw PlatformError(path + QStringLiteral(": test file not written"));
    }
    writer->finish();
}

// An M4A file of the channels, AAC at their rate.
inline void writeM4a(const QString& path, const Channels& channels, int sampleRate)
{
    auto writer = AacFileWriter::create(path, AacFileWriter::Settings{sampleRate, static_cast<int>(channels.size()), 128000});
    PlanarAudioBuffer buffer = planar(channels, sampleRate);
    if (!writer->write(buffer.view()) || !writer->finish()) {
        throw PlatformError(path + QStringLiteral(": test file not written"));
    }
}

// Whether decoded AAC holds the length of `seconds`: decoded whole, its last frame of 1024
// samples is padded, so it may run up to one frame longer, never shorter.
inline ::testing::AssertionResult hasAacLength(std::size_t frames, int sampleRate, double seconds)
{
    const auto expected = static_cast<std::size_t>(std::lround(seconds * sampleRate));
    if (frames >= expected && frames < expected + 1024) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << frames << " frames, expected " << expected << " and at most 1023 more";
}

// The text of the TranslatorError::recordingFailed a file operation ends with; empty when it
// ends without one (and a failure of the test when it ends with another case).
inline QString recordingFailure(QCoro::Task<QString>&& task)
{
    try {
        testing::awaitTask(std::move(task));
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.errorCase(), TranslatorError::Case::recordingFailed);
        return error.detail();
    }
    return {};
}

} // namespace aurelin::test

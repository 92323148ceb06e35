#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace aurelin {

// Wraps 16-bit little-endian samples in a complete RIFF/WAVE file image: a 44-byte header and
// the samples unchanged. Stateless; safe from any thread.
class PCM16WavWriter {
public:
    PCM16WavWriter() = delete;

    // pcm16LE is interleaved frame by frame when there are two channels. Gives an empty buffer
    // when a header field cannot hold its value (no channels, a rate of 0 or less, or sizes
    // beyond the fields' widths) rather than a file whose header lies about its data.
    [[nodiscard]] static QByteArray data(QByteArrayView pcm16LE, int sampleRate, int channels);
};

} // namespace aurelin

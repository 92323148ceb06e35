#pragma once

#include "platform/pcm_buffer_view.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace aurelin {

// Writes a WAV file buffer by buffer and completes its header when finished: the form of a chunk
// file that grows while sound is captured. Samples are interleaved little-endian, 16- or 32-bit
// integers or 32-bit floats (stored as IEEE float with its "fact" chunk). Every write goes to the
// file system at once, so the file on disk always holds what was written so far behind a header
// that says "no length yet" until finish(); repairCutOff() gives such a file its length after a
// crash. Use it from one thread.
class WavFileWriter {
public:
    // Creates a new file (never replacing one) that only its owner may read. Throws
    // PlatformError (FileError's texts) when it cannot be created.
    [[nodiscard]] static std::unique_ptr<WavFileWriter> create(const QString& path, PcmBufferView::SampleFormat format,
                                                               int channels, int sampleRate);
    // Finishes the file when that has not happened yet.
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends the buffer. False when its format, byte order, layout or channel count differ from
    // the file's, when the file would outgrow the 4 GiB a WAV header can describe, or when the
    // write fails: the file then ends after the last whole frame written, and errorNumber() says
    // why.
    bool write(const PcmBufferView& buffer);
    // Appends 32-bit float samples (either layout, host byte order) with the file's channel
    // count, converted to the file's sample format: integers are rounded from the sample times
    // full scale after clipping to -1...1; a sample that is not a finite number is silence.
    // False for any other buffer, or when the write fails as in write().
    bool writeFloat(const PcmBufferView& buffer);
    // Appends interleaved little-endian samples of the file's format as they are (a trailing
    // part of a frame is left out). False when the write fails as in write().
    bool writeBytes(const QByteArray& bytes);
    // Writes the final sizes into the header and closes the file; false when that fails.
    bool finish();

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] std::uint64_t dataBytes() const { return dataBytes_; }
    // The C library's error number of the last failed write (ENOSPC for a full disk); 0 when
    // none failed, or when the file would have outgrown its format.
    [[nodiscard]] int errorNumber() const { return errorNumber_; }

    // Gives a WAV file whose writing was cut off (its header still says "no length yet", or more
    // than the file holds) the length of the whole frames it holds, and drops a trailing part of
    // a frame. A complete file is left as it is. The bytes of samples the file holds; nothing
    // when it cannot be read as a WAV file or cannot be changed.
    static std::optional<std::uint64_t> repairCutOff(const QString& path);
    // The file system's words for the last failed write; empty when none failed.
    [[nodiscard]] QString systemMessage() const;

private:
    WavFileWriter(const QString& path, PcmBufferView::SampleFormat format, int channels);
    [[nodiscard]] QByteArray header() const;
    [[nodiscard]] std::uint64_t headerSize() const;
    [[nodiscard]] std::uint64_t blockAlign() const;
    bool append(const char* bytes, std::uint64_t count);

    int fd_ = -1;
    QString path_;
    PcmBufferView::SampleFormat format_;
    int channels_;
    int sampleRate_ = 0;
    std::uint64_t dataBytes_ = 0;
    int errorNumber_ = 0;
    bool finished_ = false;
    QByteArray converted_; // reused by writeFloat
};

} // namespace aurelin

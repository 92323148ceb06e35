#pragma once

#include "platform/ffmpeg_handles.h"
#include "platform/pcm_buffer_view.h"
#include "platform/platform_error.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace aurelin {

// The file was made, but it cannot take an AAC track of the settings asked for: no AAC encoder,
// or the encoder or the container refuses them.
class AacTrackError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Encodes sound into the AAC track of a new M4A file buffer by buffer, as it is captured or
// decoded: the chunk files of the computer's sound, and merged recordings. The track's time
// starts at 0 with the first frame written, whatever came before. Use it from one thread.
class AacFileWriter {
public:
    struct Settings {
        int sampleRate = 48000; // Hz
        int channels = 2;
        int bitRate = 128000; // bit/s
    };

    // Creates a new file (never replacing one) that only its owner may read, and writes the
    // container's header. Throws AacTrackError when the track cannot be set up, PlatformError
    // for anything else, with the file system's or FFmpeg's words; nothing is left on disk then.
    [[nodiscard]] static std::unique_ptr<AacFileWriter> create(const QString& path, Settings settings);
    [[nodiscard]] static std::unique_ptr<AacFileWriter> create(const QString& path) { return create(path, Settings{}); }
    // Finishes the file when that has not happened yet.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Appends 32-bit float samples (either layout, host byte order) of the file's rate and
    // channel count; a sample that is not a finite number is taken as silence. False for any
    // other buffer, after finish(), or when encoding or writing fails.
    bool write(const PcmBufferView& buffer);
    // Encodes what is still buffered, completes the container and closes the file; false when
    // any of that, or an earlier write, failed.
    bool finish();

    [[nodiscard]] const QString& path() const { return path_; }
    // Frames taken by write() so far.
    [[nodiscard]] std::uint64_t framesWritten() const { return framesWritten_; }
    // The finished file's size in bytes (read from the open file, so a folder renamed meanwhile
    // does not matter); 0 before finish().
    [[nodiscard]] qint64 fileSize() const { return io_ ? io_->closedSize() : 0; }

private:
    AacFileWriter(const QString& path, Settings settings);
    // Sends frame_ holding `frames` frames, or the end of the sound when frames is 0, and
    // writes every packet the encoder gives back.
    bool encode(int frames);

    QString path_;
    Settings settings_;
    std::unique_ptr<ffmpeg::FileIo> io_; // outlives output_, which writes through it
    ffmpeg::OutputPtr output_;
    ffmpeg::CodecContextPtr encoder_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    AVStream* stream_ = nullptr; // owned by output_
    int pending_ = 0;           // frames in frame_ not yet sent
    std::int64_t nextPts_ = 0;  // in frames
    std::uint64_t framesWritten_ = 0;
    bool failed_ = false;
    bool finished_ = true; // until create() has made the whole writer
};

} // namespace aurelin

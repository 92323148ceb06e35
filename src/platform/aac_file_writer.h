#pragma once

#include "platform/aac_encoder.h"
#include "platform/ffmpeg_handles.h"
#include "platform/pcm_buffer_view.h"
#include "platform/platform_error.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace aurelin {

// Encodes sound into the AAC track of a new M4A file buffer by buffer, as it is captured or
// decoded: the chunk files of the computer's sound, and merged recordings. The track's time
// starts at 0 with the first frame written, whatever came before. Use it from one thread.
class AacFileWriter {
public:
    struct Settings {
        int sampleRate = 48000; // Hz
        int channels = 2;
        int bitRate = 128000; // bit/s
        // Above 0: the file is written in fragments of about this many seconds, each complete
        // in the file once it is written, so that a file cut off by a crash still plays up to
        // its last whole fragment (repairCutOff()); finish() then rewrites it with one index, as
        // a file written without fragments. 0: one index at the end.
        double fragmentSeconds = 0;
    };

    // Creates a new file (never replacing one) that only its owner may read, and writes the
    // container's header. Throws AacTrackError when the track cannot be set up, PlatformError
    // for anything else, both in FileError's texts; nothing is left on disk then.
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
    [[nodiscard]] std::uint64_t framesWritten() const { return encoder_ ? encoder_->framesWritten() : 0; }
    // The finished file's size in bytes (read from the open file, so a folder renamed meanwhile
    // does not matter); 0 before finish().
    [[nodiscard]] qint64 fileSize() const { return fileSize_; }
    // The C library's error number of the first write the file system refused (ENOSPC for a
    // full disk); 0 when none was.
    [[nodiscard]] int errorNumber() const { return io_ ? io_->errorNumber() : 0; }

    // Cuts a fragmented file whose writing was broken off after its last whole fragment, so that
    // it plays up to there. A complete file is left as it is. The bytes of samples the file
    // holds (0: no fragment); nothing when the file cannot be read as one this writer made, or
    // cannot be changed.
    static std::optional<std::uint64_t> repairCutOff(const QString& path);
    // The file system's words for the first failed write; empty before one.
    [[nodiscard]] QString systemMessage() const { return io_ ? io_->systemMessage() : QString(); }

private:
    AacFileWriter(const QString& path, Settings settings);

    QString path_;
    Settings settings_;
    std::unique_ptr<ffmpeg::FileIo> io_; // outlives output_, which writes through it
    ffmpeg::OutputPtr output_;
    std::unique_ptr<AacEncoder> encoder_; // its stream belongs to output_
    bool failed_ = false;
    bool finished_ = true; // until create() has made the whole writer
    qint64 fileSize_ = 0;
};

} // namespace aurelin

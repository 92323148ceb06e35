#pragma once

#include "platform/ffmpeg_handles.h"
#include "platform/pcm_buffer_view.h"
#include "platform/platform_error.h"

#include <cstdint>

namespace aurelin {

// The container cannot take an AAC track of the settings asked for: no AAC encoder, or the
// encoder or the container refuses them.
class AacTrackError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// FFmpeg's AAC encoder feeding one stream of an output container: float sound goes in buffer by
// buffer, and every packet it gives back is written with av_interleaved_write_frame, so it may
// share the container with other streams. Use it from one thread.
class AacEncoder {
public:
    struct Settings {
        int sampleRate = 48000; // Hz
        int channels = 2;
        int bitRate = 128000; // bit/s
    };

    // Adds the stream to output, before its header is written. Throws AacTrackError when there
    // is no AAC encoder or it refuses the settings, PlatformError when memory runs out; the
    // descriptions name no file, FFmpeg's words are their detail.
    AacEncoder(AVFormatContext* output, Settings settings);
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    [[nodiscard]] AVStream* stream() const { return stream_; }
    [[nodiscard]] const Settings& settings() const { return settings_; }

    // Appends 32-bit float samples (either layout, host byte order) of the stream's rate and
    // channel count; a sample that is not a finite number is taken as silence. False for any
    // other buffer, after finish(), or when encoding or writing fails.
    bool write(const PcmBufferView& buffer);
    // Encodes what is still buffered and drains the encoder; false when that or an earlier
    // write failed. The container's trailer is the caller's.
    bool finish();

    // Frames taken by write() so far.
    [[nodiscard]] std::uint64_t framesWritten() const { return framesWritten_; }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    // Sends frame_ holding `frames` frames, or the end of the sound when frames is 0, and
    // writes every packet the encoder gives back.
    bool encode(int frames);

    Settings settings_;
    AVFormatContext* output_ = nullptr; // not owned
    ffmpeg::CodecContextPtr encoder_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    AVStream* stream_ = nullptr; // owned by output_
    int pending_ = 0;            // frames in frame_ not yet sent
    std::int64_t nextPts_ = 0;   // in frames
    std::uint64_t framesWritten_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

} // namespace aurelin

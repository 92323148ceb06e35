#pragma once

#include "base/cancel_token.h"
#include "platform/ffmpeg_handles.h"
#include "platform/planar_audio_buffer.h"
#include "platform/platform_error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace aurelin {

// The file was read, but it holds no audio stream at all (a container with other streams only).
class NoAudioStreamError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Reads the first audio stream of a file (WAV, AAC in M4A, anything FFmpeg decodes) front to
// back as 32-bit float samples, one array per channel, in blocks of the length the caller asks
// for, whatever lengths the codec decodes in. The sound comes at the file's own rate and channel
// count, or converted to the ones asked for: one channel becomes every output channel, several
// become one as their mean, other layouts are remixed by FFmpeg's rules. Use it from one thread.
class AudioFileDecoder {
public:
    // 0 keeps the file's own rate or channel count.
    struct Output {
        int sampleRate = 0;
        int channels = 0;
    };

    // Throws PlatformError (FileError's texts with the cause in Chinese words; the file system's
    // or FFmpeg's words in its detail) when the file cannot be opened or holds no audio stream
    // that can be decoded; NoAudioStreamError when it holds none at all.
    [[nodiscard]] static std::unique_ptr<AudioFileDecoder> open(const QString& path, Output output);
    [[nodiscard]] static std::unique_ptr<AudioFileDecoder> open(const QString& path) { return open(path, Output{}); }

    // Whether the file opens and its first block decodes. Reads the file: keep it off the main
    // thread for files that may be long.
    [[nodiscard]] static bool canDecode(const QString& path);
    // The playing time in seconds of the file's first audio stream as read() delivers it: the
    // length the container states when it states one (MP4 priming and padding left out), else
    // the sound decoded to its end. Nothing when the file cannot be opened or no audio decodes.
    // Run it off the main thread (runOnWorkerThread).
    [[nodiscard]] static std::optional<double> duration(const QString& path);
    // The same length, 0 for a file that opens but holds no sound; throws PlatformError as open()
    // does when the file cannot be opened or decoded, and CancelledError once token is cancelled
    // while the sound is decoded to its end.
    [[nodiscard]] static double measureDuration(const QString& path, const CancelToken& token = {});
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    // The sound as read() gives it.
    [[nodiscard]] int sampleRate() const { return output_.sampleRate; }
    [[nodiscard]] int channels() const { return output_.channels; }

    // Refills block with the next `frames` frames, fewer only at the end of the file; false (and
    // an empty block) once the file is used up. Throws PlatformError when reading or decoding
    // fails; the file then cannot be read further.
    bool read(PlanarAudioBuffer& block, std::size_t frames);

private:
    AudioFileDecoder() = default;
    // Decodes at least one more packet into the queue of converted frames, or marks the end.
    void decodeMore();
    void convert(const AVFrame* frame);

    QString path_;
    Output output_;
    std::unique_ptr<ffmpeg::FileIo> io_; // outlives input_, which reads through it
    ffmpeg::InputPtr input_;
    ffmpeg::CodecContextPtr decoder_;
    ffmpeg::ResamplerPtr resampler_;
    ffmpeg::AudioFifoPtr queue_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::FramePtr frame_;
    std::vector<float*> convertedPlanes_;
    PlanarAudioBuffer converted_;
    int stream_ = -1;
    // What the resampler was set up for; a frame in another format is refused.
    int inputRate_ = 0;
    int inputFormat_ = -1;
    int inputChannels_ = 0;
    bool ended_ = false;
    // MP4 files end their sound inside the last AAC packet (the encoder's padding follows);
    // FFmpeg decodes that packet whole, so the decoder stops at the length the container gives.
    std::int64_t containerDuration_ = -1; // in the stream's time base; -1 when not to be trusted
    AVRational containerTimeBase_{0, 1};
    std::int64_t remainingFrames_ = -1;   // at the input rate; -1 when not limited
    // The first stream's length as the container states it; nothing when only estimated from
    // the bit rate (MP3 without a header that counts its frames).
    std::optional<double> statedSeconds_;
};

} // namespace aurelin

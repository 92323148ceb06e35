#include "platform/aac_encoder.h"

#include "platform/ffmpeg_library.h"

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

// One sample of a float buffer; a plane without data, or a value that is not finite, is silence.
float sampleAt(const PcmBufferView& buffer, std::span<const void* const> planes, std::size_t frame, int channel)
{
    const bool interleaved = buffer.layout == PcmBufferView::Layout::interleaved;
    const void* plane = planes[interleaved ? 0 : static_cast<std::size_t>(channel)];
    if (plane == nullptr) {
        return 0;
    }
    const std::size_t index = interleaved ? frame * static_cast<std::size_t>(buffer.channels) + static_cast<std::size_t>(channel)
                                          : frame;
    const float value = static_cast<const float*>(plane)[index];
    return std::isfinite(value) ? value : 0.0f;
}

// The encoder refuses the settings; FFmpeg's words kept for the debug log.
AacTrackError refused(int code)
{
    return AacTrackError(QStringLiteral("AAC 音频编码器不接受这些设置。"), ffmpeg::errorText(code));
}

// Anything else that stops the encoder being made: the cause in Chinese words when FFmpeg's code
// names one ("内存不足").
PlatformError failure(int code)
{
    const QString cause = ffmpeg::failureCause(code);
    return PlatformError(cause.isEmpty() ? QStringLiteral("无法准备 AAC 音频编码器。") : cause + QStringLiteral("。"),
                         ffmpeg::errorText(code));
}

} // namespace

AacEncoder::AacEncoder(AVFormatContext* output, Settings settings) : settings_(settings), output_(output)
{
    const AVCodec* codec = ffmpeg::avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        throw AacTrackError(QStringLiteral("缺少 AAC 音频编码器。"), QStringLiteral("no AAC encoder"));
    }
    encoder_.reset(ffmpeg::avcodec_alloc_context3(codec));
    AVCodecContext* encoder = encoder_.get();
    if (encoder == nullptr) {
        throw failure(AVERROR(ENOMEM));
    }
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = settings.sampleRate;
    encoder->bit_rate = settings.bitRate;
    encoder->time_base = AVRational{1, settings.sampleRate};
    ffmpeg::av_channel_layout_default(&encoder->ch_layout, settings.channels);
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // The fast coder: about two and a half times the speed of the default two-loop search, which an
    // hour-long replay export needs; speech at these bit rates sounds the same.
    ffmpeg::av_opt_set(encoder->priv_data, "aac_coder", "fast", 0);
    if (const int code = ffmpeg::avcodec_open2(encoder, codec, nullptr); code < 0) {
        throw refused(code);
    }

    stream_ = ffmpeg::avformat_new_stream(output, nullptr);
    if (stream_ == nullptr) {
        throw failure(AVERROR(ENOMEM));
    }
    stream_->time_base = encoder->time_base;
    if (const int code = ffmpeg::avcodec_parameters_from_context(stream_->codecpar, encoder); code < 0) {
        throw refused(code);
    }

    frame_.reset(ffmpeg::av_frame_alloc());
    packet_.reset(ffmpeg::av_packet_alloc());
    if (!frame_ || !packet_) {
        throw failure(AVERROR(ENOMEM));
    }
    AVFrame* frame = frame_.get();
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    frame->nb_samples = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    if (const int code = ffmpeg::av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout); code < 0) {
        throw failure(code);
    }
    if (const int code = ffmpeg::av_frame_get_buffer(frame, 0); code < 0) {
        throw failure(code);
    }
}

bool AacEncoder::write(const PcmBufferView& buffer)
{
    const auto planes = buffer.usedPlanes();
    const std::size_t wantedPlanes = buffer.layout == PcmBufferView::Layout::interleaved ? 1 : static_cast<std::size_t>(buffer.channels);
    if (finished_ || failed_ || buffer.format != PcmBufferView::SampleFormat::float32
        || buffer.byteOrder != PcmBufferView::ByteOrder::littleEndian || buffer.channels != settings_.channels
        || buffer.sampleRate != settings_.sampleRate || planes.size() != wantedPlanes) {
        return false;
    }
    AVFrame* frame = frame_.get();
    const int capacity = frame->nb_samples;
    std::size_t done = 0;
    while (done < buffer.frames) {
        // The encoder may still hold the previous frame's samples.
        if (pending_ == 0 && ffmpeg::av_frame_make_writable(frame) < 0) {
            failed_ = true;
            return false;
        }
        const std::size_t take = std::min(buffer.frames - done, static_cast<std::size_t>(capacity - pending_));
        for (int channel = 0; channel < settings_.channels; ++channel) {
            auto* out = reinterpret_cast<float*>(frame->extended_data[channel]) + pending_;
            for (std::size_t i = 0; i < take; ++i) {
                out[i] = sampleAt(buffer, planes, done + i, channel);
            }
        }
        pending_ += static_cast<int>(take);
        done += take;
        framesWritten_ += take;
        if (pending_ == capacity && !encode(capacity)) {
            return false;
        }
    }
    return true;
}

bool AacEncoder::encode(int frames)
{
    AVCodecContext* encoder = encoder_.get();
    int code = 0;
    if (frames > 0) {
        AVFrame* frame = frame_.get();
        const int capacity = frame->nb_samples;
        frame->nb_samples = frames; // the last frame may be short
        frame->pts = nextPts_;
        code = ffmpeg::avcodec_send_frame(encoder, frame);
        frame->nb_samples = capacity;
        nextPts_ += frames;
        pending_ = 0;
    } else {
        code = ffmpeg::avcodec_send_frame(encoder, nullptr);
    }
    if (code < 0) {
        failed_ = true;
        return false;
    }
    AVPacket* packet = packet_.get();
    while ((code = ffmpeg::avcodec_receive_packet(encoder, packet)) == 0) {
        ffmpeg::av_packet_rescale_ts(packet, encoder->time_base, stream_->time_base);
        packet->stream_index = stream_->index;
        if (ffmpeg::av_interleaved_write_frame(output_, packet) < 0) {
            failed_ = true;
        }
    }
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
        failed_ = true;
    }
    return !failed_;
}

bool AacEncoder::finish()
{
    if (finished_) {
        return !failed_;
    }
    finished_ = true;
    if (!failed_ && pending_ > 0) {
        encode(pending_);
    }
    if (!failed_) {
        encode(0);
    }
    return !failed_;
}

} // namespace aurelin

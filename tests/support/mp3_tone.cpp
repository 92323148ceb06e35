/*
 * Synthesises a sine, encodes it as MP3 and muxes it into a growing memory buffer, whose bytes are
 * returned. The encoder is opened first, since the muxer's stream takes its parameters from it.
 * Samples then go in frame by frame, and the packets that are ready are written after each one. At
 * the end the encoder is drained, the trailer written and the buffer closed, in that order.
 */
#include "mp3_tone.h"

#include "platform/ffmpeg_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace aurelin::testing {
namespace {

using ffmpeg::CodecContextFree;
using ffmpeg::FrameFree;
using ffmpeg::PacketFree;

// An output written to a memory buffer, which the shared owners do not cover.
struct FormatContextFree {
    void operator()(AVFormatContext* format) const
    {
        // Closing the buffer passes its memory to the caller, so it is freed here. This serves the
        // early returns; a finished run has already closed it and cleared pb.
        if (format->pb) {
            uint8_t* buffer = nullptr;
            ffmpeg::avio_close_dyn_buf(format->pb, &buffer);
            ffmpeg::av_free(buffer);
        }
        ffmpeg::avformat_free_context(format);
    }
};

} // namespace

QByteArray mp3Tone(double seconds, double frequency)
{
    const AVCodec* codec = ffmpeg::avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) {
        ADD_FAILURE() << "no MP3 encoder in this FFmpeg";
        return {};
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> encoder(ffmpeg::avcodec_alloc_context3(codec));
    encoder->sample_rate = 44100;
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->bit_rate = 64000;
    // One tick is one sample, so a frame's pts is simply the number of samples before it.
    encoder->time_base = AVRational{1, encoder->sample_rate};
    ffmpeg::av_channel_layout_default(&encoder->ch_layout, 1);
    if (ffmpeg::avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the MP3 encoder";
        return {};
    }

    AVFormatContext* rawFormat = nullptr;
    ffmpeg::avformat_alloc_output_context2(&rawFormat, nullptr, "mp3", nullptr);
    std::unique_ptr<AVFormatContext, FormatContextFree> format(rawFormat);
    AVStream* stream = ffmpeg::avformat_new_stream(format.get(), nullptr);
    ffmpeg::avcodec_parameters_from_context(stream->codecpar, encoder.get());
    stream->time_base = encoder->time_base;
    if (ffmpeg::avio_open_dyn_buf(&format->pb) < 0 || ffmpeg::avformat_write_header(format.get(), nullptr) < 0) {
        ADD_FAILURE() << "cannot start the MP3 stream";
        return {};
    }

    std::unique_ptr<AVPacket, PacketFree> packet(ffmpeg::av_packet_alloc());
    const auto writePackets = [&] {
        while (ffmpeg::avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            // Writing the header may have given the stream another time base than the one asked
            // for.
            ffmpeg::av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, ready for the next
            // receive.
            ffmpeg::av_interleaved_write_frame(format.get(), packet.get());
        }
    };
    const int total = int(seconds * encoder->sample_rate);
    std::unique_ptr<AVFrame, FrameFree> frame(ffmpeg::av_frame_alloc());
    for (int done = 0; done < total; done += frame->nb_samples) {
        // Must stay at the top: unref resets nb_samples to 0, and the loop's step still reads it
        // after the body.
        ffmpeg::av_frame_unref(frame.get());
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        // The last frame may be short: with a frame size of 1152, one second is 38 full frames and
        // one of 324 samples.
        frame->nb_samples = std::min(encoder->frame_size, total - done);
        ffmpeg::av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        ffmpeg::av_frame_get_buffer(frame.get(), 0);
        auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            // Counting from the start of the tone, not of the frame, keeps the sine unbroken
            // across frames.
            samples[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * frequency * (done + i) / encoder->sample_rate));
        }
        frame->pts = done;
        ffmpeg::avcodec_send_frame(encoder.get(), frame.get());
        writePackets();
    }
    // A null frame makes the encoder give out the packets it still holds.
    ffmpeg::avcodec_send_frame(encoder.get(), nullptr);
    writePackets();
    ffmpeg::av_write_trailer(format.get());

    uint8_t* buffer = nullptr;
    const int size = ffmpeg::avio_close_dyn_buf(format->pb, &buffer);
    // Cleared so that the owner does not close the buffer a second time.
    format->pb = nullptr;
    QByteArray data(reinterpret_cast<const char*>(buffer), size);
    ffmpeg::av_free(buffer);
    return data;
}

} // namespace aurelin::testing

/*
 * Writes a sine as 16-bit mono PCM at 44100 Hz through FFmpeg's Wave64 muxer. No encoder is
 * involved: the stream parameters are filled in by hand and the samples go straight into packets,
 * between the header and the trailer. A failure at any step returns false, with the context and
 * its open file released by their owner.
 */
#include "wave64_tone.h"

#include "platform/ffmpeg_handles.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace aurelin::testing {

namespace {

struct OutputFree {
    void operator()(AVFormatContext* format) const
    {
        // The output file is closed while the context still holds it, as avformat_free_context
        // does not do that. pb is null when the file was never opened.
        if (format->pb) {
            ffmpeg::avio_closep(&format->pb);
        }
        ffmpeg::avformat_free_context(format);
    }
};

} // namespace

bool writeWave64Tone(const QString& path, double seconds, double frequency)
{
    constexpr int rate = 44100;
    AVFormatContext* raw = nullptr;
    if (ffmpeg::avformat_alloc_output_context2(&raw, nullptr, "w64", nullptr) < 0) {
        return false;
    }
    std::unique_ptr<AVFormatContext, OutputFree> format(raw);
    AVStream* stream = ffmpeg::avformat_new_stream(format.get(), nullptr);
    if (!stream) {
        return false;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = rate;
    stream->codecpar->bits_per_coded_sample = 16;
    stream->codecpar->block_align = 2;
    ffmpeg::av_channel_layout_default(&stream->codecpar->ch_layout, 1);
    // One tick is one sample, so the sample counter below can serve as the timestamp.
    stream->time_base = AVRational{1, rate};
    if (ffmpeg::avio_open(&format->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE) < 0
        || ffmpeg::avformat_write_header(format.get(), nullptr) < 0) {
        return false;
    }
    const auto frames = static_cast<int>(std::lround(seconds * rate));
    std::unique_ptr<AVPacket, ffmpeg::PacketFree> packet(ffmpeg::av_packet_alloc());
    constexpr int block = 4096;
    // Half a second is 22050 frames: five blocks of 4096 and a last one of 1570.
    for (int done = 0; done < frames; done += block) {
        const int count = std::min(block, frames - done);
        if (ffmpeg::av_new_packet(packet.get(), count * 2) < 0) {
            return false;
        }
        auto* samples = reinterpret_cast<std::int16_t*>(packet->data);
        for (int i = 0; i < count; ++i) {
            // The phase runs on from done + i, so the sine has no jump between blocks. The peak of
            // 8000 is about 0.24 of full scale.
            samples[i] = std::int16_t(8000 * std::sin(2 * std::numbers::pi * frequency * (done + i) / rate));
        }
        packet->pts = packet->dts = done;
        packet->duration = count;
        packet->stream_index = stream->index;
        if (ffmpeg::av_write_frame(format.get(), packet.get()) < 0) {
            return false;
        }
        // av_write_frame leaves the packet with the caller, so its buffer is released here before
        // the next round allocates another.
        ffmpeg::av_packet_unref(packet.get());
    }
    return ffmpeg::av_write_trailer(format.get()) == 0;
}

} // namespace aurelin::testing

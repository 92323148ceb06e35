/*
 * Reads media files back through FFmpeg so that tests can inspect them, either as packets with
 * times on a common clock or as decoded RGB pictures. Both ways begin at openInput, which reports
 * a file it cannot open as a test failure and returns an empty owner, on which the readers return
 * early. Pictures come from one decode loop that passes them to a callback; the mean colours and
 * the first picture are callbacks on top of it, and a callback that returns false ends the
 * decoding.
 */
#include "support/movie_reading.h"

#include "platform/ffmpeg_library.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace aurelin::testing {
namespace {

struct InputClose {
    void operator()(AVFormatContext* context) const { ffmpeg::avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

Input openInput(const QString& path)
{
    AVFormatContext* input = nullptr;
    // A failed open frees the context itself, so nothing is owned before this call succeeds.
    if (ffmpeg::avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    // Owned from here on, so the input is also closed when its stream info cannot be read.
    Input owned(input);
    if (ffmpeg::avformat_find_stream_info(input, nullptr) < 0) {
        ADD_FAILURE() << "no stream info in " << path.toStdString();
        return {};
    }
    return owned;
}

// Rounds to the nearest tick: 3000 in a base of 1/90000 gives 3000 * 600 / 90000 = 20. The marker
// for a missing time passes unchanged, as rescaling could turn it into an ordinary number.
std::int64_t ticks(std::int64_t value, AVRational base)
{
    return value == AV_NOPTS_VALUE ? value : ffmpeg::av_rescale_q(value, base, AVRational{1, 600});
}

} // namespace

MovieContents readMovie(const QString& path)
{
    MovieContents contents;
    Input input = openInput(path);
    if (!input) {
        return contents;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* parameters = input->streams[i]->codecpar;
        MovieStream stream;
        stream.index = static_cast<int>(i);
        stream.codec = QString::fromUtf8(ffmpeg::avcodec_get_name(parameters->codec_id));
        stream.kind = QString::fromUtf8(ffmpeg::av_get_media_type_string(parameters->codec_type));
        stream.width = parameters->width;
        stream.height = parameters->height;
        stream.sampleRate = parameters->sample_rate;
        stream.channels = parameters->ch_layout.nb_channels;
        contents.streams.push_back(stream);
    }
    AVPacket* packet = ffmpeg::av_packet_alloc();
    while (ffmpeg::av_read_frame(input.get(), packet) >= 0) {
        // Streams may differ in time base, so it is looked up for the packet's own stream.
        const AVRational base = input->streams[packet->stream_index]->time_base;
        MoviePacket read;
        read.stream = packet->stream_index;
        read.pts = ticks(packet->pts, base);
        read.dts = ticks(packet->dts, base);
        read.duration = ticks(packet->duration, base);
        read.seconds = static_cast<double>(packet->pts) * av_q2d(base);
        // A deep copy, because the unref below lets go of the packet's bytes.
        read.data = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
        contents.packets.push_back(std::move(read));
        ffmpeg::av_packet_unref(packet);
    }
    ffmpeg::av_packet_free(&packet);
    return contents;
}

void forEachDecodedPicture(const QString& path, const std::function<bool(const QImage&)>& each)
{
    Input input = openInput(path);
    if (!input) {
        return;
    }
    const AVCodec* codec = nullptr;
    const int index = ffmpeg::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        ADD_FAILURE() << "no video in " << path.toStdString();
        return;
    }
    AVCodecContext* decoder = ffmpeg::avcodec_alloc_context3(codec);
    ffmpeg::avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
    if (ffmpeg::avcodec_open2(decoder, codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder for " << path.toStdString();
        ffmpeg::avcodec_free_context(&decoder);
        return;
    }
    AVPacket* packet = ffmpeg::av_packet_alloc();
    AVFrame* frame = ffmpeg::av_frame_alloc();
    SwsContext* scaler = nullptr;
    bool wanted = true;
    // Hands over the pictures the decoder has ready, until it asks for more input, reaches its end
    // or the callback has had enough. One packet may yield no picture or several, hence the loop.
    const auto take = [&] {
        while (wanted && ffmpeg::avcodec_receive_frame(decoder, frame) == 0) {
            // The scaler is reused while size and pixel format stay the same, and replaced when a
            // frame changes them.
            scaler = ffmpeg::sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            QImage picture(frame->width, frame->height, QImage::Format_RGB888);
            uint8_t* planes[1] = {picture.bits()};
            // QImage pads each line to a multiple of 4 bytes, so the stride is asked for: 5 pixels
            // take 15 bytes but the line is 16 long.
            const int strides[1] = {int(picture.bytesPerLine())};
            ffmpeg::sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            wanted = each(picture);
        }
    };
    while (wanted && ffmpeg::av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index) {
            ffmpeg::avcodec_send_packet(decoder, packet);
            take();
        }
        ffmpeg::av_packet_unref(packet);
    }
    // An empty packet starts draining: the decoder holds pictures back for reordering, and without
    // this the last ones would be missing. After a stop by the callback, take() returns at once.
    ffmpeg::avcodec_send_packet(decoder, nullptr);
    take();
    ffmpeg::sws_freeContext(scaler);
    ffmpeg::av_frame_free(&frame);
    ffmpeg::av_packet_free(&packet);
    ffmpeg::avcodec_free_context(&decoder);
}

std::vector<QColor> decodedPictureColours(const QString& path)
{
    std::vector<QColor> colours;
    forEachDecodedPicture(path, [&](const QImage& picture) {
        double sums[3] = {0, 0, 0};
        for (int y = 0; y < picture.height(); ++y) {
            const uchar* line = picture.constScanLine(y);
            // x counts bytes, three to a pixel, and stops before the line's padding.
            for (int x = 0; x < picture.width() * 3; x += 3) {
                for (int c = 0; c < 3; ++c) {
                    sums[c] += line[x + c];
                }
            }
        }
        const double pixels = static_cast<double>(picture.width()) * picture.height();
        colours.emplace_back(qRound(sums[0] / pixels), qRound(sums[1] / pixels), qRound(sums[2] / pixels));
        return true;
    });
    return colours;
}

QImage firstDecodedPicture(const QString& path)
{
    QImage first;
    forEachDecodedPicture(path, [&](const QImage& picture) {
        // Shares the pixels by reference count, so they outlive the loop's own picture.
        first = picture;
        return false;
    });
    return first;
}

} // namespace aurelin::testing

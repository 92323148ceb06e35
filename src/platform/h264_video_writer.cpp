#include "platform/h264_video_writer.h"

#include "base/file_error.h"
#include "platform/ffmpeg_handles.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace aurelin {
namespace {

constexpr AVRational tickBase{1, 600};
constexpr std::int64_t bitRate = 4'000'000;
constexpr int keyFrameInterval = 60;

} // namespace

// Everything FFmpeg of one movie. Made on the main thread, then used by the worker alone until
// it has been joined.
struct H264VideoWriter::Encoder {
    QString path;
    std::unique_ptr<ffmpeg::FileIo> io; // outlives output, which writes through it
    ffmpeg::OutputPtr output;
    ffmpeg::CodecContextPtr codec;
    ffmpeg::ScalerPtr scaler;
    ffmpeg::FramePtr frame;
    ffmpeg::PacketPtr packet;
    AVStream* stream = nullptr; // owned by output

    // Sends a picture, or the end of the pictures when picture is null; writes what comes back.
    // 0, or FFmpeg's error code.
    int encode(const QImage* picture, std::int64_t pts)
    {
        int code = 0;
        if (picture != nullptr) {
            const QImage image = picture->format() == QImage::Format_ARGB32_Premultiplied
                                     ? *picture
                                     : picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (image.isNull()) {
                return AVERROR(ENOMEM); // the only way a conversion of a picture comes back empty
            }
            AVFrame* out = frame.get();
            if ((code = ffmpeg::av_frame_make_writable(out)) < 0) {
                return code;
            }
            // QImage's 32-bit ARGB is one native-endian word per pixel: FFmpeg's RGB32.
            scaler.reset(ffmpeg::sws_getCachedContext(scaler.release(), image.width(), image.height(), AV_PIX_FMT_RGB32, out->width,
                                              out->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler) {
                return AVERROR(ENOMEM);
            }
            const uint8_t* planes[1] = {image.constBits()};
            const int strides[1] = {static_cast<int>(image.bytesPerLine())};
            ffmpeg::sws_scale(scaler.get(), planes, strides, 0, image.height(), out->data, out->linesize);
            out->pts = pts;
            code = ffmpeg::avcodec_send_frame(codec.get(), out);
        } else {
            code = ffmpeg::avcodec_send_frame(codec.get(), nullptr);
        }
        if (code < 0) {
            return code;
        }
        AVPacket* written = packet.get();
        while ((code = ffmpeg::avcodec_receive_packet(codec.get(), written)) == 0) {
            // The movie takes a sample's length from the next one's time; only the last
            // picture's comes from here.
            written->duration = 1;
            ffmpeg::av_packet_rescale_ts(written, codec->time_base, stream->time_base);
            written->stream_index = stream->index;
            if (const int writeCode = ffmpeg::av_interleaved_write_frame(output.get(), written); writeCode < 0) {
                return writeCode;
            }
        }
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
            return code;
        }
        return 0;
    }

    // 0, or FFmpeg's error code.
    int finish()
    {
        int error = encode(nullptr, 0);
        if (error == 0) {
            if (const int code = ffmpeg::av_write_trailer(output.get()); code < 0) {
                error = code;
            }
        }
        output.reset();
        if (!io->close() && error == 0) {
            const int errorNumber = systemErrorNumber(io->systemMessage());
            error = AVERROR(errorNumber != 0 ? errorNumber : EIO);
        }
        return error;
    }

    // Closes and removes the file.
    void abandon()
    {
        output.reset();
        if (io) {
            io->close();
            io.reset();
        }
        QFile::remove(path);
    }
};

struct H264VideoWriter::Shared {
    struct Picture {
        QImage image;
        std::int64_t pts = 0;
    };

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Picture> queue;
    bool finishing = false;
    bool stopping = false;
    MainThreadPromise<std::optional<int>> finished; // FFmpeg's error code, if any
};

H264VideoWriter::H264VideoWriter() : shared_(std::make_shared<Shared>()), context_(std::make_unique<QObject>()) {}

std::unique_ptr<H264VideoWriter> H264VideoWriter::create(const QString& path, int width, int height)
{
    std::unique_ptr<H264VideoWriter> writer(new H264VideoWriter());
    writer->path_ = path;
    writer->width_ = width;
    writer->height_ = height;
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        throw VideoTrackError(QStringLiteral("视频编码器不接受这个画面尺寸。"),
                              QStringLiteral("%1: unsupported picture size %2 x %3").arg(path).arg(width).arg(height));
    }
    const AVCodec* h264 = ffmpeg::avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        throw VideoTrackError(QStringLiteral("缺少 H.264 视频编码器（libx264）。"),
                              QStringLiteral("%1: no H.264 encoder (libx264)").arg(path));
    }

    auto encoder = std::make_unique<Encoder>();
    encoder->path = path;
    encoder->io = std::make_unique<ffmpeg::FileIo>(path, ffmpeg::FileIo::Mode::createNew);
    // From here on a failure takes the new file away again.
    const auto fail = [&]<class Error>(Error error) {
        encoder->abandon();
        return error;
    };
    const auto reason = [&](int code) { return QStringLiteral("%1: %2").arg(path, ffmpeg::errorText(code)); };
    const auto refused = [&](int code) { return VideoTrackError(QStringLiteral("视频编码器不接受这些设置。"), reason(code)); };

    AVFormatContext* output = nullptr;
    if (const int code = ffmpeg::avformat_alloc_output_context2(&output, nullptr, "mp4", QFile::encodeName(path).constData()); code < 0) {
        throw fail(ffmpeg::writeFailure(path, code));
    }
    encoder->output.reset(output);
    output->pb = encoder->io->context();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;

    encoder->codec.reset(ffmpeg::avcodec_alloc_context3(h264));
    AVCodecContext* codec = encoder->codec.get();
    if (codec == nullptr) {
        throw fail(ffmpeg::writeFailure(path, AVERROR(ENOMEM)));
    }
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = tickBase; // no frame rate of its own: rate control follows the times
    codec->bit_rate = bitRate;
    codec->gop_size = keyFrameInterval;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int code = ffmpeg::avcodec_open2(codec, h264, nullptr); code < 0) {
        throw fail(refused(code));
    }
    encoder->stream = ffmpeg::avformat_new_stream(output, nullptr);
    if (encoder->stream == nullptr) {
        throw fail(ffmpeg::writeFailure(path, AVERROR(ENOMEM)));
    }
    encoder->stream->time_base = tickBase;
    if (const int code = ffmpeg::avcodec_parameters_from_context(encoder->stream->codecpar, codec); code < 0) {
        throw fail(refused(code));
    }

    encoder->frame.reset(ffmpeg::av_frame_alloc());
    encoder->packet.reset(ffmpeg::av_packet_alloc());
    if (!encoder->frame || !encoder->packet) {
        throw fail(ffmpeg::writeFailure(path, AVERROR(ENOMEM)));
    }
    AVFrame* frame = encoder->frame.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (const int code = ffmpeg::av_frame_get_buffer(frame, 0); code < 0) {
        throw fail(ffmpeg::writeFailure(path, code));
    }

    // The movie counts in ticks too, so every picture keeps its exact time.
    AVDictionary* options = nullptr;
    ffmpeg::av_dict_set_int(&options, "video_track_timescale", 600, 0);
    const int headerCode = ffmpeg::avformat_write_header(output, &options);
    ffmpeg::av_dict_free(&options);
    if (headerCode < 0) {
        throw fail(VideoStartError(ffmpeg::failureCause(headerCode), reason(headerCode)));
    }

    writer->encoder_ = std::move(encoder);
    writer->worker_ = std::thread([raw = writer.get()] { raw->run(); });
    return writer;
}

H264VideoWriter::~H264VideoWriter()
{
    if (encoder_ && !closed_) {
        cancel();
    }
    stopWorker();
}

bool H264VideoWriter::append(QImage picture, std::int64_t pts)
{
    if (closed_ || failed_ || pending_ >= queueCapacity || (lastPts_ && pts <= *lastPts_) || picture.isNull()) {
        return false;
    }
    lastPts_ = pts;
    ++pending_;
    {
        std::lock_guard guard(shared_->lock);
        shared_->queue.push_back({std::move(picture), pts});
    }
    shared_->wake.notify_one();
    return true;
}

QCoro::Task<> H264VideoWriter::waitForRoom()
{
    for (;;) {
        if (hasRoom() || failed_ || closed_) {
            co_return;
        }
        MainThreadPromise<void> promise;
        roomWaiters_.push_back(promise);
        MainThreadResult<void> room = promise.result();
        try {
            co_await std::move(room);
        } catch (const PlatformError&) {
            co_return; // the writer went away
        }
    }
}

QCoro::Task<bool> H264VideoWriter::finish()
{
    if (closed_) {
        co_return false;
    }
    closed_ = true;
    {
        std::lock_guard guard(shared_->lock);
        shared_->finishing = true;
    }
    shared_->wake.notify_one();
    MainThreadResult<std::optional<int>> result = shared_->finished.result();
    std::optional<int> error;
    try {
        error = co_await std::move(result);
    } catch (const PlatformError&) {
        error = AVERROR_EXIT; // the writer went away
    }
    stopWorker();
    if (error) {
        if (!failed_) {
            failedWith(*error);
        }
        encoder_->abandon();
    }
    wakeWaiters();
    co_return !error;
}

void H264VideoWriter::cancel()
{
    if (closed_ && !worker_.joinable()) {
        return;
    }
    closed_ = true;
    stopWorker();
    if (encoder_) {
        encoder_->abandon();
    }
    shared_->finished.resolve(std::optional<int>(AVERROR_EXIT));
    wakeWaiters();
}

void H264VideoWriter::stopWorker()
{
    if (!worker_.joinable()) {
        return;
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
    }
    shared_->wake.notify_one();
    worker_.join();
}

void H264VideoWriter::run()
{
    // The worker's own copies; the writer outlives this thread (it joins it).
    Encoder& encoder = *encoder_;
    Shared& shared = *shared_;
    QObject* context = context_.get();
    std::optional<int> failure;
    for (;;) {
        std::optional<Shared::Picture> picture;
        {
            std::unique_lock guard(shared.lock);
            shared.wake.wait(guard, [&] { return shared.stopping || shared.finishing || !shared.queue.empty(); });
            if (shared.stopping) {
                return;
            }
            if (!shared.queue.empty()) {
                picture = std::move(shared.queue.front());
                shared.queue.pop_front();
            }
        }
        if (picture) {
            if (!failure) {
                if (const int error = encoder.encode(&picture->image, picture->pts); error < 0) {
                    failure = error;
                    QMetaObject::invokeMethod(context, [this, error] { failedWith(error); }, Qt::QueuedConnection);
                }
            }
            QMetaObject::invokeMethod(context, [this] { encoded(); }, Qt::QueuedConnection);
            continue;
        }
        // Finishing, with the queue drained.
        if (!failure) {
            if (const int error = encoder.finish(); error < 0) {
                failure = error;
            }
        }
        shared.finished.resolve(failure);
        return;
    }
}

void H264VideoWriter::encoded()
{
    --pending_;
    wakeWaiters();
}

void H264VideoWriter::failedWith(int code)
{
    if (!failed_) {
        failed_ = true;
        errorText_ = ffmpeg::failureCause(code);
        systemMessage_ = QStringLiteral("%1: %2").arg(path_, ffmpeg::errorText(code));
    }
    wakeWaiters();
}

void H264VideoWriter::wakeWaiters()
{
    for (const MainThreadPromise<void>& waiter : std::exchange(roomWaiters_, {})) {
        waiter.resolve();
    }
}

} // namespace aurelin

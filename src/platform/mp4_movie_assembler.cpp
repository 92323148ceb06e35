/*
 * Joins the copied video packets of one movie with the freshly encoded sound of a composition. The
 * asynchronous entry passes its arguments to a worker thread, where the blocking routine opens the
 * input, sets up the muxer with both streams and writes the header, then loops, each turn
 * advancing the stream that is behind in time. One packet and one audio block are refilled
 * throughout. The order is fixed: streams before the header, the encoder finished before the
 * trailer, the muxer released before its file is closed. A scope guard deletes the output unless
 * the last step was reached.
 */
#include "platform/mp4_movie_assembler.h"

#include "base/file_error.h"
#include "platform/aac_encoder.h"
#include "platform/ffmpeg_handles.h"
#include "platform/worker_thread_task.h"

#include <QFile>

#include <limits>

namespace aurelin {
namespace {

constexpr int audioBitRate = 192000;
// The step the sound advances by in one turn of the loop: 1024 frames at 48 kHz are about 21.3 ms.
constexpr std::size_t audioBlockFrames = 1024;

// The output cannot take the streams: said as a failed write of it, FFmpeg's words kept.
MovieExportError refusedBy(const QString& outputPath, const QString& words)
{
    const FileError failure = FileError::unwritable(outputPath, words);
    return MovieExportError(failure.errorDescription(), failure.systemDetail());
}

// The movie read through our own file handle, like every other file FFmpeg reads here.
struct MovieInput {
    std::unique_ptr<ffmpeg::FileIo> io; // outlives context
    // Declared after io, so it is destroyed first, while the I/O context its pb points to still
    // exists.
    ffmpeg::InputPtr context;
    int stream = -1;

    explicit MovieInput(const QString& path)
    {
        io = std::make_unique<ffmpeg::FileIo>(path, ffmpeg::FileIo::Mode::read);
        AVFormatContext* input = ffmpeg::avformat_alloc_context();
        if (input == nullptr) {
            throw ffmpeg::readFailure(path, AVERROR(ENOMEM));
        }
        input->pb = io->context();
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // A container can refer to other resources; this lets FFmpeg open them through its file
        // protocol only.
        ffmpeg::av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = ffmpeg::avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, &options);
        // Opening leaves the options it did not use in the dictionary, so it is freed here, before
        // either outcome is acted on.
        ffmpeg::av_dict_free(&options);
        // A failed avformat_open_input has already freed the context and set input to null, so
        // there is nothing to release before throwing.
        if (opened < 0) {
            throw ffmpeg::readFailure(path, opened);
        }
        // Owned from here on: if a later step of the constructor throws, the member's destructor
        // closes the input.
        context.reset(input);
        if (const int code = ffmpeg::avformat_find_stream_info(input, nullptr); code < 0) {
            throw ffmpeg::readFailure(path, code);
        }
        stream = ffmpeg::av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) {
            throw NoVideoStreamError(
                FileError::unreadable(path, QString()).because(QStringLiteral("它不含视频")).errorDescription(),
                path + QStringLiteral(": no video stream"));
        }
    }
};

} // namespace

QCoro::Task<> Mp4MovieAssembler::assemble(QString videoPath, AudioComposition composition, std::int64_t endTicks,
                                          QString outputPath, CancelToken token)
{
    // The closure holds its own copies of the paths and the composition, so the worker refers to
    // nothing in this coroutine's frame. The token it checks is the one runOnWorkerThread passes
    // in.
    QCoro::Task<> assembling = runOnWorkerThread<void>(
        QStringLiteral("movie assembly"),
        [videoPath, composition = std::move(composition), endTicks, outputPath](const CancelToken& own) {
            assembleNow(videoPath, composition, endTicks, outputPath, own);
        },
        token);
    co_await std::move(assembling);
}

void Mp4MovieAssembler::assembleNow(const QString& videoPath, const AudioComposition& composition, std::int64_t endTicks,
                                    const QString& outputPath, const CancelToken& token)
{
    CancelledError::throwIf(token);
    MovieInput input(videoPath);
    AVStream* videoIn = input.context->streams[input.stream];

    // Opened after the input, so an unreadable movie creates no output, and before the guard below
    // exists: when createNew fails because the path is taken, the file already there is not
    // deleted.
    auto io = std::make_unique<ffmpeg::FileIo>(outputPath, ffmpeg::FileIo::Mode::createNew);
    ffmpeg::OutputPtr output;
    std::unique_ptr<AacEncoder> audio;
    // Every way out but success takes the new file away again.
    bool done = false;
    const auto removeOutput = qScopeGuard([&] {
        if (!done) {
            // Users go before what they use: the encoder was built on the muxer's context, and the
            // muxer writes through io.
            audio.reset();
            output.reset();
            io->close();
            QFile::remove(outputPath);
        }
    });

    AVFormatContext* context = nullptr;
    if (const int code = ffmpeg::avformat_alloc_output_context2(&context, nullptr, "mp4", QFile::encodeName(outputPath).constData());
        code < 0) {
        throw ffmpeg::writeFailure(outputPath, code);
    }
    output.reset(context);
    context->pb = io->context();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* videoOut = ffmpeg::avformat_new_stream(context, nullptr);
    if (videoOut == nullptr) {
        throw ffmpeg::writeFailure(outputPath, AVERROR(ENOMEM));
    }
    if (const int code = ffmpeg::avcodec_parameters_copy(videoOut->codecpar, videoIn->codecpar); code < 0) {
        throw ffmpeg::writeFailure(outputPath, code);
    }
    videoOut->codecpar->codec_tag = 0; // the MP4 muxer picks its own
    videoOut->time_base = videoIn->time_base;
    try {
        // Built before the header is written, because the muxer must know both streams by then.
        audio = std::make_unique<AacEncoder>(
            context, AacEncoder::Settings{AudioCompositionReader::sampleRate, AudioCompositionReader::channels, audioBitRate});
    } catch (const AacTrackError& error) {
        throw refusedBy(outputPath, error.systemDetail());
    }
    AVDictionary* options = nullptr;
    // Keeps the source's time resolution: a time base of 1/30000 gives the track a timescale of
    // 30000, so copied timestamps need no rounding.
    ffmpeg::av_dict_set_int(&options, "video_track_timescale", videoIn->time_base.den, 0);
    const int headerCode = ffmpeg::avformat_write_header(context, &options);
    ffmpeg::av_dict_free(&options);
    if (headerCode < 0) {
        // An error recorded on the I/O context means the write itself failed; without one, the
        // muxer turned the streams down, which is reported as MovieExportError.
        if (io->context()->error < 0) {
            throw ffmpeg::writeFailure(outputPath, headerCode);
        }
        throw refusedBy(outputPath, ffmpeg::errorText(headerCode));
    }

    const AVRational ticks{1, static_cast<int>(mediaTicksPerSecond)};
    AudioCompositionReader reader(composition, token);
    PlanarAudioBuffer block;
    ffmpeg::PacketPtr packet(ffmpeg::av_packet_alloc());
    if (!packet) {
        throw ffmpeg::writeFailure(outputPath, AVERROR(ENOMEM));
    }
    const auto writeFailed = [&](int code) { return ffmpeg::writeFailure(outputPath, code); };

    // The next video packet to copy, if any is left.
    bool videoLeft = true;
    // Leaves the next wanted packet in packet, or clears videoLeft at the end of the file. A
    // packet at or past endTicks is skipped rather than ending the search, since with reordered
    // frames a later packet can be shown earlier.
    const auto nextVideo = [&] {
        for (;;) {
            const int code = ffmpeg::av_read_frame(input.context.get(), packet.get());
            if (code == AVERROR_EOF) {
                videoLeft = false;
                return;
            }
            if (code < 0) {
                throw ffmpeg::readFailure(videoPath, code);
            }
            if (packet->stream_index == input.stream && packet->pts != AV_NOPTS_VALUE) {
                // The range is half open: pts 45000 in a 1/90000 time base is tick 300, kept when
                // endTicks is 301 and left out when it is 300.
                const std::int64_t at = ffmpeg::av_rescale_q(packet->pts, videoIn->time_base, ticks);
                if (at >= 0 && at < endTicks) {
                    return;
                }
            }
            ffmpeg::av_packet_unref(packet.get());
        }
    };
    // The loop expects packet to be filled already whenever videoLeft is set.
    nextVideo();
    bool audioLeft = true;
    constexpr double never = std::numeric_limits<double>::infinity();
    while (videoLeft || audioLeft) {
        CancelledError::throwIf(token);
        // With a packet due at 0.040 s and 1024 audio frames written (0.021 s), sound goes next;
        // at 2048 frames (0.043 s) the packet does. A tie goes to the video. Finished sound counts
        // as infinitely late, so the remaining packets follow without a break.
        const double videoTime = videoLeft ? static_cast<double>(packet->dts) * av_q2d(videoIn->time_base) : never;
        const double audioTime =
            audioLeft ? static_cast<double>(audio->framesWritten()) / AudioCompositionReader::sampleRate : never;
        if (videoLeft && videoTime <= audioTime) {
            packet->stream_index = videoOut->index;
            // The byte offset belonged to the source file, so it is marked unknown.
            packet->pos = -1;
            // Writing the header may have changed videoOut's time base, so the one it holds now is
            // used, not the one assigned above.
            ffmpeg::av_packet_rescale_ts(packet.get(), videoIn->time_base, videoOut->time_base);
            // The muxer takes over the packet's data and leaves it blank, ready for nextVideo to
            // fill again.
            if (const int code = ffmpeg::av_interleaved_write_frame(context, packet.get()); code < 0) {
                throw writeFailed(code);
            }
            nextVideo();
            continue;
        }
        if (reader.read(block, audioBlockFrames)) {
            if (!audio->write(block.view())) {
                // A false result carries no code, so the I/O context's error is used if it has
                // one, and a general one otherwise.
                throw writeFailed(io->context()->error < 0 ? io->context()->error : AVERROR_EXTERNAL);
            }
        } else {
            audioLeft = false;
            if (!audio->finish()) {
                throw writeFailed(io->context()->error < 0 ? io->context()->error : AVERROR_EXTERNAL);
            }
        }
    }
    if (const int code = ffmpeg::av_write_trailer(context); code < 0) {
        throw writeFailed(code);
    }
    output.reset();
    // Closing can still report a failed write, so done is set only afterwards and a failure here
    // removes the file too.
    if (!io->close()) {
        throw PlatformError::file(FileError::unwritable(outputPath, io->systemMessage()));
    }
    done = true;
}

} // namespace aurelin

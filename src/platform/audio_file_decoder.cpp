/*
 * Decodes the best audio stream of a file into planar float samples at a chosen rate and channel
 * count. open() sets up the demuxer, the decoder and a sample queue; read() calls decodeMore()
 * until the queue holds enough, and decodeMore() passes each decoded frame through convert(),
 * which resamples it into the queue. ended_ is set at the end of the sound or on a failure and
 * stops further decoding, while read() still hands out what is queued. The checks for decodability
 * and length are built on open() and read().
 */
#include "platform/audio_file_decoder.h"

#include "platform/ffmpeg_library.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

namespace aurelin {
namespace {

// The result owns its data, so the caller must release it with av_channel_layout_uninit. A layout
// that gives only a channel count is replaced by FFmpeg's default for that count.
AVChannelLayout layoutOf(const AVChannelLayout& layout)
{
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        ffmpeg::av_channel_layout_default(&out, layout.nb_channels);
    } else {
        ffmpeg::av_channel_layout_copy(&out, &layout);
    }
    return out;
}

} // namespace

// Each resource goes into the decoder object as soon as it is made, so a throw at a later step
// releases the earlier ones.
std::unique_ptr<AudioFileDecoder> AudioFileDecoder::open(const QString& path, Output output)
{
    std::unique_ptr<AudioFileDecoder> decoder(new AudioFileDecoder());
    decoder->path_ = path;
    decoder->io_ = std::make_unique<ffmpeg::FileIo>(path, ffmpeg::FileIo::Mode::read);
    const auto fail = [&](int code) { return ffmpeg::readFailure(path, code); };

    AVFormatContext* input = ffmpeg::avformat_alloc_context();
    if (input == nullptr) {
        throw fail(AVERROR(ENOMEM));
    }
    // FFmpeg reads through the FileIo set here; the flag tells it that this context is the
    // caller's to close. Both must be in place before the input is opened.
    input->pb = decoder->io_->context();
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A container that names other files (a playlist) may open local files only.
    AVDictionary* options = nullptr;
    ffmpeg::av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = ffmpeg::avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed whether or
    // not the open succeeded.
    ffmpeg::av_dict_free(&options);
    if (opened < 0) {
        throw fail(opened); // the context was freed by the failed open
    }
    // Ownership is taken only now, because a failed open has already freed the context and a
    // second release would be an error.
    decoder->input_.reset(input);
    if (const int code = ffmpeg::avformat_find_stream_info(input, nullptr); code < 0) {
        throw fail(code);
    }
    const AVCodec* codec = nullptr;
    decoder->stream_ = ffmpeg::av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (decoder->stream_ == AVERROR_STREAM_NOT_FOUND) {
        throw NoAudioStreamError(
            FileError::unreadable(path, QString()).because(QStringLiteral("它不含音频")).errorDescription(),
            path + QStringLiteral(": no audio stream"));
    }
    // A missing decoder keeps its own error code; every other failure here is reported as a
    // missing stream.
    if (decoder->stream_ < 0 || codec == nullptr) {
        throw fail(decoder->stream_ == AVERROR_DECODER_NOT_FOUND ? AVERROR_DECODER_NOT_FOUND : AVERROR_STREAM_NOT_FOUND);
    }
    decoder->decoder_.reset(ffmpeg::avcodec_alloc_context3(codec));
    AVCodecContext* context = decoder->decoder_.get();
    if (context == nullptr) {
        throw fail(AVERROR(ENOMEM));
    }
    if (const int code = ffmpeg::avcodec_parameters_to_context(context, input->streams[decoder->stream_]->codecpar); code < 0) {
        throw fail(code);
    }
    if (const int code = ffmpeg::avcodec_open2(context, codec, nullptr); code < 0) {
        throw fail(code);
    }

    // Other containers (MP3 above all) may only estimate their length.
    const AVStream* stream = input->streams[decoder->stream_];
    // The demuxer's name is a comma-separated list of formats, hence the search for a part of it.
    // convert() cuts the sound at this duration, so samples decoded past the track's end are not
    // heard.
    if (std::string_view(input->iformat->name).find("mp4") != std::string_view::npos && stream->duration != AV_NOPTS_VALUE
        && stream->duration >= 0) {
        decoder->containerDuration_ = stream->duration;
        decoder->containerTimeBase_ = stream->time_base;
    }
    // A length guessed from the bit rate is left out, which makes measureDuration() count the
    // decoded frames instead. A duration of 480000 in units of 1/48000 s is stated as 10 s.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0
        && input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        decoder->statedSeconds_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }

    // A rate or channel count of 0 or less asks for the stream's own value.
    decoder->output_.sampleRate = output.sampleRate > 0 ? output.sampleRate : context->sample_rate;
    decoder->output_.channels = output.channels > 0 ? output.channels : context->ch_layout.nb_channels;
    if (decoder->output_.sampleRate <= 0 || decoder->output_.channels <= 0) {
        throw fail(AVERROR_STREAM_NOT_FOUND);
    }
    // 4096 frames is only the starting size; the queue grows when more is written.
    decoder->queue_.reset(ffmpeg::av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, decoder->output_.channels, 4096));
    decoder->packet_.reset(ffmpeg::av_packet_alloc());
    decoder->frame_.reset(ffmpeg::av_frame_alloc());
    if (!decoder->queue_ || !decoder->packet_ || !decoder->frame_) {
        throw fail(AVERROR(ENOMEM));
    }
    return decoder;
}

AudioFileDecoder::~AudioFileDecoder() = default;

// Opening alone does not prove that the sound can be decoded, so one frame is really read. A file
// with an audio stream but no samples counts as not decodable.
bool AudioFileDecoder::canDecode(const QString& path)
{
    try {
        auto decoder = open(path);
        PlanarAudioBuffer block;
        return decoder->read(block, 1);
    } catch (const PlatformError&) {
        return false;
    }
}

std::optional<double> AudioFileDecoder::duration(const QString& path)
{
    try {
        const double seconds = measureDuration(path);
        if (seconds > 0) {
            return seconds;
        }
        return std::nullopt;
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

// One frame is decoded before a stated length is believed, so a file that yields no sound measures
// 0. Without a stated length the whole file is decoded and its frames counted: 480000 frames at
// 48000 Hz make 10 s. The token is looked at only during that counting, once per block.
double AudioFileDecoder::measureDuration(const QString& path, const CancelToken& token)
{
    auto decoder = open(path);
    PlanarAudioBuffer block;
    if (!decoder->read(block, 1)) {
        return 0;
    }
    if (decoder->statedSeconds_) {
        return *decoder->statedSeconds_;
    }
    std::size_t frames = block.frames();
    while (decoder->read(block, 65536)) {
        frames += block.frames();
        CancelledError::throwIf(token);
    }
    return static_cast<double>(frames) / decoder->sampleRate();
}

// Gives fewer frames than asked only when the sound has ended, so callers may take a short block
// as the end. Asking for 0 frames returns false as well.
bool AudioFileDecoder::read(PlanarAudioBuffer& block, std::size_t frames)
{
    while (static_cast<std::size_t>(ffmpeg::av_audio_fifo_size(queue_.get())) < frames && !ended_) {
        decodeMore();
    }
    // The queue counts in int, so a larger request is limited before the cast.
    const int count = std::min(ffmpeg::av_audio_fifo_size(queue_.get()), static_cast<int>(std::min<std::size_t>(frames, INT_MAX)));
    block.reset(output_.channels, output_.sampleRate, static_cast<std::size_t>(std::max(0, count)));
    if (count <= 0) {
        return false;
    }
    std::vector<void*> planes;
    for (int channel = 0; channel < output_.channels; ++channel) {
        planes.push_back(block.channel(channel).data());
    }
    ffmpeg::av_audio_fifo_read(queue_.get(), planes.data(), count);
    return true;
}

// Handles one packet of the chosen stream per call, passing over those of other streams. One
// packet may yield no frame or several, which is why read() checks the queue again after each
// call.
void AudioFileDecoder::decodeMore()
{
    const auto fail = [&](int code) {
        ended_ = true;
        return ffmpeg::readFailure(path_, code);
    };
    AVCodecContext* decoder = decoder_.get();
    AVPacket* packet = packet_.get();
    AVFrame* frame = frame_.get();
    for (;;) {
        const int readCode = ffmpeg::av_read_frame(input_.get(), packet);
        if (readCode < 0 && readCode != AVERROR_EOF) {
            throw fail(readCode);
        }
        if (readCode == 0 && packet->stream_index != stream_) {
            ffmpeg::av_packet_unref(packet);
            continue;
        }
        // At the end an empty packet asks the decoder for what it still holds.
        const int sendCode = ffmpeg::avcodec_send_packet(decoder, readCode == 0 ? packet : nullptr);
        // The decoder keeps its own reference to the data it needs, so the packet can be released
        // and reused even when sending failed.
        ffmpeg::av_packet_unref(packet);
        if (sendCode < 0 && sendCode != AVERROR_EOF) {
            throw fail(sendCode);
        }
        int code = 0;
        // Taking every waiting frame now leaves the decoder ready for the next packet.
        while ((code = ffmpeg::avcodec_receive_frame(decoder, frame)) == 0) {
            convert(frame);
            ffmpeg::av_frame_unref(frame);
        }
        // EAGAIN means that the decoder wants another packet, and end of file that it is drained;
        // neither is a failure.
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
            throw fail(code);
        }
        if (readCode == AVERROR_EOF) {
            // The resampler may still hold samples after the last frame; they have to be queued
            // before ended_ stops the decoding.
            convert(nullptr);
            ended_ = true;
        }
        return;
    }
}

// Runs one decoded frame, or the end of the sound (nullptr), through the resampler into the
// queue. The resampler is set up at the first frame, from what the frame really carries.
void AudioFileDecoder::convert(const AVFrame* frame)
{
    const auto fail = [&](int code) {
        ended_ = true;
        return ffmpeg::readFailure(path_, code);
    };
    // A stream may change its rate, sample format or channel count midway, and a resampler is
    // fixed to one such set.
    if (frame != nullptr
        && (!resampler_ || frame->sample_rate != inputRate_ || frame->format != inputFormat_
            || frame->ch_layout.nb_channels != inputChannels_)) {
        if (resampler_) {
            convert(nullptr); // what the old setting still holds comes first
        }
        AVChannelLayout in = layoutOf(frame->ch_layout);
        AVChannelLayout out{};
        ffmpeg::av_channel_layout_default(&out, output_.channels);
        SwrContext* allocated = nullptr;
        const int code = ffmpeg::swr_alloc_set_opts2(&allocated, &out, AV_SAMPLE_FMT_FLTP, output_.sampleRate, &in,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        ffmpeg::av_channel_layout_uninit(&in);
        ffmpeg::av_channel_layout_uninit(&out);
        if (code < 0) {
            throw fail(code);
        }
        resampler_.reset(allocated);
        // Mono is heard at the same level on every output channel; a downmix to mono is the
        // channels' mean, as everywhere else in the application.
        const int inputs = frame->ch_layout.nb_channels;
        // One weight per pair of output and input channel. Stereo to mono uses 0.5 and 0.5, mono
        // to stereo 1.0 and 1.0. The matrix has to be set before swr_init, which otherwise makes
        // its own.
        if ((inputs == 1 && output_.channels > 1) || (inputs > 1 && output_.channels == 1)) {
            std::vector<double> matrix(static_cast<std::size_t>(inputs * output_.channels),
                                       inputs == 1 ? 1.0 : 1.0 / inputs);
            ffmpeg::swr_set_matrix(resampler_.get(), matrix.data(), inputs);
        }
        if (const int initCode = ffmpeg::swr_init(resampler_.get()); initCode < 0) {
            resampler_.reset();
            throw fail(initCode);
        }
        inputRate_ = frame->sample_rate;
        inputFormat_ = frame->format;
        inputChannels_ = inputs;
    }
    // The sound can end before any frame has come; then there is nothing to flush.
    if (!resampler_) {
        return;
    }
    int inputFrames = frame != nullptr ? frame->nb_samples : 0;
    // Counts down what the track may still give, in input frames. With 1000 left, a frame of 1024
    // samples is cut to 1000 and the next one is dropped whole. The final flush has no frame and
    // skips this, so the resampler's remainder still comes out.
    if (frame != nullptr && containerDuration_ >= 0) {
        if (remainingFrames_ < 0) {
            remainingFrames_ = ffmpeg::av_rescale_q(containerDuration_, containerTimeBase_, AVRational{1, frame->sample_rate});
        }
        inputFrames = static_cast<int>(std::min<std::int64_t>(inputFrames, remainingFrames_));
        remainingFrames_ -= inputFrames;
        if (inputFrames == 0) {
            return;
        }
    }
    // An upper bound that includes samples held back from earlier calls, so a flush with 0 input
    // frames can still need room.
    const int capacity = ffmpeg::swr_get_out_samples(resampler_.get(), inputFrames);
    if (capacity <= 0) {
        return;
    }
    converted_.reset(output_.channels, output_.sampleRate, static_cast<std::size_t>(capacity));
    convertedPlanes_.clear();
    for (int channel = 0; channel < output_.channels; ++channel) {
        convertedPlanes_.push_back(converted_.channel(channel).data());
    }
    // extended_data lists every plane, also beyond the eight that data has room for. Null input
    // with a count of 0 makes the resampler give up what it holds.
    const int got = ffmpeg::swr_convert(resampler_.get(), reinterpret_cast<uint8_t**>(convertedPlanes_.data()), capacity,
                                frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inputFrames);
    if (got < 0) {
        throw fail(got);
    }
    if (got > 0 && ffmpeg::av_audio_fifo_write(queue_.get(), reinterpret_cast<void**>(convertedPlanes_.data()), got) < got) {
        throw fail(AVERROR(ENOMEM));
    }
}

} // namespace aurelin

#include "platform/aac_file_writer.h"

#include "base/file_error.h"
#include "base/posix_file.h"
#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelin {
namespace {

// Rewrites the fragmented file at path with one index, as a writer without fragments makes it:
// the encoder's priming hidden by the track's edit, and the track ending after `frames` samples
// (a fragment's last packet only says it is a whole packet long). The packets are copied as they
// are. False, with the fragmented file left as it was, when any of it fails.
bool unfragment(const QString& path, std::uint64_t frames, int sampleRate)
{
    const QFileInfo info(path);
    const QString plain = info.dir().filePath(u'.' + info.fileName() + QStringLiteral(".plain"));
    bool written = false;
    try {
        ffmpeg::FileIo in(path, ffmpeg::FileIo::Mode::read);
        AVFormatContext* opened = ffmpeg::avformat_alloc_context();
        if (opened == nullptr) {
            return false;
        }
        opened->pb = in.context();
        opened->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (ffmpeg::avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
            return false; // the context was freed by the failed open
        }
        const ffmpeg::InputPtr input(opened);
        if (ffmpeg::avformat_find_stream_info(opened, nullptr) < 0 || opened->nb_streams != 1) {
            return false;
        }
        const AVStream* source = opened->streams[0];

        ffmpeg::FileIo out(plain, ffmpeg::FileIo::Mode::createNew);
        written = true;
        AVFormatContext* made = nullptr;
        if (ffmpeg::avformat_alloc_output_context2(&made, nullptr, "ipod", QFile::encodeName(plain).constData()) < 0) {
            throw PlatformError(QStringLiteral("no output"));
        }
        ffmpeg::OutputPtr output(made);
        made->pb = out.context();
        made->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* target = ffmpeg::avformat_new_stream(made, nullptr);
        if (target == nullptr || ffmpeg::avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
            throw PlatformError(QStringLiteral("no track"));
        }
        target->codecpar->codec_tag = 0;
        target->time_base = source->time_base;
        AVDictionary* options = nullptr;
        ffmpeg::av_dict_set_int(&options, "movie_timescale", sampleRate, 0);
        const int header = ffmpeg::avformat_write_header(made, &options);
        ffmpeg::av_dict_free(&options);
        if (header < 0) {
            throw PlatformError(ffmpeg::errorText(header));
        }

        const ffmpeg::PacketPtr packet(ffmpeg::av_packet_alloc());
        const ffmpeg::PacketPtr held(ffmpeg::av_packet_alloc());
        if (!packet || !held) {
            throw PlatformError(ffmpeg::errorText(AVERROR(ENOMEM)));
        }
        bool holding = false;
        const auto put = [&](AVPacket* next) {
            ffmpeg::av_packet_rescale_ts(next, source->time_base, target->time_base);
            next->stream_index = 0;
            next->pos = -1;
            if (ffmpeg::av_write_frame(made, next) < 0) {
                throw PlatformError(QStringLiteral("packet not written"));
            }
        };
        int read = 0;
        while ((read = ffmpeg::av_read_frame(opened, packet.get())) >= 0) {
            if (holding) {
                put(held.get());
            }
            ffmpeg::av_packet_unref(held.get());
            ffmpeg::av_packet_move_ref(held.get(), packet.get());
            holding = true;
        }
        if (read != AVERROR_EOF) {
            throw PlatformError(ffmpeg::errorText(read));
        }
        if (holding) {
            const std::int64_t end = ffmpeg::av_rescale_q(std::int64_t(frames), AVRational{1, sampleRate}, source->time_base);
            if (held->pts != AV_NOPTS_VALUE && end > held->pts) {
                held->duration = end - held->pts;
            }
            put(held.get());
        }
        if (ffmpeg::av_write_trailer(made) < 0) {
            throw PlatformError(QStringLiteral("no trailer"));
        }
        output.reset();
        if (!out.close()) {
            throw PlatformError(QStringLiteral("not closed"));
        }
    } catch (const PlatformError& error) {
        qWarning().noquote() << "a fragmented audio file stays as it is:" << path << error.errorDescription();
        if (written) {
            QFile::remove(plain);
        }
        return false;
    }
    if (std::rename(QFile::encodeName(plain).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(plain);
        return false;
    }
    return true;
}

} // namespace

AacFileWriter::AacFileWriter(const QString& path, Settings settings) : path_(path), settings_(settings) {}

std::unique_ptr<AacFileWriter> AacFileWriter::create(const QString& path, Settings settings)
{
    if (settings.channels < 1 || settings.channels > 8 || settings.sampleRate < 1 || settings.bitRate < 1) {
        throw PlatformError::file(FileError::unwritable(path, QStringLiteral("unsupported audio format"))
                                      .because(QStringLiteral("不支持这种音频格式")));
    }
    std::unique_ptr<AacFileWriter> writer(new AacFileWriter(path, settings));
    writer->io_ = std::make_unique<ffmpeg::FileIo>(path, ffmpeg::FileIo::Mode::createNew);
    // From here on a failure takes the new file away again.
    const auto cleanUp = [&] {
        writer->encoder_.reset();
        writer->output_.reset();
        writer->io_->close();
        QFile::remove(path);
    };
    const auto fail = [&](int code) {
        cleanUp();
        return ffmpeg::writeFailure(path, code);
    };
    // The encoder's failures, told as a failed write of this file with the cause their words name.
    const auto failWith = [&](const PlatformError& error) {
        cleanUp();
        return PlatformError::file(FileError::unwritable(path, error.systemDetail()));
    };
    const auto failTrack = [&](const QString& words) {
        cleanUp();
        const FileError failure = FileError::unwritable(path, words);
        return AacTrackError(failure.errorDescription(), failure.systemDetail());
    };

    AVFormatContext* output = nullptr;
    if (const int code = ffmpeg::avformat_alloc_output_context2(&output, nullptr, "ipod", QFile::encodeName(path).constData());
        code < 0) {
        throw fail(code);
    }
    writer->output_.reset(output);
    output->pb = writer->io_->context();
    output->flags |= AVFMT_FLAG_CUSTOM_IO;

    try {
        writer->encoder_ = std::make_unique<AacEncoder>(
            output, AacEncoder::Settings{settings.sampleRate, settings.channels, settings.bitRate});
    } catch (const AacTrackError& error) {
        throw failTrack(error.systemDetail());
    } catch (const PlatformError& error) {
        throw failWith(error);
    }
    // The edit list that hides the encoder's priming and padding counts in the movie's time
    // scale; at the default of 1/1000 s a chunk's end would be cut to the millisecond.
    AVDictionary* options = nullptr;
    ffmpeg::av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
    if (settings.fragmentSeconds > 0) {
        // The index goes with the first fragment (so that it can hide the encoder's priming),
        // then one fragment (its own index and its samples) at a time; each is handed to the
        // file as soon as it is complete.
        ffmpeg::av_dict_set(&options, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
        ffmpeg::av_dict_set_int(&options, "frag_duration", std::int64_t(settings.fragmentSeconds * 1e6), 0);
        output->flush_packets = 1;
    }
    const int headerCode = ffmpeg::avformat_write_header(output, &options);
    ffmpeg::av_dict_free(&options);
    if (headerCode < 0) {
        // A failed write says so; anything else is the container refusing the track.
        if (writer->io_->context()->error < 0) {
            throw fail(headerCode);
        }
        throw failTrack(ffmpeg::errorText(headerCode));
    }
    writer->finished_ = false;
    return writer;
}

AacFileWriter::~AacFileWriter()
{
    finish();
}

bool AacFileWriter::write(const PcmBufferView& buffer)
{
    if (finished_ || failed_) {
        return false;
    }
    return encoder_->write(buffer);
}

bool AacFileWriter::finish()
{
    if (finished_) {
        return !failed_;
    }
    finished_ = true;
    if (!encoder_->finish()) {
        failed_ = true;
    }
    if (ffmpeg::av_write_trailer(output_.get()) < 0) {
        failed_ = true;
    }
    output_.reset(); // the encoder stays for framesWritten()
    if (!io_->close()) {
        failed_ = true;
    }
    fileSize_ = io_->closedSize();
    // A whole fragmented file becomes one as a plain writer makes it (its exact length and
    // priming included); when that fails, the fragmented one plays as well.
    if (!failed_ && settings_.fragmentSeconds > 0 && framesWritten() > 0
        && unfragment(path_, framesWritten(), settings_.sampleRate)) {
        fileSize_ = QFileInfo(path_).size();
    }
    return !failed_;
}

std::optional<std::uint64_t> AacFileWriter::repairCutOff(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = openRetrying(native, O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto fileSize = std::uint64_t(info.st_size);
    // Walks the top-level boxes: "ftyp", "moov", then a "moof" and its "mdat" per fragment. The
    // file keeps every box that is whole, and a fragment only with its samples.
    std::uint64_t position = 0;
    std::uint64_t keep = 0;
    bool sawIndex = false;
    bool fragmentOpen = false;
    bool fragmented = false;
    std::uint64_t samples = 0;     // mdat payload in the boxes kept
    std::uint64_t openSamples = 0; // of the fragment not yet known whole
    while (position + 8 <= fileSize) {
        unsigned char head[16];
        ssize_t got = -1;
        do {
            got = ::pread(fd, head, sizeof head, off_t(position));
        } while (got < 0 && errno == EINTR);
        if (got < 8) {
            break;
        }
        std::uint64_t size = qFromBigEndian<std::uint32_t>(head);
        if (size == 1) {
            if (got < 16) {
                break;
            }
            size = qFromBigEndian<std::uint64_t>(head + 8);
        } else if (size == 0) {
            size = fileSize - position; // "to the end of the file": only the last box says so
        }
        if (size < 8 || position + size > fileSize) {
            break;
        }
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "moov", 4) == 0) {
            sawIndex = true;
        } else if (std::memcmp(type, "moof", 4) == 0) {
            fragmented = true;
            fragmentOpen = true;
        } else if (std::memcmp(type, "mdat", 4) == 0) {
            fragmentOpen = false;
            openSamples += size - 8;
        }
        position += size;
        if (!fragmentOpen) {
            keep = position;
            samples += std::exchange(openSamples, 0);
        }
    }
    bool ok = sawIndex && (fragmented || keep == fileSize);
    if (ok && keep < fileSize) {
        ok = ::ftruncate(fd, off_t(keep)) == 0;
    }
    ::close(fd);
    return ok ? std::optional<std::uint64_t>(samples) : std::nullopt;
}

} // namespace aurelin

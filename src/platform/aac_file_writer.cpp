#include "platform/aac_file_writer.h"

#include "base/file_error.h"
#include "platform/platform_error.h"

#include <QFile>

namespace aurelin {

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
    if (const int code = avformat_alloc_output_context2(&output, nullptr, "ipod", QFile::encodeName(path).constData());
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
    av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
    const int headerCode = avformat_write_header(output, &options);
    av_dict_free(&options);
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
    if (av_write_trailer(output_.get()) < 0) {
        failed_ = true;
    }
    output_.reset(); // the encoder stays for framesWritten()
    if (!io_->close()) {
        failed_ = true;
    }
    return !failed_;
}

} // namespace aurelin

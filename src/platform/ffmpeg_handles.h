#pragma once

// Ownership of FFmpeg's handles: each one is released by exactly one owner, whatever path a
// function leaves by. FileIo gives FFmpeg a file opened by us, so that FFmpeg never reads a path
// as a URL (a name with a colon would pick a protocol) and new files get our permissions.

#include "platform/ffmpeg_library.h"
#include "platform/platform_error.h"

#include <QFile>
#include <QString>

#include <memory>

namespace aurelin::ffmpeg {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { ffmpeg::avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { ffmpeg::av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { ffmpeg::av_packet_free(&packet); }
};
struct ResamplerFree {
    void operator()(SwrContext* context) const { ffmpeg::swr_free(&context); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { ffmpeg::sws_freeContext(context); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { ffmpeg::av_audio_fifo_free(fifo); }
};
// An input context opened with avformat_open_input.
struct InputClose {
    void operator()(AVFormatContext* context) const { ffmpeg::avformat_close_input(&context); }
};
// An output context made with avformat_alloc_output_context2; its I/O belongs to a FileIo.
struct OutputFree {
    void operator()(AVFormatContext* context) const { ffmpeg::avformat_free_context(context); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

// FFmpeg's words for an error code, for the debug log.
[[nodiscard]] QString errorText(int code);

// Why an FFmpeg call failed, in Chinese words for the user ("文件已损坏", "磁盘空间已满"…); empty
// when the code names nothing the user could act on.
[[nodiscard]] QString failureCause(int code);

// The file at path could not be read, or written, because of code: FileError's text with the
// cause in Chinese words; FFmpeg's words and the path for the debug log.
[[nodiscard]] PlatformError readFailure(const QString& path, int code);
[[nodiscard]] PlatformError writeFailure(const QString& path, int code);

// An AVIOContext over a QFile. Reading opens an existing file; writing creates a new one (never
// replacing a file) that only its owner may read, and hands each of FFmpeg's writes to the file
// system at once. Destroy the format context that uses it first.
class FileIo {
public:
    enum class Mode { read, createNew };

    // Throws PlatformError (FileError's texts) when the file cannot be opened or made.
    explicit FileIo(const QString& path, Mode mode);
    ~FileIo();
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    [[nodiscard]] AVIOContext* context() const { return io_; }
    // Writes what FFmpeg still buffers and closes the file; false when a write failed.
    bool close();
    // The file system's words for the first failed read or write; empty before one.
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
    [[nodiscard]] const QString& path() const { return path_; }
    // The file's size when it was closed, wherever it has been moved since; 0 before.
    [[nodiscard]] qint64 closedSize() const { return closedSize_; }
    // The C library's error number of the first failed read or write (ENOSPC for a full disk); 0
    // when none failed.
    [[nodiscard]] int errorNumber() const { return errorNumber_; }

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int writePacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    // Keeps the file's words and error number (code, else the one its words name, else EIO) and
    // gives FFmpeg that code.
    int failed(int code = 0);

    QString path_;
    QFile file_;
    AVIOContext* io_ = nullptr;
    bool failed_ = false;
    int errorNumber_ = 0;
    QString systemMessage_;
    qint64 closedSize_ = 0;
};

} // namespace aurelin::ffmpeg

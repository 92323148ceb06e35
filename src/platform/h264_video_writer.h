#pragma once

#include "platform/main_thread_result.h"
#include "platform/platform_error.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace aurelin {

// No H.264 encoder, or it refuses the picture's settings.
class VideoTrackError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The movie file was made but its header could not be written. Its description is the cause in
// Chinese words ("磁盘空间已满"), empty when none is known; FFmpeg's words are its detail.
class VideoStartError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Encodes pictures into the one H.264 stream (libx264) of a new MP4 file, each shown from its own
// time until the next one's: times are ticks of 1/600 s, and a picture is added only when the
// picture changes. Rate control follows those times; about 4 Mbit/s, a key frame at least every
// 60 pictures.
//
// Threads: the writer is made, fed, finished and destroyed on the main thread. One worker thread
// of its own converts (libswscale, 32-bit premultiplied BGRA to yuv420p), encodes and writes; it
// touches only the encoder, the scaler and the file, and takes pictures from a queue guarded by
// one mutex. What it does reaches the main thread as queued calls: a picture encoded, a failure,
// the end of finish(). failed(), errorText() and hasRoom() change only in those calls.
class H264VideoWriter {
public:
    // Pictures appended and not yet encoded, at most.
    static constexpr int queueCapacity = 4;

    // Creates path as a new file (never replacing one) and writes the container's header.
    // Throws VideoTrackError when there is no H.264 encoder or it refuses the settings,
    // PlatformError (FileError's texts) when the file cannot be made, VideoStartError when the
    // header cannot be written; nothing is left on disk then.
    [[nodiscard]] static std::unique_ptr<H264VideoWriter> create(const QString& path, int width, int height);
    // Cancels an unfinished writer.
    ~H264VideoWriter();
    H264VideoWriter(const H264VideoWriter&) = delete;
    H264VideoWriter& operator=(const H264VideoWriter&) = delete;

    // Queues one picture (the writer keeps its own reference; render each frame into a new
    // image), shown from `pts` ticks on and scaled to the movie's size. False, and nothing
    // queued, when pts is not larger than the last one's, the queue is full, the writer has
    // failed, or it is finished or cancelled.
    bool append(QImage picture, std::int64_t pts);
    [[nodiscard]] bool hasRoom() const { return pending_ < queueCapacity; }
    // Resumes on the main thread once the queue has room, the writer has failed, or it is
    // finished or cancelled; at once when that already holds. Keep the writer alive meanwhile.
    QCoro::Task<> waitForRoom();

    // Encodes what is queued, flushes the encoder, shows the last picture for one tick, writes
    // the trailer and closes the file. False with errorText() when that or an earlier picture
    // failed; the file is removed then. Keep the writer alive meanwhile.
    QCoro::Task<bool> finish();
    // Stops the worker, drops the queue, closes and removes the file. Nothing after finish().
    void cancel();

    [[nodiscard]] bool failed() const { return failed_; }
    // Why it failed, in Chinese words for the user ("磁盘空间已满"); empty when the cause is not
    // known. systemMessage() keeps the path and FFmpeg's words for the debug log.
    [[nodiscard]] const QString& errorText() const { return errorText_; }
    [[nodiscard]] const QString& systemMessage() const { return systemMessage_; }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

private:
    struct Encoder;
    struct Shared;

    H264VideoWriter();
    void run();
    void encoded();
    // Records the first failure, FFmpeg's code.
    void failedWith(int code);
    void wakeWaiters();
    // Stops and joins the worker.
    void stopWorker();

    QString path_;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<Encoder> encoder_; // the worker's while it runs
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QObject> context_; // queued calls from the worker arrive through it
    std::thread worker_;
    std::vector<MainThreadPromise<void>> roomWaiters_;
    std::optional<std::int64_t> lastPts_;
    int pending_ = 0;
    bool failed_ = false;
    QString errorText_;
    QString systemMessage_;
    bool closed_ = false; // finished or cancelled
};

} // namespace aurelin

#include "replay/recording_replay_video_exporter.h"

#include "base/file_error.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/audio_composition.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/h264_video_writer.h"
#include "platform/main_thread_result.h"
#include "platform/mp4_movie_assembler.h"
#include "platform/worker_thread_task.h"
#include "replay/recording_replay_audio.h"
#include "replay/recording_replay_canvas.h"
#include "replay/recording_replay_cue.h"
#include "replay/recording_replay_export_error.h"
#include "replay/recording_replay_sequence.h"
#include "replay/recording_replay_timeline.h"
#include "views/design/skin_scope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace aurelin {
namespace {

constexpr int videoWidth = 1920;
constexpr int videoHeight = 1080;
constexpr double renderScale = 1.5; // the canvas's 1280 × 720 become 1920 × 1080
constexpr double framesShare = 0.85;
constexpr double assembledProgress = 0.98;

QString newName(const QString& prefix, const QString& suffix)
{
    return prefix + uuidText(QUuid::createUuid()) + suffix;
}

QString fallback(const QString& text, const char16_t* otherwise)
{
    return text.isEmpty() ? QString::fromUtf16(otherwise) : text;
}

// The writer's failure: its cause in Chinese words, else the fixed words; its own words kept.
RecordingReplayExportError writerFailure(const H264VideoWriter& writer, const char16_t* otherwise)
{
    return RecordingReplayExportError::writerFailed(fallback(writer.errorText(), otherwise), writer.systemMessage());
}

// A file of the export's own that could not be written, told as the destination the user chose:
// the hidden file beside it means nothing to them. The cause and the system's words stay.
PlatformError asDestination(const PlatformError& error, const QString& destination)
{
    if (!error.isFileFailure()) {
        return error;
    }
    const FileError told = FileError::unwritable(destination, error.systemDetail());
    return PlatformError(told.errorDescription(), error.systemDetail());
}

// Resumes from the event loop after what is already queued there, such as a repaint.
QCoro::Task<> yieldToEventLoop()
{
    MainThreadPromise<void> promise;
    MainThreadResult<void> result = promise.result();
    QTimer::singleShot(0, QCoreApplication::instance(), [promise] { promise.resolve(); });
    co_await std::move(result);
}

// The sound length of a tone file; a file without sound is a missing track.
double toneSeconds(const QString& path)
{
    double seconds = 0;
    try {
        seconds = AudioFileDecoder::measureDuration(path);
    } catch (const NoAudioStreamError&) {
        throw RecordingReplayExportError::missingTrack();
    }
    if (!(seconds > 0)) {
        throw RecordingReplayExportError::missingTrack();
    }
    return seconds;
}

// The process's umask, read without changing it: umask() would change it for every thread
// for a moment, and workers create files all the time.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mode_t(value);
                }
            }
        }
    }
    return 022;
}

// The instants to draw with their ticks: of instants on one tick only the last, as a tick holds
// one picture.
struct FrameInstant {
    double time = 0;
    std::int64_t tick = 0;
};

std::vector<FrameInstant> drawnInstants(const std::vector<double>& times)
{
    std::vector<FrameInstant> instants;
    instants.reserve(times.size());
    for (const double time : times) {
        const std::int64_t tick = mediaTicks(time);
        if (!instants.empty() && instants.back().tick >= tick) {
            instants.back() = {time, instants.back().tick};
            continue;
        }
        instants.push_back({time, tick});
    }
    return instants;
}

} // namespace

QCoro::Task<> RecordingReplayVideoExporter::export_(RecordingReplaySource source, double duration,
                                                    QString destinationPath, std::function<void(double)> progress,
                                                    CancelToken token)
{
    const auto report = [&progress](double value) {
        if (progress) {
            progress(value);
        }
    };
    if (!std::isfinite(duration) || duration <= 0) {
        throw RecordingReplayExportError::invalidAudio();
    }

    // Frames with captions are the user's conversation: they stay in the private folder, on disk
    // (an hour's intermediate video does not fit in memory).
    const QDir temporary(source.scratchFolder.isEmpty() ? privateTempFolder() : source.scratchFolder);
    const QString intermediate = temporary.filePath(newName(QStringLiteral("replay-"), QStringLiteral(".mp4")));
    const QString startTone = temporary.filePath(newName(QStringLiteral("replay-start-"), QStringLiteral(".wav")));
    const QString stopTone = temporary.filePath(newName(QStringLiteral("replay-stop-"), QStringLiteral(".wav")));
    const QFileInfo destination(destinationPath);
    const QString exportFile =
        destination.absoluteDir().filePath(newName(QStringLiteral(".replay-"), QStringLiteral(".mp4")));
    const auto removeFiles = qScopeGuard([&] {
        for (const QString& path : {intermediate, exportFile, startTone, stopTone}) {
            QFile::remove(path);
        }
    });

    try {
        RecordingReplayCue::write(RecordingReplayCue::Kind::start, startTone);
        RecordingReplayCue::write(RecordingReplayCue::Kind::stop, stopTone);
    } catch (const PlatformError& error) {
        throw RecordingReplayExportError::writerFailed(QStringLiteral("无法生成操作音效"), debugText(error));
    }

    std::unique_ptr<H264VideoWriter> writer;
    try {
        writer = H264VideoWriter::create(intermediate, videoWidth, videoHeight);
    } catch (const VideoTrackError& error) {
        throw RecordingReplayExportError::writerFailed(QStringLiteral("无法添加视频轨道"), error.systemDetail());
    } catch (const VideoStartError& error) {
        throw RecordingReplayExportError::writerFailed(fallback(error.errorDescription(), u"无法启动编码器"),
                                                       error.systemDetail());
    }

    RecordingReplayTimeline timeline(source);
    const RecordingReplaySequence sequence(source.recording, duration, timeline.contentDuration(duration));
    const std::vector<FrameInstant> instants =
        drawnInstants(sequence.frameTimes(timeline.videoFrameTimes(sequence.contentDuration())));
    const double count = double(std::max<std::size_t>(instants.size(), 1));

    RecordingReplayCanvas canvas;
    setSkinScope(&canvas, source.skin, source.skin == Skin::night ? Appearance::dark : Appearance::light);

    bool finished = false;
    try {
        for (std::size_t i = 0; i < instants.size(); ++i) {
            CancelledError::throwIf(token);
            while (!writer->hasRoom()) {
                CancelledError::throwIf(token);
                if (writer->failed()) {
                    throw writerFailure(*writer, u"编码器已停止");
                }
                QCoro::Task<> waiting = writer->waitForRoom();
                co_await std::move(waiting);
            }
            const RecordingReplayFrame frame = timeline.presentationFrame(instants[i].time, sequence);
            canvas.setInputs(source, frame, sequence.contentDuration());
            QImage image = canvas.renderImage(renderScale);
            if (image.isNull()) {
                throw RecordingReplayExportError::renderFailed();
            }
            if (!writer->append(std::move(image), instants[i].tick)) {
                throw writerFailure(*writer, u"无法写入画面");
            }
            report(double(i + 1) * framesShare / count);
            QCoro::Task<> yielding = yieldToEventLoop();
            co_await std::move(yielding);
        }
        finished = true;
        QCoro::Task<bool> finishing = writer->finish();
        const bool written = co_await std::move(finishing);
        if (!written) {
            throw writerFailure(*writer, u"无法完成编码");
        }
    } catch (...) {
        // A failed finish has removed its file already; nothing may follow finish().
        if (!finished) {
            writer->cancel();
        }
        throw;
    }
    writer.reset();
    CancelledError::throwIf(token);

    AudioComposition composition;
    const std::size_t toneTrack = composition.addTrack();
    QCoro::Task<> inserting =
        RecordingReplayAudio::insert(source, duration, composition, sequence.audioStartTime(), token);
    co_await std::move(inserting);

    const QString startPath = startTone;
    const QString stopPath = stopTone;
    QCoro::Task<std::pair<double, double>> measuring = runOnWorkerThread<std::pair<double, double>>(
        QStringLiteral("replay tones"),
        [startPath, stopPath](const CancelToken&) { return std::pair(toneSeconds(startPath), toneSeconds(stopPath)); },
        token);
    const std::pair<double, double> toneLengths = co_await std::move(measuring);
    AudioComposition::Track& tones = composition.track(toneTrack);
    tones.insert({startTone, 0, mediaTicks(toneLengths.first), mediaTicks(sequence.startPressTime())});
    tones.insert({stopTone, 0, mediaTicks(toneLengths.second),
                  mediaTicks(sequence.audioStartTime() + sequence.stopOffset())});
    tones.setVolume(0, 1.0);

    // The video ends where the replay's frames end; the picture drawn at that very instant is
    // kept and shown for its one tick, as the writer shows a last picture.
    const std::int64_t lastTick = instants.empty() ? 0 : instants.back().tick;
    const std::int64_t endTicks = std::max(mediaTicks(sequence.finishTime() + sequence.readingTail()), lastTick) + 1;
    try {
        QCoro::Task<> assembling = Mp4MovieAssembler::assemble(intermediate, composition, endTicks, exportFile, token);
        co_await std::move(assembling);
    } catch (const NoVideoStreamError&) {
        throw RecordingReplayExportError::missingTrack();
    } catch (const MovieExportError& error) {
        throw RecordingReplayExportError::writerFailed(QStringLiteral("无法创建 MP4 导出器"), error.systemDetail());
    } catch (const CancelledError&) {
        throw;
    } catch (const PlatformError& error) {
        // Only a file beside the destination is named as it; the recording's own audio keeps its name.
        throw error.systemDetail().contains(exportFile) ? asDestination(error, destination.absoluteFilePath()) : error;
    }

    CancelledError::throwIf(token);
    report(assembledProgress);

    const QString target = destination.absoluteFilePath();
    try {
        if (QFileInfo::exists(target)) {
            FileMoves::replace(exportFile, target);
        } else {
            FileMoves::moveToNew(exportFile, target);
        }
    } catch (const PlatformError& error) {
        throw asDestination(error, target);
    }
    // The hidden file was the user's alone while it was written; the saved video gets what any
    // new file of the user gets.
    (void)::chmod(QFile::encodeName(target).constData(), 0666 & ~currentUmask());

    report(1.0);
}

} // namespace aurelin

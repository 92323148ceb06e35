#include "replay/recording_replay_audio.h"

#include "base/file_error.h"
#include "platform/aac_file_writer.h"
#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "replay/recording_replay_export_error.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace aurelin {
namespace {

// The playing time of a file's first audio stream. A file that opens but holds no sound FFmpeg
// can find (another kind of file, or media without audio) is a missing track; a file that cannot
// be opened, or whose sound cannot be read, fails with its own words.
double measure(const QString& path)
{
    bool readable = false;
    {
        QFile file(path);
        readable = file.open(QIODevice::ReadOnly);
    }
    if (readable) {
        try {
            (void)AudioFileDecoder::open(path);
        } catch (const PlatformError&) {
            throw RecordingReplayExportError::missingTrack();
        }
    }
    return AudioFileDecoder::measureDuration(path);
}

QCoro::Task<double> measureOnWorker(QString path, CancelToken token)
{
    QCoro::Task<double> measuring = runOnWorkerThread<double>(
        QStringLiteral("replay audio"), [path](const CancelToken&) { return measure(path); }, token);
    const double seconds = co_await std::move(measuring);
    co_return seconds;
}

// The mixed sound written whole to a new M4A file.
void writePreview(const AudioComposition& composition, const QString& path, const CancelToken& token)
{
    std::unique_ptr<AacFileWriter> writer;
    try {
        writer = AacFileWriter::create(
            path, AacFileWriter::Settings{AudioCompositionReader::sampleRate, AudioCompositionReader::channels, 128000});
    } catch (const AacTrackError&) {
        throw RecordingReplayExportError::writerFailed(QStringLiteral("无法准备回放音轨"));
    }
    const auto writeFailed = [&] { return PlatformError::file(FileError::unwritable(path, writer->systemMessage())); };
    AudioCompositionReader reader(composition, token);
    PlanarAudioBuffer block;
    while (reader.read(block, 4800)) {
        if (!writer->write(block.view())) {
            throw writeFailed();
        }
    }
    if (!writer->finish()) {
        throw writeFailed();
    }
}

} // namespace

QCoro::Task<> RecordingReplayAudio::insert(const RecordingReplaySource& source, double audioDuration,
                                           AudioComposition& into, double offset, CancelToken token)
{
    QCoro::Task<double> measuringRecording = measureOnWorker(source.audioPath, token);
    const double recordingSeconds = co_await std::move(measuringRecording);
    const std::size_t recordingTrack = into.addTrack();
    const double recordingLength = std::min(audioDuration, recordingSeconds);
    into.track(recordingTrack).insert({source.audioPath, 0, mediaTicks(recordingLength), mediaTicks(offset)});
    into.track(recordingTrack).setVolume(0, 1.0);

    std::vector<RecordingReplaySpeechAudio> clips = source.speechAudio;
    std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) {
        return a.speech.startedAt.seconds < b.speech.startedAt.seconds;
    });
    if (source.recording.mode != SessionLabel::coach) {
        co_return;
    }
    for (const RecordingReplaySpeechAudio& clip : clips) {
        CancelledError::throwIf(token);
        const double start = clip.speech.startedAt.secondsSince(source.recording.createdAt);
        const std::optional<double> played = clip.speech.playedDuration;
        if (!std::isfinite(start) || !played || !std::isfinite(*played) || *played <= 0) {
            continue;
        }
        QCoro::Task<double> measuringClip = measureOnWorker(clip.path, token);
        const double clipSeconds = co_await std::move(measuringClip);
        const std::size_t clipTrack = into.addTrack();
        const double trim = start < 0 ? -start : 0.0;
        const double length = std::min(*played, clipSeconds) - trim;
        if (!std::isfinite(length) || length <= 0) {
            continue;
        }
        const std::int64_t position = mediaTicks(offset + std::max(start, 0.0));
        const std::int64_t ticks = mediaTicks(length);
        into.track(clipTrack).insert({clip.path, mediaTicks(trim), ticks, position});
        into.track(clipTrack).setVolume(0, 1.0);
        into.track(recordingTrack).setVolume(position, 0.0);
        into.track(recordingTrack).setVolume(position + ticks, 1.0);
    }
}

QCoro::Task<> RecordingReplayAudio::makePreview(const RecordingReplaySource& source, double audioDuration, QString path,
                                                CancelToken token)
{
    AudioComposition composition;
    QCoro::Task<> inserting = insert(source, audioDuration, composition, 0, token);
    co_await std::move(inserting);
    QCoro::Task<> writing = runOnWorkerThread<void>(
        QStringLiteral("replay preview"),
        [composition, path](const CancelToken& own) { writePreview(composition, path, own); }, token);
    co_await std::move(writing);
    CancelledError::throwIf(token);
}

} // namespace aurelin

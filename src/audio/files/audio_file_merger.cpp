/*
 * Builds one AAC recording out of separately captured chunk files, either end to end or each at
 * its own time on a timeline padded with silence. Both coroutines push the blocking work onto a
 * worker thread and write to a uniquely named "merging-" file beside the destination, which
 * putInPlace then swaps in. The decoding helpers go over the chunks twice: once to settle a common
 * rate and channel count, once to decode to that format and encode. An error or a cancel on the
 * way removes the temporary file and is rethrown to the caller.
 */
#include "audio/files/audio_file_merger.h"

#include "audio/files/recording_audio_balancer.h"
#include "base/disk_flush.h"
#include "base/file_error.h"
#include "base/uuid_text.h"
#include "platform/aac_file_writer.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace aurelin {
namespace {

const QString workerLabel = QStringLiteral("Velmora.Merger");

// Multiplied by the channel count: a stereo result is encoded at 128000 bit/s, a mono one at
// 64000.
constexpr int bitRatePerChannel = 64000;
// Upper bound of one read or one stretch of silence. The token is checked between blocks, so at
// 48000 Hz a cancel is noticed within about 85 ms of sound.
constexpr std::size_t blockFrames = 4096;

// The AAC rate nearest above what the chunks carry, so that no chunk loses its highs.
int aacRateFor(int sampleRate)
{
    // Must stay in ascending order, since the search takes the first rate that is not lower: 44000
    // gives 44100 and 48000 stays 48000. Anything over 96000 falls back to 96000.
    constexpr std::array rates{7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    const auto found = std::find_if(rates.begin(), rates.end(), [sampleRate](int rate) { return rate >= sampleRate; });
    return found == rates.end() ? rates.back() : *found;
}

// The finished file takes output's place only once it is on the disk, and output's name is on
// the disk before this returns: the callers delete the chunks next.
void putInPlace(const QString& made, const QString& output)
{
    // Flushed before the replacement: otherwise a crash could leave output's name on a file whose
    // contents never reached the disk.
    if (const auto failure = flushToDisk(made)) {
        throw PlatformError::file(FileError::unwritable(output, *failure));
    }
    FileMoves::replace(made, output);
    // The new name is an entry in the folder, so the folder needs a flush of its own. A failure
    // here is thrown after output has already been replaced.
    if (const auto failure = flushToDisk(QFileInfo(output).absolutePath())) {
        throw PlatformError::file(FileError::unwritable(output, *failure));
    }
}

// Frames at rate from seconds; 0 for a time that is not a positive finite number.
std::int64_t framesAt(double seconds, int rate)
{
    // Rounds to the nearest frame: 1.5 s at 48000 Hz is frame 72000. The finite check comes first
    // because llround has no usable result for NaN or infinity.
    return std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * rate) : 0;
}

} // namespace

QCoro::Task<QString> AudioFileMerger::mergeAudioChunks(QStringList chunks, QString outputURL, bool balanceCaptureChannels,
                                                       CancelToken token)
{
    if (chunks.isEmpty()) {
        throw TranslatorError::recordingFailed(QStringLiteral("没有可合并的音频分段。"));
    }
    // The file at outputURL may be the recording's only audio: it is replaced only by a
    // complete result.
    const QString merging = QFileInfo(outputURL).absoluteDir().filePath(QStringLiteral("merging-")
                                                                       + uuidText(QUuid::createUuid()) + QStringLiteral(".m4a"));
    // Every task is named, each with a name of its own, before it is awaited: GCC 12 destroys
    // temporaries inside a co_await expression twice and mixes up same-named locals.
    try {
        // A single chunk is copied as it is, which spares it a second lossy encoding; only
        // balancing sends it through other processing.
        if (chunks.size() == 1) {
            const QString chunk = chunks.front();
            if (balanceCaptureChannels) {
                QCoro::Task<QString> balancingChunk = RecordingAudioBalancer::balance(chunk, merging, token);
                co_await std::move(balancingChunk);
            } else {
                QCoro::Task<> copying = runOnWorkerThread<void>(
                    workerLabel, [chunk, merging](const CancelToken&) { FileMoves::copyToNew(chunk, merging); }, token);
                co_await std::move(copying);
            }
        } else {
            QCoro::Task<> joining = runOnWorkerThread<void>(
                workerLabel, [chunks, merging](const CancelToken& stop) { joinNow(chunks, merging, stop); }, token);
            co_await std::move(joining);
            if (balanceCaptureChannels) {
                // Source and destination are the same path here, so the placing step below finds
                // its input under one name whichever branch ran.
                QCoro::Task<QString> balancingMerged = RecordingAudioBalancer::balance(merging, merging, token);
                co_await std::move(balancingMerged);
            }
        }
        // The job ignores its token, so a cancel cannot interrupt it between the flushes and the
        // replacement.
        QCoro::Task<> placingMerged = runOnWorkerThread<void>(
            workerLabel, [merging, outputURL](const CancelToken&) { putInPlace(merging, outputURL); }, token);
        co_await std::move(placingMerged);
    } catch (...) {
        QFile::remove(merging);
        throw;
    }
    co_return outputURL;
}

// Joins the chunks back to back in list order. A mono chunk at 44100 Hz and a stereo one at 48000
// Hz give a stereo file at 48000 Hz, both decoded to that format. Only a missing audio track is
// forgiven; any other decoder error ends the join.
void AudioFileMerger::joinNow(const QStringList& chunks, const QString& output, const CancelToken& token)
{
    // The result carries the highest rate and the most channels (at most two) of the chunks.
    QStringList withAudio;
    AudioFileDecoder::Output format;
    for (const QString& chunk : chunks) {
        CancelledError::throwIf(token);
        try {
            const std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(chunk);
            format.sampleRate = std::max(format.sampleRate, decoder->sampleRate());
            format.channels = std::max(format.channels, std::min(decoder->channels(), 2));
            withAudio << chunk;
        } catch (const NoAudioStreamError&) {
            continue; // a chunk without an audio track adds nothing
        }
    }
    format.sampleRate = aacRateFor(format.sampleRate);

    // Created at the first decoded block, so chunks that yield no sound leave no output file
    // behind.
    std::unique_ptr<AacFileWriter> writer;
    PlanarAudioBuffer block;
    for (const QString& chunk : withAudio) {
        const std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(chunk, format);
        for (;;) {
            CancelledError::throwIf(token);
            if (!decoder->read(block, blockFrames)) {
                break;
            }
            if (!writer) {
                try {
                    writer = AacFileWriter::create(
                        output, AacFileWriter::Settings{format.sampleRate, format.channels, bitRatePerChannel * format.channels});
                } catch (const AacTrackError& error) {
                    qWarning().noquote() << "merged recording cannot take its AAC track:" << debugText(error);
                    throw TranslatorError::recordingFailed(QStringLiteral("无法创建音频导出器。"));
                }
            }
            if (!writer->write(block.view())) {
                throw PlatformError::file(FileError::unwritable(output, writer->systemMessage()));
            }
        }
    }
    // Reached both when no chunk had an audio track and when the tracks there were gave no frames.
    if (!writer) {
        throw TranslatorError::recordingFailed(QStringLiteral("音频分段没有有效音轨。"));
    }
    if (!writer->finish()) {
        throw PlatformError::file(FileError::unwritable(output, writer->systemMessage()));
    }
}

QCoro::Task<QString> AudioFileMerger::placeAudioChunks(std::vector<PlacedChunk> chunks, double minimumSeconds,
                                                       QString outputURL, CancelToken token)
{
    if (chunks.empty()) {
        throw TranslatorError::recordingFailed(QStringLiteral("没有可合并的音频分段。"));
    }
    // As for a merge: the file at outputURL is replaced only by a complete result.
    const QString placing = QFileInfo(outputURL).absoluteDir().filePath(QStringLiteral("merging-")
                                                                       + uuidText(QUuid::createUuid()) + QStringLiteral(".m4a"));
    try {
        // The chunks move into the job, which owns them while this coroutine is suspended;
        // placeNow takes its own copy to correct and sort.
        QCoro::Task<> laying = runOnWorkerThread<void>(
            workerLabel,
            [chunks = std::move(chunks), minimumSeconds, placing](const CancelToken& stop) {
                placeNow(chunks, minimumSeconds, placing, stop);
            },
            token);
        co_await std::move(laying);
        QCoro::Task<> puttingInPlace = runOnWorkerThread<void>(
            workerLabel, [placing, outputURL](const CancelToken&) { putInPlace(placing, outputURL); }, token);
        co_await std::move(puttingInPlace);
    } catch (...) {
        QFile::remove(placing);
        throw;
    }
    co_return outputURL;
}

// Lays the chunks on one timeline, filling gaps with silence. At 48000 Hz, a 2 s chunk at 0 and
// another at 5 s give 96000 frames, then 144000 of silence, then the second chunk from frame
// 240000. Chunks are neither mixed nor cut: had the second been due at 1 s, it would simply follow
// the first at 2 s.
void AudioFileMerger::placeNow(std::vector<PlacedChunk> chunks, double minimumSeconds, const QString& output,
                               const CancelToken& token)
{
    for (PlacedChunk& chunk : chunks) {
        // Has to come before the sort: a NaN compares false with everything and would break the
        // ordering the sort relies on.
        if (!std::isfinite(chunk.at) || chunk.at < 0) {
            chunk.at = 0;
        }
    }
    // Stable, so chunks with equal times, including those just set to 0, keep the order they were
    // given in.
    std::stable_sort(chunks.begin(), chunks.end(), [](const PlacedChunk& a, const PlacedChunk& b) { return a.at < b.at; });

    std::vector<PlacedChunk> withAudio;
    AudioFileDecoder::Output format;
    for (const PlacedChunk& chunk : chunks) {
        CancelledError::throwIf(token);
        try {
            const std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(chunk.path);
            format.sampleRate = std::max(format.sampleRate, decoder->sampleRate());
            format.channels = std::max(format.channels, std::min(decoder->channels(), 2));
            withAudio.push_back(chunk);
        } catch (const NoAudioStreamError&) {
            continue; // a take without an audio track adds nothing
        }
    }
    // Silence alone never makes a recording, even when minimumSeconds asks for a length.
    if (withAudio.empty()) {
        throw TranslatorError::recordingFailed(QStringLiteral("音频分段没有有效音轨。"));
    }
    format.sampleRate = aacRateFor(format.sampleRate);

    std::unique_ptr<AacFileWriter> writer;
    try {
        // Opened before any decoding, unlike in joinNow, because silence may have to go in ahead
        // of the first chunk.
        writer = AacFileWriter::create(
            output, AacFileWriter::Settings{format.sampleRate, format.channels, bitRatePerChannel * format.channels});
    } catch (const AacTrackError& error) {
        qWarning().noquote() << "placed recording cannot take its AAC track:" << error.errorDescription();
        throw TranslatorError::recordingFailed(QStringLiteral("无法创建音频导出器。"));
    }
    const auto cannotWrite = [&] { return PlatformError(QStringLiteral("%1: cannot write").arg(output)); };
    // Frames in the output so far, at the output rate. Every write must advance it, or later
    // chunks land at the wrong time.
    std::int64_t written = 0;
    PlanarAudioBuffer silence;
    const auto writeSilenceUpTo = [&](std::int64_t frame) {
        while (written < frame) {
            CancelledError::throwIf(token);
            // The last block is cut to fit: a gap of 10000 frames goes out as 4096, 4096 and 1808.
            const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(frame - written, blockFrames));
            silence.reset(format.channels, format.sampleRate, frames); // never written: zeros
            if (!writer->write(silence.view())) {
                throw cannotWrite();
            }
            written += static_cast<std::int64_t>(frames);
        }
    };

    PlanarAudioBuffer block;
    for (const PlacedChunk& chunk : withAudio) {
        // The target counts from the start of the output, not from the previous chunk, so rounding
        // does not add up over many chunks.
        writeSilenceUpTo(framesAt(chunk.at, format.sampleRate));
        const std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(chunk.path, format);
        for (;;) {
            CancelledError::throwIf(token);
            if (!decoder->read(block, blockFrames)) {
                break;
            }
            if (!writer->write(block.view())) {
                throw cannotWrite();
            }
            // Counts what the decoder delivered, which may be less than blockFrames.
            written += static_cast<std::int64_t>(block.frames());
        }
    }
    // Pads the end only: a recording already longer than minimumSeconds is left as it is, and
    // zero, a negative or a non-finite value adds nothing.
    writeSilenceUpTo(framesAt(minimumSeconds, format.sampleRate));
    if (!writer->finish()) {
        throw cannotWrite();
    }
}

} // namespace aurelin

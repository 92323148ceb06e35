/*
 * Evens out the two channels of a recording and mixes them into one, in two passes over the input.
 * The first pass measures the peak and the level per tenth of each side, from which gain() draws
 * one fixed factor per side; the second applies the factors, which is why it cannot start before
 * the whole file was read. The mix goes into a transient WAV, that into a transient M4A, and only
 * the finished M4A takes its place at the output.
 */
#include "audio/files/recording_audio_balancer.h"

#include "base/uuid_text.h"
#include "platform/aac_file_writer.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "platform/wav_file_writer.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace aurelin {
namespace {

const QString workerLabel = QStringLiteral("Velmora.Balancer");

constexpr double targetLevel = 0.14;
constexpr double peakLimit = 0.9;
constexpr double leastGain = 0.25;
constexpr double mostGain = 64.0;
constexpr double silentLevel = 0.00001;
constexpr int bitRate = 64000; // one channel

// Compares the absolute paths as text; symbolic links are not resolved.
bool samePath(const QString& a, const QString& b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// In the output's own folder, so that the last step moves the file within one folder; the fresh
// UUID keeps the transient files of two runs apart.
QString transientBeside(const QString& outputURL, const QString& extension)
{
    return QFileInfo(outputURL).absoluteDir().filePath(QStringLiteral("balanced-") + uuidText(QUuid::createUuid()) + extension);
}

} // namespace

QCoro::Task<QString> RecordingAudioBalancer::balance(QString input, QString outputURL, CancelToken token)
{
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<QString> balancing = runOnWorkerThread<QString>(
        workerLabel, [input, outputURL](const CancelToken& stop) { return balanceNow(input, outputURL, stop); }, token);
    co_return co_await std::move(balancing);
}

// Brings the level of the loud tenths to targetLevel. Pauses are left out first, since a side that
// is mostly silent would otherwise get a low reference and far too much gain.
double RecordingAudioBalancer::gain(double peak, std::vector<double> blockLevels)
{
    // A tenth counts as sound above 1% of the peak: with a peak of 0.5, above 0.005. For a very
    // quiet side silentLevel is the floor.
    const double floor = std::max(0.01 * peak, silentLevel);
    // Written as a negation so that a NaN level is dropped as well; it would break the ordering
    // the sort relies on.
    std::erase_if(blockLevels, [floor](double level) { return !(level > floor); });
    if (blockLevels.empty()) {
        return 1.0;
    }
    std::sort(blockLevels.begin(), blockLevels.end());
    // The 90th percentile of the loud tenths, taking the lower neighbour.
    const std::size_t last = blockLevels.size() - 1;
    // With 8 levels last is 7, 7 * 0.9 = 6.3, and the index is 6: the second loudest, so that one
    // sudden bang does not set the reference.
    const std::size_t index = std::min(last, static_cast<std::size_t>(static_cast<double>(last) * 0.9));
    const double reference = blockLevels[index];
    if (reference > silentLevel && peak > 0) {
        // The peak limit has the last word. A reference of 0.02 asks for 0.14 / 0.02 = 7, but a
        // peak of 0.3 allows only 0.9 / 0.3 = 3, so the factor is 3.
        return std::min(peakLimit / peak, std::clamp(targetLevel / reference, leastGain, mostGain));
    }
    return 1.0;
}

QString RecordingAudioBalancer::balanceNow(const QString& input, const QString& outputURL, const CancelToken& token)
{
    const bool inPlace = samePath(input, outputURL);
    std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(input);
    if (decoder->channels() != 2) {
        if (!inPlace) {
            FileMoves::copyToNew(input, outputURL);
        }
        return outputURL;
    }
    const int sampleRate = decoder->sampleRate();
    const auto blockFrames = static_cast<std::size_t>(std::max(1, sampleRate / 10));

    // Measuring pass: each side's peak and its level per tenth.
    std::array<double, 2> peak{0, 0};
    std::array<std::vector<double>, 2> levels;
    std::uint64_t frames = 0;
    PlanarAudioBuffer block;
    for (;;) {
        CancelledError::throwIf(token);
        if (!decoder->read(block, blockFrames)) {
            break;
        }
        const std::size_t read = block.frames();
        frames += read;
        for (int c = 0; c < 2; ++c) {
            double sum = 0;
            for (const float sample : block.channel(c)) {
                if (!std::isfinite(sample)) {
                    continue; // it still counts among the block's frames
                }
                sum += static_cast<double>(sample) * sample;
                peak[static_cast<std::size_t>(c)] = std::max(peak[static_cast<std::size_t>(c)], std::abs(static_cast<double>(sample)));
            }
            // Divided by the frames really read, so a short last block gets a true level of its
            // own.
            levels[static_cast<std::size_t>(c)].push_back(std::sqrt(sum / static_cast<double>(read)));
        }
    }
    decoder.reset();
    if (frames == 0) {
        throw TranslatorError::recordingFailed(QStringLiteral("分路录音没有有效音频。"));
    }
    // One factor for the whole length of a side: its own loud and quiet passages keep their
    // relation.
    const std::array<double, 2> gains{gain(peak[0], std::move(levels[0])), gain(peak[1], std::move(levels[1]))};

    const QString wavPath = transientBeside(outputURL, QStringLiteral(".wav"));
    const QString m4aPath = transientBeside(outputURL, QStringLiteral(".m4a"));
    // Runs on every way out, by return or exception. After a success the M4A has already been
    // moved away, and removing a missing file does nothing.
    const auto removeTransients = qScopeGuard([&] {
        QFile::remove(wavPath);
        QFile::remove(m4aPath);
    });

    // Mixing pass, into a one-channel 16-bit WAV.
    {
        std::unique_ptr<WavFileWriter> wav = WavFileWriter::create(wavPath, PcmBufferView::SampleFormat::int16, 1, sampleRate);
        decoder = AudioFileDecoder::open(input);
        PlanarAudioBuffer mixed;
        std::uint64_t written = 0;
        while (written < frames) {
            CancelledError::throwIf(token);
            // Never asks for more than the measuring pass counted, so written ends exactly at
            // frames.
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockFrames, frames - written));
            if (!decoder->read(block, wanted)) {
                // The input gave fewer frames than when it was measured; a shortened mix is not
                // passed off as the whole recording.
                throw TranslatorError::recordingFailed(QStringLiteral("无法合成回放音轨。"));
            }
            mixed.reset(1, sampleRate, block.frames());
            std::vector<float>& out = mixed.channel(0);
            const std::vector<float>& left = block.channel(0);
            const std::vector<float>& right = block.channel(1);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Silence for a sample that is not finite, in line with the measuring pass, which
                // left it out; a NaN would pass through the clamp below.
                const double l = std::isfinite(left[i]) ? left[i] : 0.0;
                const double r = std::isfinite(right[i]) ? right[i] : 0.0;
                // Two sides held to a peak of 0.9 give at most 0.5 * (0.9 + 0.9) = 0.9. The clamp
                // catches rounding and a side left at a factor of 1.0, whose peak may be higher.
                out[i] = static_cast<float>(std::clamp(0.5 * (gains[0] * l + gains[1] * r), -peakLimit, peakLimit));
            }
            if (!wav->writeFloat(mixed.view())) {
                throw PlatformError::file(FileError::unwritable(wavPath, wav->systemMessage()));
            }
            written += block.frames();
        }
        decoder.reset();
        // The WAV has to be finished before the encoding below opens it for reading.
        if (!wav->finish()) {
            throw PlatformError::file(FileError::unwritable(wavPath, wav->systemMessage()));
        }
    }
    CancelledError::throwIf(token);

    // The WAV encoded as AAC in M4A.
    {
        std::unique_ptr<AacFileWriter> m4a;
        try {
            m4a = AacFileWriter::create(m4aPath, AacFileWriter::Settings{sampleRate, 1, bitRate});
        } catch (const AacTrackError& error) {
            qWarning().noquote() << "balanced recording cannot take its AAC track:" << debugText(error);
            throw TranslatorError::recordingFailed(QStringLiteral("无法保存调整音量后的录音。"));
        }
        decoder = AudioFileDecoder::open(wavPath);
        while (decoder->read(block, 4096)) {
            if (!m4a->write(block.view())) {
                throw PlatformError::file(FileError::unwritable(m4aPath, m4a->systemMessage()));
            }
        }
        if (!m4a->finish()) {
            throw PlatformError::file(FileError::unwritable(m4aPath, m4a->systemMessage()));
        }
    }
    // The last point at which a cancel still counts; after it the result is put in place.
    CancelledError::throwIf(token);

    // The first step that touches outputURL. Up to here only the transient files were written, so
    // in place, too, the input is still whole.
    if (inPlace) {
        FileMoves::replace(m4aPath, outputURL);
    } else if (QFileInfo::exists(outputURL)) {
        throw TranslatorError::recordingFailed(QStringLiteral("回放音轨已存在，未覆盖原录音。"));
    } else {
        FileMoves::moveToNew(m4aPath, outputURL);
    }
    return outputURL;
}

} // namespace aurelin

/*
 * Reads a recording's input as timed PCM frames, either from an archive of frames as they arrived
 * or, without a usable one, from the audio file cut into tenths of a second. The constructor picks
 * the source, and `next` hands out frames until the end or the first damaged record. `inspect`
 * reads them all for duration and speech, rewinds and hashes the file, so the same reader can then
 * replay from the start. Instances keep a position and are not meant for concurrent calls.
 */
#include "revalidation/input/revalidation_input_reader.h"

#include "audio/live/channel_wakeup.h"
#include "audio/pcm/realtime_pcm_encoder.h"
#include "base/file_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace aurelin {
namespace {

constexpr qint64 pcmBytesPerSecond = 48'000; // PCM16 mono at 24 kHz
// 48,000 bytes a second / 10 = 4,800 bytes, or 2,400 samples.
constexpr qsizetype speechWindowBytes = 4'800; // a tenth of a second
constexpr qint64 hashChunkBytes = 1'048'576;
constexpr double boundaryNudge = 1e-9; // of a tenth

// The metadata of a finalized, error-free archive of this schema; nothing otherwise.
std::optional<RevalidationInputMetadata> usableMetadata(const QDir& folder)
{
    QFile file(folder.filePath(QString::fromLatin1(RevalidationInputArchive::metadataFileName)));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // `readAll` returns what it got even when reading fails, so the error has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    std::optional<RevalidationInputMetadata> metadata;
    try {
        metadata = revalidation_json::decode<RevalidationInputMetadata>(bytes, file.fileName());
    } catch (const std::exception&) {
        // Unreadable metadata counts as no archive, and the constructor turns to the audio file.
        return std::nullopt;
    }
    if (metadata->schemaVersion != 1 || !metadata->finalized || metadata->error) {
        return std::nullopt;
    }
    if (!QFileInfo(folder.filePath(QString::fromLatin1(RevalidationInputArchive::framesFileName))).isFile()) {
        return std::nullopt;
    }
    return metadata;
}

// Up to `wanted` bytes; fewer only at the end of the file. A failing read throws.
qint64 readUpTo(QFile& file, char* into, qint64 wanted)
{
    // A single read may return less than asked before the end of the file, so it repeats until the
    // count is full or nothing more comes.
    qint64 total = 0;
    while (total < wanted) {
        const qint64 got = file.read(into + total, wanted - total);
        if (got < 0) {
            throw FileError::unreadable(file.fileName(), file.errorString());
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

QString noSound()
{
    return QStringLiteral("这条录音没有可复盘的音频。");
}

} // namespace

// The archive is preferred whenever its metadata is usable. If its frames file then cannot be
// opened, this throws and does not fall back to the recording. `monoChannel_` matters only for the
// recording, since archived records name their own channel.
RevalidationInputReader::RevalidationInputReader(const QString& audioPath, const QString& archiveDirectory,
                                                 AudioCaptureMode originalCaptureMode)
    : monoChannel_(originalCaptureMode == AudioCaptureMode::microphone ? CaptureChannel::microphone
                                                                       : CaptureChannel::system),
      audioPath_(audioPath)
{
    const QDir folder(archiveDirectory);
    if (std::optional<RevalidationInputMetadata> metadata = usableMetadata(folder)) {
        metadata_ = std::move(metadata);
        inputPath_ = folder.filePath(QString::fromLatin1(RevalidationInputArchive::framesFileName));
        inputKind_ = QString::fromUtf8(archiveKind);
        packets_ = std::make_unique<QFile>(inputPath_);
        if (!packets_->open(QIODevice::ReadOnly)) {
            throw FileError::openFailure(inputPath_, packets_->errorString());
        }
        return;
    }
    inputPath_ = audioPath;
    inputKind_ = QString::fromUtf8(originalCaptureMode == AudioCaptureMode::mixed ? mixedKind : recordingKind);
    openAudio();
}

RevalidationInputReader::~RevalidationInputReader() = default;

void RevalidationInputReader::openAudio()
{
    audio_ = AudioFileDecoder::open(audioPath_);
    const int rate = audio_->sampleRate();
    if (rate <= 0) {
        throw TranslatorError::recordingFailed(noSound());
    }
    // A tenth of a second per block: 44,100 Hz gives 4,410 frames. The minimum of 1 covers rates
    // below 10.
    blockFrames_ = std::size_t(std::max(1, rate / 10));
    framesRead_ = 0;
    // The decoder knows no length up front: a file is empty when its first block is.
    if (!readBlock()) {
        throw TranslatorError::recordingFailed(noSound());
    }
    // The block read for the emptiness test is kept and handed out by `nextBlock`, since the
    // decoder cannot go back. Its frames are already counted here.
    firstBlock_ = blockFrame(0);
    framesRead_ = qint64(buffer_.frames());
}

bool RevalidationInputReader::readBlock()
{
    return audio_->read(buffer_, blockFrames_);
}

// Converts whatever `buffer_` holds at the moment, so it must follow a successful `readBlock`.
RevalidationPCMFrame RevalidationInputReader::blockFrame(double offset)
{
    return RevalidationPCMFrame{offset, monoChannel_, RealtimePCMEncoder::pcm16Mono24k(buffer_.view())};
}

std::optional<RevalidationPCMFrame> RevalidationInputReader::next()
{
    // The end holds until `reset`, so nothing is read past a damaged record.
    if (ended_) {
        return std::nullopt;
    }
    std::optional<RevalidationPCMFrame> frame = packets_ ? nextRecord() : nextBlock();
    if (!frame) {
        ended_ = true;
    }
    return frame;
}

// A record is a flag in byte 0, a little-endian double offset in bytes 1 to 8, a little-endian
// byte count in bytes 9 to 12, and then the samples.
std::optional<RevalidationPCMFrame> RevalidationInputReader::nextRecord()
{
    // Damage ends the input there: what was archived before it still replays.
    const auto damage = [this](const char* what) -> std::optional<RevalidationPCMFrame> {
        damaged_ = true;
        qWarning().noquote() << "revalidation input ends at a damaged record (" << what << ") after offset"
                             << previousOffset_ << "in" << inputPath_;
        return std::nullopt;
    };
    char header[RevalidationInputArchive::headerBytes];
    const qint64 got = readUpTo(*packets_, header, sizeof header);
    // No bytes at all is the regular end between two records; a partial header is damage.
    if (got == 0) {
        return std::nullopt;
    }
    if (got < qint64(sizeof header)) {
        return damage("torn header");
    }
    const auto flag = static_cast<unsigned char>(header[0]);
    const double offset = std::bit_cast<double>(qFromLittleEndian<quint64>(header + 1));
    const quint32 count = qFromLittleEndian<quint32>(header + 9);
    // Offsets may repeat, as two channels can share a moment, but not go back. NaN would slip
    // through that comparison, hence the finite test. The count must be whole 16-bit samples and
    // within the limit before it is used to allocate.
    if (flag > 1 || !std::isfinite(offset) || offset < previousOffset_ || count == 0 || count % 2 != 0
        || count > maximumFrameBytes) {
        return damage("header");
    }
    QByteArray pcm(qsizetype(count), Qt::Uninitialized);
    if (readUpTo(*packets_, pcm.data(), count) < qint64(count)) {
        return damage("torn samples");
    }
    previousOffset_ = offset;
    return RevalidationPCMFrame{offset, flag == 1 ? CaptureChannel::microphone : CaptureChannel::system,
                                std::move(pcm)};
}

std::optional<RevalidationPCMFrame> RevalidationInputReader::nextBlock()
{
    if (firstBlock_) {
        std::optional<RevalidationPCMFrame> first = std::move(firstBlock_);
        firstBlock_.reset();
        return first;
    }
    const qint64 before = framesRead_;
    if (!readBlock() || buffer_.frames() == 0) {
        return std::nullopt;
    }
    framesRead_ += qint64(buffer_.frames());
    // The offset comes from the count of frames before the block, not from summed durations, so
    // rounding does not build up: at 44,100 Hz the second block starts at 4,410 / 44,100 = 0.1 s.
    return blockFrame(double(before) / double(audio_->sampleRate()));
}

void RevalidationInputReader::reset()
{
    if (packets_) {
        if (!packets_->seek(0)) {
            throw FileError::unreadable(inputPath_, packets_->errorString());
        }
    } else {
        // The decoder cannot seek: reading again means opening again.
        firstBlock_.reset();
        openAudio();
    }
    // Cleared last, so a rewind that throws leaves these as they were.
    previousOffset_ = 0;
    ended_ = false;
    damaged_ = false;
}

// Reads from the current position, so the reader must stand at its first frame. A cancel throws
// between frames and leaves it partway.
RevalidationInputReader::Inspection RevalidationInputReader::inspect(const CancelToken& token)
{
    Inspection result;
    while (true) {
        CancelledError::throwIf(token);
        const std::optional<RevalidationPCMFrame> frame = next();
        if (!frame) {
            break;
        }
        const qsizetype size = frame->pcm.size();
        // The largest end counts, because with two channels the last frame need not end latest.
        // Offset 1.0 with 9,600 bytes ends at 1.2 s.
        result.duration = std::max(result.duration, frame->offset + double(size) / double(pcmBytesPerSecond));
        const QByteArrayView pcm(frame->pcm);
        // Each window is credited to the tenth it starts in: a frame at 0.7 s with 9,600 bytes has
        // windows at 0.7 and 0.8, tenths 7 and 8. The last window may be shorter.
        for (qsizetype start = 0; start < size; start += speechWindowBytes) {
            if (ChannelWakeup::peak(pcm.sliced(start, std::min(speechWindowBytes, size - start)))
                < ChannelWakeup::loudPeak) {
                continue;
            }
            // A window that starts on a tenth (0.7 s read as 0.69999...) belongs to that tenth, not
            // the one before: the nudge is far below any offset a frame file can tell apart.
            const double tenth =
                std::trunc((frame->offset + double(start) / double(pcmBytesPerSecond)) * 10.0 + boundaryNudge);
            // Absurd but finite offsets give indices no set of tenths can hold.
            if (tenth >= double(INT_MIN) && tenth <= double(INT_MAX)) {
                result.speech.insert(int(tenth));
            }
        }
    }
    reset();
    result.sha256 = fingerprint();
    return result;
}

// Hashes the raw bytes of the chosen input file through a handle of its own, so the reading
// position is untouched. Bytes after a damaged record count too; the archive's metadata does not.
QString RevalidationInputReader::fingerprint() const
{
    QFile file(inputPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError::openFailure(inputPath_, file.errorString());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(hashChunkBytes, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), hashChunkBytes);
        if (got < 0) {
            throw FileError::unreadable(inputPath_, file.errorString());
        }
        if (got == 0) {
            break;
        }
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace aurelin

#pragma once

#include "base/cancel_token.h"
#include "platform/audio_file_decoder.h"
#include "platform/planar_audio_buffer.h"
#include "records/enumerations.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/revalidation/revalidation_input_metadata.h"
#include "session/revalidation/revalidation_pcm_frame.h"

#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <set>

namespace aurelin {

// The input of a saved recording as timed PCM frames, as the live engine received it: the
// session's raw-input archive when it was closed whole, else the recording's audio file cut into
// tenths of a second on one channel. Blocking file reads on the calling thread; one caller at a
// time, never the main thread (RevalidationAudioSource runs it on a worker).
class RevalidationInputReader {
public:
    static constexpr const char* archiveKind = "原始分帧输入";
    static constexpr const char* mixedKind = "历史混音（无法还原分路）";
    static constexpr const char* recordingKind = "历史成品录音";
    // A record's PCM may not exceed this many bytes.
    static constexpr quint32 maximumFrameBytes = RevalidationInputArchive::maximumRecordBytes;

    struct Inspection {
        double duration = 0;      // seconds to the end of the last frame
        std::set<int> speech;     // tenths of a second that hold sound
        QString sha256;           // 64 lower-case hex digits of the input file
    };

    // Chooses the archive in archiveDirectory when its "input.json" says finalized, schema 1 and
    // no error and its frame file exists; otherwise the audio file. Throws FileError when the
    // frame file cannot be opened, PlatformError when the audio file cannot, and
    // TranslatorError::recordingFailed when the audio file holds no sound to replay.
    RevalidationInputReader(const QString& audioPath, const QString& archiveDirectory,
                            AudioCaptureMode originalCaptureMode);
    ~RevalidationInputReader();
    RevalidationInputReader(const RevalidationInputReader&) = delete;
    RevalidationInputReader& operator=(const RevalidationInputReader&) = delete;

    // The next frame; nothing at the end, and every time after. The archive's input ends before
    // its first damaged record (a torn end, an impossible header, an offset going back): every
    // whole record before it is kept (damaged() tells). A failing read throws
    // FileError::unreadable, the decoder its PlatformError.
    [[nodiscard]] std::optional<RevalidationPCMFrame> next();
    // Back to the first frame; the offset order is checked from 0 again.
    void reset();
    // Reads every frame once (duration, speech tenths), rewinds, and fingerprints the input
    // file. Throws what next() throws, FileError for the fingerprint, and CancelledError between
    // frames once token is cancelled.
    [[nodiscard]] Inspection inspect(const CancelToken& token = {});

    // The archive's metadata when the archive is used.
    [[nodiscard]] const std::optional<RevalidationInputMetadata>& metadata() const { return metadata_; }
    [[nodiscard]] const QString& inputKind() const { return inputKind_; }
    // The file the input comes from ("input.pcmframes" or the audio file).
    [[nodiscard]] const QString& inputPath() const { return inputPath_; }
    // The archive's input ended at a damaged record rather than at the end of its file.
    [[nodiscard]] bool damaged() const { return damaged_; }

private:
    [[nodiscard]] std::optional<RevalidationPCMFrame> nextRecord();
    [[nodiscard]] std::optional<RevalidationPCMFrame> nextBlock();
    // The next block of the audio file; false at its end.
    bool readBlock();
    [[nodiscard]] RevalidationPCMFrame blockFrame(double offset);
    void openAudio();
    [[nodiscard]] QString fingerprint() const;

    std::unique_ptr<QFile> packets_;              // the frame file, when the archive is used
    std::unique_ptr<AudioFileDecoder> audio_;     // the audio file, otherwise
    PlanarAudioBuffer buffer_;                    // the audio file's reused block
    std::size_t blockFrames_ = 0;
    qint64 framesRead_ = 0;                       // of the audio file, before the next block
    std::optional<RevalidationPCMFrame> firstBlock_; // decoded on opening, not yet handed out
    double previousOffset_ = 0;
    CaptureChannel monoChannel_ = CaptureChannel::system;
    QString audioPath_;
    QString inputPath_;
    std::optional<RevalidationInputMetadata> metadata_;
    QString inputKind_;
    bool ended_ = false;
    bool damaged_ = false;
};

} // namespace aurelin

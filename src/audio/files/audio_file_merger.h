#pragma once

#include "base/cancel_token.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace aurelin {

// Joins the chunk files of one recording (WAV from the microphone and mixed recorders, AAC in
// M4A from the system-audio recorder) end to end into the recording's one M4A file, and, for a
// mixed recording, balances its two capture channels; or lays the separate takes of a recording
// out on its time line.
//
// Stateless. The decoding and encoding run on worker threads; call and await it on the main
// thread. It never changes a chunk file. Two merges must not write the same output at once.
class AudioFileMerger {
public:
    AudioFileMerger() = delete;

    // Merges chunks, in playing order, into outputURL and gives outputURL. The result is made
    // in a transient "merging-" file beside outputURL and put in place only when it is complete
    // and on the disk, so a failed merge leaves an earlier file at outputURL as it was; once it
    // returns, the result outlasts a power cut and the chunks may go. One chunk is taken as it
    // is, byte for byte (or balanced); several are decoded and laid back to back, a chunk
    // without an audio stream left out, and encoded as AAC. Throws
    // TranslatorError::recordingFailed ("没有可合并的音频分段。" for an empty list, "音频分段没有有效
    // 音轨。" when no chunk holds sound, "无法创建音频导出器。" when no AAC track can be made), the
    // balancer's errors, PlatformError in the file system's or FFmpeg's words (one unreadable
    // chunk fails the merge), and CancelledError once token is cancelled.
    [[nodiscard]] static QCoro::Task<QString> mergeAudioChunks(QStringList chunks, QString outputURL,
                                                               bool balanceCaptureChannels, CancelToken token = {});

    // One take of a recording made of separate takes, and when its sound begins, in seconds from
    // the recording's start.
    struct PlacedChunk {
        QString path;
        double at = 0;
    };

    // Lays the takes out on the recording's time line into outputURL and gives outputURL. Each
    // sounds from its time (0 for an earlier or unknown one), or right after the take before it
    // while that one still sounds, so that no take is cut or mixed into another; silence fills
    // the time before, between and after them, up to minimumSeconds in all. The result carries
    // the highest rate and the most channels of the takes; a take without an audio stream is
    // left out. Made, put in place and failing as mergeAudioChunks.
    [[nodiscard]] static QCoro::Task<QString> placeAudioChunks(std::vector<PlacedChunk> chunks, double minimumSeconds,
                                                               QString outputURL, CancelToken token = {});

private:
    static void joinNow(const QStringList& chunks, const QString& output, const CancelToken& token);
    static void placeNow(std::vector<PlacedChunk> chunks, double minimumSeconds, const QString& output,
                         const CancelToken& token);
};

} // namespace aurelin

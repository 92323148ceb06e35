#pragma once

#include "base/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace aurelin {

// Turns a recording that keeps its two capture channels apart (the computer's sound left, the
// microphone right) into one channel in which both sides sound about equally loud: each side is
// brought to a level of 0.14 in its loud tenths of a second, within -12 dB and +36 dB and never
// past a peak of 0.9, and the two are mixed at half each. The result is AAC in M4A.
//
// Stateless. The work runs on a worker thread of its own; call and await it on the main thread.
class RecordingAudioBalancer {
public:
    RecordingAudioBalancer() = delete;

    // Balances input into outputURL and gives outputURL; both may be the same file, which is
    // then replaced in one step at the end. An input without exactly two channels is copied to
    // a different outputURL unchanged, and left alone when it is the same. An existing file at
    // a different outputURL is never replaced. Throws TranslatorError::recordingFailed with the
    // balancer's own words, PlatformError in the file system's or FFmpeg's words, and
    // CancelledError once token is cancelled. Whatever fails, input is unchanged and the
    // transient "balanced-" files beside outputURL are gone.
    [[nodiscard]] static QCoro::Task<QString> balance(QString input, QString outputURL, CancelToken token = {});

    // The factor for one channel: its peak and its levels (root mean square) per tenth.
    [[nodiscard]] static double gain(double peak, std::vector<double> blockLevels);

private:
    static QString balanceNow(const QString& input, const QString& outputURL, const CancelToken& token);
};

} // namespace aurelin

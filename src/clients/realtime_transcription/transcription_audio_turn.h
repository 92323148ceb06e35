#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace aurelin {

// Decides, buffer by buffer, when the realtime PCM sent since the last commit is a finished
// speech turn: the service transcribes without turn detection of its own, so this rule alone
// ends turns. A turn ends at its length limit while it holds speech, or at 0.6 s of quiet after
// speech, never before 0.1 s of audio. The caller resets bytes, quietBytes and heardSpeech
// after each commit or clear.
struct TranscriptionAudioTurn {
    // The loudness measures of realtime PCM. They belong to the audio layer (the wake-up gate's
    // peak and the mixer's level), which the caller hands in so that turns hear what the gate
    // and the meters hear.
    struct Measures {
        float (*peak)(QByteArrayView pcm) = nullptr;   // largest sample over full scale
        double (*level)(QByteArrayView pcm) = nullptr; // 8 x RMS over full scale, at most 1
    };

    static constexpr qint64 minimumCommitBytes = 4'800; // 0.1 s
    static constexpr qint64 quietEndBytes = 28'800;     // 0.6 s
    static constexpr float speechPeak = 0.01f;
    static constexpr float continuingPeak = 0.003f;
    static constexpr double continuingLevel = 0.0064;

    qint64 maximumBytes = 384'000;        // once the connection has returned text
    qint64 initialMaximumBytes = 384'000; // until then
    bool hasTranscript = false;           // set by the client, never cleared on a connection
    qint64 bytes = 0;                     // since the last commit or clear
    qint64 quietBytes = 0;                // of the current run of non-speech buffers
    bool heardSpeech = false;             // the current turn holds a speech buffer
    bool continuingSpeech = false;        // speech is going on; kept across commits

    // Counts pcm into the turn; true when the turn should be committed now.
    [[nodiscard]] bool append(QByteArrayView pcm, const Measures& measures);

    // The limit in force: maximumBytes once text has come back, initialMaximumBytes before.
    [[nodiscard]] qint64 limit() const { return hasTranscript ? maximumBytes : initialMaximumBytes; }
};

} // namespace aurelin

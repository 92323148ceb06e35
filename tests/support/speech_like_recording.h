#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace aurelin::testing {

// A recording of speech-like sound as a 32-bit float WAV (the microphone recorder keeps 48 kHz
// in two channels): bursts of a voice-like tone whose pitch wanders and whose loudness rises and
// falls by syllable, with pauses of quiet room noise between them, never digital silence.
struct SpeechLikeRecording {
    QString path;
    double seconds = 0;
    std::vector<std::pair<double, double>> pauses; // start and end, in seconds

    // Whether t lies inside a pause.
    [[nodiscard]] bool inPause(double t) const;
    // Whether t lies inside a burst, at least margin from its edges.
    [[nodiscard]] bool wellInsideBurst(double t, double margin) const;
};

// Writes about seconds of it to path: bursts of 0.9 to 3.1 s, pauses of 0.45 to 0.8 s.
[[nodiscard]] SpeechLikeRecording writeSpeechLikeRecording(const QString& path, double seconds, int sampleRate = 48000,
                                                           int channels = 2);

} // namespace aurelin::testing

#pragma once

// Real speech for the whole-session tests: short utterances spoken by espeak-ng at test time,
// joined into one WAV file with silence after each, and played into a sink like a tone.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace aurelin::testing {

// One utterance of a clip: its text and where its sound lies in the file, in seconds.
struct SpokenUtterance {
    QString text;
    double start = 0;
    double end = 0;
};

// A mono 16-bit WAV file of utterances, each followed by silence.
struct SpeechClip {
    QString path;
    int sampleRate = 0;
    double seconds = 0;
    std::vector<SpokenUtterance> utterances;
};

// Whether espeak-ng can be run here.
[[nodiscard]] bool canSpeak();

// Speaks texts with the espeak-ng voice ("ja" for Japanese written in kana, "cmn" for Chinese)
// into folder/name.wav, each utterance followed by silenceSeconds of silence (at least 1.2 s, so
// that every service hears each as a turn of its own). Nothing when espeak-ng fails.
[[nodiscard]] std::optional<SpeechClip> speakClip(const QString& folder, const QString& name, const QString& voice,
                                                  const QStringList& texts, double silenceSeconds = 1.2);

// Plays a clip into a sink of the sound server PULSE_SERVER names, from a process of its own
// (paplay with a generous queue, as TonePlayer does), until it ends or the player is destroyed.
class ClipPlayer {
public:
    ClipPlayer(const QString& sink, const QString& path);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    [[nodiscard]] bool isPlaying() const { return process_.state() == QProcess::Running; }
    [[nodiscard]] bool started() const { return started_; }

private:
    QProcess process_;
    bool started_ = false;
};

} // namespace aurelin::testing

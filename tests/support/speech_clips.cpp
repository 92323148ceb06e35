/*
 * Has espeak-ng speak each text into a temporary WAV part, measures where the sound lies in it,
 * and joins the parts with silence into one mono file. Any part that fails gives up the whole
 * clip. A separate player runs paplay on such a file for as long as the object lives.
 */
#include "support/speech_clips.h"

#include "support/test_sound.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aurelin::testing {
namespace {

// Samples louder than this count as the utterance's sound.
constexpr float soundLevel = 0.02f;

} // namespace

bool canSpeak()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty();
}

std::optional<SpeechClip> speakClip(const QString& folder, const QString& name, const QString& voice,
                                    const QStringList& texts, double silenceSeconds)
{
    SpeechClip clip;
    std::vector<float> all;
    for (int i = 0; i < texts.size(); ++i) {
        const QString part = QDir(folder).filePath(name + QStringLiteral("-part%1.wav").arg(i));
        QProcess speaker;
        speaker.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), part, texts[i]});
        if (!speaker.waitForFinished(30000) || speaker.exitStatus() != QProcess::NormalExit || speaker.exitCode() != 0) {
            return std::nullopt;
        }
        const std::optional<DecodedAudio> decoded = decodeAudioFile(part);
        QFile::remove(part);
        if (!decoded || decoded->channels != 1 || decoded->samples.empty()) {
            return std::nullopt;
        }
        // The first part sets the rate; the others must match it, as samples are joined without
        // resampling.
        if (clip.sampleRate == 0) {
            clip.sampleRate = decoded->sampleRate;
        } else if (clip.sampleRate != decoded->sampleRate) {
            return std::nullopt;
        }
        const std::vector<float>& samples = decoded->samples;
        const auto loud = [](float s) { return std::fabs(s) > soundLevel; };
        const auto first = std::find_if(samples.begin(), samples.end(), loud);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
        // Checking one search is enough: if no sample is loud, both find nothing.
        if (first == samples.end()) {
            return std::nullopt;
        }
        const std::size_t from = std::size_t(first - samples.begin());
        // One past the last loud sample: with 10 samples and the last loud one at index 7, the
        // reverse distance is 2 and this is 8.
        const std::size_t to = samples.size() - std::size_t(last - samples.rbegin());
        // Taken before this part is appended, so times count from the start of the joined file:
        // 44100 samples already there at 22050 Hz put this part at 2.0 s.
        const double offset = double(all.size()) / clip.sampleRate;
        clip.utterances.push_back({texts[i], offset + double(from) / clip.sampleRate, offset + double(to) / clip.sampleRate});
        all.insert(all.end(), samples.begin(), samples.end());
        all.insert(all.end(), std::size_t(std::lround(silenceSeconds * clip.sampleRate)), 0.0f);
    }
    clip.path = QDir(folder).filePath(name + QStringLiteral(".wav"));
    QFile file(clip.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(monoWav(all, clip.sampleRate)) < 0) {
        return std::nullopt;
    }
    clip.seconds = double(all.size()) / clip.sampleRate;
    return clip;
}

ClipPlayer::ClipPlayer(const QString& sink, const QString& path)
{
    process_.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=2000"),
                                             QStringLiteral("--client-name=aurelin-test-speech"), path});
    started_ = process_.waitForStarted();
}

ClipPlayer::~ClipPlayer()
{
    // Waits after the kill, so the process has ended before its QProcess is destroyed.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

} // namespace aurelin::testing

#pragma once

// Real sound for the tests: the test sound server that scripts/test starts, a tone played into one
// of its sinks by another process, and FFmpeg's reading of the files a recorder wrote.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace aurelin::testing {

// The test server's two null sinks. The speaker sink is the default sink (the computer's sound);
// the monitor of the microphone sink is the default source (what the microphone hears).
inline const QString speakerSink = QStringLiteral("aurelin_test_sink");
inline const QString microphoneSink = QStringLiteral("aurelin_test_microphone");

// Whether scripts/test started the test sound server (it exports AURELIN_TEST_PULSE_DIR).
[[nodiscard]] bool hasTestSoundServer();

// Whether the test sound server still runs (its process, whose id scripts/test wrote down).
[[nodiscard]] bool testSoundServerIsAlive();

// Skips the current test when there is no test sound server; fails it at once, saying so, when
// the server started but has died, instead of letting it fail later with "Connection refused".
#define AURELIN_SKIP_WITHOUT_SOUND_SERVER()                                                                  \
    if (!::aurelin::testing::hasTestSoundServer())                                                           \
        GTEST_SKIP() << "needs the test sound server of scripts/test";                                       \
    if (!::aurelin::testing::testSoundServerIsAlive())                                                       \
    GTEST_FAIL() << "test sound server is gone"

// Plays a sine tone into a sink from a process of its own (paplay) until destroyed or until
// `seconds` have been played. Tests run at the same time share the sinks, so each test that
// measures its tone gives it a frequency far from every other sound on that sink (see below).
// The player keeps about a second of sound queued at the server: on a loaded machine the player
// and the server itself stall for 200 ms and more, and a null sink that catches up after a stall
// plays silence inside the tone once a stream's queue runs dry. (A player that asks for a latency
// gets about half of it queued: the server books the other half as the sink's latency, which a
// null sink driven by 10 ms streams never uses.)
//
// Sound that tests running at the same time play on the speaker sink, and that every capture of
// the computer's sound hears: tones of 0.1 at 330, 370, 410, 2450, 2950, 3100 and 3300 Hz, one of
// 0.05 at 2050 Hz, one of 0.01 at 2600 Hz, and
// clips of 0.3 s and 0.24 at 440, 660 and 880 Hz (speech playback through Qt Multimedia), tones of
// 0.2 s and 0.3 at 440 and 660 Hz (the revalidation monitor's own output stream). A clip
// that starts or ends inside a measured block spreads into its neighbours: judge tones at least
// 250 Hz away from the clips.
class TonePlayer {
public:
    TonePlayer(const QString& sink, double frequency, double amplitude = 0.1, double seconds = 20);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    [[nodiscard]] bool isPlaying() const { return process_.state() == QProcess::Running; }
    [[nodiscard]] qint64 processId() const { return process_.processId(); }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

// A 16-bit mono WAV image of samples (full scale 1).
[[nodiscard]] QByteArray monoWav(const std::vector<float>& samples, int sampleRate);

// A decoded audio file: interleaved float samples.
struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    [[nodiscard]] std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    [[nodiscard]] double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
    [[nodiscard]] std::vector<float> channel(int index) const;
};

// The whole first audio stream of a file as FFmpeg decodes it; nothing when it cannot be read.
[[nodiscard]] std::optional<DecodedAudio> decodeAudioFile(const QString& path);

// The amplitude of one frequency in mono samples (one bin of a discrete Fourier transform): about
// A for a sine of amplitude A at that frequency, about 0 for silence or other frequencies.
[[nodiscard]] double toneAmplitude(std::span<const float> samples, double sampleRate, double frequency);

// The tone's amplitude in the best of the consecutive blocks of `blockSeconds` (the whole span
// when it holds fewer than two): a gap the sink played inside a tone shifts its phase and lowers
// the reading of a window across it, not of every block.
[[nodiscard]] double bestToneAmplitude(std::span<const float> samples, double sampleRate, double frequency,
                                       double blockSeconds = 0.1);

// How many runs of at least `minimumSeconds` lie below `level` in magnitude: the gaps of silence in
// sound that is a tone throughout (a sine of amplitude A stays below A/10 for a few samples only).
[[nodiscard]] int silentGaps(std::span<const float> samples, double sampleRate, double level,
                             double minimumSeconds = 0.001);

// Realtime PCM (mono 16-bit little-endian) as floats of full scale 1.
[[nodiscard]] std::vector<float> floatsOfRealtimePcm(const QByteArray& pcm);

// The index of the playback stream (sink input) of process pid on the test sound server; -1
// when it has none (yet).
[[nodiscard]] qint64 playbackStreamOfProcess(qint64 pid);

// Whether the playback stream of process pid on the test sound server is corked (a paused
// player's); false when it has none.
[[nodiscard]] bool playbackStreamIsCorked(qint64 pid);

// How many clients ("clients") or record streams ("source-outputs") this process has on the
// test sound server, as pactl lists them; -1 when pactl fails.
[[nodiscard]] int soundServerObjectsOfThisProcess(const QString& kind);

// Whether process pid has a client on the test sound server whose name begins with namePrefix.
[[nodiscard]] bool hasSoundServerClient(qint64 pid, const QString& namePrefix);

} // namespace aurelin::testing

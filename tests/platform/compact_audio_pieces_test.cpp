#include "platform/compact_audio_pieces.h"

#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "support/sound_files.h"
#include "support/speech_like_recording.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Piece = CompactAudioPieces::Piece;

// The loudness of a decoded piece in tenths of a second.
std::vector<double> tenthLevels(const QString& path, int& sampleRate, int& channels, double& seconds)
{
    auto decoder = AudioFileDecoder::open(path);
    sampleRate = decoder->sampleRate();
    channels = decoder->channels();
    const auto tenth = std::size_t(sampleRate / 10);
    std::vector<double> levels;
    std::size_t frames = 0;
    PlanarAudioBuffer block;
    while (decoder->read(block, tenth)) {
        frames += block.frames();
        double sum = 0;
        for (const float sample : block.channel(0)) {
            sum += double(sample) * sample;
        }
        levels.push_back(std::sqrt(sum / double(block.frames())));
    }
    seconds = double(frames) / sampleRate;
    return levels;
}

class CompactAudioPiecesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    [[nodiscard]] QString pieceFolder() const { return dir.filePath(QStringLiteral("pieces")); }
    [[nodiscard]] QStringList leftInFolder() const { return QDir(pieceFolder()).entryList(QDir::Files); }

    QTemporaryDir dir;
};

// Each piece stays within the limit and begins inside a pause; together they hold the whole
// recording in order, as mono at the speech rate, loud where it spoke and quiet where it paused.
TEST_F(CompactAudioPiecesTest, ARecordingIsCutAtPausesIntoMonoPiecesWithinTheLimits)
{
    const support::SpeechLikeRecording recording =
        support::writeSpeechLikeRecording(dir.filePath(QStringLiteral("talk.wav")), 60);
    const AudioFileLimits cases[] = {{0, 20}, {80000, 0}};
    for (const AudioFileLimits& limits : cases) {
        SCOPED_TRACE(limits.maxSeconds > 0 ? "length limit" : "size limit");
        ASSERT_TRUE(QDir().mkpath(pieceFolder()));
        const std::vector<Piece> pieces = CompactAudioPieces::write(recording.path, pieceFolder(), limits);
        ASSERT_GE(pieces.size(), 3u);

        double expectedStart = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            SCOPED_TRACE(piece.path.toStdString());
            EXPECT_EQ(QFileInfo(piece.path).fileName(), QStringLiteral("piece-%1.m4a").arg(i + 1));
            EXPECT_NEAR(piece.startSeconds, expectedStart, 1e-6);
            expectedStart += piece.seconds;
            if (i > 0) {
                EXPECT_TRUE(recording.inPause(piece.startSeconds)) << "cut at " << piece.startSeconds;
            }
            EXPECT_EQ(piece.bytes, QFileInfo(piece.path).size());
            if (limits.maxBytes > 0) {
                EXPECT_LE(piece.bytes, limits.maxBytes);
            }

            int sampleRate = 0;
            int channels = 0;
            double seconds = 0;
            const std::vector<double> levels = tenthLevels(piece.path, sampleRate, channels, seconds);
            EXPECT_EQ(sampleRate, CompactAudioPieces::sampleRate);
            EXPECT_EQ(channels, 1);
            EXPECT_TRUE(test::hasAacLength(std::size_t(std::lround(seconds * sampleRate)), sampleRate, piece.seconds));
            if (limits.maxSeconds > 0) {
                EXPECT_LE(seconds, limits.maxSeconds);
            }
            for (std::size_t t = 0; t < levels.size(); ++t) {
                const double middle = piece.startSeconds + (double(t) + 0.5) / 10;
                if (recording.wellInsideBurst(middle, 0.15)) {
                    EXPECT_GT(levels[t], 0.04) << "speech at " << middle;
                } else if (recording.inPause(middle - 0.15) && recording.inPause(middle + 0.15)) {
                    EXPECT_LT(levels[t], 0.01) << "pause at " << middle;
                }
            }
        }
        EXPECT_NEAR(expectedStart, recording.seconds, 1.0 / CompactAudioPieces::sampleRate);
        ASSERT_TRUE(QDir(pieceFolder()).removeRecursively());
    }
}

// Sound without a pause is still cut, where it is quietest, within the limit.
TEST_F(CompactAudioPiecesTest, SoundWithoutPausesIsCutWithinTheLimitToo)
{
    const QString source = dir.filePath(QStringLiteral("tone.wav"));
    test::writeWav(source, {test::sine(300, 0.3, 24000, 25)}, 24000);
    ASSERT_TRUE(QDir().mkpath(pieceFolder()));
    const std::vector<Piece> pieces = CompactAudioPieces::write(source, pieceFolder(), AudioFileLimits{0, 8});
    ASSERT_GE(pieces.size(), 4u);
    double total = 0;
    for (const Piece& piece : pieces) {
        const std::optional<double> seconds = AudioFileDecoder::duration(piece.path);
        ASSERT_TRUE(seconds);
        EXPECT_LE(*seconds, 8.0);
        total += piece.seconds;
    }
    EXPECT_NEAR(total, 25.0, 1e-3);
}

// A recording that ends just past what one piece holds: its end does not go alone as a sliver
// (the services refuse a tenth of a second), not even when the quietest sound lies right there.
// The sound fades towards the end, so the quietest place the cut may take is the latest one the
// rule leaves: the end keeps the rule's length, and no more than a little over it.
TEST_F(CompactAudioPiecesTest, TheLastPieceIsNeverASliver)
{
    constexpr int rate = CompactAudioPieces::sampleRate;
    const AudioFileLimits limits{0, 60};
    // The shortest piece a recording cut in two may leave; these limits' search stretch allows it.
    constexpr double shortestPiece = 5.0;
    // The most one piece of these limits held before: the quiet patch sits at its very end.
    const double full = (std::floor(60 * 0.98 * rate) - 2048) / rate;
    struct Case {
        const char* name;
        double beyond; // seconds past a full piece
    };
    const Case cases[] = {{"a sliver past a full piece", 0.06}, {"a second and a half past", 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir.filePath(QStringLiteral("talk-%1.wav").arg(c.beyond));
        std::vector<float> samples = test::sine(220, 0.3, rate, full + c.beyond);
        // Half as loud with every second of the last eight before a full piece and beyond.
        const double fading = full - 8;
        for (auto i = std::size_t(fading * rate); i < samples.size(); ++i) {
            samples[i] *= float(std::exp2(fading - double(i) / rate));
        }
        for (auto i = std::size_t((full - 0.1) * rate); i < std::size_t(full * rate); ++i) {
            samples[i] *= 0.01f;
        }
        test::writeWav(source, {samples}, rate);
        ASSERT_TRUE(QDir().mkpath(pieceFolder()));

        const std::vector<Piece> pieces = CompactAudioPieces::write(source, pieceFolder(), limits);
        ASSERT_EQ(pieces.size(), 2u);
        double total = 0;
        for (const Piece& piece : pieces) {
            EXPECT_GE(piece.seconds, shortestPiece) << piece.path.toStdString();
            const std::optional<double> seconds = AudioFileDecoder::duration(piece.path);
            ASSERT_TRUE(seconds);
            EXPECT_LE(*seconds, limits.maxSeconds);
            total += piece.seconds;
        }
        EXPECT_NEAR(total, double(samples.size()) / rate, 1e-6);
        EXPECT_LT(pieces.back().seconds, shortestPiece + 1) << "the cut left the fade's quietest place";
        ASSERT_TRUE(QDir(pieceFolder()).removeRecursively());
    }
}

// Speech over music that never stops, with gaps between words far shorter than a breath and one
// word spoken softly: every cut falls in a gap, clear of both words around it, never in the soft
// word however quiet it is next to the loud ones.
TEST_F(CompactAudioPiecesTest, WithoutAPauseTheCutFallsInAGapBetweenWords)
{
    constexpr int rate = CompactAudioPieces::sampleRate;
    struct Word {
        double seconds;
        double loudness;
        double gapAfter;
    };
    const Word phrase[] = {{0.4, 0.4, 0.12}, {0.6, 0.08, 0.1}, {0.35, 0.4, 0.11}};
    std::vector<float> samples;
    std::vector<std::pair<double, double>> gaps; // start and end, in seconds
    std::uint32_t noise = 777;
    const auto sound = [&](double speech, double seconds) {
        const auto start = samples.size();
        for (std::size_t i = 0; i < std::size_t(seconds * rate); ++i) {
            const double t = double(start + i) / rate;
            noise = noise * 1664525u + 1013904223u;
            const double music = 0.02 * (0.9 + 0.1 * std::sin(2 * std::numbers::pi * 0.3 * t))
                * (std::sin(2 * std::numbers::pi * 330 * t) + std::sin(2 * std::numbers::pi * 415 * t));
            const double room = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.004;
            const double voice = speech * std::sin(2 * std::numbers::pi * (150 + 40 * std::sin(9 * t)) * t);
            samples.push_back(float(music + room + voice));
        }
    };
    while (double(samples.size()) / rate < 40) {
        for (const Word& word : phrase) {
            sound(word.loudness, word.seconds);
            const double start = double(samples.size()) / rate;
            sound(0, word.gapAfter);
            gaps.emplace_back(start, double(samples.size()) / rate);
        }
    }
    const QString source = dir.filePath(QStringLiteral("song.wav"));
    test::writeWav(source, {samples}, rate);
    ASSERT_TRUE(QDir().mkpath(pieceFolder()));

    const std::vector<Piece> pieces = CompactAudioPieces::write(source, pieceFolder(), AudioFileLimits{0, 12});
    ASSERT_GE(pieces.size(), 4u);
    constexpr double clear = 0.02; // of each word's edge
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const double cut = pieces[i].startSeconds;
        const bool inGap = std::any_of(gaps.begin(), gaps.end(), [&](const auto& gap) {
            return cut >= gap.first + clear && cut <= gap.second - clear;
        });
        EXPECT_TRUE(inGap) << "cut at " << cut << " s";
    }
}

// A job called off while it cuts, or one whose recording cannot be read, leaves no piece behind.
TEST_F(CompactAudioPiecesTest, AFailedOrCancelledCutLeavesNoPiece)
{
    const support::SpeechLikeRecording recording =
        support::writeSpeechLikeRecording(dir.filePath(QStringLiteral("talk.wav")), 62, 16000, 1);
    ASSERT_TRUE(QDir().mkpath(pieceFolder()));
    const CancelToken token;
    int progressCalls = 0;
    EXPECT_THROW((void)CompactAudioPieces::write(recording.path, pieceFolder(), AudioFileLimits{0, 10}, token,
                                                 [&](double seconds) {
                                                     ++progressCalls;
                                                     EXPECT_GE(seconds, 60.0);
                                                     EXPECT_FALSE(leftInFolder().isEmpty()) << "pieces were written";
                                                     token.cancel();
                                                 }),
                 CancelledError);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_TRUE(leftInFolder().isEmpty()) << leftInFolder().join(u' ').toStdString();

    const QString notSound = dir.filePath(QStringLiteral("notes.wav"));
    QFile file(notSound);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a recording at all");
    file.close();
    EXPECT_THROW((void)CompactAudioPieces::write(notSound, pieceFolder(), AudioFileLimits{0, 10}), PlatformError);
    EXPECT_TRUE(leftInFolder().isEmpty());
}

} // namespace

#include "platform/compact_audio_pieces.h"

#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "support/sound_files.h"
#include "support/speech_like_recording.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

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

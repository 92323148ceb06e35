/*
 * Assembles movies from an H.264 file and an audio composition, then reads the results back packet
 * by packet and as decoded sound. The fixture writes both inputs afresh for each test: eleven
 * pictures at 600 ticks a second, a short tone and a longer recording on tracks of their own. The
 * tests compare the copied packets, the interleaving, the place of each sound and the cut at the
 * end time. The last one goes through failures that must leave an existing file as it was and no
 * new file behind.
 */
#include "platform/mp4_movie_assembler.h"

#include "platform/audio_file_decoder.h"
#include "platform/h264_video_writer.h"
#include "platform/worker_thread_task.h"
#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/movie_reading.h"
#include "support/sound_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

constexpr int mp4MovieAssemblerRate = 48000;

// Root mean square of count samples starting at from. The sum stops at the end of the samples but
// is still divided by count, so a window that runs past the end reads as quieter rather than
// failing. count must not be zero.
double mp4MovieAssemblerRms(const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

class Mp4MovieAssemblerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A picture every half second up to 5 s, as the writer makes it.
        video = dir.filePath(QStringLiteral("replay.mp4"));
        auto writer = H264VideoWriter::create(video, 640, 360);
        // The lambda captures nothing and takes the writer as a parameter, so the coroutine does
        // not depend on the lambda object after a suspension; the writer itself outlives the wait
        // below.
        auto feeding = [](H264VideoWriter& target) -> QCoro::Task<bool> {
            for (std::int64_t pts = 0; pts <= 3000; pts += 300) {
                // Room is awaited before each append, so that pictures are not handed over faster
                // than the writer takes them.
                QCoro::Task<> waiting = target.waitForRoom();
                co_await std::move(waiting);
                QImage picture(640, 360, QImage::Format_ARGB32_Premultiplied);
                // The hue follows the time, 30 degrees a step: pts 300 gives 30 and pts 3000 gives
                // 300. No two pictures share a colour, so their packets can be told apart.
                picture.fill(QColor::fromHsv(static_cast<int>(pts / 10 % 360), 180, 200));
                if (!target.append(picture, pts)) {
                    co_return false;
                }
            }
            QCoro::Task<bool> finishing = target.finish();
            const bool finished = co_await std::move(finishing);
            co_return finished;
        };
        ASSERT_TRUE(support::awaitTask(feeding(*writer))) << writer->errorText().toStdString();

        tone = dir.filePath(QStringLiteral("tone.wav"));
        recording = dir.filePath(QStringLiteral("recording.wav"));
        // The tone is at 44100 Hz and the recording at the movie's 48000 Hz, so the mix has to
        // bring two rates together.
        test::writeWav(tone, {test::sine(660, 0.4, 44100, 0.18)}, 44100);
        test::writeWav(recording, {test::sine(1000, 0.4, mp4MovieAssemblerRate, 3.0)}, mp4MovieAssemblerRate);
        const std::size_t toneTrack = composition.addTrack();
        // Plays from 0.48 s to 0.66 s.
        composition.track(toneTrack).insert({tone, 0, mediaTicks(0.18), mediaTicks(0.48)});
        const std::size_t recordingTrack = composition.addTrack();
        // Plays from 0.72 s to 3.72 s, which leaves 0.06 s of silence after the tone and sets the
        // length of the whole mix.
        composition.track(recordingTrack).insert({recording, 0, mediaTicks(3.0), mediaTicks(0.72)});
    }

    // Keeps the packets in file order, so comparing two results also compares the order in which
    // they were written.
    std::vector<QByteArray> videoPackets(const support::MovieContents& movie, int stream) const
    {
        std::vector<QByteArray> packets;
        for (const support::MoviePacket& packet : movie.packets) {
            if (packet.stream == stream) {
                packets.push_back(packet.data);
            }
        }
        return packets;
    }

    QTemporaryDir dir;
    QString video;
    QString tone;
    QString recording;
    AudioComposition composition;
};

TEST_F(Mp4MovieAssemblerTest, CopiesThePictureAndEncodesTheMixInterleaved)
{
    const QString output = dir.filePath(QStringLiteral("final.mp4"));
    support::awaitTask(Mp4MovieAssembler::assemble(video, composition, 3601, output));

    const support::MovieContents movie = support::readMovie(output);
    ASSERT_EQ(movie.streams.size(), 2u);
    // -1 stands for a stream not found; the assertions after the loop stop the test before it is
    // used as an index.
    int videoStream = -1;
    int audioStream = -1;
    for (const support::MovieStream& stream : movie.streams) {
        if (stream.codec == QStringLiteral("h264")) {
            videoStream = stream.index;
        } else if (stream.codec == QStringLiteral("aac")) {
            audioStream = stream.index;
            EXPECT_EQ(stream.sampleRate, mp4MovieAssemblerRate);
            EXPECT_EQ(stream.channels, 2);
        }
    }
    ASSERT_GE(videoStream, 0);
    ASSERT_GE(audioStream, 0);
    const support::MovieContents intermediate = support::readMovie(video);
    const std::vector<QByteArray> copied = videoPackets(movie, videoStream);
    // One packet a picture: pts 0 to 3000 in steps of 300 makes 11, all before the end at 3601.
    EXPECT_EQ(copied.size(), 11u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not the packets'
    // bytes.
    EXPECT_TRUE(copied == videoPackets(intermediate, 0)) << "the picture's packets changed";

    // Written in step: a run of one stream's packets never spans more than 2 s while the other
    // stream still has packets to come.
    std::size_t runStart = 0;
    // i goes one past the last packet so that the final run is closed too; the size check comes
    // first and keeps the index in range.
    for (std::size_t i = 1; i <= movie.packets.size(); ++i) {
        if (i < movie.packets.size() && movie.packets[i].stream == movie.packets[runStart].stream) {
            continue;
        }
        // The last run is exempt, as nothing is left to interleave with it: the pictures go on to
        // 5 s while the sound ends at 3.72 s.
        const bool otherFollows = std::any_of(movie.packets.begin() + static_cast<std::ptrdiff_t>(i), movie.packets.end(),
                                              [&](const auto& p) { return p.stream != movie.packets[runStart].stream; });
        if (otherFollows) {
            EXPECT_LE(movie.packets[i - 1].seconds - movie.packets[runStart].seconds, 2.0)
                << "stream " << movie.packets[runStart].stream << " from " << movie.packets[runStart].seconds;
        }
        runStart = i;
    }

    // Decoded to one channel, so channel 0 carries the whole mix for the level checks.
    auto decoder = AudioFileDecoder::open(output, {mp4MovieAssemblerRate, 1});
    std::vector<float> sound;
    PlanarAudioBuffer block;
    while (decoder->read(block, 4800)) {
        sound.insert(sound.end(), block.channel(0).begin(), block.channel(0).end());
    }
    // The length expected is that of the composition, 0.72 + 3.0 s, and not the end time of 3601
    // ticks, about 6 s.
    EXPECT_TRUE(test::hasAacLength(sound.size(), mp4MovieAssemblerRate, 3.72));
    // The spans stay at least 0.01 s clear of each start and stop at 0.48, 0.66, 0.72 and 3.72 s,
    // where lossy coding may smear the edge.
    const struct {
        double from;
        double to;
        bool loud;
    } spans[] = {{0, 0.47, false}, {0.49, 0.65, true}, {0.67, 0.71, false}, {0.73, 3.70, true}};
    for (const auto& span : spans) {
        // Steps of 0.01 s match the window of 480 samples at 48000 Hz, so the windows lie end to
        // end.
        for (double at = span.from; at + 0.01 <= span.to; at += 0.01) {
            const double level = mp4MovieAssemblerRms(sound, static_cast<std::size_t>(at * mp4MovieAssemblerRate), 480);
            ASSERT_EQ(level > 0.1, span.loud) << "at " << at << " s, RMS " << level;
            // A quiet window has a stricter bound than merely not being loud: a level between 0.01
            // and 0.1 fails as well.
            if (!span.loud) {
                ASSERT_LT(level, 0.01) << "at " << at << " s";
            }
        }
    }
}

TEST_F(Mp4MovieAssemblerTest, TakesThePictureUpToTheEnd)
{
    // The end is exclusive: 1500 leaves out the picture at 1500, 1501 takes it, and 1 still keeps
    // the one at 0.
    const struct {
        std::int64_t end;
        std::vector<std::int64_t> pts;
    } cases[] = {{1500, {0, 300, 600, 900, 1200}}, {1501, {0, 300, 600, 900, 1200, 1500}}, {1, {0}}};
    int n = 0;
    for (const auto& c : cases) {
        const QString output = dir.filePath(QStringLiteral("cut-%1.mp4").arg(n++));
        // With an empty composition the packets read back are expected to be the pictures' alone,
        // so no stream has to be picked out below.
        Mp4MovieAssembler::assembleNow(video, AudioComposition{}, c.end, output, {});
        std::vector<std::int64_t> pts;
        for (const support::MoviePacket& packet : support::readMovie(output).packets) {
            pts.push_back(packet.pts);
        }
        // Packets are stored in decoding order, which may differ from the order of presentation.
        std::sort(pts.begin(), pts.end());
        EXPECT_EQ(pts, c.pts) << c.end;
    }
}

TEST_F(Mp4MovieAssemblerTest, FailsWithoutLeavingOrReplacingAFile)
{
    const QString existing = dir.filePath(QStringLiteral("existing.mp4"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    // The arguments are the ones that succeed in the first test; only the file already at the
    // output path differs.
    EXPECT_THROW(support::awaitTask(Mp4MovieAssembler::assemble(video, composition, 3601, existing)), PlatformError);
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");

    const QString output = dir.filePath(QStringLiteral("final.mp4"));
    CancelToken cancelled;
    // Cancelled before the assembly starts, so the outcome does not hang on timing.
    cancelled.cancel();
    EXPECT_THROW(support::awaitTask(Mp4MovieAssembler::assemble(video, composition, 3601, output, cancelled)), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(output));
    // A WAV file in the picture's place has no video stream. The output path is used again, which
    // works only while each failure before it left nothing there.
    EXPECT_THROW(support::awaitTask(Mp4MovieAssembler::assemble(recording, composition, 3601, output)), NoVideoStreamError);
    EXPECT_FALSE(QFileInfo::exists(output));

    {
        // The output may not grow past a few kilobytes: the write fails in FFmpeg's words.
        const support::FileSizeLimit limit(8 * 1024);
        try {
            Mp4MovieAssembler::assembleNow(video, composition, 3601, output, {});
            ADD_FAILURE() << "assembled past the file size limit";
        } catch (const MovieExportError&) {
            // This handler stands ahead of the one for PlatformError so that a MovieExportError is
            // reported here even if it is a kind of PlatformError.
            ADD_FAILURE() << "a write failure taken for refused streams";
        } catch (const PlatformError& error) {
            // Exceeding a file size limit is the system error EFBIG, which is shown in the same
            // words as a full disk.
            EXPECT_EQ(error.errorDescription(),
                      QStringLiteral("未能写入文件“") + QFileInfo(output).fileName() + QStringLiteral("”，因为磁盘空间已满。"));
            // The user sees the file's name alone, while the detail begins with its full path.
            EXPECT_TRUE(error.systemDetail().startsWith(output + QStringLiteral(": "))) << error.systemDetail().toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(output));

    // A sound file gone by the time its place comes: the mix's failure, and the output goes.
    AudioComposition broken = composition;
    // At 600 ticks a second the missing file is due from 1 s to 2 s, on a track of its own beneath
    // the recording, after the tone has already played.
    broken.track(broken.addTrack()).insert({dir.filePath(QStringLiteral("gone.wav")), 0, 600, 600});
    try {
        Mp4MovieAssembler::assembleNow(video, broken, 3601, output, {});
        ADD_FAILURE() << "assembled with a missing sound file";
    } catch (const PlatformError& error) {
        EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("gone.wav"))) << error.errorDescription().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(output));
}

} // namespace

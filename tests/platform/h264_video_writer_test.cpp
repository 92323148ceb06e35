/*
 * Runs the video writer on real files and reads the movies back to compare timestamps, sizes and
 * colours with what went in. Pictures are handed over with append, which can refuse them, so
 * writeAll awaits waitForRoom before each one and finish after the last. Two tests call append
 * directly to reach its refusals: a full queue, ticks that do not grow, a cancelled or finished
 * writer. What the worker has done becomes visible only while support::awaitTask runs the event
 * loop.
 */
#include "platform/h264_video_writer.h"

#include "support/await_task.h"
#include "support/file_size_limit.h"
#include "support/movie_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

QImage solid(QColor colour, int width = 1920, int height = 1080)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Feeds the pictures as the export does, waiting for room before each, and finishes.
QCoro::Task<bool> writeAll(H264VideoWriter& writer, std::vector<std::pair<QImage, std::int64_t>> pictures)
{
    for (auto& [image, pts] : pictures) {
        QCoro::Task<> waiting = writer.waitForRoom();
        co_await std::move(waiting);
        // The first refusal gives false without calling finish, so a false result means either a
        // refused picture or a movie that could not be completed.
        if (!writer.append(std::move(image), pts)) {
            co_return false;
        }
    }
    QCoro::Task<bool> finishing = writer.finish();
    const bool finished = co_await std::move(finishing);
    co_return finished;
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected)
{
    // H.264 encoding loses detail and colours are converted on the way in and out, so each channel
    // may be off by 8: a written 120 accepts 112 to 128.
    if (std::abs(actual.red() - expected.red()) <= 8 && std::abs(actual.green() - expected.green()) <= 8
        && std::abs(actual.blue() - expected.blue()) <= 8) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "decoded " << actual.name().toStdString() << ", written " << expected.name().toStdString();
}

class H264VideoWriterTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    // gtest builds a new fixture for each test, so each has its own folder, removed with its
    // contents at the end.
    QTemporaryDir dir;
};

// Ten full-size pictures encoded and decoded again: a few seconds in a debug build.
TEST_F(H264VideoWriterTest, PicturesKeepTheirTicksAndColoursAndTheLastLastsOneTick)
{
    // The gaps run from 1 tick (2400 to 2401) to 3000 ticks (3000 to 6000), so timestamps rebuilt
    // from a fixed frame rate would not match.
    const std::vector<std::int64_t> ticks{0, 288, 432, 600, 1234, 1800, 2400, 2401, 3000, 6000};
    std::vector<QColor> colours;
    std::vector<std::pair<QImage, std::int64_t>> pictures;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        // Hue moves in steps of 36 and brightness climbs from 60 to 222, so the first and last
        // pictures cannot be mistaken for each other.
        const QColor colour = QColor::fromHsv(static_cast<int>(i * 36), 200, 60 + static_cast<int>(i * 18));
        colours.push_back(colour);
        pictures.emplace_back(solid(colour), ticks[i]);
    }
    const QString path = file(QStringLiteral("movie.mp4"));
    auto writer = H264VideoWriter::create(path, 1920, 1080);
    ASSERT_TRUE(support::awaitTask(writeAll(*writer, std::move(pictures)))) << writer->errorText().toStdString();
    EXPECT_FALSE(writer->failed());

    const support::MovieContents movie = support::readMovie(path);
    ASSERT_EQ(movie.streams.size(), 1u);
    EXPECT_EQ(movie.streams[0].codec, QStringLiteral("h264"));
    EXPECT_EQ(movie.streams[0].width, 1920);
    EXPECT_EQ(movie.streams[0].height, 1080);
    std::vector<std::int64_t> read;
    std::int64_t end = 0;
    for (const support::MoviePacket& packet : movie.packets) {
        read.push_back(packet.pts);
        // The largest end counts, whatever order the packets come in: the last picture starts at
        // 6000 and lasts one tick, which gives 6001.
        end = std::max(end, packet.pts + packet.duration);
    }
    // Packets are stored in decoding order, which differs from display order when the encoder uses
    // B-frames.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, ticks);
    EXPECT_EQ(end, 6001);

    const std::vector<QColor> decoded = support::decodedPictureColours(path);
    ASSERT_EQ(decoded.size(), ticks.size());
    EXPECT_TRUE(near(decoded.front(), colours.front()));
    EXPECT_TRUE(near(decoded.back(), colours.back()));
}

TEST_F(H264VideoWriterTest, RefusesTicksThatDoNotGrowAndPicturesBeyondTheQueue)
{
    const QString path = file(QStringLiteral("movie.mp4"));
    auto writer = H264VideoWriter::create(path, 640, 360);
    EXPECT_TRUE(writer->hasRoom());
    EXPECT_TRUE(writer->append(solid(Qt::red, 640, 360), 100));
    // A tick must be above the last one taken. After 100, the ticks 100, 99 and 0 are refused and
    // 101 goes in; 600 is refused because 700 is already there. That leaves 100, 101, 700 and 701
    // as the four that fill the queue.
    const struct {
        std::int64_t pts;
        bool taken;
    } cases[] = {{100, false}, {99, false}, {0, false}, {101, true}, {101, false}, {700, true}, {600, false}, {701, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(writer->append(solid(Qt::blue, 640, 360), c.pts), c.taken) << c.pts;
    }
    // Four wait now: the worker's news arrives only through the event loop.
    EXPECT_FALSE(writer->hasRoom());
    // 800 is above 701, so only the full queue can refuse it. The same tick is taken once there is
    // room, so a refused picture must not move the last tick forward.
    EXPECT_FALSE(writer->append(solid(Qt::green, 640, 360), 800));
    support::awaitTask(writer->waitForRoom());
    EXPECT_TRUE(writer->hasRoom());
    EXPECT_TRUE(writer->append(solid(Qt::green, 640, 360), 800));
    ASSERT_TRUE(support::awaitTask(writer->finish()));
    // 900 would be a growing tick, so this refusal comes from the writer being finished.
    EXPECT_FALSE(writer->append(solid(Qt::green, 640, 360), 900));

    std::vector<std::int64_t> read;
    for (const support::MoviePacket& packet : support::readMovie(path).packets) {
        read.push_back(packet.pts);
    }
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::int64_t>{100, 101, 700, 701, 800}));
}

TEST_F(H264VideoWriterTest, CancellingOrDroppingAnUnfinishedWriterLeavesNoFile)
{
    for (const bool cancelled : {true, false}) {
        const QString path = file(cancelled ? QStringLiteral("cancelled.mp4") : QStringLiteral("dropped.mp4"));
        auto writer = H264VideoWriter::create(path, 1920, 1080);
        // The file exists from create on, before any picture is added, so a writer given up early
        // has something to remove.
        EXPECT_TRUE(QFileInfo::exists(path));
        for (std::int64_t pts = 0; pts < 4; ++pts) {
            EXPECT_TRUE(writer->append(solid(QColor(40, 80, 120)), pts * 100));
        }
        // Room after four pictures means that the worker has taken at least one, so the writer is
        // given up with encoding already begun.
        support::awaitTask(writer->waitForRoom());
        if (cancelled) {
            writer->cancel();
            EXPECT_FALSE(writer->append(solid(Qt::red), 1000));
            EXPECT_FALSE(support::awaitTask(writer->finish()));
        } else {
            writer.reset();
        }
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    // Hidden files are listed too, so a leftover under a name with a leading dot would also be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(H264VideoWriterTest, AFailedWriteFailsTheMovieAndTakesTheFileAway)
{
    const QString path = file(QStringLiteral("movie.mp4"));
    std::vector<std::pair<QImage, std::int64_t>> pictures;
    // The fixed seed gives the same noise on every run.
    std::mt19937 noise(7);
    for (std::int64_t i = 0; i < 6; ++i) {
        QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Alpha stays at 255 because in a premultiplied format no colour channel may
                // exceed it.
                line[x] = 0xff000000u | (noise() & 0xffffffu);
            }
        }
        pictures.emplace_back(image, i * 100);
    }
    // Pictures of noise need far more than the few kilobytes the file may take.
    const support::FileSizeLimit limit(16 * 1024);
    auto writer = H264VideoWriter::create(path, 640, 360);
    EXPECT_FALSE(support::awaitTask(writeAll(*writer, std::move(pictures))));
    EXPECT_TRUE(writer->failed());
    // The limit is EFBIG: told in Chinese words, FFmpeg's and the path kept for the log.
    EXPECT_EQ(writer->errorText(), QStringLiteral("磁盘空间已满"));
    EXPECT_TRUE(writer->systemMessage().startsWith(path + QStringLiteral(": "))) << writer->systemMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(H264VideoWriterTest, NeverReplacesWhatStandsAtThePath)
{
    const QString folder = file(QStringLiteral("a folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString existing = file(QStringLiteral("existing.mp4"));
    {
        QFile out(existing);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("kept");
    }
    for (const QString& path : {folder, existing}) {
        try {
            (void)H264VideoWriter::create(path, 1920, 1080);
            ADD_FAILURE() << "made " << path.toStdString();
        } catch (const VideoTrackError&) {
            // Handlers are tried in order, so this one stands before the PlatformError handler to
            // catch the more particular error first.
            ADD_FAILURE() << "the file system's failure taken for the encoder's";
        } catch (const PlatformError& error) {
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("未能写入文件“") + QFileInfo(path).fileName()))
                << error.what();
            const QString text = error.systemDetail();
            // The size check asks for at least one character after the path, the colon and the
            // space, so an empty reason does not pass.
            EXPECT_TRUE(text.startsWith(path + QStringLiteral(": ")) && text.size() > path.size() + 2) << text.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
}

} // namespace

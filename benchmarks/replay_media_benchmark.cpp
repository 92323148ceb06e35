// The replay's media work at full size. Encoding: 300 screenshot-like 1920 x 1080 pictures with
// text through the H.264 writer, one picture every 0.2 s of replay (run it under
// `taskset -c 0,1` for the figure on two cores). Mixing: a one-hour recording with 50 teacher
// clips mixed and encoded to M4A, with the peak memory of that step.

#include "benchmark_main.h"

#include "platform/aac_file_writer.h"
#include "platform/audio_composition.h"
#include "platform/h264_video_writer.h"
#include "support/await_task.h"
#include "support/mp3_tone.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace {

using namespace aurelin;

constexpr int pictureCount = 300;
// The movie's clock runs at 600 ticks a second, so 300 pictures of 120 ticks make 36,000 ticks,
// exactly one minute.
constexpr std::int64_t ticksPerPicture = 120; // 0.2 s

// A caption window as the replay draws it: panels, a title and lines of text that grow by one
// line per picture.
QImage screenshot(int index)
{
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 244, 240));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, 1920, 96), QColor(52, 60, 92));
    painter.fillRect(QRect(1380, 96, 540, 984), QColor(232, 228, 220));
    painter.setPen(Qt::white);
    QFont title;
    title.setPixelSize(40);
    painter.setFont(title);
    // Five pictures share one second of the title's clock: picture 7 shows 00:01 and the last,
    // 299, shows 00:59.
    painter.drawText(QRect(40, 20, 1200, 60), Qt::AlignVCenter, QStringLiteral("会议回放 · 00:%1").arg(index / 5, 2, 10, QLatin1Char('0')));
    QFont body;
    body.setPixelSize(34);
    painter.setFont(body);
    // The count runs from 1 to 22 and then starts over: picture 21 has 22 lines, picture 22 has
    // one again. The lowest baseline is 150 + 21 * 42 = 1032, still inside the 1080 rows.
    const int lines = 1 + index % 22;
    for (int line = 0; line < lines; ++line) {
        painter.setPen(line % 2 == 0 ? QColor(30, 30, 30) : QColor(90, 90, 140));
        painter.drawText(QPoint(48, 150 + line * 42),
                         line % 2 == 0 ? QStringLiteral("今日は会議の議題を確認しましょう。第%1項目についてです。").arg(index + line)
                                       : QStringLiteral("今天确认一下会议的议题。关于第%1项。").arg(index + line));
    }
    painter.setPen(QColor(60, 60, 60));
    // One to six cards, by the same kind of cycle. The sixth starts at 130 + 5 * 150 = 880 and
    // ends at 1010, so it is not cut off by the picture's edge.
    for (int card = 0; card < 1 + index % 6; ++card) {
        painter.drawRoundedRect(QRect(1410, 130 + card * 150, 480, 130), 16, 16);
        painter.drawText(QRect(1430, 140 + card * 150, 440, 110), Qt::TextWordWrap,
                         QStringLiteral("建议回答：可以先确认预算，再讨论日程。%1").arg(card));
    }
    return image;
}

// Feeds the pictures to the writer in order and finishes the file, giving false as soon as an
// append fails, in which case finish() is not called. Both arguments are references held across
// suspensions, so the caller must keep them alive until the task is done.
QCoro::Task<bool> encodeAll(H264VideoWriter& writer, const std::vector<QImage>& pictures)
{
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Waiting before each append lets the writer hold back the loop, which could otherwise
        // hand over pictures faster than they are encoded.
        QCoro::Task<> waiting = writer.waitForRoom();
        co_await std::move(waiting);
        // The time stamp follows from the index alone: picture 5 lies at 600 ticks, one second in.
        if (!writer.append(pictures[i], static_cast<std::int64_t>(i) * ticksPerPicture)) {
            co_return false;
        }
    }
    QCoro::Task<bool> finishing = writer.finish();
    const bool finished = co_await std::move(finishing);
    co_return finished;
}

void BM_EncodeScreenshots(benchmark::State& state)
{
    // The pictures are drawn before the loop so that painting stays out of the timing. At four
    // bytes a pixel each takes about 8.3 MB, so the whole set needs about 2.5 GB of memory.
    std::vector<QImage> pictures;
    for (int i = 0; i < pictureCount; ++i) {
        pictures.push_back(screenshot(i));
    }
    QTemporaryDir dir;
    qint64 size = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("movie-%1.mp4").arg(state.iterations()));
        auto writer = H264VideoWriter::create(path, 1920, 1080);
        if (!testing::awaitTask(encodeAll(*writer, pictures))) {
            state.SkipWithError(writer->errorText().toStdString().c_str());
            return;
        }
        // The size is read only after finish() has succeeded, and before the file is removed. The
        // counter below uses the size from the last iteration.
        size = QFileInfo(path).size();
        QFile::remove(path);
    }
    const double minutes = static_cast<double>(pictureCount * ticksPerPicture) / 600 / 60;
    // The library multiplies this by the iterations and divides by the elapsed time: two
    // iterations in 10 s give 60 frames a second.
    state.counters["frames_per_s"] = benchmark::Counter(pictureCount, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB_per_minute"] = static_cast<double>(size) / 1e6 / minutes;
}
BENCHMARK(BM_EncodeScreenshots)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Reads the process's highest resident size from the kernel's status text. For "VmHWM: 5120 kB",
// substr(6) drops the label, and stoul skips the blanks and stops at the unit, giving 5120. The
// result is 0 if there is no such line.
std::size_t peakResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

void BM_MixAnHourWithFiftyClips(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("recording.m4a"));
    {
        // An hour of quiet speech-like sound, written in blocks as a recorder would.
        auto writer = AacFileWriter::create(recording, AacFileWriter::Settings{48000, 1, 64000});
        PlanarAudioBuffer block(1, 48000, 48000);
        for (int second = 0; second < 3600; ++second) {
            for (int i = 0; i < 48000; ++i) {
                // Time counts on from the start of the hour, not of the block, so the slow swell
                // of sin(t) has no jump at block borders. The swell moves the peak level between
                // 0.04 and 0.2.
                const double t = second + i / 48000.0;
                block.channel(0)[static_cast<std::size_t>(i)] =
                    static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) * (0.6 + 0.4 * std::sin(t)));
            }
            writer->write(block.view());
        }
        // The recording is finished before the composition below refers to it by path.
        writer->finish();
    }
    const QByteArray clip = testing::mp3Tone(4.0, 440);
    AudioComposition composition;
    const std::size_t recordingTrack = composition.addTrack();
    composition.track(recordingTrack).insert({recording, 0, mediaTicks(3600), 0});
    composition.track(recordingTrack).setVolume(0, 1.0);
    for (int i = 0; i < 50; ++i) {
        const QString path = dir.filePath(QStringLiteral("clip-%1.mp3").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(clip);
        file.close();
        // Clips start 70 s apart and last 4 s, so they do not overlap. The last one, i = 49, runs
        // from 3460 s to 3464 s, within the hour.
        const std::int64_t position = mediaTicks(30.0 + i * 70.0);
        const std::size_t track = composition.addTrack();
        composition.track(track).insert({path, 0, mediaTicks(4.0), position});
        composition.track(track).setVolume(0, 1.0);
        // The recording is silent while a clip sounds and returns to full volume after it: clip 1
        // mutes it from 100 s to 104 s.
        composition.track(recordingTrack).setVolume(position, 0.0);
        composition.track(recordingTrack).setVolume(position + mediaTicks(4.0), 1.0);
    }

    // The peak from here on only.
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("preview-%1.m4a").arg(state.iterations()));
        auto writer = AacFileWriter::create(path, AacFileWriter::Settings{48000, 2, 128000});
        AudioCompositionReader reader(composition);
        PlanarAudioBuffer block;
        // One block is reused for the whole mix, and each is written before the next is read, so
        // this loop itself never gathers the hour in memory.
        while (reader.read(block, 4800)) {
            writer->write(block.view());
        }
        writer->finish();
        QFile::remove(path);
    }
    // Resetting the peak sets it to what was resident at that moment, so this figure includes the
    // memory the process already held, not just what the mix added.
    state.counters["peak_MB"] = static_cast<double>(peakResidentKilobytes()) / 1024;
}
BENCHMARK(BM_MixAnHourWithFiftyClips)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return aurelin::bench::run<QGuiApplication>(argc, argv, true);
}

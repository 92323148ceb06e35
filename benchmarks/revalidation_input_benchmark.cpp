// The inspection a revalidation runs before it starts: an hour of two-channel raw input (a
// record of 0.1 s per channel, about 346 MB) read frame by frame for its length and speech
// tenths, then fingerprinted, from a warm page cache. The file is written once, outside the
// timing, through the live session's own archive writer.

#include "benchmark_main.h"

#include "records/translator_settings.h"
#include "revalidation/input/revalidation_input_reader.h"
#include "session/revalidation/revalidation_input_archive.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using namespace aurelin;

constexpr int tenthsPerHour = 36'000;
constexpr qsizetype tenthBytes = 4'800;

// A tenth of a second of a 220 Hz tone, or of silence.
QByteArray tenth(bool sound)
{
    QByteArray pcm(tenthBytes, '\0');
    if (sound) {
        for (qsizetype i = 0; i < tenthBytes / 2; ++i) {
            qToLittleEndian(qint16(std::lround(6000 * std::sin(2 * std::numbers::pi * 220 * double(i) / 24000))),
                            pcm.data() + 2 * i);
        }
    }
    return pcm;
}

struct Archive {
    QTemporaryDir folder;
    QString audio;

    Archive()
    {
        const Date startedAt{0};
        auto archive = RevalidationInputArchive::create(folder.path(), startedAt, TranslatorSettings{});
        const QByteArray loud = tenth(true);
        const QByteArray quiet = tenth(false);
        for (int k = 0; k < tenthsPerHour; ++k) {
            // The system speaks two seconds in three, the room one in three.
            archive->append(k % 30 < 20 ? loud : quiet, CaptureChannel::system, startedAt + k / 10.0);
            archive->append(k % 30 >= 20 ? loud : quiet, CaptureChannel::microphone, startedAt + k / 10.0 + 0.01);
        }
        archive->close();
        audio = folder.filePath(QStringLiteral("unused.m4a"));
        // Warm the page cache.
        QFile file(folder.filePath(QString::fromLatin1(RevalidationInputArchive::framesFileName)));
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(1 << 20).isEmpty()) {
            }
        }
    }
};

void inspectAnHourOfTwoChannels(benchmark::State& state)
{
    static const Archive archive;
    std::size_t speech = 0;
    double duration = 0;
    for (auto _ : state) {
        RevalidationInputReader reader(archive.audio, archive.folder.path(), AudioCaptureMode::mixed);
        const RevalidationInputReader::Inspection inspection = reader.inspect();
        speech = inspection.speech.size();
        duration = inspection.duration;
        benchmark::DoNotOptimize(inspection);
    }
    const qint64 bytes = QFile(archive.folder.filePath(QString::fromLatin1(RevalidationInputArchive::framesFileName))).size();
    state.counters["speech_tenths"] = double(speech);
    state.counters["duration_s"] = duration;
    state.SetBytesProcessed(state.iterations() * bytes);
}

} // namespace

BENCHMARK(inspectAnHourOfTwoChannels)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return aurelin::bench::run<QCoreApplication>(argc, argv);
}

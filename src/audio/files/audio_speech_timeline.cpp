/*
 * Decodes a file in blocks of a tenth of a second and collects the numbers of the blocks that hold
 * a loud enough sample. speechTenths() only moves the work to a worker thread; readNow() pulls the
 * blocks from the decoder in order and asks peak() about each. The length is worked out from the
 * frames really decoded.
 */
#include "audio/files/audio_speech_timeline.h"

#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace aurelin {
namespace {

const QString workerLabel = QStringLiteral("Velmora.SpeechTimeline");

constexpr float speechPeak = 0.01f;

} // namespace

QCoro::Task<AudioSpeechTimeline::Result> AudioSpeechTimeline::speechTenths(QString path, CancelToken token)
{
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<Result> reading = runOnWorkerThread<Result>(
        workerLabel, [path](const CancelToken& own) { return readNow(path, own); }, token);
    Result result = co_await std::move(reading);
    co_return result;
}

AudioSpeechTimeline::Result AudioSpeechTimeline::readNow(const QString& path, const CancelToken& token)
{
    CancelledError::throwIf(token);
    const std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(path);
    const int sampleRate = decoder->sampleRate();
    // Whole-number division: 44100 Hz gives 4410 frames, and a rate below 10 Hz would give 0
    // without the lower bound.
    const auto blockFrames = static_cast<std::size_t>(std::max(1, sampleRate / 10));
    Result result;
    std::uint64_t frames = 0;
    PlanarAudioBuffer block;
    // Quiet blocks are counted too, so k stays a position in time: block 12 begins about 1.2 s in.
    for (int k = 0; decoder->read(block, blockFrames); ++k) {
        CancelledError::throwIf(token);
        frames += block.frames();
        if (peak(block) >= speechPeak) {
            result.tenths.insert(k);
        }
    }
    result.seconds = static_cast<double>(frames) / sampleRate;
    return result;
}

float AudioSpeechTimeline::peak(const PlanarAudioBuffer& block)
{
    float largest = 0;
    for (int c = 0; c < block.channelCount(); ++c) {
        for (const float sample : block.channel(c)) {
            largest = std::max(largest, std::abs(sample)); // a NaN never wins the comparison
        }
    }
    return std::min(largest, 1.0f);
}

} // namespace aurelin

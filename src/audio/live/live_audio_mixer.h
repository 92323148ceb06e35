#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace aurelin {

// Joins the realtime PCM of the computer's sound and of the microphone into blocks of the mix.
// The two capture threads append, the mixing thread drains; the lock guards only the queued
// samples and the expectations and is never held while a block is built or handed on.
class LiveAudioMixer {
public:
    static constexpr qsizetype maximumQueuedSamples = 240'000; // 10 s per side
    static constexpr qsizetype stallSamples = 7'200;           // 0.3 s: how long one side waits for the other

    // One drained block of n frames, n being the longer side; the shorter side is padded with silence.
    struct Output {
        QByteArray mono;   // realtime PCM of the mix
        QByteArray stereo; // 16-bit little-endian, system left, microphone right
    };

    // Queue one side's realtime PCM; beyond 10 s the oldest samples of that side are dropped.
    void appendSystem(QByteArrayView pcm);
    void appendMicrophone(QByteArrayView pcm);

    // The next block, or nothing while there is nothing to hand on. Both sides expected: the
    // common length of both, or everything once one side has waited 0.3 s for the other, or
    // everything on flush. One side expected: everything of it; the other side is discarded.
    [[nodiscard]] std::optional<Output> drain(bool flush);

    // Which sides are running; set by each start of the mixed capture.
    void setExpected(bool system, bool microphone);
    // Empties both sides.
    void removeAll();

    // Sample by sample sum clamped to 16 bits, without scaling; the shorter side counts as silence.
    [[nodiscard]] static std::vector<qint16> mix(std::span<const qint16> system, std::span<const qint16> microphone);
    // The meter level of realtime PCM.
    [[nodiscard]] static double level(QByteArrayView pcm);

private:
    void append(std::vector<qint16>& side, QByteArrayView pcm);
    [[nodiscard]] static Output output(std::span<const qint16> system, std::span<const qint16> microphone);

    std::mutex lock_;
    std::vector<qint16> systemSamples_;
    std::vector<qint16> micSamples_;
    bool expectSystem_ = true;
    bool expectMicrophone_ = true;
};

} // namespace aurelin

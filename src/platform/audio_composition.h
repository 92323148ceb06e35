#pragma once

#include "base/cancel_token.h"
#include "platform/audio_file_decoder.h"
#include "platform/planar_audio_buffer.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace aurelin {

// Every media time of the replay is a whole number of ticks of 1/600 s.
inline constexpr std::int64_t mediaTicksPerSecond = 600;

// The nearest tick to a time in seconds.
[[nodiscard]] inline std::int64_t mediaTicks(double seconds)
{
    return std::llround(seconds * static_cast<double>(mediaTicksPerSecond));
}

// Sound laid out on a time line: tracks of parts of audio files, each track with its own volume
// over time. A plain value; AudioCompositionReader turns it into the mixed sound.
class AudioComposition {
public:
    // The part [sourceStart, sourceStart + length) of the file's first audio stream, sounding
    // from position on. Ticks throughout.
    struct Insertion {
        QString path;
        std::int64_t sourceStart = 0;
        std::int64_t length = 0;
        std::int64_t position = 0;

        [[nodiscard]] std::int64_t end() const { return position + length; }
        friend bool operator==(const Insertion&, const Insertion&) = default;
    };

    // From `at` on, the track sounds at `volume` (1.0 is unchanged).
    struct VolumeStep {
        std::int64_t at = 0;
        double volume = 1.0;
        friend bool operator==(const VolumeStep&, const VolumeStep&) = default;
    };

    struct Track {
        std::vector<Insertion> insertions;
        std::vector<VolumeStep> volumeSteps; // in the order they were added

        void insert(Insertion insertion) { insertions.push_back(std::move(insertion)); }
        void setVolume(std::int64_t at, double volume) { volumeSteps.push_back({at, volume}); }
        // 1.0 before the first step; the latest step at or before `at`, and of two at one tick
        // the one added later.
        [[nodiscard]] double volumeAt(std::int64_t at) const;
    };

    // A new empty track; its index stays valid as more tracks are added.
    std::size_t addTrack()
    {
        tracks_.emplace_back();
        return tracks_.size() - 1;
    }
    [[nodiscard]] Track& track(std::size_t index) { return tracks_[index]; }
    [[nodiscard]] const Track& track(std::size_t index) const { return tracks_[index]; }
    [[nodiscard]] const std::vector<Track>& tracks() const { return tracks_; }
    [[nodiscard]] std::size_t trackCount() const { return tracks_.size(); }

    // The latest end of any insertion; 0 when there is none.
    [[nodiscard]] std::int64_t duration() const;

private:
    std::vector<Track> tracks_;
};

// Reads a composition's mixed sound front to back at 48,000 Hz stereo, where a tick is exactly
// 80 frames. A file is opened when its insertion starts sounding and closed when it ends, so only
// the files sounding at one moment are open and a long composition never sits in memory. Use it
// from one thread.
class AudioCompositionReader {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr std::int64_t framesPerTick = sampleRate / mediaTicksPerSecond;

    explicit AudioCompositionReader(AudioComposition composition, CancelToken token = {});
    ~AudioCompositionReader();
    AudioCompositionReader(const AudioCompositionReader&) = delete;
    AudioCompositionReader& operator=(const AudioCompositionReader&) = delete;

    // Refills block with the next `frames` frames of the mix, fewer only at its end; false (and
    // an empty block) once the composition's duration is reached. Throws what AudioFileDecoder
    // throws for a file (NoAudioStreamError, PlatformError), and CancelledError when the token
    // has been cancelled.
    bool read(PlanarAudioBuffer& block, std::size_t frames);

    // Frames of the mix in all, and read so far.
    [[nodiscard]] std::int64_t totalFrames() const { return totalFrames_; }
    [[nodiscard]] std::int64_t position() const { return position_; }
    // Files open now, and the most that were open at once.
    [[nodiscard]] int openDecoders() const { return openDecoders_; }
    [[nodiscard]] int mostOpenDecoders() const { return mostOpenDecoders_; }

private:
    struct Voice;
    struct Gain;

    void start(Voice& voice);
    void mixInto(Voice& voice, PlanarAudioBuffer& block, std::int64_t from, std::int64_t to);

    CancelToken token_;
    std::vector<Voice> voices_; // by start frame
    std::vector<Gain> gains_;   // one per track
    std::size_t nextVoice_ = 0;
    std::vector<std::size_t> sounding_;
    PlanarAudioBuffer scratch_;
    std::int64_t totalFrames_ = 0;
    std::int64_t position_ = 0;
    int openDecoders_ = 0;
    int mostOpenDecoders_ = 0;
};

} // namespace aurelin

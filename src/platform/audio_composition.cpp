/*
 * Lays out a composition's sound in time and streams its mix. The reader's constructor turns the
 * insertions, given in ticks, into voices counted in output frames and sorted by start. Each
 * read() then opens the voices its block reaches, adds their samples to the block through their
 * track's gain, and closes those that end in it. Between calls position_, nextVoice_ and sounding_
 * say how far the mix has come, so blocks can only be read front to back.
 */
#include "platform/audio_composition.h"

#include "platform/worker_thread_task.h"

#include <algorithm>
#include <limits>

namespace aurelin {
namespace {

// The steps of a track in time order; of steps at one tick, the one added later comes last.
std::vector<AudioComposition::VolumeStep> orderedSteps(std::vector<AudioComposition::VolumeStep> steps)
{
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return steps;
}

} // namespace

// The steps may be in any time order, so the whole list is scanned. The >= lets a later entry win
// at an equal tick: with steps (600, 0.5) and (600, 0.2), tick 600 gives 0.2.
double AudioComposition::Track::volumeAt(std::int64_t at) const
{
    double volume = 1.0;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (const VolumeStep& step : volumeSteps) {
        if (step.at <= at && step.at >= latest) {
            latest = step.at;
            volume = step.volume;
        }
    }
    return volume;
}

std::int64_t AudioComposition::duration() const
{
    // Starting from 0 keeps the result from going negative when an insertion ends before the time
    // line begins.
    std::int64_t end = 0;
    for (const Track& track : tracks_) {
        for (const Insertion& insertion : track.insertions) {
            if (insertion.length > 0) {
                end = std::max(end, insertion.end());
            }
        }
    }
    return end;
}

// One insertion in output frames, sounding in [startFrame, endFrame). The decoder exists only from
// start() until the block that reaches endFrame.
struct AudioCompositionReader::Voice {
    std::size_t track = 0;
    QString path;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::int64_t skipFrames = 0; // of the file, before its sound is heard
    std::unique_ptr<AudioFileDecoder> decoder;
    // Set once the file has no more sound; mixInto() then leaves the voice silent, though its
    // decoder stays open until endFrame.
    bool exhausted = false;
};

// A track's volume per frame, as runs of one value.
struct AudioCompositionReader::Gain {
    std::vector<AudioComposition::VolumeStep> steps;

    // The volume at `frame`, and the first frame after it where it may change.
    [[nodiscard]] std::pair<float, std::int64_t> at(std::int64_t frame) const
    {
        // Finds the first step strictly after the frame, so a step applies from its own first
        // frame. A step at tick 10 starts at frame 800: frame 799 still has the old volume and
        // reports 800 as the change.
        const auto next = std::upper_bound(steps.begin(), steps.end(), frame,
                                           [](std::int64_t f, const auto& step) { return f < step.at * framesPerTick; });
        const double volume = next == steps.begin() ? 1.0 : std::prev(next)->volume;
        const std::int64_t change = next == steps.end() ? std::numeric_limits<std::int64_t>::max() : next->at * framesPerTick;
        return {static_cast<float>(volume), change};
    }
};

AudioCompositionReader::AudioCompositionReader(AudioComposition composition, CancelToken token) : token_(std::move(token))
{
    totalFrames_ = composition.duration() * framesPerTick;
    for (std::size_t t = 0; t < composition.trackCount(); ++t) {
        const AudioComposition::Track& track = composition.track(t);
        gains_.push_back(Gain{orderedSteps(track.volumeSteps)});
        for (const AudioComposition::Insertion& insertion : track.insertions) {
            if (insertion.length <= 0) {
                continue;
            }
            Voice voice;
            voice.track = t;
            voice.path = insertion.path;
            voice.startFrame = insertion.position * framesPerTick;
            voice.endFrame = insertion.end() * framesPerTick;
            voice.skipFrames = std::max<std::int64_t>(insertion.sourceStart, 0) * framesPerTick;
            // What lies before time 0 is never heard, so it is skipped in the file instead. A
            // position of -5 ticks gives startFrame -400: 400 more frames are skipped and the
            // voice starts at 0.
            if (voice.startFrame < 0) {
                voice.skipFrames -= voice.startFrame;
                voice.startFrame = 0;
            }
            // Drops an insertion that ends at or before time 0, whose start was just moved to 0.
            if (voice.endFrame > voice.startFrame) {
                voices_.push_back(std::move(voice));
            }
        }
    }
    // read() opens voices by moving nextVoice_ forward only, which needs them in order of their
    // start.
    std::stable_sort(voices_.begin(), voices_.end(), [](const Voice& a, const Voice& b) { return a.startFrame < b.startFrame; });
}

AudioCompositionReader::~AudioCompositionReader() = default;

bool AudioCompositionReader::read(PlanarAudioBuffer& block, std::size_t frames)
{
    CancelledError::throwIf(token_);
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(frames), totalFrames_ - position_);
    if (count <= 0) {
        block.reset(channels, sampleRate, 0);
        return false;
    }
    block.reset(channels, sampleRate, static_cast<std::size_t>(count));
    // mixInto() adds to what is there, so the block has to begin as silence.
    for (int c = 0; c < channels; ++c) {
        std::fill(block.channel(c).begin(), block.channel(c).end(), 0.0f);
    }
    const std::int64_t end = position_ + count;
    while (nextVoice_ < voices_.size() && voices_[nextVoice_].startFrame < end) {
        start(voices_[nextVoice_]);
        sounding_.push_back(nextVoice_++);
    }
    for (const std::size_t index : sounding_) {
        Voice& voice = voices_[index];
        // Only the overlap of voice and block is mixed: in a block of frames 0 to 1000, a voice
        // starting at 800 fills the last 200.
        mixInto(voice, block, std::max(position_, voice.startFrame), std::min(end, voice.endFrame));
    }
    // Insertions that have ended let their files go.
    std::erase_if(sounding_, [&](std::size_t index) {
        Voice& voice = voices_[index];
        if (voice.endFrame > end) {
            return false;
        }
        if (voice.decoder) {
            voice.decoder.reset();
            --openDecoders_;
        }
        return true;
    });
    // Moved on only after mixing, because mixInto() works out its place in the block from
    // position_.
    position_ = end;
    return true;
}

// Reaches the insertion's first sample by decoding and discarding, in steps of at most 16384
// frames: 40000 are skipped as 16384, 16384 and 7232. A long skip therefore costs decoding time. A
// file that ends during the skip leaves the voice silent.
void AudioCompositionReader::start(Voice& voice)
{
    voice.decoder = AudioFileDecoder::open(voice.path, AudioFileDecoder::Output{sampleRate, channels});
    ++openDecoders_;
    mostOpenDecoders_ = std::max(mostOpenDecoders_, openDecoders_);
    std::int64_t skipped = 0;
    while (skipped < voice.skipFrames) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(voice.skipFrames - skipped, 16384));
        if (!voice.decoder->read(scratch_, step)) {
            voice.exhausted = true;
            return;
        }
        skipped += static_cast<std::int64_t>(scratch_.frames());
    }
}

void AudioCompositionReader::mixInto(Voice& voice, PlanarAudioBuffer& block, std::int64_t from, std::int64_t to)
{
    if (to <= from || voice.exhausted || !voice.decoder) {
        return;
    }
    const auto wanted = static_cast<std::size_t>(to - from);
    if (!voice.decoder->read(scratch_, wanted)) {
        voice.exhausted = true;
        return;
    }
    const auto got = static_cast<std::int64_t>(scratch_.frames());
    if (got < static_cast<std::int64_t>(wanted)) {
        voice.exhausted = true; // the file ends before its insertion: silence from here
    }
    const Gain& gain = gains_[voice.track];
    const std::int64_t offset = from - position_;
    std::int64_t i = 0;
    while (i < got) {
        const auto [volume, change] = gain.at(from + i);
        // The change always lies after the current frame, so each run has at least one frame and
        // the loop moves on. With 1000 frames from 0 and a step at frame 800, the runs are 0 to
        // 800 and 800 to 1000.
        const std::int64_t runEnd = std::min(got, change - from);
        for (int c = 0; c < channels; ++c) {
            const float* in = scratch_.channel(c).data();
            float* out = block.channel(c).data() + offset;
            for (std::int64_t j = i; j < runEnd; ++j) {
                out[j] += volume * in[j];
            }
        }
        i = runEnd;
    }
}

} // namespace aurelin

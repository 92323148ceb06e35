/*
 * Table-driven check of how RecordedFragments turns a run of byte counts, sound or hole, into
 * dated PCM buffers. A row is fed through startDelivery and then take, and the callback records
 * frame count, silence, date and samples. These are compared with the row's expected buffers,
 * first as text and then sample by sample. Sound samples carry rising numbers, so a lost, repeated
 * or moved one shows.
 */
#include "platform/recorded_fragments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

using namespace aurelin;

namespace {

// A delivery of fragments as the sound server's peek gives them, at 1 kHz, whose oldest frame
// was captured 1 s ago: sound goes on as it is, numbered sample by sample, a hole comes as that
// much silence, each buffer dated by its last frame.
TEST(RecordedFragmentsTest, AHoleComesAsSilenceOfItsSizeAndDatesRunOnPastIt)
{
    // At this rate a frame lasts 1 ms and a stereo stream runs 8000 bytes a second, which is where
    // the 8000.0 in the expected dates comes from.
    constexpr int rate = 1000;
    struct Take {
        bool hole;
        std::size_t bytes;
    };
    struct Handed {
        std::size_t frames;
        bool silent;
        double capturedBefore; // seconds
    };
    struct Row {
        const char* name;
        int channels;
        // A hole of exactly this size still comes as silence; one byte more gives no buffer, yet
        // its bytes still move the later dates on.
        std::size_t largestHole; // bytes
        std::vector<Take> takes;
        std::vector<Handed> handed;
    };
    const std::size_t stereo = 8; // bytes a frame
    // With 32 channels a piece of silence is 256 frames, the same 8192 samples as 4096 stereo
    // frames.
    const std::size_t wide = 32 * 4;
    // Leftover bytes of a hole count towards the dates even when they fill no frame: 5 * 8 + 3 =
    // 43 bytes give 5 silent frames at 1 - 15/1000 = 0.985, and the sound after them ends at 1 -
    // 203/8000 = 0.974625.
    const Row rows[] = {
        {"a hole of whole frames between sound",
         2,
         1 << 20,
         {{false, 10 * stereo}, {true, 5 * stereo}, {false, 10 * stereo}},
         {{10, false, 0.990}, {5, true, 0.985}, {10, false, 0.975}}},
        {"a hole of whole frames and a part of one",
         2,
         1 << 20,
         {{false, 10 * stereo}, {true, 5 * stereo + 3}, {false, 10 * stereo}},
         {{10, false, 0.990}, {5, true, 0.985}, {10, false, 1 - (25 * stereo + 3) / 8000.0}}},
        {"two parts of a frame make a frame", 2, 1 << 20, {{true, 4}, {true, 4}, {false, stereo}}, {{1, true, 0.999}, {1, false, 0.998}}},
        {"a hole too short for a frame", 2, 1 << 20, {{true, 7}, {false, stereo}}, {{1, false, 1 - 15 / 8000.0}}},
        {"a long hole comes in pieces",
         2,
         1 << 20,
         {{true, 10000 * stereo}, {false, stereo}},
         {{4096, true, 1 - 4.096}, {4096, true, 1 - 8.192}, {1808, true, 1 - 10.0}, {1, false, 0}}},
        {"pieces of fewer frames when there are more channels",
         32,
         1 << 20,
         {{true, 300 * wide}, {false, wide}},
         {{256, true, 0.744}, {44, true, 0.700}, {1, false, 0.699}}},
        {"a hole no stream could hold",
         2,
         64 * stereo,
         {{false, stereo}, {true, 64 * stereo + 1}, {true, 64 * stereo}, {false, stereo}},
         {{1, false, 0.999}, {64, true, 1 - (129 * stereo + 1) / 8000.0}, {1, false, 1 - (130 * stereo + 1) / 8000.0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Handed> handed;
        std::vector<float> samples;
        // Gathered over all buffers of the row and checked once at the end, as one wrong buffer is
        // enough to clear it.
        bool formatKept = true;
        RecordedFragments fragments(row.channels, rate, [&](const PcmBufferView& view, double capturedBefore) {
            formatKept = formatKept && view.format == PcmBufferView::SampleFormat::float32
                && view.layout == PcmBufferView::Layout::interleaved && view.channels == row.channels && view.sampleRate == rate;
            const auto* first = static_cast<const float*>(view.planes[0]);
            const bool silent = std::all_of(first, first + view.frames * row.channels, [](float sample) { return sample == 0; });
            handed.push_back({view.frames, silent, capturedBefore});
            samples.insert(samples.end(), first, first + view.frames * row.channels);
        });
        fragments.startDelivery(1.0, row.largestHole);
        // Numbering starts at 1 because the callback takes a buffer of zeros for silence.
        float next = 1;
        for (const Take& take : row.takes) {
            if (take.hole) {
                // A null pointer with a byte count stands for a hole.
                fragments.take(nullptr, take.bytes);
                continue;
            }
            std::vector<float> sound(take.bytes / sizeof(float));
            for (float& sample : sound) {
                sample = next++;
            }
            fragments.take(sound.data(), take.bytes);
        }
        // Frames, sound or silence, and date of each buffer, dates to the microsecond.
        const auto describe = [](const std::vector<Handed>& buffers) {
            std::string text;
            for (const Handed& buffer : buffers) {
                // Negative dates are clamped to 0 on both sides: the long hole's 1 - 4.096 reads
                // as 0 us. Rounding keeps floating-point noise out of the comparison.
                text += std::to_string(buffer.frames) + (buffer.silent ? " silent at " : " sound at ")
                    + std::to_string(std::lround(std::max(0.0, buffer.capturedBefore) * 1e6)) + " us; ";
            }
            return text;
        };
        EXPECT_EQ(describe(handed), describe(row.handed));
        std::vector<float> expected;
        // Replays the same numbering; silence uses up no number, so sound after a hole goes on
        // from the last sample before it.
        next = 1;
        for (const Handed& buffer : row.handed) {
            for (std::size_t j = 0; j < buffer.frames * std::size_t(row.channels); ++j) {
                expected.push_back(buffer.silent ? 0.0F : next++);
            }
        }
        // Stops at the first difference or at the shorter end, so both ends must be reached for
        // the lengths to match too.
        const auto differs = std::mismatch(samples.begin(), samples.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differs.first == samples.end() && differs.second == expected.end())
            << "samples differ from sample " << (differs.first - samples.begin()) << " on, of " << samples.size() << " handed and "
            << expected.size() << " expected";
        EXPECT_TRUE(formatKept);
    }
}

} // namespace

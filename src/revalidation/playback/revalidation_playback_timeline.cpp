#include "revalidation/playback/revalidation_playback_timeline.h"

#include "base/uuid_text.h"

#include <array>
#include <cmath>

namespace aurelin {
namespace {

// 2^63: the first window number a signed 64-bit integer cannot hold.
constexpr double firstUnrepresentableWindow = 9223372036854775808.0;

// Groups of activeLines: system, microphone, and the lines without a channel.
constexpr size_t groupCount = 3;
size_t groupOf(const RevalidationLine& line)
{
    return line.channel ? size_t(*line.channel) : groupCount - 1;
}

} // namespace

qint64 RevalidationPlaybackTimeline::window(double offset)
{
    if (!std::isfinite(offset) || offset < 0) {
        return -1;
    }
    const double index = std::floor(offset / windowSeconds);
    if (!(index < firstUnrepresentableWindow)) {
        return -1;
    }
    return qint64(index);
}

bool RevalidationPlaybackTimeline::isPlaced(const RevalidationLine& line)
{
    return window(line.offset) >= 0;
}

std::optional<QString> RevalidationPlaybackTimeline::followAnchor(const std::vector<RevalidationLine>& before,
                                                                  const std::vector<RevalidationLine>& after,
                                                                  double t)
{
    struct Choice {
        const RevalidationLine* line = nullptr;
        const char* side = nullptr;
    };
    Choice started;  // the greatest offset <= t
    Choice earliest; // the smallest offset
    const auto consider = [&](const std::vector<RevalidationLine>& lines, const char* side) {
        for (const RevalidationLine& line : lines) {
            if (!isPlaced(line)) {
                continue;
            }
            // Strict comparisons keep the first of equal offsets, the left run before the right.
            if (line.offset <= t && (!started.line || line.offset > started.line->offset)) {
                started = {&line, side};
            }
            if (!earliest.line || line.offset < earliest.line->offset) {
                earliest = {&line, side};
            }
        }
    };
    consider(before, "before");
    consider(after, "after");
    const Choice& chosen = started.line ? started : earliest;
    if (!chosen.line) {
        return std::nullopt;
    }
    return QLatin1String(chosen.side) + u'-' + uuidText(chosen.line->id);
}

std::vector<RevalidationLine> RevalidationPlaybackTimeline::activeLines(const std::vector<RevalidationLine>& lines,
                                                                        double t)
{
    // The latest start per group, then every started line at its group's latest start.
    std::array<std::optional<double>, groupCount> latest;
    for (const RevalidationLine& line : lines) {
        if (isPlaced(line) && line.offset <= t) {
            auto& group = latest[groupOf(line)];
            group = group ? std::max(*group, line.offset) : line.offset;
        }
    }
    std::vector<RevalidationLine> result;
    for (const RevalidationLine& line : lines) {
        if (isPlaced(line) && line.offset <= t && line.offset == latest[groupOf(line)]) {
            result.push_back(line);
        }
    }
    return result;
}

} // namespace aurelin

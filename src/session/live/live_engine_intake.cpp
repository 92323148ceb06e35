#include "session/live/live_engine.h"

#include "session/core/translator_view_model.h"

#include <algorithm>
#include <cmath>

namespace aurelin {
namespace {

constexpr double meterStep = 0.015;   // smaller moves of the meter are not shown
constexpr double audibleLevel = 0.02; // above it a realtime session counts the input as audible

} // namespace

void LiveEngine::updateInputLevel(double value, bool trackStats)
{
    // A level that is not a number would poison the statistics stored with the recording.
    const double level = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const double shown = vm_.inputLevel();
    if (std::abs(level - shown) > meterStep || (level == 0 && shown != 0)) {
        vm_.setInputLevel(level);
    }
    if (vm_.isLiveInterpreting() && vm_.activeLiveEngine() == LiveInterpretationEngine::realtimeTranslation
        && level > audibleLevel) {
        const Date now = vm_.clock().now();
        vm_.setLastAudibleAt(now);
        if (!vm_.realtimeSpeechAnchorAt()) {
            vm_.setRealtimeSpeechAnchorAt(now);
        }
    }
    if (!trackStats || !(vm_.isManualRecording() || vm_.isLiveInterpreting())) {
        return;
    }
    const int count = vm_.levelSampleCount() + 1;
    vm_.setLevelSampleCount(count);
    vm_.setLevelPeak(std::max(vm_.levelPeak(), level));
    // The running mean over every counted value.
    vm_.setLevelAverage((level + vm_.levelAverage() * (count - 1)) / count);
}

} // namespace aurelin

#pragma once

namespace aurelin {

// The one rule for how loud the input is: the status text and both level meters ask here.
struct InputLevel {
    // Greater than 0.02 is sound; 0.02 or less, and a level that is not a number, is quiet.
    [[nodiscard]] static bool isSound(double level) { return level > silenceThreshold; }
    // 0 for 0 or less (and not a number), 1 above 1, else the level.
    [[nodiscard]] static double clamped(double level)
    {
        if (!(level > 0)) {
            return 0;
        }
        return level > 1 ? 1 : level;
    }

    static constexpr double silenceThreshold = 0.02;
};

} // namespace aurelin

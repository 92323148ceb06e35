/*
 * Checks the status line and the fraction reached for a frame of known offset and length, both
 * taken from where the frame ends.
 */
#include "revalidation/run/revalidation_run_progress.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// The byte count sets the length: 48,000 bytes make one second, so 0.1 s is 4,800 zero bytes.
RevalidationPCMFrame frame(double offset, double seconds)
{
    return RevalidationPCMFrame{offset, CaptureChannel::system, QByteArray(qsizetype(seconds * 48000), '\0')};
}

TEST(RevalidationRunProgressTest, TheStatusShowsWholeFedSecondsOverTheRoundedDuration)
{
    struct Case {
        double offset;
        double length;
        double duration;
        const char* status;
        double progress;
    };
    // A frame at 12.6 lasting 0.1 ends at 12.7, shown as 12, while 95.5 rounds to 96 and 2.4 to 2.
    const Case cases[] = {
        {12.6, 0.1, 95.5, "正在按原速复盘 · 12 / 96 秒", 12.7 / 95.5},
        // The last frame's end lies beyond the input's end.
        {95.4, 0.5, 95.5, "正在按原速复盘 · 95 / 96 秒", 1.0},
        {0.0, 0.1, 2.5, "正在按原速复盘 · 0 / 3 秒", 0.04},
        {1.5, 0.5, 2.4, "正在按原速复盘 · 2 / 2 秒", 2.0 / 2.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(revalidationProgressStatus(frame(c.offset, c.length), c.duration), QString::fromUtf8(c.status));
        EXPECT_NEAR(revalidationProgress(frame(c.offset, c.length), c.duration), c.progress, 1e-12);
    }
}

} // namespace

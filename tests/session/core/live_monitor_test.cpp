/*
 * Checks the one-line headline and the health flag that LiveMonitor derives from its audio inputs
 * and its streams. Each case in the table builds a monitor from plain values, with ages given in
 * seconds, so no clock or connection is needed.
 */
#include "session/core/live_monitor.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Input = LiveMonitor::Input;
using Stream = LiveMonitor::Stream;

// The default rate of 48000 bytes a second reads as "48 KB/s", as a kilobyte is 1000 bytes here.
// An empty sinceFrame means no audio has come yet.
Input input(const char* name, std::optional<double> sinceFrame, qint64 bytesPerSecond = 48000)
{
    return Input{.name = QString::fromUtf8(name), .peak = 0.3, .bytesPerSecond = bytesPerSecond,
                 .totalBytes = 480000, .secondsSinceFrame = sinceFrame};
}

Stream stream(const char* job, bool connected, std::optional<double> sinceEvent)
{
    return Stream{.job = QString::fromUtf8(job), .vendor = QStringLiteral("OpenAI"), .isConnected = connected,
                  .events = 3, .secondsSinceEvent = sinceEvent, .note = std::nullopt};
}

// The cases pin the limits from both sides: a stream is silent at 12.0 s but not at 11.9, an input
// lacks audio at 2.0 s but not at 1.99. An input with no frame yet counts as lacking audio, while
// a connected stream with no event yet still counts as normal. The unit is chosen before rounding,
// so 999999 bytes read as 1000 KB/s.
TEST(LiveMonitorTest, HeadlineAndHealth)
{
    struct Case {
        const char* name;
        LiveMonitor monitor;
        const char* headline;
        bool healthy;
    };
    const Case cases[] = {
        {"nothing running", {}, "没有进行中的会话。", false},
        {"streams without inputs", {{}, {stream("译文", true, 1.0), stream("原文", true, std::nullopt)}},
         "2 条连接正常 · 上行 0 KB/s", true},
        {"inputs without streams", {{input("麦克风", 0.1)}, {}}, "0 条连接正常 · 上行 48 KB/s", true},
        {"the disconnected stream is told before the silent one",
         {{input("麦克风", 0.1)}, {stream("译文", false, 1.0), stream("原文", true, 20.0)}}, "1 条连接已断开",
         false},
        {"silent streams in list order",
         {{input("麦克风", 0.1)},
          {stream("译文（电脑）", true, 12.0), stream("原文（电脑）", true, 11.9), stream("原文（麦克）", true, 30.0)}},
         "译文（电脑）、原文（麦克） 已连接但没有返回", false},
        {"11.9 s is not silent", {{input("麦克风", 0.1)}, {stream("译文", true, 11.9)}},
         "1 条连接正常 · 上行 48 KB/s", true},
        {"a disconnected stream's age does not count as silence",
         {{input("麦克风", 0.1)}, {stream("译文", false, 30.0)}}, "1 条连接已断开", false},
        {"inputs without audio: 2.0 s and none yet",
         {{input("电脑声音", 2.0), input("麦克风", 1.99), input("耳机", std::nullopt)}, {stream("译文", true, 1.0)}},
         "电脑声音、耳机 没有音频上行", false},
        {"the rates of all inputs add up",
         {{input("电脑声音", 0.5, 1000000), input("麦克风", 0.5, 500000)}, {stream("译文", true, std::nullopt)}},
         "1 条连接正常 · 上行 1.5 MB/s", true},
        {"just under a megabyte a second", {{input("麦克风", 0.5, 999999)}, {}}, "0 条连接正常 · 上行 1000 KB/s",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.monitor.headline(), QString::fromUtf8(c.headline)) << c.name;
        EXPECT_EQ(c.monitor.isHealthy(), c.healthy) << c.name;
    }
}

} // namespace

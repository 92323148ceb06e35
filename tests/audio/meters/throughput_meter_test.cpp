/*
 * Checks a meter that keeps timed byte counts and derives a rate from those of the last three
 * seconds. Pruning discards the records that have left the window but leaves the running total
 * alone. The tests fill the records and the total directly and pass in each moment, so no result
 * depends on the clock.
 */
#include "audio/meters/throughput_meter.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const Date t{700000000.0};

TEST(ThroughputMeterTest, TheWindowIsThreeSecondsWithItsEdgeInside)
{
    ThroughputMeter meter;
    meter.samples = {{t - 3.5, 10000}, {t - 3.001, 5000}, {t - 3.0, 400}, {t - 1.0, 500}, {t, 100}, {t + 0.5, 2}};
    meter.totalBytes = 16002;

    EXPECT_EQ(meter.bytesPerSecond(t), 334); // 1002 / 3: the later record counts too
    meter.prune(t);
    ASSERT_EQ(meter.samples.size(), 4u);
    EXPECT_EQ(meter.samples.front().bytes, 400);
    EXPECT_EQ(meter.samples.back().bytes, 2); // records after the moment stay, in order
    EXPECT_EQ(meter.totalBytes, 16002);
    // The window now starts at t - 0.5, so the 500 bytes at t - 1.0 no longer count, although they
    // are still stored.
    EXPECT_EQ(meter.bytesPerSecond(t + 2.5), 34); // 102 / 3
}

TEST(ThroughputMeterTest, TheRateIsAlwaysOverThreeSeconds)
{
    ThroughputMeter meter;
    EXPECT_EQ(meter.bytesPerSecond(t), 0);
    // The records span only 0.1 s, yet their 1000 bytes are divided by the full three seconds.
    meter.samples = {{t - 0.2, 600}, {t - 0.1, 400}};
    EXPECT_EQ(meter.bytesPerSecond(t), 333);
    EXPECT_EQ(meter.bytesPerSecond(t + 10), 0);
}

TEST(ThroughputMeterTest, RateAndSizeTextsInDecimalUnits)
{
    struct Case {
        qint64 value;
        const char* rate;
        const char* size;
    };
    // The unit is chosen before rounding: 999,999 is below a million and stays in KB, though it
    // rounds to 1000.
    const Case cases[] = {
        {0, "0 KB/s", "0 KB"},
        {12345, "12 KB/s", "12 KB"},
        {48000, "48 KB/s", "48 KB"},
        {999999, "1000 KB/s", "1000 KB"},
        {1000000, "1.0 MB/s", "1.0 MB"},
        {2500000, "2.5 MB/s", "2.5 MB"},
        {123456789, "123.5 MB/s", "123.5 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThroughputMeter::rateText(c.value), QString::fromLatin1(c.rate));
        EXPECT_EQ(ThroughputMeter::sizeText(c.value), QString::fromLatin1(c.size));
    }
}

TEST(ThroughputMeterTest, EqualityComparesTotalsAndRecordCounts)
{
    ThroughputMeter a;
    a.totalBytes = 9600;
    a.samples = {{t, 4800}, {t + 0.1, 4800}};
    ThroughputMeter b = a;
    // Other times and sizes, but still two records and the same total, so the meters compare
    // equal.
    b.samples = {{t + 7, 1}, {t + 8, 2}};
    EXPECT_EQ(a, b);
    b.samples.pop_back();
    EXPECT_NE(a, b);
    b = a;
    b.totalBytes = 9601;
    EXPECT_NE(a, b);
}

} // namespace

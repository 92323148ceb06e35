/*
 * Works out the rate from the samples within the window and writes rates and sizes as text.
 * bytesPerSecond tests each sample's age itself, so it needs no prune before it.
 */
#include "audio/meters/throughput_meter.h"

#include <algorithm>

namespace aurelin {
namespace {

bool withinWindow(const ThroughputMeter::Sample& sample, Date moment)
{
    return moment.secondsSince(sample.at) <= ThroughputMeter::windowSeconds;
}

QString decimalText(qint64 value, const char* thousands, const char* millions)
{
    if (value < 1000000) {
        return QString::asprintf(thousands, static_cast<double>(value) / 1000.0);
    }
    return QString::asprintf(millions, static_cast<double>(value) / 1000000.0);
}

} // namespace

void ThroughputMeter::prune(Date moment)
{
    std::erase_if(samples, [moment](const Sample& sample) { return !withinWindow(sample, moment); });
}

qint64 ThroughputMeter::bytesPerSecond(Date moment) const
{
    qint64 sum = 0;
    for (const Sample& sample : samples) {
        if (withinWindow(sample, moment)) {
            sum += sample.bytes;
        }
    }
    // Dividing by the whole window makes the rate climb at first: a lone 48,000 bytes read as
    // 16,000.
    return static_cast<qint64>(static_cast<double>(sum) / windowSeconds);
}

QString ThroughputMeter::rateText(qint64 bytesPerSecond)
{
    return decimalText(bytesPerSecond, "%.0f KB/s", "%.1f MB/s");
}

QString ThroughputMeter::sizeText(qint64 bytes)
{
    return decimalText(bytes, "%.0f KB", "%.1f MB");
}

} // namespace aurelin

#pragma once

#include "base/date.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace aurelin {

// How fast realtime PCM flows on one capture channel: the buffers of the last 3 seconds, the
// running byte total and their texts. A plain value; its owner keeps one per channel.
struct ThroughputMeter {
    struct Sample {
        Date at;
        qint64 bytes = 0;
    };

    static constexpr double windowSeconds = 3.0;

    std::vector<Sample> samples; // oldest first
    qint64 totalBytes = 0;       // since the meter was made; never reduced

    // Removes the records more than 3 s before moment (later ones stay).
    void prune(Date moment);
    // Bytes of the records at most 3 s before moment (later ones counted) over the whole 3 s window.
    [[nodiscard]] qint64 bytesPerSecond(Date moment) const;

    // Decimal units: "999 KB/s", "1.5 MB/s".
    [[nodiscard]] static QString rateText(qint64 bytesPerSecond);
    // Decimal units: "12 KB", "2.5 MB".
    [[nodiscard]] static QString sizeText(qint64 bytes);

    // Compares the totals and the number of records, not the records themselves.
    friend bool operator==(const ThroughputMeter& a, const ThroughputMeter& b)
    {
        return a.totalBytes == b.totalBytes && a.samples.size() == b.samples.size();
    }
};

} // namespace aurelin

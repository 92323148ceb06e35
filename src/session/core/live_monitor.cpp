/*
 * Derives a status line and a health flag from one snapshot, using the same two tests for silent
 * streams and for inputs without audio. The two answers therefore agree: the flag is true exactly
 * when the headline gets as far as its closing line with the connection count.
 */
#include "session/core/live_monitor.h"

#include "audio/meters/throughput_meter.h"

#include <QStringList>

#include <algorithm>

namespace aurelin {
namespace {

bool isSilent(const LiveMonitor::Stream& stream)
{
    // The bound is inclusive: 12.0 seconds is silent, 11.9 is not.
    return stream.isConnected && stream.secondsSinceEvent
        && *stream.secondsSinceEvent >= LiveMonitor::silentStreamSeconds;
}

bool sendsNoAudio(const LiveMonitor::Input& input)
{
    return !input.secondsSinceFrame || *input.secondsSinceFrame >= LiveMonitor::silentInputSeconds;
}

} // namespace

QString LiveMonitor::headline() const
{
    if (inputs.empty() && streams.empty()) {
        return QStringLiteral("没有进行中的会话。");
    }
    const auto disconnected = std::ranges::count_if(streams, [](const Stream& s) { return !s.isConnected; });
    if (disconnected > 0) {
        return QString::number(disconnected) + QStringLiteral(" 条连接已断开");
    }
    QStringList silent;
    // Every stream is connected from here on, as one disconnected stream has already ended the
    // search.
    for (const Stream& stream : streams) {
        if (isSilent(stream)) {
            silent.append(stream.job);
        }
    }
    if (!silent.isEmpty()) {
        return silent.join(u'、') + QStringLiteral(" 已连接但没有返回");
    }
    QStringList quiet;
    qint64 rate = 0;
    for (const Input& input : inputs) {
        if (sendsNoAudio(input)) {
            quiet.append(input.name);
        }
        // Summed over all inputs, but shown only when none of them is quiet.
        rate += input.bytesPerSecond;
    }
    if (!quiet.isEmpty()) {
        return quiet.join(u'、') + QStringLiteral(" 没有音频上行");
    }
    return QString::number(streams.size()) + QStringLiteral(" 条连接正常 · 上行 ") + ThroughputMeter::rateText(rate);
}

bool LiveMonitor::isHealthy() const
{
    // none_of is true for an empty range, so without this check an empty snapshot would pass as
    // healthy.
    if (inputs.empty() && streams.empty()) {
        return false;
    }
    const bool streamsWell = std::ranges::none_of(streams, [](const Stream& s) { return !s.isConnected || isSilent(s); });
    return streamsWell && std::ranges::none_of(inputs, sendsNoAudio);
}

} // namespace aurelin

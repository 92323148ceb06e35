/*
 * Turns the end of a frame, not its start, into a fraction and a status text, so the frame counts
 * as fully fed.
 */
#include "revalidation/run/revalidation_run_progress.h"

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

double endOf(const RevalidationPCMFrame& frame)
{
    return frame.offset + double(frame.pcm.size()) / revalidationBytesPerSecond;
}

} // namespace

double revalidationProgress(const RevalidationPCMFrame& frame, double duration)
{
    return std::min(endOf(frame) / duration, 1.0);
}

QString revalidationProgressStatus(const RevalidationPCMFrame& frame, double duration)
{
    // With a duration of 95.6 the last position shown is 95, while the total rounds to 96.
    const auto fed = qint64(std::floor(std::min(endOf(frame), duration)));
    const auto total = qint64(std::round(duration));
    return QStringLiteral("正在按原速复盘 · ") + QString::number(fed) + QStringLiteral(" / ") + QString::number(total)
           + QStringLiteral(" 秒");
}

} // namespace aurelin

#pragma once

#include "session/revalidation/revalidation_pcm_frame.h"

#include <QString>

namespace aurelin {

// Bytes in one second of the fed input: PCM16 mono at 24 kHz.
inline constexpr double revalidationBytesPerSecond = 48000.0;

// How far a run has fed its input once frame is fed: the frame's end over the input's
// duration, at most 1.
[[nodiscard]] double revalidationProgress(const RevalidationPCMFrame& frame, double duration);

// "正在按原速复盘 · 12 / 96 秒": the fed position in whole seconds (its fraction dropped, never
// past the duration) over the duration rounded to whole seconds.
[[nodiscard]] QString revalidationProgressStatus(const RevalidationPCMFrame& frame, double duration);

} // namespace aurelin

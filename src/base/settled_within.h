#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>

namespace aurelin {

class Clock;

// What a wait for work done elsewhere (a writer thread) is settled with: call it once, from
// any thread, with whether the work succeeded; later calls change nothing.
using Settle = std::function<void(bool succeeded)>;

// Starts begin with the wait's Settle and resumes with what it was given, or with nothing once
// seconds have passed on clock first (the work then goes on). The outcome is taken from the
// event loop, never inside the step that settles it. Main thread only.
[[nodiscard]] QCoro::Task<std::optional<bool>> settledWithin(Clock& clock, double seconds, std::function<void(Settle)> begin);

} // namespace aurelin

#pragma once

namespace aurelin {

// The state of the learner's push-to-talk turn that the coach views show; never stored.
enum class CoachTurn { ready, listening, thinking };

} // namespace aurelin

#pragma once

namespace aurelin {

class TranslatorViewModel;

// Coach mode of a view model: the learner's turns, the teacher's cards and the practice
// sessions. Its state lives in the view model's fields. Main thread only.
class CoachMode {
public:
    explicit CoachMode(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    CoachMode(const CoachMode&) = delete;
    CoachMode& operator=(const CoachMode&) = delete;

    // Forgets the learner's half-collected turn: the pending turn end is cancelled, the buffer
    // emptied in one change, and nothing counts as sent, asked or being closed.
    void resetCoachTurnBuffer();
    // Ends the running push-to-talk practice: the teacher silenced, the turn ready, the clock
    // stopped, the recording ready (complete once it holds a card) with the duration the clock
    // gave it, the practice filed for the next one and the index written. Nothing unless a
    // practice runs with its recording active.
    void finishCoachSession();

private:
    TranslatorViewModel& vm_;
};

} // namespace aurelin

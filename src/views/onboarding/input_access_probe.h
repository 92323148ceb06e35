#pragma once

#include <QCoroTask>

namespace aurelin {

// Whether the two inputs can be captured now. Linux asks the user nothing here: these are
// checks on the sound server, which may take a moment to answer. Main thread only.
class InputAccessProbe {
public:
    virtual ~InputAccessProbe() = default;

    // The sound server is reachable and its default source usable.
    [[nodiscard]] virtual QCoro::Task<bool> microphone() = 0;
    // The sound server has a monitorable default sink.
    [[nodiscard]] virtual QCoro::Task<bool> systemAudio() = 0;
};

// The checks of Readiness on the sound server PULSE_SERVER names (or the session's own).
class ReadinessInputAccessProbe final : public InputAccessProbe {
public:
    [[nodiscard]] QCoro::Task<bool> microphone() override;
    [[nodiscard]] QCoro::Task<bool> systemAudio() override;
};

} // namespace aurelin

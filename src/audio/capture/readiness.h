#pragma once

#include "base/enum_raw.h"
#include "records/enumerations.h"
#include "records/input_diagnostics_report.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// Whether the inputs of a capture mode can work, before a session and whenever the user asks:
// the names of the checks, the probes of the microphone and of the computer's sound on the sound
// server, and the one report the probes fold into. Stateless; requests and probes run on the
// main thread and resume through its event loop.
class Readiness {
public:
    Readiness() = delete;

    enum class Step { apiKey, microphone, systemAudio };
    // How a step stands, for the first-run pages that keep one per step.
    enum class State { satisfied, notAsked, denied, unknown };

    // The result of probing one step.
    struct Probe {
        Step step = Step::apiKey;
        QString detail;                 // what was found when it works; may be empty
        std::optional<QString> failure; // why it does not work; absent when it works
        QString systemDetail;           // the service's own words behind a failure, for the debug log

        friend bool operator==(const Probe&, const Probe&) = default;
    };

    // The step's raw value.
    [[nodiscard]] static QString id(Step step);
    // "API Key", "麦克风", "系统声音".
    [[nodiscard]] static QString label(Step step);
    // The step's part of a report code: "api_key", "microphone", "system".
    [[nodiscard]] static QString codeName(Step step);

    // The steps a capture mode needs, never the API key: mixed gives systemAudio then microphone.
    [[nodiscard]] static std::vector<Step> steps(AudioCaptureMode for_);

    // Whether the sound server lets the application at the step's input (Linux asks the user
    // nothing here): the microphone's default source, or a monitorable default sink. apiKey
    // gives false at once.
    [[nodiscard]] static QCoro::Task<bool> request(Step step);

    // Probes one step for real; never throws: a failure becomes the probe's failure text.
    [[nodiscard]] static QCoro::Task<Probe> probe(Step step);

    [[nodiscard]] static InputDiagnosticsReport report(AudioCaptureMode for_, const std::vector<Probe>& probes);

    // Whether an error text reads as a refused permission.
    [[nodiscard]] static bool isPermissionDenial(const QString& text);
    // What the user reads when the step's input was refused: the microphone's sentence, else
    // the sound server's (the computer's sound).
    [[nodiscard]] static QString permissionText(Step step);
};

template <> struct EnumRaw<Readiness::Step> { static constexpr std::array raw{"apiKey", "microphone", "systemAudio"}; };
template <> struct EnumRaw<Readiness::State> {
    static constexpr std::array raw{"satisfied", "notAsked", "denied", "unknown"};
};

} // namespace aurelin

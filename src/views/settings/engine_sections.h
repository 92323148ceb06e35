#pragma once

#include "records/enumerations.h"

#include <QObject>
#include <QString>

#include <array>

class QSlider;

namespace aurelin {

class FormLabel;
class SegmentedPicker;
class SettingsForm;
class SettingsView;
class ToggleSwitch;

// What the live engine's rows show.
namespace EngineRules {
// The slider counts tenths of a second from 0.5 to 8.0 s.
inline constexpr int minimumSteps = 5;
inline constexpr int maximumSteps = 80;
// The slider position showing seconds: the nearest step inside the range.
[[nodiscard]] int chunkSteps(double seconds);
[[nodiscard]] double chunkSeconds(int steps);
// The value beside the slider, "0.8 秒".
[[nodiscard]] QString chunkText(double seconds);
// The explanation under the engine picker.
[[nodiscard]] QString explanation(LiveInterpretationEngine engine);
// The note that the chunk length is only the fallback's shows with the realtime engine.
[[nodiscard]] bool showsFallbackNote(LiveInterpretationEngine engine);
} // namespace EngineRules

// Sections "后台管线", "同传引擎" and "调试": the background passes, the live engine with the
// chunk length, and the lane view's switch. Each control writes its field at once.
class EngineRows : public QObject {
    Q_OBJECT

public:
    explicit EngineRows(SettingsForm& form);

    // The switches of the background passes, in the order shown.
    [[nodiscard]] const std::array<ToggleSwitch*, 5>& passSwitches() const { return passes_; }
    [[nodiscard]] SegmentedPicker& enginePicker() const { return *engine_; }
    [[nodiscard]] FormLabel& engineExplanation() const { return *explanation_; }
    [[nodiscard]] QSlider& chunkSlider() const { return *slider_; }
    [[nodiscard]] FormLabel& chunkValue() const { return *chunkValue_; }
    [[nodiscard]] FormLabel& fallbackNote() const { return *fallbackNote_; }
    [[nodiscard]] ToggleSwitch& debugSwitch() const { return *debug_; }

    void refresh();

private:
    SettingsView& view_;
    std::array<ToggleSwitch*, 5> passes_{};
    SegmentedPicker* engine_ = nullptr;
    FormLabel* explanation_ = nullptr;
    QSlider* slider_ = nullptr;
    FormLabel* chunkValue_ = nullptr;
    FormLabel* fallbackNote_ = nullptr;
    ToggleSwitch* debug_ = nullptr;
};

} // namespace aurelin

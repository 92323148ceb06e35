#pragma once

#include "base/enum_raw.h"

#include <QString>

#include <cstdint>

namespace aurelin {

class UserDefaults;

// The user's choices for a coach practice: how turns are taken, topic, scene, the register
// the teacher proposes, spoken answer and readings, how much the teacher explains, and a text
// to practise with. Topic and material are chosen afresh for each practice and never stored here.
struct CoachSetup {
    enum class Mode : std::uint8_t { automatic, manual };
    enum class Scene : std::uint8_t { daily, interview, business, service };
    enum class Register : std::uint8_t { plain, polite, honorific };
    enum class Depth : std::uint8_t { brief, explained, thorough };

    // The material quoted in the prompt is cut to this many characters.
    static constexpr qsizetype quotedMaterialLength = 2000;

    // As a first launch has it.
    Mode mode = Mode::automatic;
    QString topic;
    Scene scene = Scene::daily;
    Register register_ = Register::polite;
    bool speaksAloud = true;
    bool wantsReadings = true;
    Depth depth = Depth::explained;
    QString material;

    // The setup as Chinese instructions for the teacher model.
    [[nodiscard]] QString prompt() const;

    // "coach_mode", "coach_scene", "coach_register", "coach_readings", "coach_aloud",
    // "coach_depth"; loading never fails and gives an empty topic and material.
    void saveToDefaults(UserDefaults& defaults) const;
    [[nodiscard]] static CoachSetup loadFromDefaults(const UserDefaults& defaults);

    friend bool operator==(const CoachSetup& a, const CoachSetup& b);
};

// The short labels the setup's pickers and summaries show.
[[nodiscard]] QString label(CoachSetup::Mode mode);
[[nodiscard]] QString label(CoachSetup::Scene scene);
[[nodiscard]] QString label(CoachSetup::Register register_);
[[nodiscard]] QString label(CoachSetup::Depth depth);

template <> struct EnumRaw<CoachSetup::Mode> { static constexpr std::array raw{"automatic", "manual"}; };
template <> struct EnumRaw<CoachSetup::Scene> {
    static constexpr std::array raw{"daily", "interview", "business", "service"};
};
template <> struct EnumRaw<CoachSetup::Register> { static constexpr std::array raw{"plain", "polite", "honorific"}; };
template <> struct EnumRaw<CoachSetup::Depth> { static constexpr std::array raw{"brief", "explained", "thorough"}; };

} // namespace aurelin

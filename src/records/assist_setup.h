#pragma once

#include "base/enum_raw.h"

#include <QString>

#include <cstdint>

namespace aurelin {

class UserDefaults;

// How the user wants to answer in an assist session: the stance of the conversation, the
// length of an answer and the pace (fast model or a considered rewrite by the strong one).
struct AssistSetup {
    enum class Stance : std::uint8_t { interview, briefing, negotiation, casual };
    enum class Length : std::uint8_t { one, few };
    enum class Pace : std::uint8_t { fast, considered };

    Stance stance = Stance::interview;
    Length length = Length::one;
    Pace pace = Pace::fast;

    // The paragraph put into every answer request; the pace chooses the model instead.
    [[nodiscard]] QString guidance() const;

    // "assist_stance", "assist_length", "assist_pace" as raw values. Loading never fails:
    // a missing or unknown value gives the first case.
    void saveToDefaults(UserDefaults& defaults) const;
    [[nodiscard]] static AssistSetup loadFromDefaults(const UserDefaults& defaults);

    friend bool operator==(const AssistSetup&, const AssistSetup&) = default;
};

template <> struct EnumRaw<AssistSetup::Stance> {
    static constexpr std::array raw{"interview", "briefing", "negotiation", "casual"};
};
template <> struct EnumRaw<AssistSetup::Length> { static constexpr std::array raw{"one", "few"}; };
template <> struct EnumRaw<AssistSetup::Pace> { static constexpr std::array raw{"fast", "considered"}; };

// Texts of the assist pre-start sheet.
[[nodiscard]] QString title(AssistSetup::Stance stance);
[[nodiscard]] QString detail(AssistSetup::Stance stance);
[[nodiscard]] QString title(AssistSetup::Length length);
[[nodiscard]] QString detail(AssistSetup::Length length);
[[nodiscard]] QString title(AssistSetup::Pace pace);
[[nodiscard]] QString detail(AssistSetup::Pace pace);

} // namespace aurelin

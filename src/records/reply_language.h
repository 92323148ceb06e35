#pragma once

#include "base/enum_raw.h"
#include "records/enumerations.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace aurelin {

// The user's choice of the language suggested answers are written in. It reads like a plain
// enumeration (ReplyLanguage::japanese, switch, ==) and carries the nested Resolved language
// of one answer card. Raw values belong to ReplyLanguage::Value.
class ReplyLanguage {
public:
    enum class Value : std::uint8_t { auto_, japanese, chinese };
    using enum Value;

    // The language one answer is actually given in; stored with the card.
    enum class Resolved : std::uint8_t { japanese, chinese };

    constexpr ReplyLanguage(Value value = Value::auto_) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // A fixed choice wins; `auto` answers in the language of the question, or takes the
    // fallback when there is no question to go by.
    [[nodiscard]] Resolved resolved(const std::optional<QString>& answering, Resolved fallback) const;

    // The language the counterpart is expected to understand: the one they speak, or when
    // that is left to detection, the one the user does not read.
    [[nodiscard]] static Resolved expected(RecognitionLanguage counterpart, TargetLanguage native);

private:
    Value value_;
};

template <> struct EnumRaw<ReplyLanguage::Value> { static constexpr std::array raw{"auto", "japanese", "chinese"}; };
template <> struct EnumRaw<ReplyLanguage::Resolved> { static constexpr std::array raw{"japanese", "chinese"}; };

[[nodiscard]] inline QString toRaw(ReplyLanguage language)
{
    return toRaw(static_cast<ReplyLanguage::Value>(language));
}

// True when the answer is not in the language the user reads, so a translation must go with it.
[[nodiscard]] bool needsGloss(ReplyLanguage::Resolved language, TargetLanguage whenReading);

} // namespace aurelin

#pragma once

// Raw values of plain enumerations. An enumeration opts in by specialising EnumRaw with the
// raw value of every case in declaration order (the case's underlying value is its index).
// Raw values are UTF-8 literals, so a few enumerations can carry Chinese raw values:
//
//   template <> struct EnumRaw<CaptureChannel> {
//       static constexpr std::array raw{"system", "microphone"};
//   };

#include <QAnyStringView>
#include <QString>
#include <QStringView>
#include <QUtf8StringView>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <utility>

namespace aurelin {

template <class E>
struct EnumRaw;

template <class E>
concept RawEnum = std::is_enum_v<E> && requires { EnumRaw<E>::raw; };

template <RawEnum E>
[[nodiscard]] QString toRaw(E value)
{
    return QString::fromUtf8(EnumRaw<E>::raw[static_cast<std::size_t>(value)]);
}

// Exact, case-sensitive match of a raw value; anything else gives nothing.
template <RawEnum E>
[[nodiscard]] std::optional<E> fromRaw(QStringView text)
{
    const auto& raw = EnumRaw<E>::raw;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (QAnyStringView::equal(text, QUtf8StringView(raw[i]))) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// Every case in declaration order.
template <RawEnum E>
[[nodiscard]] constexpr auto allCases()
{
    constexpr std::size_t count = EnumRaw<E>::raw.size();
    std::array<E, count> cases{};
    for (std::size_t i = 0; i < count; ++i) {
        cases[i] = static_cast<E>(i);
    }
    return cases;
}

} // namespace aurelin

#pragma once

#include "base/enum_raw.h"

namespace aurelin {

// The colour skins of the window; `indigo` is the default.
enum class Skin { indigo, vermilion, pine, night };

template <> struct EnumRaw<Skin> { static constexpr std::array raw{"indigo", "vermilion", "pine", "night"}; };

} // namespace aurelin

#pragma once

#include "base/enum_raw.h"

#include <QStringView>

namespace aurelin {

// The price and quality tier of a Google text-to-speech voice, best to cheapest; the order
// sorts voice lists.
enum class GoogleVoiceTier { chirpHD, studio, neural2, wavenet, standard };

template <> struct EnumRaw<GoogleVoiceTier> {
    static constexpr std::array raw{"chirpHD", "studio", "neural2", "wavenet", "standard"};
};

// The tier a voice name announces (case-insensitive); a name without a tier word is `standard`.
[[nodiscard]] GoogleVoiceTier googleVoiceTier(QStringView voiceName);

} // namespace aurelin

#pragma once

#include "base/enum_raw.h"

namespace aurelin {

// Why a sentence or an utterance closed.
enum class BoundaryReason { punctuation, idle, lengthCap, channelChange, sessionEnd };

// How a translation of a sentence came about.
enum class TranslationOrigin { streamed, refined, reverseToJapanese, provisional };

// How a corrected source text came about.
enum class SourceRevisionOrigin { repaired, contextual };

template <> struct EnumRaw<BoundaryReason> {
    static constexpr std::array raw{"punctuation", "idle", "lengthCap", "channelChange", "sessionEnd"};
};
template <> struct EnumRaw<TranslationOrigin> {
    static constexpr std::array raw{"streamed", "refined", "reverseToJapanese", "provisional"};
};
template <> struct EnumRaw<SourceRevisionOrigin> { static constexpr std::array raw{"repaired", "contextual"}; };

} // namespace aurelin

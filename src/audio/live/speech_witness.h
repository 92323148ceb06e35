#pragma once

#include "base/date.h"

#include <optional>

namespace aurelin {

// When one capture channel was last heard speaking: the live engine stamps lastSpeechAt for
// every buffer whose peak reaches the speech threshold (ChannelWakeup::loudPeak), so that source
// text arriving long after the last sound can be recognised as unheard.
struct SpeechWitness {
    std::optional<Date> lastSpeechAt;
    bool isObserving = false;

    friend bool operator==(const SpeechWitness&, const SpeechWitness&) = default;
};

} // namespace aurelin

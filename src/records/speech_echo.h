#pragma once

#include "base/date.h"
#include "records/response_suggestion.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace aurelin {

// Whether a heard line is the user reading out a reply that was just suggested, so that it is
// not taken for the counterpart's question. Pure; keeps no state.
class SpeechEcho {
public:
    SpeechEcho() = delete;

    // Seconds after its card during which a suggested reply counts when heard again.
    static constexpr double echoWindow = 90;

    // The reply texts of the newest cards (oldest first in `in`) whose age lies within the
    // window; at most 12 cards and 12 texts, the newest. Cards dated in the future count only
    // for an infinite window.
    [[nodiscard]] static QStringList recentReplies(const std::vector<ResponseSuggestion>& in, Date now,
                                                   double within);

    // The line shares enough character pairs with one reply suggested in the last 90 s.
    [[nodiscard]] static bool isRecentEcho(QStringView line, const std::vector<ResponseSuggestion>& in, Date now);
};

} // namespace aurelin

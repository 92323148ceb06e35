#pragma once

#include "base/enum_raw.h"

#include <QString>
#include <QStringView>

namespace aurelin {

// The follow-ups the user can ask of an answer line: the first four work on the line, the
// last three deal with a question that was not heard clearly.
enum class SuggestionExpansion { continueOn, example, shorter, politer, confirmHeard, rephrase, narrow };

template <> struct EnumRaw<SuggestionExpansion> {
    static constexpr std::array raw{"continueOn", "example", "shorter", "politer", "confirmHeard", "rephrase", "narrow"};
};

// The button text, kept as the label of the follow-up's answer card.
[[nodiscard]] QString title(SuggestionExpansion expansion);

// The instruction added to the answer request, quoting the trimmed answer line where the
// follow-up works on it.
[[nodiscard]] QString instruction(SuggestionExpansion expansion, QStringView currentReply);

// A follow-up asked of one answer line: what to do and the reply text it works on.
struct ExpansionRequest {
    SuggestionExpansion option = SuggestionExpansion::continueOn;
    QString line;

    friend bool operator==(const ExpansionRequest&, const ExpansionRequest&) = default;
};

} // namespace aurelin

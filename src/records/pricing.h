#pragma once

#include <QStringView>

#include <optional>

namespace aurelin {

// The built-in price list in US dollars: a model id's rate by its prefix, a Google voice's
// by its tier. Pure and without state.
class Pricing {
public:
    Pricing() = delete;

    // The price of one model; 0 means no price of that sort.
    struct Rate {
        double inputPerMillion = 0;      // per million input tokens
        double outputPerMillion = 0;     // per million output tokens
        double perMinute = 0;            // per minute of audio
        double perMillionCharacters = 0; // per million characters of synthesised text
        bool unverified = false;         // not confirmed; its label carries a note

        friend bool operator==(const Rate&, const Rate&) = default;
    };

    // A model id, or "google:" followed by a Google voice name; trimmed and lower-cased first.
    // Nothing for an empty text or an id that no listed prefix begins.
    [[nodiscard]] static std::optional<Rate> rate(QStringView for_);
};

} // namespace aurelin

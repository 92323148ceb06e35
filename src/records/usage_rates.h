#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace aurelin {

// The user's own fallback prices in US dollars; a rate of 0 or less counts as not set.
struct UsageRates {
    double realtimePerMinuteUSD = 0; // per minute of realtime audio
    double inputPerMillionUSD = 0;   // per million input tokens
    double outputPerMillionUSD = 0;  // per million output tokens

    // All three keys are written and required (throws JsonError).
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static UsageRates fromJson(const QJsonValue& value);

    friend bool operator==(const UsageRates&, const UsageRates&) = default;
};

} // namespace aurelin

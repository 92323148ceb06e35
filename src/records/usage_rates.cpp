#include "records/usage_rates.h"

#include "base/json.h"

namespace aurelin {

QJsonObject UsageRates::toJson() const
{
    return QJsonObject{
        {QStringLiteral("realtimePerMinuteUSD"), realtimePerMinuteUSD},
        {QStringLiteral("inputPerMillionUSD"), inputPerMillionUSD},
        {QStringLiteral("outputPerMillionUSD"), outputPerMillionUSD},
    };
}

UsageRates UsageRates::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected a usage rates object"));
    }
    const QJsonObject object = value.toObject();
    return UsageRates{json::requiredNumber(object, u"realtimePerMinuteUSD"),
                      json::requiredNumber(object, u"inputPerMillionUSD"),
                      json::requiredNumber(object, u"outputPerMillionUSD")};
}

} // namespace aurelin

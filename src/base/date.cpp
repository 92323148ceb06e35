#include "base/date.h"


#include <cmath>

namespace aurelin {

Date Date::fromDateTime(const QDateTime& dateTime)
{
    return fromUnix(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

} // namespace aurelin

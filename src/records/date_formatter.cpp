#include "records/date_formatter.h"

#include <cmath>

namespace aurelin {

QDateTime DateFormatter::localDateTime(Date date)
{
    const double milliseconds = std::floor(date.unixSeconds() * 1000.0);
    // Far beyond any real recording; also keeps the conversion below defined.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 8.0e15) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::LocalTime);
}

QString DateFormatter::string(Date date) const
{
    return locale_.toString(localDateTime(date), pattern_);
}

} // namespace aurelin

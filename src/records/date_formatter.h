#pragma once

#include "base/date.h"

#include <QLocale>
#include <QString>

namespace aurelin {

// Formats dates with one fixed locale and pattern (QLocale's pattern letters) in the time zone
// the process has when it is called, so a change of the system's zone shows at once.
class DateFormatter {
public:
    DateFormatter(QLocale locale, QString pattern) : locale_(std::move(locale)), pattern_(std::move(pattern)) {}

    [[nodiscard]] QString string(Date date) const;

    // The local date and time of `date`, cut (not rounded) to whole milliseconds, so that a
    // time a hair before a minute never shows as the next minute.
    [[nodiscard]] static QDateTime localDateTime(Date date);

private:
    QLocale locale_;
    QString pattern_;
};

} // namespace aurelin

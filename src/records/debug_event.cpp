/*
 * Turns a log entry into the text that is copied and gives levels and categories their labels.
 * copyText() has timeOfDayPattern() derive a pattern from the system locale, formats the timestamp
 * with it through DateFormatter and joins the parts as lines.
 */
#include "records/debug_event.h"

#include "records/date_formatter.h"

#include <QLocale>
#include <QStringList>

namespace aurelin {
namespace {

// The locale's long time format without its time-zone designators: hours, minutes and seconds
// as the user reads them, with no zone name and no date.
QString timeOfDayPattern(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString pattern;
    bool quoted = false;
    for (const QChar c : format) {
        // A quote mark opens or closes literal text, in which a t is an ordinary letter and must
        // stay.
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (!quoted && c == QLatin1Char('t')) {
            continue;
        }
        pattern.append(c);
    }
    // Dropping the designator can leave a space behind: "h:mm:ss AP t" becomes "h:mm:ss AP "
    // before trimming.
    return pattern.trimmed();
}

} // namespace

QString DebugEvent::copyText() const
{
    const QLocale locale = QLocale::system();
    static const QString pattern = timeOfDayPattern(locale);
    // The title takes the second line even when it is empty; code and details add a line only when
    // present.
    QStringList lines{QStringLiteral("[") + DateFormatter(locale, pattern).string(timestamp) + QStringLiteral("] ")
                      + label(level) + QStringLiteral(" / ") + toRaw(category),
                      title};
    if (code) {
        lines.append(QStringLiteral("code: ") + *code);
    }
    if (!details.isEmpty()) {
        lines.append(details);
    }
    return lines.join(QLatin1Char('\n'));
}

QString label(DebugEvent::Level level)
{
    switch (level) {
    case DebugEvent::Level::info: return QStringLiteral("信息");
    case DebugEvent::Level::success: return QStringLiteral("成功");
    case DebugEvent::Level::warning: return QStringLiteral("警告");
    case DebugEvent::Level::error: return QStringLiteral("错误");
    }
    return {};
}

QString label(DebugEvent::Category category)
{
    return toRaw(category);
}

} // namespace aurelin

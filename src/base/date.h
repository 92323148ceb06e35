#pragma once

#include <QDateTime>

#include <compare>

namespace aurelin {

// A point in time as seconds since 1 January 2001 UTC, kept as a double so that stored values
// round-trip exactly (QDateTime would cut them to milliseconds).
struct Date {
    double seconds = 0; // since 2001-01-01T00:00:00Z

    static constexpr double unixOffset = 978307200.0;

    [[nodiscard]] static Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
    [[nodiscard]] static Date fromDateTime(const QDateTime& dateTime);
    [[nodiscard]] double unixSeconds() const { return seconds + unixOffset; }
    [[nodiscard]] QDateTime toDateTime() const;

    // Seconds from other to this one (positive when this is later).
    [[nodiscard]] double secondsSince(Date other) const { return seconds - other.seconds; }

    Date operator+(double delta) const { return Date{seconds + delta}; }
    Date operator-(double delta) const { return Date{seconds - delta}; }
    Date& operator+=(double delta)
    {
        seconds += delta;
        return *this;
    }

    friend bool operator==(Date, Date) = default;
    friend auto operator<=>(Date a, Date b) { return a.seconds <=> b.seconds; }
};

} // namespace aurelin

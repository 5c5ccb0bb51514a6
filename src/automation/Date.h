#pragma once
// The automation DATE: days since 30 December 1899 as a double, in local time. The whole part
// counts days (negative before the epoch), the fraction's magnitude is the time of day, so
// -1.25 is 29 December 1899, 06:00.

#include <ctime>
#include <optional>

namespace fonexor {

struct DateParts {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool operator==(const DateParts&) const = default;
};

// Empty for fields out of range (month 13, 31 April, hour 24 ...) and years outside 100..9999.
std::optional<double> DateFromParts(const DateParts& parts);
// Rounded to the millisecond. Empty for values outside the years 100..9999 or not finite.
std::optional<DateParts> PartsFromDate(double date);

// Local time of this machine.
double DateFromTime(std::time_t t);
std::optional<std::time_t> TimeFromDate(double date);

}  // namespace fonexor

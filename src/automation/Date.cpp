/*
 * Converts between calendar fields, automation dates and time_t by way of a count of days since
 * 1970-01-01. Both calendar helpers work on years that begin in March, which puts the leap day
 * last, and on 400-year eras of 146097 days. A date before the epoch keeps its time of day as a
 * magnitude, so whole days and fraction are handled separately. The time_t functions go through
 * DateParts and the local time zone.
 */
#include "automation/Date.h"

#include <cmath>
#include <cstdint>

namespace fonexor {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year.
    y -= m <= 2;
    // Rounds towards minus infinity, where plain division would round towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 30 December gives (153 * 9 + 2) / 5 + 29 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// -25569, the step from 1970-01-01 back to 30 December 1899.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);
constexpr int64_t kMsPerDay = 86400000;

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

std::optional<double> DateFromParts(const DateParts& p) {
    if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
        p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 ||
        p.millisecond > 999) {
        return std::nullopt;
    }
    int64_t days =
        DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
        kEpoch;
    double fraction = ((p.hour * 60 + p.minute) * 60 + p.second + p.millisecond / 1000.0) / 86400.0;
    // Before the epoch the time is subtracted: 28 December 1899, 18:00 is -2 - 0.75 = -2.75.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

std::optional<DateParts> PartsFromDate(double date) {
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return std::nullopt;
    double whole = std::trunc(date);
    auto days = static_cast<int64_t>(whole);
    auto ms = static_cast<int64_t>(std::llround(std::fabs(date - whole) * kMsPerDay));
    if (ms >= kMsPerDay) {
        // Rounding reached midnight: the next day, in the direction of the value's sign.
        ms -= kMsPerDay;
        days += date < 0 && days != 0 ? -1 : 1;
    }
    DateParts p;
    CivilFromDays(days + kEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    // The range test above lets through a value just below 2958466, which can round up into year
    // 10000.
    if (p.year > 9999 || p.year < 100) return std::nullopt;
    return p;
}

double DateFromTime(std::time_t t) {
    struct tm tm {};
    ::localtime_r(&t, &tm);
    // Seconds are capped because DateFromParts rejects a leap second of 60.
    DateParts p{tm.tm_year + 1900,
                tm.tm_mon + 1,
                tm.tm_mday,
                tm.tm_hour,
                tm.tm_min,
                tm.tm_sec > 59 ? 59 : tm.tm_sec,
                0};
    return DateFromParts(p).value_or(0);
}

std::optional<std::time_t> TimeFromDate(double date) {
    auto p = PartsFromDate(date);
    if (!p) return std::nullopt;
    struct tm tm {};
    tm.tm_year = p->year - 1900;
    tm.tm_mon = p->month - 1;
    tm.tm_mday = p->day;
    tm.tm_hour = p->hour;
    tm.tm_min = p->minute;
    tm.tm_sec = p->second;
    // Lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    std::time_t t = ::mktime(&tm);
    // -1 is also the valid time one second before 1970-01-01 UTC, whose local year is 1969 or
    // 1970.
    if (t == static_cast<std::time_t>(-1) && !(p->year == 1969 || p->year == 1970)) {
        return std::nullopt;
    }
    return t;
}

}  // namespace fonexor

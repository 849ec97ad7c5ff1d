// Proleptic Gregorian calendar arithmetic shared by the time stand-ins:
// civil dates <-> day numbers, and the Windows epochs. Internal to the
// time family.
#pragma once

#include <cstdint>

namespace plat::cal {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixOffset = 116444736000000000LL;
// FILETIME ticks are 100 ns, so 10^7 make a second and 10^4 a millisecond.
constexpr std::int64_t kTicksPerSecond = 10000000LL;
constexpr std::int64_t kTicksPerMillisecond = 10000LL;

// Days since 1970-01-01 of a civil date (month 1-12, day 1-31).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so 29 February ends the year: 15 February 2024 is handled as
    // the last month of 2023.
    y -= m <= 2;
    // era is the 400-year cycle, floored for negative years so that yoe stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month index is 0 for March up to 11 for February, and (153 * index + 2) / 5 gives the
    // days before that month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days; 719468 shifts the result so that 1970-01-01 is 0, as the assertion
    // below checks.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    // Floor division by the era length keeps doe in 0..146096 for negative day numbers too.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removing the era's leap days leaves whole 365-day years; the era's last day, doe 146096,
    // still gives year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // The index counts from March, so 10 and 11 are January and February, and the year goes up by
    // one for them.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{y + (m <= 2), m, d};
}

// 0 = Sunday.
constexpr unsigned WeekdayFromDays(std::int64_t z) {
    // Day 0 was a Thursday, hence +4; below -4 the sum is negative and % would give a negative
    // remainder, so (z + 5) % 7 + 6 keeps 0..6: day -5 gives 6, a Saturday, and day -6 gives 5, a
    // Friday.
    return static_cast<unsigned>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

// 1900 is not a leap year; 2000 is.
constexpr bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned DaysInMonth(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be in 1..12 because it indexes the table directly.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
// Ties the FILETIME offset to the calendar: 1601-01-01's day number, scaled to ticks, must be the
// negated offset.
static_assert(DaysFromCivil(1601, 1, 1) * 86400 * kTicksPerSecond == -kFileTimeUnixOffset);
static_assert(WeekdayFromDays(0) == 4);   // a Thursday
static_assert(WeekdayFromDays(-1) == 3);  // a Wednesday
static_assert(WeekdayFromDays(-4) == 0);
static_assert(WeekdayFromDays(-5) == 6);

}  // namespace plat::cal

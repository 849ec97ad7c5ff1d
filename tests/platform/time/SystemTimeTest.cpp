/*
 * Exercises the SYSTEMTIME and FILETIME conversions, the tick counters, the zone conversions and
 * zone information, and the performance counter. The seams from TimeSeams.h freeze or move the
 * clock and set the tick count, so results do not depend on when a test runs. The Zone fixture
 * sets TZ, its At helper freezes the clock at a UTC moment given as fields, and its TearDown
 * resets every seam and returns to UTC. FILETIME values are compared as 64-bit tick counts, with
 * 10000 ticks to a millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/base/Base.h"
#include "platform/time/SystemTime.h"
#include "platform/time/TimeSeams.h"

namespace {

// Joins the high and low halves into one 64-bit tick count.
ULONGLONG Ticks(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
// Splits a tick count back into its low and high halves.
FILETIME Ft(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Each test process owns its environment; this puts TZ back for the next
// test of the same program anyway.
class Zone : public ::testing::Test {
protected:
    void Use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        plat::test::ClearClockOverride();
        plat::test::SetTickOffset(0);
        Use("UTC");
    }
    // Freezes the clock at a UTC moment given as fields.
    void At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
        // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, millisecond;
        // the day of week is left 0 because input ignores it.
        SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
        // Subtracts the ticks of 1970-01-01 (the value the round-trip test pairs with that date)
        // and divides by 10000 to get Unix milliseconds; true freezes the clock there.
        plat::test::SetClockOverride(static_cast<std::int64_t>((Ticks(ft) - 116444736000000000ULL) / 10000), true);
    }
};

}  // namespace

TEST_F(Zone, TickWrapsAt32BitsAndTheUnsignedDifferenceStillCounts) {
    // 16 ms below the wrap, so the 40 ms sleep crosses it.
    plat::test::SetTickCount(0xFFFFFFF0u);
    const DWORD before = GetTickCount();
    const ULONGLONG before64 = GetTickCount64();
    EXPECT_GE(before, 0xFFFFFFF0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const DWORD after = GetTickCount();
    EXPECT_LT(after, before);  // wrapped
    // Unsigned subtraction modulo 2^32 still gives the elapsed time: from 0xFFFFFFF0 to 0x18 is 16
    // + 24 = 40 ms.
    EXPECT_GE(static_cast<DWORD>(after - before), 40u);
    // The upper bound catches a difference that came out as a huge wrapped value.
    EXPECT_LT(static_cast<DWORD>(after - before), 60000u);
    EXPECT_GE(GetTickCount64() - before64, 40u);  // the 64-bit tick does not wrap

    // Setting a 32-bit tick below the current one moves on to its next
    // round: the 64-bit tick never runs backwards.
    for (DWORD value : {0u, 1000u, GetTickCount() - 1}) {
        const ULONGLONG earlier = GetTickCount64();
        // Each value is at or below the current tick, so the 64-bit tick is expected to move on to
        // the next round with that low part rather than run backwards.
        plat::test::SetTickCount(value);
        EXPECT_GE(GetTickCount(), value);
        EXPECT_GE(GetTickCount64(), earlier) << value;
    }
}

TEST(FileTime, RoundTripsWithSystemTime) {
    struct Case {
        // The expected SYSTEMTIME includes the day of week that the conversion back must compute.
        SYSTEMTIME st;
        ULONGLONG ticks;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},  // the epoch, a Monday
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
        {{2026, 12, 4, 31, 23, 59, 59, 999}, 134432351999990000ULL},
        {{9999, 12, 5, 31, 23, 59, 59, 0}, 2650467743990000000ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.wYear);
        SYSTEMTIME in = c.st;
        in.wDayOfWeek = 6;  // ignored on input
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
        EXPECT_EQ(Ticks(ft), c.ticks);
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        // memcmp compares every field, the computed day of week included.
        EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0)
            << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow " << back.wDayOfWeek;
    }
    // Sub-millisecond ticks are dropped, not rounded.
    FILETIME ft = Ft(116444736000000000ULL + 9999);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    // 9999 ticks are just under one millisecond, and they are dropped.
    EXPECT_EQ(st.wMilliseconds, 0);
    // The last representable year still converts both ways.
    SYSTEMTIME last{30827, 12, 0, 31, 23, 59, 59, 999};
    // December 31 of 30827 at 23:59:59.999 is the last moment expected to convert.
    ASSERT_TRUE(SystemTimeToFileTime(&last, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 30827);
    EXPECT_EQ(st.wMilliseconds, 999);
    ft = Ft(0x8000000000000000ULL);
    // A tick count with the top bit set is refused.
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileTime, RefusesFieldsOutOfRange) {
    // The rows put one field out of range: a year before 1601 or after 30827, month 0 or 13,
    // February 29 in 2026 and in 1900 (a century not divisible by 400), April 31, day 0, hour 24,
    // minute 60, second 60, and 1000 ms.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0}, {2026, 0, 0, 1, 0, 0, 0, 0},
        {2026, 13, 0, 1, 0, 0, 0, 0},  {2026, 2, 0, 29, 0, 0, 0, 0}, {1900, 2, 0, 29, 0, 0, 0, 0},
        {2026, 4, 0, 31, 0, 0, 0, 0},  {2026, 1, 0, 0, 0, 0, 0, 0},  {2026, 1, 0, 1, 24, 0, 0, 0},
        {2026, 1, 0, 1, 0, 60, 0, 0},  {2026, 1, 0, 1, 0, 0, 60, 0}, {2026, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& st : bad) {
        // Only the return value and the error are checked, not what is left in ft.
        FILETIME ft{1, 2};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    const SYSTEMTIME leap{2000, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft;
    // 2000 is divisible by 400, so its February 29 is accepted.
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
}

TEST_F(Zone, LocalTimeFollowsTheZoneAndItsDaylightRules) {
    struct Case {
        const char* tz;
        // The UTC moment is given by these fields, at minute 30 and second 5.
        WORD month, day, hour;  // UTC, 2026, minute 30
        WORD localDay, localHour, localMinute;
    } cases[] = {
        {"UTC", 1, 15, 12, 15, 12, 30},
        {"EST5EDT,M3.2.0,M11.1.0", 1, 15, 12, 15, 7, 30},         // standard: -5
        {"EST5EDT,M3.2.0,M11.1.0", 7, 15, 12, 15, 8, 30},         // daylight: -4
        {"EST5EDT,M3.2.0,M11.1.0", 7, 15, 2, 14, 22, 30},         // the day before
        {"IST-5:30", 1, 15, 20, 16, 2, 0},                        // half-hour zone, next day
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1, 15, 12, 15, 23, 30},  // southern summer: +11
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        Use(c.tz);
        At(2026, c.month, c.day, c.hour, 30, 5);
        SYSTEMTIME utc, local;
        GetSystemTime(&utc);
        GetLocalTime(&local);
        EXPECT_EQ(utc.wHour, c.hour);
        EXPECT_EQ(local.wDay, c.localDay);
        EXPECT_EQ(local.wHour, c.localHour);
        EXPECT_EQ(local.wMinute, c.localMinute);
        EXPECT_EQ(local.wSecond, 5);

        // The same through FILETIME and back, and through the zone call.
        FILETIME ft, lft, back;
        GetSystemTimeAsFileTime(&ft);
        // The local file time carries the zone offset, and LocalFileTimeToFileTime must undo it
        // tick for tick.
        ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
        SYSTEMTIME viaFile;
        ASSERT_TRUE(FileTimeToSystemTime(&lft, &viaFile));
        EXPECT_EQ(viaFile.wHour, c.localHour);
        ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
        EXPECT_EQ(Ticks(back), Ticks(ft));
        SYSTEMTIME viaZone;
        // nullptr selects the current zone; an explicit structure, even an all-zero one, is
        // refused with ERROR_NOT_SUPPORTED below.
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &viaZone));
        EXPECT_EQ(viaZone.wHour, c.localHour);
        EXPECT_EQ(viaZone.wDay, c.localDay);
    }
    TIME_ZONE_INFORMATION tzi{};
    SYSTEMTIME utc{2026, 1, 0, 1, 0, 0, 0, 0}, local;
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(Zone, TimeZoneInformationGivesBiasesAndYearlyRules) {
    struct Case {
        const char* tz;
        WORD month;  // of the frozen clock, 2026
        DWORD id;
        LONG bias, daylightBias;
        WORD toDaylightMonth, toDaylightWeek, toDaylightHour;
        // Bias is in minutes, with UTC equal to local time plus bias, so New York gives 300 and
        // India -330; the week field is DaylightDate.wDay, where 5 means the last one, and a /3
        // suffix in the zone string moves the change to 03:00.
        WORD toStandardMonth, toStandardWeek, toStandardHour;
    } cases[] = {
        {"UTC", 7, TIME_ZONE_ID_UNKNOWN, 0, 0, 0, 0, 0, 0, 0, 0},
        {"IST-5:30", 7, TIME_ZONE_ID_UNKNOWN, -330, 0, 0, 0, 0, 0, 0, 0},
        {"EST5EDT,M3.2.0,M11.1.0", 1, TIME_ZONE_ID_STANDARD, 300, -60, 3, 2, 2, 11, 1, 2},
        {"EST5EDT,M3.2.0,M11.1.0", 7, TIME_ZONE_ID_DAYLIGHT, 300, -60, 3, 2, 2, 11, 1, 2},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 7, TIME_ZONE_ID_DAYLIGHT, -60, -60, 3, 5, 2, 10, 5, 3},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1, TIME_ZONE_ID_DAYLIGHT, -600, -60, 10, 1, 2, 4, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        Use(c.tz);
        // The month of the frozen clock decides whether the zone is on standard or daylight time;
        // the southern zone is on daylight time in January.
        At(2026, c.month, 15, 12, 0, 0);
        TIME_ZONE_INFORMATION tzi;
        EXPECT_EQ(GetTimeZoneInformation(&tzi), c.id);
        EXPECT_EQ(tzi.Bias, c.bias);
        EXPECT_EQ(tzi.StandardBias, 0);
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
        EXPECT_EQ(tzi.DaylightDate.wMonth, c.toDaylightMonth);
        EXPECT_EQ(tzi.DaylightDate.wDay, c.toDaylightWeek);
        EXPECT_EQ(tzi.DaylightDate.wHour, c.toDaylightHour);
        EXPECT_EQ(tzi.StandardDate.wMonth, c.toStandardMonth);
        EXPECT_EQ(tzi.StandardDate.wDay, c.toStandardWeek);
        EXPECT_EQ(tzi.StandardDate.wHour, c.toStandardHour);
        if (c.toDaylightMonth) {
            EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);  // all these change on a Sunday
            EXPECT_EQ(tzi.StandardDate.wDayOfWeek, 0);
        }
    }
}

TEST_F(Zone, ClockOverrideRunsOnUnlessFrozen) {
    // Without the freeze flag the clock runs on from this value.
    plat::test::SetClockOverride(1000000000000LL);  // 2001-09-09 01:46:40 UTC
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t now = plat::CurrentUnixMilliseconds();
    EXPECT_GE(now, 1000000000020LL);
    EXPECT_LT(now, 1000000060000LL);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2001);
    EXPECT_EQ(st.wDayOfWeek, 0);
    plat::test::SetClockOverride(1000000000000LL, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Frozen, the clock returns the exact value even after a sleep.
    EXPECT_EQ(plat::CurrentUnixMilliseconds(), 1000000000000LL);
    plat::test::ClearClockOverride();
    GetSystemTime(&st);
    // After the override is cleared the real clock is read again.
    EXPECT_GE(st.wYear, 2024);
}

TEST(PerformanceCounter, CountsNanosecondsForward) {
    LARGE_INTEGER frequency{}, first{}, second{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // A frequency of 10^9 per second means the counter counts nanoseconds.
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // At least the 20 ms slept, measured in counts of the frequency.
    EXPECT_GE(second.QuadPart - first.QuadPart, frequency.QuadPart / 50);
    // A null output pointer is refused.
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

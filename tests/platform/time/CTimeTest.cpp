/*
 * Exercises CTime, CTimeSpan and COleDateTime: converting local fields to instants under different
 * zones, range checks, spans and arithmetic, formatting, and the OLE DATE encoding. The
 * TimeClasses fixture switches zones through TZ and tzset. Its TearDown clears any clock override
 * and returns to UTC, so neither the zone nor a frozen clock carries over to the next test. Tests
 * that read the current time freeze the clock with plat::test::SetClockOverride first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/time/Time.h"
#include "platform/time/TimeSeams.h"

namespace {

class TimeClasses : public ::testing::Test {
protected:
    void Use(const char* tz) {
        // tzset must follow setenv so that the C library rereads TZ before the next local-time
        // conversion.
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        plat::test::ClearClockOverride();
        Use("UTC");
    }
};

// POSIX zone string: standard time 5 hours behind UTC, with daylight time from the second Sunday
// of March to the first Sunday of November.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace

TEST_F(TimeClasses, CTimeFromLocalFieldsFollowsTheZone) {
    struct Case {
        const char* tz;
        int y, mo, d, h, mi, s;
        // Seconds since the Unix epoch.
        __time64_t expected;
        int dayOfWeek;  // 1 = Sunday
    } cases[] = {
        {"UTC", 1970, 1, 1, 0, 0, 0, 0, 5},
        {"UTC", 2026, 3, 1, 3, 20, 0, 1772335200, 1},
        {kNewYork, 2026, 1, 15, 7, 0, 0, 1768478400, 5},  // 12:00 UTC, standard time
        {kNewYork, 2026, 7, 15, 8, 0, 0, 1784116800, 4},  // 12:00 UTC, daylight time
        {"IST-5:30", 2026, 1, 1, 5, 30, 0, 1767225600, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tz << " " << c.y << "-" << c.mo << "-" << c.d);
        Use(c.tz);
        // The fields are read as local time in the current zone; for example, 7:00 local in New
        // York in January is 12:00 UTC, which is 1768478400.
        CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.GetTime(), c.expected);
        EXPECT_EQ(t.GetYear(), c.y);
        EXPECT_EQ(t.GetMonth(), c.mo);
        EXPECT_EQ(t.GetDay(), c.d);
        EXPECT_EQ(t.GetHour(), c.h);
        EXPECT_EQ(t.GetMinute(), c.mi);
        EXPECT_EQ(t.GetSecond(), c.s);
        // GetDayOfWeek counts from 1 for Sunday, while SYSTEMTIME wDayOfWeek counts from 0, hence
        // the minus one below.
        EXPECT_EQ(t.GetDayOfWeek(), c.dayOfWeek);
        SYSTEMTIME st{};
        ASSERT_TRUE(t.GetAsSystemTime(st));
        // Converting back from the SYSTEMTIME must give the same instant.
        EXPECT_EQ(CTime(st).GetTime(), c.expected);
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek - 1);
    }
}

TEST_F(TimeClasses, CTimeRefusesFieldsOutOfRange) {
    const int bad[][6] = {{2026, 13, 1, 0, 0, 0}, {2026, 2, 29, 0, 0, 0}, {2026, 1, 1, 24, 0, 0},
                          {2026, 1, 1, 0, 60, 0}, {2026, 1, 1, 0, 0, 60}, {2026, 0, 1, 0, 0, 0}};
    // Each row puts one field out of range (month 13, February 29 in the non-leap year 2026, hour
    // 24, minute 60, second 60, month 0), and each is expected to give the time -1.
    for (const auto& f : bad) EXPECT_EQ(CTime(f[0], f[1], f[2], f[3], f[4], f[5]).GetTime(), -1) << f[1] << "/" << f[2];
}

TEST_F(TimeClasses, SpansAndWholeDays) {
    const CTime downloaded(2026, 3, 1, 12, 0, 0);
    struct Case {
        CTime now;
        LONGLONG days;
    } cases[] = {
        {CTime(2026, 3, 8, 12, 0, 0), 7},
        {CTime(2026, 3, 9, 11, 59, 59), 7},  // a second short of eight days
        {CTime(2026, 3, 9, 12, 0, 0), 8},
        {CTime(2026, 2, 28, 12, 0, 0), -1},
    };
    // GetDays counts whole days only: 12:00 to 11:59:59 eight days later is 7 days 23:59:59, so 7,
    // and February 28 minus March 1 at the same hour is exactly -1.
    for (const auto& c : cases) EXPECT_EQ((c.now - downloaded).GetDays(), c.days);

    const CTimeSpan span(1, 2, 3, 4);
    // 1 × 86400 + 2 × 3600 + 3 × 60 + 4 = 93784 seconds, and 26 whole hours.
    EXPECT_EQ(span.GetTotalSeconds(), 93784);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_EQ(span.GetTotalHours(), 26);
    CTime later = downloaded + span;
    // March 1 12:00:00 plus 1 day 2:03:04 is March 2 14:03:04.
    EXPECT_EQ(later.GetDay(), 2);
    EXPECT_EQ(later.GetHour(), 14);
    later -= span;
    EXPECT_EQ(later, downloaded);
    EXPECT_LT(downloaded, downloaded + CTimeSpan(1));

    // Across the spring change a local day has 23 hours.
    Use(kNewYork);
    // March 1 2026 is a Sunday, so the second Sunday is March 8, and local midnight to midnight
    // across that change lasts 23 hours.
    EXPECT_EQ((CTime(2026, 3, 9, 0, 0, 0) - CTime(2026, 3, 8, 0, 0, 0)).GetTotalHours(), 23);
}

TEST_F(TimeClasses, CurrentTimeAndFileTimeAgree) {
    // The extra 999 ms checks that GetCurrentTime drops milliseconds rather than rounding up.
    plat::test::SetClockOverride(1772335200000LL + 999, true);  // 2026-03-01 03:20:00.999 UTC, a Sunday
    const CTime now = CTime::GetCurrentTime();
    EXPECT_EQ(now.GetTime(), 1772335200);
    EXPECT_EQ(now.GetDayOfWeek(), 1);
    EXPECT_EQ(now.GetHour(), 3);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The FILETIME read from the frozen clock converts to the same second.
    EXPECT_EQ(CTime(ft).GetTime(), now.GetTime());
    EXPECT_TRUE(CTime::IsValidFILETIME(ft));
    // A FILETIME with the top bit set is not valid.
    EXPECT_FALSE(CTime::IsValidFILETIME(FILETIME{0, 0x80000000u}));
}

TEST_F(TimeClasses, FormatUsesStrftimeCodesWithTheHashFlag) {
    const CTime t(2026, 3, 1, 3, 4, 5);  // UTC, a Sunday
    struct Case {
        const char16_t* format;
        const char16_t* expected;
    } cases[] = {
        {u"%d.%m.%Y\t%H:%M:%S\t", u"01.03.2026\t03:04:05\t"},
        {u"%Y%m%d", u"20260301"},
        {u"%#d/%#m/%Y %#H:%M", u"1/3/2026 3:04"},
        {u"%a %A %b %B %j %y", u"Sun Sunday Mar March 060 26"},
        {u"%#x", u"Sunday, March 1, 2026"},
        {u"100%% \u00e9t\u00e9", u"100% \u00e9t\u00e9"},
        {u"", u""},
    };
    // The hash flag drops leading zeros and makes %x the long date; %% gives a literal percent,
    // non-ASCII text passes through, and an empty format gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(t.Format(c.format), CString(c.expected)) << CStringA(CString(c.format));
    Use(kNewYork);
    // Format converts to the zone in force when it is called: 03:04 UTC on March 1 is 22:04 on
    // February 28 in New York, which is still on standard time.
    EXPECT_EQ(t.Format(u"%d %H:%M"), CString(u"28 22:04"));  // the evening before, local
    EXPECT_EQ(t.FormatGmt(u"%d %H:%M"), CString(u"01 03:04"));
}

TEST_F(TimeClasses, OleDateEncoding) {
    struct Case {
        int y, mo, d, h, mi, s;
        // The whole part counts days from 1899-12-30 and the fraction is the time of day; below
        // zero the fraction still runs forward, so -1.25 is December 29 at 06:00.
        DATE date;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},       {1899, 12, 30, 18, 0, 0, 0.75},  {1899, 12, 29, 6, 0, 0, -1.25},
        {1900, 1, 1, 0, 0, 0, 2.0},         {2000, 1, 1, 12, 0, 0, 36526.5}, {100, 1, 1, 0, 0, 0, -657434.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h);
        COleDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
        // EXPECT_DOUBLE_EQ allows a few units of rounding in the last place.
        EXPECT_DOUBLE_EQ(static_cast<DATE>(t), c.date);
        COleDateTime back(c.date);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
        SYSTEMTIME st{};
        ASSERT_TRUE(back.GetAsSystemTime(st));
        // The SYSTEMTIME round trip must give a value equal to the original.
        EXPECT_EQ(COleDateTime(st), t);
    }
    // Time order, not numeric order, below zero: -1.5 is later than -1.25.
    EXPECT_LT(COleDateTime(-1.25), COleDateTime(-1.5));
    EXPECT_LT(COleDateTime(-1.75), COleDateTime(-0.5));
    // A value a hair below the next second shows that second.
    EXPECT_EQ(COleDateTime(0.5 - 1e-9).GetHour(), 12);
    // Day 1 is Sunday, so Saturday March 14 is 7; its day of the year is 31 + 28 + 14 = 73.
    EXPECT_EQ(COleDateTime(2026, 3, 14, 0, 0, 0).GetDayOfWeek(), 7);
    EXPECT_EQ(COleDateTime(2026, 3, 14, 0, 0, 0).GetDayOfYear(), 73);
}

TEST_F(TimeClasses, OleDateRefusesFieldsOutOfRange) {
    const int bad[][6] = {{2026, 2, 29, 0, 0, 0}, {2026, 1, 1, 24, 0, 0}, {2026, 1, 1, 0, 60, 0},
                          {2026, 1, 1, 0, 0, 60}, {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0},
                          {2026, 13, 1, 0, 0, 0}, {2026, 1, 1, -1, 0, 0}};
    for (const auto& f : bad) {
        COleDateTime t;
        // The rows cover a non-leap February 29, hour 24, minute 60, second 60, the years 99 and
        // 10000, month 13 and a negative hour; each is expected to return 1 and mark the value
        // invalid.
        EXPECT_EQ(t.SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]), 1) << f[0] << "/" << f[1] << "/" << f[2];
        EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(t.GetHour(), -1);
        SYSTEMTIME st;
        EXPECT_FALSE(t.GetAsSystemTime(st));
        EXPECT_EQ(t.Format(), CString(u"Invalid DateTime"));
    }
    EXPECT_EQ(COleDateTime(3e6).GetStatus(), COleDateTime::valid);  // status is not checked on a raw DATE
    EXPECT_EQ(COleDateTime(3e6).GetYear(), -1);                     // but its fields are out of range
}

TEST_F(TimeClasses, OleDateFormatAndArithmetic) {
    struct Case {
        COleDateTime t;
        DWORD flags;
        const char16_t* expected;
    } cases[] = {
        {COleDateTime(2026, 3, 14, 17, 7, 9), 0, u"3/14/2026 5:07:09 PM"},
        {COleDateTime(2026, 3, 14, 0, 0, 0), 0, u"3/14/2026"},
        {COleDateTime(2026, 3, 14, 0, 0, 0), VAR_TIMEVALUEONLY, u"12:00:00 AM"},
        {COleDateTime(2026, 3, 14, 12, 30, 0), VAR_DATEVALUEONLY, u"3/14/2026"},
        {COleDateTime(1899, 12, 30, 0, 30, 0), 0, u"12:30:00 AM"},
        {COleDateTime(), 0, u"12/30/1899"},
    };
    // Midnight shows only the date, VAR_TIMEVALUEONLY only the time, VAR_DATEVALUEONLY only the
    // date, a time on day zero only the time, and a default value the zero date.
    for (const auto& c : cases) EXPECT_EQ(c.t.Format(c.flags), CString(c.expected)) << CStringA(CString(c.expected));
    COleDateTime nothing;
    nothing.SetStatus(COleDateTime::null);
    // A null status formats as an empty string, unlike an invalid one, which gives "Invalid
    // DateTime".
    EXPECT_EQ(nothing.Format(), CString());
    EXPECT_EQ(COleDateTime(2026, 3, 14, 17, 7, 9).Format(u"%H:%M:%S"), CString(u"17:07:09"));

    const COleDateTime endOfMonth(2026, 1, 31, 23, 0, 0);
    // The span arguments are days, hours, minutes and seconds; January 31 23:00 plus 2 hours is
    // February 1 01:00.
    const COleDateTime next = endOfMonth + COleDateTimeSpan(0, 2, 0, 0);
    EXPECT_EQ(next.GetMonth(), 2);
    EXPECT_EQ(next.GetDay(), 1);
    EXPECT_EQ(next.GetHour(), 1);
    EXPECT_DOUBLE_EQ((next - endOfMonth).GetTotalHours(), 2.0);
    EXPECT_EQ(next - COleDateTimeSpan(0, 2, 0, 0), endOfMonth);

    // Local time of an instant, by the zone.
    Use(kNewYork);
    // The __time64_t constructor gives local time in the current zone, so 12:00 UTC in July
    // becomes 08:00 daylight time in New York.
    const COleDateTime local(static_cast<__time64_t>(1784116800));  // 12:00 UTC in July
    EXPECT_EQ(local.GetHour(), 8);
    plat::test::SetClockOverride(1784116800000LL, true);
    // GetCurrentTime is also expected to give local time, read from the frozen clock.
    EXPECT_EQ(COleDateTime::GetCurrentTime(), local);
}

/*
 * Implements the Win32 clock and calendar calls on top of the POSIX clocks and the C library's
 * time zone routines. Wall time comes from CurrentUnixMilliseconds and ticks come from
 * CurrentTickMilliseconds, so the test seams reach every caller here. SYSTEMTIME and FILETIME are
 * both converted through Unix milliseconds: a FILETIME is that count scaled by
 * kTicksPerMillisecond and shifted by kFileTimeUnixOffset, and civil fields come from whole days
 * through cal::CivilFromDays. Local time is the UTC instant shifted by tm_gmtoff from localtime_r
 * at that instant. GetTimeZoneInformation rebuilds the yearly daylight rules by searching the
 * current year for offset changes.
 */
#include "platform/time/SystemTime.h"

#include <time.h>

#include <cstring>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/time/Calendar.h"
#include "platform/time/TimeSeams.h"

namespace plat {
namespace {

// Rounds toward minus infinity instead of zero. It subtracts one only when there is a remainder
// and the signs differ, so instants before 1970 fall on the earlier day: FloorDiv(-1, 86400000) is
// -1, where plain division gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t ToInt(const FILETIME& ft) {
    // Joins the two 32-bit halves into one 100-ns count. A value with the top bit set comes out
    // negative, and the callers below reject it as out of range.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromInt(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    // Splits the count back into its low and high halves, the inverse of ToInt.
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

// Fields of a date and time-of-day counted in milliseconds since 1970.
void FillFromUnixMs(std::int64_t ms, SYSTEMTIME* st) {
    // Because days is floored, rest always lies in [0, 86400000). For example, ms = -1 gives days
    // -1 and rest 86399999, which is 23:59:59.999 on the last day of 1969.
    const std::int64_t days = FloorDiv(ms, 86400000);
    std::int64_t rest = ms - days * 86400000;
    const cal::Civil c = cal::CivilFromDays(days);
    st->wYear = static_cast<WORD>(c.year);
    st->wMonth = static_cast<WORD>(c.month);
    st->wDay = static_cast<WORD>(c.day);
    st->wDayOfWeek = static_cast<WORD>(cal::WeekdayFromDays(days));
    // The hours, minutes, seconds and milliseconds are peeled off by division and remainder. For
    // example, rest 45296789 gives 12 h, then 2096789 gives 34 min, then 56789 gives 56 s and 789
    // ms.
    st->wHour = static_cast<WORD>(rest / 3600000);
    rest %= 3600000;
    st->wMinute = static_cast<WORD>(rest / 60000);
    rest %= 60000;
    st->wSecond = static_cast<WORD>(rest / 1000);
    st->wMilliseconds = static_cast<WORD>(rest % 1000);
}

// The day limit comes from DaysInMonth, so 29 February passes only in leap years. wDayOfWeek is
// not checked. The caller supplies the year bounds: 1601..30827 for FILETIME and 1..9999 for
// mktime.
bool FieldsValid(const SYSTEMTIME& st, int minYear, int maxYear) {
    return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= cal::DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

std::int64_t UnixMsFromFields(const SYSTEMTIME& st) {
    const std::int64_t days = cal::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    // This is the inverse of FillFromUnixMs. The LL literals promote each WORD product to 64 bits
    // before it is added to the day total.
    return days * 86400000 + st.wHour * 3600000LL + st.wMinute * 60000LL + st.wSecond * 1000LL + st.wMilliseconds;
}

// Offset of local time from UTC in seconds at that instant.
long LocalOffset(std::int64_t unixSeconds, int* isDst = nullptr) {
    // tzset is called on every lookup, so a change to TZ inside the process applies to the next
    // conversion.
    tzset();
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    // If localtime_r fails, the offset is 0 (plain UTC) and *isDst is left as the caller set it.
    if (!localtime_r(&t, &local)) return 0;
    if (isDst) *isDst = local.tm_isdst;
    // tm_gmtoff is in seconds east of UTC, so adding it to a UTC instant gives the local wall
    // time.
    return local.tm_gmtoff;
}

}  // namespace

bool UnixToLocal(std::int64_t unixSeconds, SYSTEMTIME* local, int* isDst) {
    tzset();
    const time_t t = static_cast<time_t>(unixSeconds);
    tm lt{};
    // This returns false only when localtime_r cannot represent the instant. wMilliseconds is
    // always 0 because the input is whole seconds.
    if (!localtime_r(&t, &lt)) return false;
    local->wYear = static_cast<WORD>(lt.tm_year + 1900);
    local->wMonth = static_cast<WORD>(lt.tm_mon + 1);
    local->wDay = static_cast<WORD>(lt.tm_mday);
    local->wDayOfWeek = static_cast<WORD>(lt.tm_wday);
    local->wHour = static_cast<WORD>(lt.tm_hour);
    local->wMinute = static_cast<WORD>(lt.tm_min);
    local->wSecond = static_cast<WORD>(lt.tm_sec);
    local->wMilliseconds = 0;
    if (isDst) *isDst = lt.tm_isdst;
    return true;
}

bool LocalToUnix(const SYSTEMTIME& local, int isDst, std::int64_t* unixSeconds) {
    SYSTEMTIME check = local;
    check.wMilliseconds = 0;
    // Milliseconds are cleared before validation because mktime never sees them.
    if (!FieldsValid(check, 1, 9999)) return false;
    tm lt{};
    lt.tm_year = local.wYear - 1900;
    lt.tm_mon = local.wMonth - 1;
    lt.tm_mday = local.wDay;
    lt.tm_hour = local.wHour;
    lt.tm_min = local.wMinute;
    lt.tm_sec = local.wSecond;
    // This follows mktime's convention: a negative value lets the library choose standard or
    // daylight time, while 0 or a positive value forces one of them.
    lt.tm_isdst = isDst < 0 ? -1 : isDst;
    lt.tm_wday = -1;  // left alone by mktime only when it fails
    const time_t t = mktime(&lt);
    // mktime's -1 return is also a real instant, one second before 1970, so success is judged by
    // tm_wday having been filled instead.
    if (lt.tm_wday < 0) return false;
    *unixSeconds = static_cast<std::int64_t>(t);
    return true;
}

// The seconds are scaled to milliseconds, so the wMilliseconds of the result is always 0.
void UnixToUtc(std::int64_t unixSeconds, SYSTEMTIME* utc) { FillFromUnixMs(unixSeconds * 1000, utc); }

}  // namespace plat

// Truncating to 32 bits makes the value wrap every 2^32 ms, while GetTickCount64 keeps the full
// count.
DWORD GetTickCount() { return static_cast<DWORD>(plat::CurrentTickMilliseconds()); }

ULONGLONG GetTickCount64() { return plat::CurrentTickMilliseconds(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return plat::Fail(ERROR_INVALID_PARAMETER);
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // This reads CLOCK_MONOTONIC directly and so ignores the tick offset seam. For example, 5 s
    // and 250000000 ns give 5250000000, matching the frequency of 1e9.
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return plat::Fail(ERROR_INVALID_PARAMETER);
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

void GetSystemTime(LPSYSTEMTIME utc) { plat::FillFromUnixMs(plat::CurrentUnixMilliseconds(), utc); }

void GetLocalTime(LPSYSTEMTIME local) {
    const std::int64_t ms = plat::CurrentUnixMilliseconds();
    // The offset is looked up at the whole second that contains now, floored so a negative
    // millisecond count stays in its own second. An offset of 3600 s then adds 3600000 ms before
    // the fields are split.
    const std::int64_t seconds = plat::FloorDiv(ms, 1000);
    plat::FillFromUnixMs(ms + plat::LocalOffset(seconds) * 1000LL, local);
}

void GetSystemTimeAsFileTime(LPFILETIME utc) {
    *utc = plat::FromInt(plat::CurrentUnixMilliseconds() * plat::cal::kTicksPerMillisecond +
                         plat::cal::kFileTimeUnixOffset);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime) {
    // A null pointer and an out-of-range field both give ERROR_INVALID_PARAMETER. wDayOfWeek plays
    // no part in the result.
    if (!time || !fileTime || !plat::FieldsValid(*time, 1601, 30827)) return plat::Fail(ERROR_INVALID_PARAMETER);
    *fileTime =
        plat::FromInt(plat::UnixMsFromFields(*time) * plat::cal::kTicksPerMillisecond + plat::cal::kFileTimeUnixOffset);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time) {
    if (!fileTime || !time) return plat::Fail(ERROR_INVALID_PARAMETER);
    const std::int64_t v = plat::ToInt(*fileTime);
    if (v < 0) return plat::Fail(ERROR_INVALID_PARAMETER);  // past year 30828
    // Floored division keeps a pre-1970 FILETIME on the earlier millisecond, and ticks finer than
    // a millisecond are dropped.
    plat::FillFromUnixMs(plat::FloorDiv(v - plat::cal::kFileTimeUnixOffset, plat::cal::kTicksPerMillisecond), time);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
    if (!utc || !local) return plat::Fail(ERROR_INVALID_PARAMETER);
    const std::int64_t v = plat::ToInt(*utc);
    // The offset applies at the UTC second the FILETIME stands for. That second is found by
    // removing the epoch shift and flooring.
    const std::int64_t seconds = plat::FloorDiv(v - plat::cal::kFileTimeUnixOffset, plat::cal::kTicksPerSecond);
    const std::int64_t shifted = v + plat::LocalOffset(seconds) * plat::cal::kTicksPerSecond;
    // shifted can drop below zero only for UTC times near the start of 1601 in a zone behind UTC.
    if (v < 0 || shifted < 0) return plat::Fail(ERROR_INVALID_PARAMETER);
    *local = plat::FromInt(shifted);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
    if (!local || !utc) return plat::Fail(ERROR_INVALID_PARAMETER);
    const std::int64_t v = plat::ToInt(*local);
    if (v < 0) return plat::Fail(ERROR_INVALID_PARAMETER);
    // The offset that applies is that of the UTC instant we are looking
    // for; guess with the local reading, then correct once.
    const std::int64_t localSeconds = plat::FloorDiv(v - plat::cal::kFileTimeUnixOffset, plat::cal::kTicksPerSecond);
    long offset = plat::LocalOffset(localSeconds);
    // The second lookup is made at the UTC estimate. At a steady +3600, local 12:00 gives an
    // estimate of 11:00 UTC, whose offset is again 3600, so the answer is 11:00. Near a change,
    // the two lookups can differ, and the second one wins.
    offset = plat::LocalOffset(localSeconds - offset);
    const std::int64_t shifted = v - offset * plat::cal::kTicksPerSecond;
    if (shifted < 0) return plat::Fail(ERROR_INVALID_PARAMETER);
    *utc = plat::FromInt(shifted);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, LPSYSTEMTIME local) {
    // Any explicit zone is refused before the other pointers are checked.
    if (zone) return plat::Fail(ERROR_NOT_SUPPORTED);
    FILETIME ft, lft;
    if (!utc || !local || !SystemTimeToFileTime(utc, &ft)) return plat::Fail(ERROR_INVALID_PARAMETER);
    // FileTimeToLocalFileTime has already set the last error, so FALSE is passed on unchanged.
    if (!FileTimeToLocalFileTime(&ft, &lft)) return FALSE;
    return FileTimeToSystemTime(&lft, local);
}

namespace {

void CopyName(const char* name, WCHAR (&out)[32]) {
    std::memset(out, 0, sizeof out);
    const std::u16string wide = plat::Utf8ToUtf16(name ? name : "");
    // At most 31 units are copied into the zeroed field, so the name always ends in a zero. A null
    // name gives an empty field.
    for (size_t i = 0; i < wide.size() && i < 31; ++i) out[i] = wide[i];
}

// The moment in [from, to) at which daylight time starts or ends, found by
// days and then by halving; 0 when it does not change in that span.
std::int64_t FindChange(std::int64_t from, std::int64_t to) {
    int startDst = 0;
    plat::LocalOffset(from, &startDst);
    // The search steps one day at a time, comparing only whether daylight time is in force. lo
    // holds the last sample still in the starting state, and hi holds the first sample that
    // differs.
    std::int64_t lo = from, hi = -1;
    for (std::int64_t t = from + 86400; t <= to; t += 86400) {
        int dst = 0;
        plat::LocalOffset(t, &dst);
        if ((dst > 0) != (startDst > 0)) {
            hi = t;
            break;
        }
        lo = t;
    }
    // The result is 0 when every daily sample up to `to` matches the state at `from`.
    if (hi < 0) return 0;
    // Halving shrinks (lo, hi] to a single second, so hi ends as the first second in the new
    // state. A one-day gap needs about 17 probes.
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        int dst = 0;
        plat::LocalOffset(mid, &dst);
        ((dst > 0) == (startDst > 0) ? lo : hi) = mid;
    }
    return hi;
}

// A change at that instant as the yearly rule Windows stores: month, weekday,
// its occurrence in the month (5 = the last), and the local time of day
// read on the clock before the change.
SYSTEMTIME RuleOf(std::int64_t change, long offsetBefore) {
    SYSTEMTIME st{};
    // Adding offsetBefore turns the UTC instant into the wall time shown just before the switch.
    plat::UnixToUtc(change + offsetBefore, &st);
    // Days 1–7 are occurrence 1, days 8–14 are occurrence 2, and so on. A day within the last
    // seven of its month becomes 5. For example, 31 March gives occurrence 5 and is last, while 10
    // March gives 2 and is not last.
    const WORD occurrence = static_cast<WORD>((st.wDay - 1) / 7 + 1);
    const bool last = st.wDay + 7 > static_cast<int>(plat::cal::DaysInMonth(st.wYear, st.wMonth));
    st.wDay = last ? 5 : occurrence;
    st.wYear = 0;
    st.wMilliseconds = 0;
    return st;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
    if (!zone) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    // The whole record is zeroed first, so StandardBias stays 0, and the rule dates stay zero when
    // no change is found.
    std::memset(zone, 0, sizeof *zone);
    tzset();
    const std::int64_t now = plat::FloorDiv(plat::CurrentUnixMilliseconds(), 1000);
    int nowDst = 0;
    const long nowOffset = plat::LocalOffset(now, &nowDst);
    SYSTEMTIME today;
    // The year searched is the local year now, bounded by UTC midnights on 1 January of that year
    // and the next.
    plat::UnixToUtc(now + nowOffset, &today);
    const std::int64_t yearStart = plat::cal::DaysFromCivil(today.wYear, 1, 1) * 86400;
    const std::int64_t yearEnd = plat::cal::DaysFromCivil(today.wYear + 1, 1, 1) * 86400;
    CopyName(tzname[0], zone->StandardName);
    CopyName(tzname[1], zone->DaylightName);

    const std::int64_t first = FindChange(yearStart, yearEnd);
    // The second search starts at the first change, where the daylight state is already the new
    // one, so it finds the change back.
    const std::int64_t second = first ? FindChange(first, yearEnd) : 0;
    if (!first) {
        // With no change, the current offset is the only one. Bias is that offset negated in
        // minutes, so +3600 s gives -60.
        zone->Bias = static_cast<LONG>(-nowOffset / 60);
        return TIME_ZONE_ID_UNKNOWN;
    }
    // Offsets either side of the first change tell standard from daylight.
    int dstAfter = 0;
    // first - 1 is the last second under the old offset. Whichever side has daylight time in force
    // is taken as the daylight offset.
    const long before = plat::LocalOffset(first - 1);
    const long after = plat::LocalOffset(first, &dstAfter);
    const long standard = dstAfter > 0 ? before : after;
    const long daylight = dstAfter > 0 ? after : before;
    zone->Bias = static_cast<LONG>(-standard / 60);
    // For example, standard +3600 and daylight +7200 give Bias -60 and DaylightBias -60.
    zone->DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
    const std::int64_t toDaylight = dstAfter > 0 ? first : second;
    const std::int64_t toStandard = dstAfter > 0 ? second : first;
    // If the year has only one change, one of the two instants is 0 and its rule date stays
    // zeroed.
    if (toDaylight) zone->DaylightDate = RuleOf(toDaylight, standard);
    if (toStandard) zone->StandardDate = RuleOf(toStandard, daylight);
    return nowDst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

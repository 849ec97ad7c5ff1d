// The Win32 clock and calendar calls: the millisecond tick, UTC and local
// time as SYSTEMTIME and FILETIME, and the local zone. Local time follows
// the TZ rules in force at the instant converted. Bad input (a SYSTEMTIME
// out of range, a FILETIME past year 30827) fails with
// ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/base/WinTypes.h"

struct TIME_ZONE_INFORMATION {
    LONG Bias;  // minutes: UTC = local + Bias
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start; the 32-bit form wraps after 49.7
// days, so callers compare ticks by unsigned difference.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The high-resolution counter: the monotonic clock in nanoseconds, so its
// frequency is 1,000,000,000 per second. Never fails on this system.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

void GetSystemTime(LPSYSTEMTIME utc);
void GetLocalTime(LPSYSTEMTIME local);
void GetSystemTimeAsFileTime(LPFILETIME utc);

// wDayOfWeek is ignored on input and filled on output.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time);
// UTC <-> local by the zone's rules at that instant. A local time that the
// clocks skip or pass twice is taken as the zone's library resolves it.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
// Only the computer's own zone (zone null); an explicit zone is refused
// with ERROR_NOT_SUPPORTED.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, LPSYSTEMTIME local);

// The local zone now: Bias is the standard offset, DaylightBias the extra
// offset of daylight time (usually -60). Returns TIME_ZONE_ID_DAYLIGHT while
// daylight time is in force, TIME_ZONE_ID_STANDARD in a zone that has it but
// not now, TIME_ZONE_ID_UNKNOWN in a zone without daylight time.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone);

namespace plat {
// Helpers for the time classes: seconds since 1970 (UTC) <-> local civil
// fields by the TZ rules. LocalToUnix returns false for fields out of range.
bool UnixToLocal(std::int64_t unixSeconds, SYSTEMTIME* local, int* isDst = nullptr);
bool LocalToUnix(const SYSTEMTIME& local, int isDst, std::int64_t* unixSeconds);
void UnixToUtc(std::int64_t unixSeconds, SYSTEMTIME* utc);
}  // namespace plat

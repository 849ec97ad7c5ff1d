/*
 * Implements CTime as whole seconds since 1970 UTC and converts to local time with localtime_r
 * after tzset, so TZ decides the zone. The field constructors go through FromLocalFields and
 * LocalToUnix and turn any rejected input into -1. Every getter converts the stored instant again,
 * so no broken-down time is cached and a TZ change shows on the next call.
 */
#include "platform/time/CTime.h"

#include <string>

#include "platform/base/Utf.h"
#include "platform/time/Calendar.h"
#include "platform/time/SystemTime.h"
#include "platform/time/TimeFormat.h"
#include "platform/time/TimeSeams.h"

namespace {

__time64_t FromLocalFields(int year, int month, int day, int hour, int minute, int second, int dst) {
    // Only lower bounds, the year range and the month are checked here; the other fields go on to
    // LocalToUnix, whose failure also gives -1.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0)
        return -1;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    std::int64_t t = 0;
    return plat::LocalToUnix(st, dst, &t) ? t : -1;
}

bool LocalTm(__time64_t t, struct tm* out) {
    // tzset runs before each conversion because POSIX does not require localtime_r to reread TZ.
    tzset();
    const time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, out) != nullptr;
}

}  // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst)
    : time_(FromLocalFields(year, month, day, hour, minute, second, dst)) {}

CTime::CTime(const SYSTEMTIME& local, int dst)
    : time_(FromLocalFields(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, dst)) {}

CTime::CTime(const FILETIME& utc, int) {
    const auto v =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
    const std::int64_t ticks = v - plat::cal::kFileTimeUnixOffset;
    // FILETIME counts 100 ns ticks from 1601; after subtracting the 1970 offset the ticks are
    // floored to seconds, so one tick before 1970 gives -1 rather than 0, and a value with the top
    // bit set gives -1.
    time_ = v < 0 ? -1 : ticks / plat::cal::kTicksPerSecond - (ticks % plat::cal::kTicksPerSecond < 0 ? 1 : 0);
}

CTime CTime::GetCurrentTime() {
    const std::int64_t ms = plat::CurrentUnixMilliseconds();
    // Negative milliseconds are floored too: -1500 gives -((1500 + 999) / 1000) = -2, not -1.
    return CTime(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

BOOL CTime::IsValidFILETIME(const FILETIME& utc) {
    SYSTEMTIME st;
    return FileTimeToSystemTime(&utc, &st);
}

// Each getter returns 0 when localtime_r cannot convert the instant.
int CTime::GetYear() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_year + 1900 : 0;
}
int CTime::GetMonth() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_mon + 1 : 0;
}
int CTime::GetDay() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_mday : 0;
}
int CTime::GetHour() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_hour : 0;
}
int CTime::GetMinute() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_min : 0;
}
int CTime::GetSecond() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_sec : 0;
}
int CTime::GetDayOfWeek() const {
    struct tm t {};
    return LocalTm(time_, &t) ? t.tm_wday + 1 : 0;
}

struct tm* CTime::GetLocalTm(struct tm* out) const {
    return out && LocalTm(time_, out) ? out : nullptr;
}

struct tm* CTime::GetGmtTm(struct tm* out) const {
    const time_t tt = static_cast<time_t>(time_);
    return out && gmtime_r(&tt, out) ? out : nullptr;
}

bool CTime::GetAsSystemTime(SYSTEMTIME& local) const {
    struct tm t {};
    // SYSTEMTIME holds years 1601..30827, so a local year outside that range fails instead of
    // being cut down to a WORD.
    if (!LocalTm(time_, &t) || t.tm_year + 1900 < 1601 || t.tm_year + 1900 > 30827) return false;
    local.wYear = static_cast<WORD>(t.tm_year + 1900);
    local.wMonth = static_cast<WORD>(t.tm_mon + 1);
    local.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    local.wDay = static_cast<WORD>(t.tm_mday);
    local.wHour = static_cast<WORD>(t.tm_hour);
    local.wMinute = static_cast<WORD>(t.tm_min);
    local.wSecond = static_cast<WORD>(t.tm_sec);
    local.wMilliseconds = 0;
    return true;
}

CString CTime::Format(LPCWSTR format) const {
    struct tm t {};
    if (!format || !LocalTm(time_, &t)) return CString();
    return CString(plat::FormatTm(t, format));
}

CString CTime::FormatGmt(LPCWSTR format) const {
    struct tm t {};
    // GetGmtTm checks the pointer and gmtime_r together, so either failure gives an empty string.
    if (!format || !GetGmtTm(&t)) return CString();
    return CString(plat::FormatTm(t, format));
}

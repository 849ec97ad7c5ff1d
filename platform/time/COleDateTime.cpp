/*
 * Implements COleDateTime on a timeline of whole seconds from 1899-12-30 00:00. Timeline turns the
 * signed OLE double into seconds and FromTimeline turns it back, so comparisons, arithmetic and
 * field extraction work on integers and are not misled by the encoding's forward-counting negative
 * fractions. SetDateTime checks the fields and is the path from civil fields to m_dt; Fields
 * reverses it through the calendar day numbers and feeds the getters, GetAsSystemTime and both
 * Format overloads. The status is checked before every read, and a result out of range becomes
 * invalid instead of wrapping.
 */
#include "platform/time/COleDateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/time/Calendar.h"
#include "platform/time/SystemTime.h"
#include "platform/time/TimeFormat.h"
#include "platform/time/TimeSeams.h"

namespace {

// Negative, because day numbers count from 1970: adding it to an OLE day gives the day since 1970
// that CivilFromDays takes, and subtracting it goes the other way.
constexpr std::int64_t kOleEpochDays = plat::cal::DaysFromCivil(1899, 12, 30);  // relative to 1970
// 1 January 100 and 31 December 9999 23:59:59, the range of the encoding.
constexpr double kMinDate = -657434.0;
// 0.99999 of a day is 86399.14 seconds, so 23:59:59 on the last day (0.999988) is still inside.
constexpr double kMaxDate = 2958465.99999;

// Floors instead of truncating: FloorDiv(-1, 86400) is -1, not 0, so one second before the epoch
// falls on the previous day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The lower bound reaches almost a day below kMinDate because a negative date's fraction counts
// forward, so -657434.5 is still noon of the first day.
bool InRange(DATE d) { return d >= kMinDate - 0.99999 && d <= kMaxDate; }

// The OLE encoding: the whole part is the day, the fraction the time of day
// whatever the sign (-1.25 is 29 December 1899, 06:00). As a timeline:
// seconds since 1899-12-30 00:00, rounded to the second.
std::int64_t Timeline(DATE d) {
    // Values far outside the encoding's range are clamped; they are never
    // valid dates anyway.
    if (std::isnan(d)) d = 0;
    // Clamping just past both ends keeps the int64 product and llround in range; such values then
    // fail InRange wherever validity is checked.
    d = std::clamp(d, kMinDate - 1.0, kMaxDate + 1.0);
    const double day = std::trunc(d);
    // The fraction's absolute value is added, so -1.25 gives -86400 + 21600 = -64800 seconds, 29
    // December 1899 at 06:00.
    return static_cast<std::int64_t>(day) * 86400 + std::llround(std::fabs(d - day) * 86400.0);
}

DATE FromTimeline(std::int64_t seconds) {
    const std::int64_t day = FloorDiv(seconds, 86400);
    const double fraction = static_cast<double>(seconds - day * 86400) / 86400.0;
    // Inverse of Timeline: -64800 floors to day -1 with 21600 seconds left, fraction 0.25, and the
    // negative branch gives -1.25; day 0 takes the positive branch, so times on 30 December 1899
    // come out as 0.x.
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

bool Fields(DATE d, SYSTEMTIME* st) {
    if (!InRange(d)) return false;
    const std::int64_t t = Timeline(d);
    const std::int64_t day = FloorDiv(t, 86400);
    const std::int64_t secondsOfDay = t - day * 86400;
    const plat::cal::Civil c = plat::cal::CivilFromDays(day + kOleEpochDays);
    if (c.year < 100 || c.year > 9999) return false;
    st->wYear = static_cast<WORD>(c.year);
    st->wMonth = static_cast<WORD>(c.month);
    st->wDay = static_cast<WORD>(c.day);
    // 0 is Sunday, as wDayOfWeek expects; GetDayOfWeek adds 1 on top.
    st->wDayOfWeek = static_cast<WORD>(plat::cal::WeekdayFromDays(day + kOleEpochDays));
    st->wHour = static_cast<WORD>(secondsOfDay / 3600);
    st->wMinute = static_cast<WORD>(secondsOfDay / 60 % 60);
    st->wSecond = static_cast<WORD>(secondsOfDay % 60);
    // Always 0 because Timeline rounds to whole seconds.
    st->wMilliseconds = 0;
    return true;
}

struct tm TmOf(const SYSTEMTIME& st) {
    struct tm t {};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    t.tm_wday = st.wDayOfWeek;
    // Zero-based day of the year from two day numbers: 1 March 2024 gives 60, counting 29
    // February.
    t.tm_yday = static_cast<int>(plat::cal::DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                                 plat::cal::DaysFromCivil(st.wYear, 1, 1));
    // -1 leaves daylight saving undecided, since an OLE value carries no zone.
    t.tm_isdst = -1;
    return t;
}

}  // namespace

COleDateTime::COleDateTime(__time64_t time) {
    SYSTEMTIME st;
    // The instant becomes local fields first; if that fails the value is invalid and m_dt stays 0.
    if (!plat::UnixToLocal(time, &st)) {
        m_status = invalid;
        return;
    }
    SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

COleDateTime::COleDateTime(const SYSTEMTIME& time) {
    SetDateTime(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return COleDateTime(st);
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    // Out-of-range fields are refused rather than normalised; DaysInMonth allows 29 February only
    // in leap years, so 1900 is rejected and 2000 accepted.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(plat::cal::DaysInMonth(year, static_cast<unsigned>(month))) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        m_dt = 0;
        m_status = invalid;
        return 1;
    }
    const std::int64_t days =
        plat::cal::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpochDays;
    // SetTime(6, 0, 0) lands here with days 0 and 21600 seconds, giving m_dt 0.25.
    m_dt = FromTimeline(days * 86400 + hour * 3600 + minute * 60 + second);
    m_status = valid;
    return 0;
}

// Each getter re-derives all fields from m_dt through Fields and returns one of them, or -1 for a
// status other than valid or a value Fields rejects.
#define KBO_OLE_FIELD(name, expr)                               \
    int COleDateTime::name() const {                            \
        SYSTEMTIME st;                                          \
        if (m_status != valid || !Fields(m_dt, &st)) return -1; \
        return expr;                                            \
    }
// GetDayOfWeek shifts to 1 = Sunday, and GetDayOfYear counts from 1.
KBO_OLE_FIELD(GetYear, st.wYear)
KBO_OLE_FIELD(GetMonth, st.wMonth)
KBO_OLE_FIELD(GetDay, st.wDay)
KBO_OLE_FIELD(GetHour, st.wHour)
KBO_OLE_FIELD(GetMinute, st.wMinute)
KBO_OLE_FIELD(GetSecond, st.wSecond)
KBO_OLE_FIELD(GetDayOfWeek, st.wDayOfWeek + 1)
KBO_OLE_FIELD(GetDayOfYear, static_cast<int>(plat::cal::DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                                             plat::cal::DaysFromCivil(st.wYear, 1, 1)) +
                                1)
#undef KBO_OLE_FIELD

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& time) const { return m_status == valid && Fields(m_dt, &time); }

CString COleDateTime::Format(DWORD flags, LCID) const {
    // Null gives an empty string; it is tested first because null is not valid either and would
    // otherwise get the invalid text.
    if (m_status == null) return CString();
    SYSTEMTIME st;
    if (m_status != valid || !Fields(m_dt, &st)) return CString(u"Invalid DateTime");
    const std::int64_t t = Timeline(m_dt);
    const bool hasTime = t - FloorDiv(t, 86400) * 86400 != 0;
    const bool hasDate = FloorDiv(t, 86400) != 0;
    // hasDate is false only on day 0 and hasTime only at midnight, so by default 0.0 shows
    // "12/30/1899", 0.5 shows only "12:00:00 PM", and 1.5 shows both.
    const bool showDate = !(flags & VAR_TIMEVALUEONLY) && (hasDate || !hasTime || (flags & VAR_DATEVALUEONLY));
    const bool showTime = !(flags & VAR_DATEVALUEONLY) && (hasTime || (flags & VAR_TIMEVALUEONLY));
    char buffer[64];
    std::string text;
    if (showDate) {
        std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
        text += buffer;
    }
    if (showTime) {
        // Hours 0 and 12 both show as 12: hour 0 is 12 AM, hour 12 is 12 PM, hour 13 is 1 PM.
        const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buffer, sizeof buffer, "%s%u:%02u:%02u %s", text.empty() ? "" : " ", hour12, st.wMinute,
                      st.wSecond, st.wHour < 12 ? "AM" : "PM");
        text += buffer;
    }
    // Widening each char is enough because the text holds only ASCII digits, separators and AM/PM.
    return CString(std::u16string(text.begin(), text.end()));
}

CString COleDateTime::Format(LPCWSTR format) const {
    if (m_status == null) return CString();
    SYSTEMTIME st;
    if (m_status != valid || !Fields(m_dt, &st)) return CString(u"Invalid DateTime");
    // A null format gives an empty string only after the status checks, so an invalid value still
    // yields the invalid text.
    if (!format) return CString();
    const struct tm t = TmOf(st);
    return CString(plat::FormatTm(t, format));
}

bool COleDateTime::operator==(const COleDateTime& other) const {
    // Equality also needs equal status, but operator< compares only the moments, so a valid and an
    // invalid value at the same moment are neither equal nor ordered.
    return m_status == other.m_status && Timeline(m_dt) == Timeline(other.m_dt);
}

bool COleDateTime::operator<(const COleDateTime& other) const { return Timeline(m_dt) < Timeline(other.m_dt); }

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
    COleDateTime result;
    // The span must be valid and under 1e7 days in magnitude, which keeps span * 86400 far inside
    // int64; the negated comparison also rejects NaN.
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid || !(std::fabs(span.m_span) < 1e7)) {
        result.m_status = invalid;
        return result;
    }
    // Adding on the seconds timeline steps negative dates correctly: -1.25 plus 0.5 days is -64800
    // + 43200 = -21600 seconds, which FromTimeline turns into -1.75, 29 December at 18:00.
    result.m_dt = FromTimeline(Timeline(m_dt) + std::llround(span.m_span * 86400.0));
    if (!InRange(result.m_dt)) result.m_status = invalid;
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
    // Reuses operator+ with the negated span, so both share the same range checks.
    return *this + COleDateTimeSpan(-span.m_span);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
    // Whole seconds over 86400: 06:00 subtracted from noon on the same day gives 0.25; either side
    // not valid makes the span invalid.
    COleDateTimeSpan span(static_cast<double>(Timeline(m_dt) - Timeline(other.m_dt)) / 86400.0);
    if (m_status != valid || other.m_status != valid) span.m_status = COleDateTimeSpan::invalid;
    return span;
}

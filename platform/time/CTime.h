// An instant in whole seconds since 1970-01-01 UTC, read in local time (TZ)
// as the class library's CTime is: download times in the message database,
// the scheduler's weekly pack. Fields out of range give the invalid time -1
// (GetTime() == -1) rather than a silently normalised date.
#pragma once

#include <ctime>

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"
#include "platform/time/CTimeSpan.h"

class CTime {
public:
    CTime() = default;
    CTime(__time64_t time) : time_(time) {}
    // Local date and time; dst: 1 daylight, 0 standard, -1 as the zone says.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    CTime(const SYSTEMTIME& local, int dst = -1);
    CTime(const FILETIME& utc, int dst = -1);

    static CTime GetCurrentTime();
    static BOOL IsValidFILETIME(const FILETIME& utc);

    __time64_t GetTime() const { return time_; }
    // Local fields; GetDayOfWeek: 1 = Sunday ... 7 = Saturday.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    struct tm* GetLocalTm(struct tm* out) const;
    struct tm* GetGmtTm(struct tm* out) const;
    bool GetAsSystemTime(SYSTEMTIME& local) const;

    // strftime codes on the local (Format) or UTC (FormatGmt) time; "%#d"
    // and the other "#" forms drop leading zeros.
    CString Format(LPCWSTR format) const;
    CString FormatGmt(LPCWSTR format) const;

    CTimeSpan operator-(CTime other) const { return CTimeSpan(time_ - other.time_); }
    CTime operator+(CTimeSpan span) const { return CTime(time_ + span.GetTimeSpan()); }
    CTime operator-(CTimeSpan span) const { return CTime(time_ - span.GetTimeSpan()); }
    CTime& operator+=(CTimeSpan span) {
        time_ += span.GetTimeSpan();
        return *this;
    }
    CTime& operator-=(CTimeSpan span) {
        time_ -= span.GetTimeSpan();
        return *this;
    }
    auto operator<=>(const CTime&) const = default;

private:
    __time64_t time_ = 0;
};

// The OLE date (days since 1899-12-30 as a double, the time of day as the
// fraction) with a valid/invalid/null status, as the class library's
// COleDateTime: directory time stamps, the schedule's time pickers and
// window. Fields out of range (hour 24, minute 60, 31 February, years
// outside 100..9999) make the value invalid instead of being normalised.
#pragma once

#include <ctime>

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"
#include "platform/time/CTimeSpan.h"

constexpr DWORD VAR_TIMEVALUEONLY = 0x00000001u;
constexpr DWORD VAR_DATEVALUEONLY = 0x00000002u;

class COleDateTimeSpan;

class COleDateTime {
public:
    enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default;
    COleDateTime(DATE date) : m_dt(date) {}
    // Local time of the instant.
    COleDateTime(__time64_t time);
    // The fields as they are; no zone conversion.
    COleDateTime(const SYSTEMTIME& time);
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // Local time now.
    static COleDateTime GetCurrentTime();

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    operator DATE() const { return m_dt; }

    // 0 on success; 1 (and the status invalid) for fields out of range.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
    // The date part becomes 30 December 1899.
    int SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }

    // Each -1 (GetDayOfWeek: 1 = Sunday) when the value is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    int GetDayOfYear() const;
    bool GetAsSystemTime(SYSTEMTIME& time) const;

    // The date and time as the en-US default shows them: "3/14/2026 5:07:09 PM";
    // the date alone at midnight, the time alone on 30 December 1899;
    // VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY pick one part. Empty when null,
    // "Invalid DateTime" when invalid.
    CString Format(DWORD flags = 0, LCID locale = LANG_USER_DEFAULT) const;
    // strftime codes, as CTime::Format.
    CString Format(LPCWSTR format) const;

    // Compared by the moment they stand for (a negative date's fraction
    // counts forward in time, as in the OLE encoding).
    bool operator==(const COleDateTime& other) const;
    bool operator!=(const COleDateTime& other) const { return !(*this == other); }
    bool operator<(const COleDateTime& other) const;
    bool operator>(const COleDateTime& other) const { return other < *this; }
    bool operator<=(const COleDateTime& other) const { return !(other < *this); }
    bool operator>=(const COleDateTime& other) const { return !(*this < other); }

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& other) const;

    DATE m_dt = 0;
    DateTimeStatus m_status = valid;
};

// A span of days as a double (the fraction is the time of day).
class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };
    COleDateTimeSpan() = default;
    COleDateTimeSpan(double days) : m_span(days) {}
    COleDateTimeSpan(LONG days, int hours, int minutes, int seconds)
        : m_span(days + (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0) {}
    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24; }
    double GetTotalMinutes() const { return m_span * 1440; }
    double GetTotalSeconds() const { return m_span * 86400; }
    LONG GetDays() const { return static_cast<LONG>(m_span); }
    DateTimeSpanStatus GetStatus() const { return m_status; }

    double m_span = 0;
    DateTimeSpanStatus m_status = valid;
};

// A signed span of whole seconds, the difference of two CTime values (the
// age of a downloaded message in days, for instance). Plain value type.
#pragma once

#include <cstdint>

#include "platform/base/WinTypes.h"

using __time64_t = std::int64_t;

class CTimeSpan {
public:
    CTimeSpan() = default;
    CTimeSpan(__time64_t seconds) : span_(seconds) {}
    // The parts are folded in LONGLONG, so a large day count does not overflow, and parts may be
    // negative or over their usual range: (0, 25, 0, 0) is 90000 seconds.
    CTimeSpan(LONG days, int hours, int minutes, int seconds)
        : span_(((static_cast<LONGLONG>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    // Division truncates toward zero, so each part of a negative span is negative: -90061 seconds
    // gives -1 day, -1 hour, -1 minute and -1 second.
    LONGLONG GetDays() const { return span_ / 86400; }
    LONGLONG GetTotalHours() const { return span_ / 3600; }
    // Hours left after whole days: 90061 seconds gives 25 total hours minus 24, which is 1.
    LONG GetHours() const { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
    LONGLONG GetTotalMinutes() const { return span_ / 60; }
    LONG GetMinutes() const { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
    LONGLONG GetTotalSeconds() const { return span_; }
    LONG GetSeconds() const { return static_cast<LONG>(span_ - GetTotalMinutes() * 60); }
    __time64_t GetTimeSpan() const { return span_; }

    CTimeSpan operator+(CTimeSpan other) const { return CTimeSpan(span_ + other.span_); }
    CTimeSpan operator-(CTimeSpan other) const { return CTimeSpan(span_ - other.span_); }
    CTimeSpan& operator+=(CTimeSpan other) {
        span_ += other.span_;
        return *this;
    }
    CTimeSpan& operator-=(CTimeSpan other) {
        span_ -= other.span_;
        return *this;
    }
    // Spans are ordered by their seconds alone.
    auto operator<=>(const CTimeSpan&) const = default;

private:
    __time64_t span_ = 0;
};

// The mailbox's "schedule" (MailboxSchedule): 36 little-endian bytes with a
// daily time window (from and to hour, minute, second as 32-bit integers),
// one byte per weekday (Sunday first), an every-day byte and an
// around-the-clock byte. The console's Schedule page writes it; the
// scheduler asks whether polling is allowed now. Decoding never fails: a
// value of another length means every day, around the clock, and a stored
// time out of range (the console writes -1 for an empty picker) makes the
// time window be ignored while the day bytes still apply.
#pragma once

#include "platform/base/WinTypes.h"

class ADConfig;

class MailboxSchedule {
public:
    static constexpr DWORD kSize = 36;

    // Every day, around the clock, window 00:00:00 to 00:00:00.
    MailboxSchedule() = default;

    // The 36 bytes; false (and this schedule unchanged) for another length.
    bool Decode(const BYTE* bytes, DWORD length);
    void Encode(BYTE (&bytes)[kSize]) const;
    // The mailbox's "schedule", or the default when absent or malformed.
    static MailboxSchedule FromMailbox(const ADConfig& mailbox);

    // Every stored time within its range (hours 0-23, minutes and seconds 0-59).
    bool WindowValid() const;
    // Polling allowed at this local time: (every day or today's byte) and
    // (around the clock, an invalid window, or from <= now <= to to the
    // second). A window that ends before it starts never allows polling.
    bool Allows(const SYSTEMTIME& localNow) const;

    LONG fromHour = 0, fromMinute = 0, fromSecond = 0;
    LONG toHour = 0, toMinute = 0, toSecond = 0;
    BYTE days[7] = {};  // Sunday .. Saturday, non-zero = allowed
    bool everyDay = true;
    bool aroundTheClock = true;
};

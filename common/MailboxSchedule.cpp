/*
 * Converts between the 36-byte "schedule" value and its fields, and checks a local time against
 * them. FromMailbox reads the attribute, Decode fills the fields, and Allows tests the day first
 * and then the time window. Encode writes the value back.
 */
#include "common/MailboxSchedule.h"

#include "common/ADConfig.h"

namespace {
// Little-endian: the bytes 0x17 0 0 0 give 23.
LONG ReadLong(const BYTE* p) {
    return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
                             static_cast<DWORD>(p[3]) << 24);
}
void WriteLong(BYTE* p, LONG v) {
    DWORD u = static_cast<DWORD>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(u >> (8 * i));
}
// Inclusive at both ends, so 0 and max are valid.
bool InRange(LONG v, LONG max) { return v >= 0 && v <= max; }
}  // namespace

bool MailboxSchedule::Decode(const BYTE* bytes, DWORD length) {
    // Only exactly 36 bytes are accepted; a null buffer or any other length leaves every field
    // unchanged.
    if (!bytes || length != kSize) return false;
    fromHour = ReadLong(bytes + 0);
    fromMinute = ReadLong(bytes + 4);
    fromSecond = ReadLong(bytes + 8);
    toHour = ReadLong(bytes + 12);
    toMinute = ReadLong(bytes + 16);
    toSecond = ReadLong(bytes + 20);
    // The day bytes are kept as stored; any non-zero value allows that day.
    for (int i = 0; i < 7; ++i) days[i] = bytes[24 + i];
    // Bytes 33 to 35 are not read.
    everyDay = bytes[31] != 0;
    aroundTheClock = bytes[32] != 0;
    return true;
}

void MailboxSchedule::Encode(BYTE (&bytes)[kSize]) const {
    // Zeroing first leaves bytes 33 to 35 at 0.
    for (BYTE& b : bytes) b = 0;
    WriteLong(bytes + 0, fromHour);
    WriteLong(bytes + 4, fromMinute);
    WriteLong(bytes + 8, fromSecond);
    WriteLong(bytes + 12, toHour);
    WriteLong(bytes + 16, toMinute);
    WriteLong(bytes + 20, toSecond);
    // Non-zero day values are written as 1.
    for (int i = 0; i < 7; ++i) bytes[24 + i] = days[i] ? 1 : 0;
    bytes[31] = everyDay ? 1 : 0;
    bytes[32] = aroundTheClock ? 1 : 0;
}

MailboxSchedule MailboxSchedule::FromMailbox(const ADConfig& mailbox) {
    MailboxSchedule s;
    BYTE bytes[kSize];
    // Decode is given exactly 36 bytes here, so the fields change whenever GetBinary reports
    // success.
    if (mailbox.GetBinary(u"schedule", bytes, kSize)) s.Decode(bytes, kSize);
    return s;
}

bool MailboxSchedule::WindowValid() const {
    return InRange(fromHour, 23) && InRange(fromMinute, 59) && InRange(fromSecond, 59) && InRange(toHour, 23) &&
           InRange(toMinute, 59) && InRange(toSecond, 59);
}

bool MailboxSchedule::Allows(const SYSTEMTIME& now) const {
    // A day number above 6 is rejected before it can index days.
    if (!everyDay && (now.wDayOfWeek > 6 || days[now.wDayOfWeek] == 0)) return false;
    // A window with any field out of range is ignored, and every time of an allowed day passes.
    if (aroundTheClock || !WindowValid()) return true;
    // Seconds since midnight: 08:30:00 gives 30600; the window 08:00:00 to 17:00:00 is 28800 to
    // 61200, so this time is allowed.
    LONG at = now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
    LONG from = fromHour * 3600 + fromMinute * 60 + fromSecond;
    LONG to = toHour * 3600 + toMinute * 60 + toSecond;
    return from <= at && at <= to;
}

// The mailbox's "msExchPollInterval" (PollInterval): unit in bits 0-1
// (seconds, minutes, hours) and the period above, shifted left by 2. The
// console's Schedule page writes it; the scheduler turns it into
// milliseconds. Decoding never fails.
#pragma once

#include "platform/base/WinTypes.h"

namespace PollInterval {

enum Unit : DWORD { Seconds = 0, Minutes = 1, Hours = 2 };

// 15 minutes: used when the attribute is absent and written by the wizard.
constexpr LONG kDefault = 61;

constexpr DWORD UnitOf(LONG value) { return static_cast<DWORD>(value) & 3; }
// The period keeps its sign (arithmetic shift).
constexpr LONG PeriodOf(LONG value) { return value >> 2; }
constexpr LONG Encode(LONG period, DWORD unit) {
    return static_cast<LONG>((static_cast<DWORD>(period) << 2) | (unit & 3));
}

// The interval in milliseconds: period x 1000, 60000 or 3600000 by unit,
// computed in 64 bits and saturated at 0xFFFFFFFF (about 49.7 days); unit 3
// gives 0 (always due); a negative period counts as the default.
DWORD Milliseconds(LONG value);

}  // namespace PollInterval

/*
 * Turns a stored poll interval into milliseconds; the default 61 is unit 1 with period 15, so 15 x
 * 60000 = 900000.
 */
#include "common/PollInterval.h"

namespace PollInterval {

DWORD Milliseconds(LONG value) {
    if (PeriodOf(value) < 0) value = kDefault;
    static constexpr ULONGLONG kFactor[] = {1000, 60000, 3600000, 0};
    ULONGLONG ms = static_cast<ULONGLONG>(PeriodOf(value)) * kFactor[UnitOf(value)];
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(ms);
}

}  // namespace PollInterval
